#pragma once

#include "platform/xaml/IValueConverter.h"
#include "platform/xaml/SolidColorBrush.h"

namespace TalWinRT {

// Blue for the signed-in user's default device, gray for any other.
class DefaultDeviceIdToBrushConverter : public Platform::Xaml::IValueConverter {
public:
    DefaultDeviceIdToBrushConverter();

    std::any Convert(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                     const std::string& language) override;
    // Gives no value.
    std::any ConvertBack(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                         const std::string& language) override;

private:
    Platform::Xaml::SolidColorBrush blueBrush;
    Platform::Xaml::SolidColorBrush grayBrush;
};

} // namespace TalWinRT
