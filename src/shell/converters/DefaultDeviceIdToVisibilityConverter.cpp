/*
 * Shows or collapses an element by the same IsDefaultDevice test that
 * DefaultDeviceIdToBrushConverter colours by, so a change to that test affects both.
 */
#include "shell/converters/DefaultDeviceIdToVisibilityConverter.h"

#include "shell/converters/ConverterValues.h"
#include "shell/converters/DefaultDevice.h"

namespace TalWinRT {

using namespace ConverterValues;

std::any DefaultDeviceIdToVisibilityConverter::Convert(const std::any& value, const std::type_info& /*targetType*/, const std::any& /*parameter*/,
                     const std::string& /*language*/) {
    return Visible(IsDefaultDevice(value));
}

std::any DefaultDeviceIdToVisibilityConverter::ConvertBack(const std::any& /*value*/, const std::type_info& /*targetType*/, const std::any& /*parameter*/,
                         const std::string& /*language*/) {
    // Returns an empty any and does not throw, so callers must be ready for no value.
    return {};
}

} // namespace TalWinRT
