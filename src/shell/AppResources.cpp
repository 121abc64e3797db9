#include "shell/AppResources.h"

#include "platform/xaml/Application.h"
#include "platform/xaml/SolidColorBrush.h"

#include <cstdint>
#include <utility>

namespace TalWinRT {

void InstallApplicationResources() {
    using Platform::Xaml::Color;
    using Platform::Xaml::SolidColorBrush;
    // The light palette of the pages' own layouts (white cards on a pale ground, slate
    // text): the status colours are dark enough to read as text on white, and the soft
    // grounds are the same hues at a tenth of their strength.
    static constexpr std::pair<const char*, uint32_t> kBrushes[] = {
        {"OkBrush", 0xFF2F855A},      {"OkSoftBrush", 0x1A2F855A}, {"WarnBrush", 0xFFB7791F},
        {"ErrBrush", 0xFFC53030},     {"ErrSoftBrush", 0x1AC53030}, {"PendingBrush", 0xFF6B46C1},
        {"IdleBrush", 0xFF718096},    {"InfoBrush", 0xFF2B6CB0},   {"Fg2Brush", 0xFF4A5568},
        {"Fg3Brush", 0xFF718096},     {"Bd1Brush", 0xFFCBD5E0},    {"Bd2Brush", 0xFFCBD5E0},
        {"BgSunkenBrush", 0xFFF3F5F8}, {"TowerBrush", 0xFF2B6CB0},
    };
    auto& resources = Platform::Xaml::Application::Current().Resources();
    for (const auto& [key, argb] : kBrushes) resources.Insert(key, SolidColorBrush(Color::FromArgb(argb)));
}

} // namespace TalWinRT
