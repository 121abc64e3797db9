#pragma once

#include "platform/xaml/IValueConverter.h"
#include "platform/xaml/SolidColorBrush.h"

#include <array>

namespace TalWinRT {

// A stable avatar colour per patient, from the patient's names and date of birth.
class SelectPatientAvatarBrushConverter : public Platform::Xaml::IValueConverter {
public:
    static constexpr std::array<Platform::Xaml::Color, 6> Palette = {
        Platform::Xaml::Color::FromArgb(0xFF76D6A1), Platform::Xaml::Color::FromArgb(0xFF6FC6EB),
        Platform::Xaml::Color::FromArgb(0xFFEDAB5C), Platform::Xaml::Color::FromArgb(0xFF8AD6C4),
        Platform::Xaml::Color::FromArgb(0xFFA896EE), Platform::Xaml::Color::FromArgb(0xFFF68B7D)};

    std::any Convert(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                     const std::string& language) override;
    // Not implemented: layouts bind it one way.
    std::any ConvertBack(const std::any& value, const std::type_info& targetType, const std::any& parameter,
                         const std::string& language) override;
};

} // namespace TalWinRT
