/*
 * Picks one of two brushes, both built in the constructor, by the answer of IsDefaultDevice.
 */
#include "shell/converters/DefaultDeviceIdToBrushConverter.h"

#include "shell/converters/ConverterValues.h"
#include "shell/converters/DefaultDevice.h"

namespace TalWinRT {

using namespace ConverterValues;

DefaultDeviceIdToBrushConverter::DefaultDeviceIdToBrushConverter()
    : blueBrush(Platform::Xaml::Color::FromArgb(0xFF007ACC)), grayBrush(Platform::Xaml::Colors::Gray) {}

std::any DefaultDeviceIdToBrushConverter::Convert(const std::any& value, const std::type_info& /*targetType*/, const std::any& /*parameter*/,
                     const std::string& /*language*/) {
    // The any receives a copy of the chosen brush, so the members stay as the constructor set
    // them.
    return IsDefaultDevice(value) ? blueBrush : grayBrush;
}

std::any DefaultDeviceIdToBrushConverter::ConvertBack(const std::any& /*value*/, const std::type_info& /*targetType*/, const std::any& /*parameter*/,
                         const std::string& /*language*/) {
    // An empty any is returned where other converters throw through NotImplemented, so a
    // write-back raises no exception here.
    return {};
}

} // namespace TalWinRT
