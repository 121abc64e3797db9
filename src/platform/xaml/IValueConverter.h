#pragma once

#include <any>
#include <string>
#include <typeinfo>

namespace Platform::Xaml {

// Turns a source value into what the bound property holds, and back for two-way bindings.
// A converter that throws leaves the target as it was; the error is reported, never fatal.
class IValueConverter {
public:
    virtual ~IValueConverter() = default;
    virtual std::any Convert(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                             const std::string& language) = 0;
    virtual std::any ConvertBack(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                                 const std::string& language) = 0;
};

} // namespace Platform::Xaml
