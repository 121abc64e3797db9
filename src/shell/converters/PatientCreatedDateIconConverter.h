#pragma once

#include "platform/xaml/IValueConverter.h"

namespace TalWinRT {

// Shows the element for a creation time that falls on today's date, the value's date
// taken in its own offset and today in local time.
class PatientCreatedDateIconConverter : public Platform::Xaml::IValueConverter {
public:
    std::any Convert(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                     const std::string& language) override;
    // Not implemented: layouts bind it one way.
    std::any ConvertBack(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                         const std::string& language) override;
};

} // namespace TalWinRT
