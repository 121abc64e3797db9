/*
 * Maps four filter names to solid brushes and gives an empty any for everything else.
 */
#include "shell/converters/FilterIconConverter.h"

#include "platform/xaml/SolidColorBrush.h"
#include "shell/converters/ConverterValues.h"

#include <cstdint>

namespace TalWinRT {

using namespace ConverterValues;

std::any FilterIconConverter::Convert(const std::any& value, const std::type_info& /*targetType*/, const std::any& parameter,
                     const std::string& /*language*/) {
    (void)parameter;
    using namespace Platform::Xaml;
    // Only a std::string counts: the same name held as a const char* gives null here and so no
    // brush.
    const auto* s = std::any_cast<std::string>(&value);
    if (!s) return {};
    // Matching is exact and case-sensitive. FilterIconVisibilityConverter repeats these names, so
    // a new filter must be added in both to be shown and coloured.
    if (*s == "Filter_Red") return SolidColorBrush(Colors::Red);
    if (*s == "Filter_Green") return SolidColorBrush(Colors::Green);
    if (*s == "Filter_Blue") return SolidColorBrush(Colors::Blue);
    if (*s == "Filter_Emboss") return SolidColorBrush(Colors::Gray);
    return {};
}

std::any FilterIconConverter::ConvertBack(const std::any& value, const std::type_info& /*targetType*/, const std::any& /*parameter*/,
                         const std::string& /*language*/) {
    (void)value;
    NotImplemented();
}

} // namespace TalWinRT
