#pragma once

#include "platform/xaml/IValueConverter.h"

namespace TalWinRT {

// The camera's picture-style code as the style's name, and back, by the camera interface
// of the camera manager; empty text for no value or another interface.
class PicStyleToIndexConverter : public Platform::Xaml::IValueConverter {
public:
    std::any Convert(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                     const std::string& language) override;
    // The style's name, in any letter case, as the camera's code.
    std::any ConvertBack(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                         const std::string& language) override;
};

} // namespace TalWinRT
