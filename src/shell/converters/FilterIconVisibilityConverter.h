#pragma once

#include "platform/xaml/IValueConverter.h"

namespace TalWinRT {

// Shows the filter icon for the four filter names of the image captions.
class FilterIconVisibilityConverter : public Platform::Xaml::IValueConverter {
public:
    std::any Convert(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                     const std::string& language) override;
    // Not implemented: layouts bind it one way.
    std::any ConvertBack(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                         const std::string& language) override;
};

} // namespace TalWinRT
