/*
 * Shows an element for a count of two or more and collapses it for a smaller count or no value.
 */
#include "shell/converters/MultiplePagesIconVisibilityConverter.h"

#include "shell/converters/ConverterValues.h"

#include <cstdint>

namespace TalWinRT {

using namespace ConverterValues;

std::any MultiplePagesIconVisibilityConverter::Convert(const std::any& value, const std::type_info& /*targetType*/, const std::any& parameter,
                     const std::string& /*language*/) {
    (void)parameter;
    if (!value.has_value()) return Visible(false);
    // The any must hold exactly an int32_t; an int64_t count throws std::bad_any_cast. 1
    // collapses, 2 shows.
    return Visible(Require<int32_t>(value) >= 2);
}

std::any MultiplePagesIconVisibilityConverter::ConvertBack(const std::any& value, const std::type_info& /*targetType*/, const std::any& /*parameter*/,
                         const std::string& /*language*/) {
    (void)value;
    NotImplemented();
}

} // namespace TalWinRT
