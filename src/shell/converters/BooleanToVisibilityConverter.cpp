/*
 * Turns a bool held in a std::any into a visibility and back, without throwing on an empty or
 * differently typed value.
 */
#include "shell/converters/BooleanToVisibilityConverter.h"

#include "shell/converters/ConverterValues.h"

#include <cstdint>

namespace TalWinRT {

using namespace ConverterValues;

std::any BooleanToVisibilityConverter::Convert(const std::any& value, const std::type_info& /*targetType*/, const std::any& parameter,
                     const std::string& /*language*/) {
    (void)parameter;
    // The pointer form of any_cast gives null on a type mismatch, so even an int 1 counts as
    // false.
    const auto* b = std::any_cast<bool>(&value);
    return Visible(b && *b);
}

std::any BooleanToVisibilityConverter::ConvertBack(const std::any& value, const std::type_info& /*targetType*/, const std::any& /*parameter*/,
                         const std::string& /*language*/) {
    const auto* v = std::any_cast<Platform::Xaml::Visibility>(&value);
    return v && *v == Platform::Xaml::Visibility::Visible;
}

} // namespace TalWinRT
