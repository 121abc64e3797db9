/*
 * Shows an element only when the value is a std::string equal to a filter name that
 * FilterIconConverter has a brush for.
 */
#include "shell/converters/FilterIconVisibilityConverter.h"

#include "shell/converters/ConverterValues.h"

#include <cstdint>

namespace TalWinRT {

using namespace ConverterValues;

std::any FilterIconVisibilityConverter::Convert(const std::any& value, const std::type_info& /*targetType*/, const std::any& parameter,
                     const std::string& /*language*/) {
    (void)parameter;
    const auto* s = std::any_cast<std::string>(&value);
    // The test of s must come first: it is null for an empty any or another held type, and the
    // element is then collapsed.
    return Visible(s && (*s == "Filter_Red" || *s == "Filter_Green" || *s == "Filter_Blue" || *s == "Filter_Emboss"));
}

std::any FilterIconVisibilityConverter::ConvertBack(const std::any& value, const std::type_info& /*targetType*/, const std::any& /*parameter*/,
                         const std::string& /*language*/) {
    (void)value;
    NotImplemented();
}

} // namespace TalWinRT
