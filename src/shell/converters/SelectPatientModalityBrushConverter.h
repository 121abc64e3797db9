#pragma once

#include "platform/xaml/IValueConverter.h"

namespace TalWinRT {

// The colour of a modality name on the patient list.
class SelectPatientModalityBrushConverter : public Platform::Xaml::IValueConverter {
public:
    std::any Convert(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                     const std::string& language) override;
    // Not implemented: layouts bind it one way.
    std::any ConvertBack(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                         const std::string& language) override;
};

} // namespace TalWinRT
