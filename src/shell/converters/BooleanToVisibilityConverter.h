#pragma once

#include "platform/xaml/IValueConverter.h"

namespace TalWinRT {

// True shows the element; anything else collapses it.
class BooleanToVisibilityConverter : public Platform::Xaml::IValueConverter {
public:
    std::any Convert(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                     const std::string& language) override;
    // Visible gives true; anything else false.
    std::any ConvertBack(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                         const std::string& language) override;
};

} // namespace TalWinRT
