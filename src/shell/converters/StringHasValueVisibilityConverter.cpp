/*
 * Shows an element when the value is a std::string with something besides white space in it.
 */
#include "shell/converters/StringHasValueVisibilityConverter.h"

#include "shell/converters/ConverterValues.h"

#include <cstdint>

namespace TalWinRT {

using namespace ConverterValues;

std::any StringHasValueVisibilityConverter::Convert(const std::any& value, const std::type_info& /*targetType*/, const std::any& parameter,
                     const std::string& /*language*/) {
    (void)parameter;
    const auto* s = std::any_cast<std::string>(&value);
    // Text is not used, so a number or a const char* collapses the element. The test of s guards
    // the dereference.
    return Visible(s && !IsBlank(*s));
}

std::any StringHasValueVisibilityConverter::ConvertBack(const std::any& value, const std::type_info& /*targetType*/, const std::any& /*parameter*/,
                         const std::string& /*language*/) {
    (void)value;
    NotImplemented();
}

} // namespace TalWinRT
