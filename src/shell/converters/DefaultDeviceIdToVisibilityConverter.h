#pragma once

#include "platform/xaml/IValueConverter.h"

namespace TalWinRT {

// Shows the element for the signed-in user's default device.
class DefaultDeviceIdToVisibilityConverter : public Platform::Xaml::IValueConverter {
public:
    std::any Convert(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                     const std::string& language) override;
    // Gives no value.
    std::any ConvertBack(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                         const std::string& language) override;
};

} // namespace TalWinRT
