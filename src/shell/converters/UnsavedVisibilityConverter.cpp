/*
 * Turns an unsaved flag into a visibility; an empty value hides the element, and the conversion
 * back is not implemented.
 */
#include "shell/converters/UnsavedVisibilityConverter.h"

#include "shell/converters/ConverterValues.h"

#include <cstdint>

namespace TalWinRT {

using namespace ConverterValues;

std::any UnsavedVisibilityConverter::Convert(const std::any& value, const std::type_info& /*targetType*/, const std::any& parameter,
                     const std::string& /*language*/) {
    (void)parameter;
    if (!value.has_value()) return Visible(false);
    const bool unsaved = Require<bool>(value);
    // Only the presence of the parameter counts, not its content: with one, true hides and false
    // shows. An empty value has already returned hidden.
    return Visible(parameter.has_value() ? !unsaved : unsaved);
}

std::any UnsavedVisibilityConverter::ConvertBack(const std::any& value, const std::type_info& /*targetType*/, const std::any& /*parameter*/,
                         const std::string& /*language*/) {
    (void)value;
    NotImplemented();
}

} // namespace TalWinRT
