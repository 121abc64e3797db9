#pragma once

#include "platform/xaml/IValueConverter.h"

namespace TalWinRT {

// The eye of the eye slider's position: 0 left, 1 both, 2 right.
class SliderTickToEyeConverter : public Platform::Xaml::IValueConverter {
public:
    std::any Convert(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                     const std::string& language) override;
    // Not implemented: layouts bind it one way.
    std::any ConvertBack(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                         const std::string& language) override;
};

} // namespace TalWinRT
