#pragma once

#include <stdexcept>
#include <string>

namespace Platform::Runtime {

// A value lies outside the range an operation accepts (a date-time before 0001-01-01 or
// after 9999-12-31, a month of 13, ...). Callers that format such values for display
// catch this type specifically.
class ArgumentOutOfRangeException : public std::out_of_range {
public:
    explicit ArgumentOutOfRangeException(const std::string& paramName, const std::string& message)
        : std::out_of_range(message), mParamName(paramName) {}

    const std::string& ParamName() const { return mParamName; }

private:
    std::string mParamName;
};

} // namespace Platform::Runtime
