#pragma once

#include <stdexcept>
#include <string>

namespace Platform::Runtime {

// A text does not have the form an exact parse asked for.
class FormatException : public std::runtime_error {
public:
    explicit FormatException(const std::string& message) : std::runtime_error(message) {}
};

} // namespace Platform::Runtime
