#pragma once

#include "platform/xaml/IValueConverter.h"

namespace TalWinRT {

// The colour of a filter's icon; none for a name that is not a filter.
class FilterIconConverter : public Platform::Xaml::IValueConverter {
public:
    std::any Convert(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                     const std::string& language) override;
    // Not implemented: layouts bind it one way.
    std::any ConvertBack(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                         const std::string& language) override;
};

} // namespace TalWinRT
