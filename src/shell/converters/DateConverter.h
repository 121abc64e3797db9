#pragma once

#include "platform/xaml/IValueConverter.h"

namespace TalWinRT {

// The local date of an instant given in milliseconds since 1970. For instants only: a date
// of birth (midnight UTC) would show the day before west of UTC.
class DateConverter : public Platform::Xaml::IValueConverter {
public:
    std::any Convert(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                     const std::string& language) override;
    // Not implemented: layouts bind it one way.
    std::any ConvertBack(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                         const std::string& language) override;
};

} // namespace TalWinRT
