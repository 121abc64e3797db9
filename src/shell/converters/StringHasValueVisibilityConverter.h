#pragma once

#include "platform/xaml/IValueConverter.h"

namespace TalWinRT {

// Shows the element for text that is not blank.
class StringHasValueVisibilityConverter : public Platform::Xaml::IValueConverter {
public:
    std::any Convert(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                     const std::string& language) override;
    // Not implemented: layouts bind it one way.
    std::any ConvertBack(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                         const std::string& language) override;
};

} // namespace TalWinRT
