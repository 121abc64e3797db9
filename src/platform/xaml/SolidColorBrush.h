#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Platform::Xaml {

struct Color {
    uint8_t A = 0;
    uint8_t R = 0;
    uint8_t G = 0;
    uint8_t B = 0;

    static constexpr Color FromArgb(uint32_t argb) {
        return Color{static_cast<uint8_t>(argb >> 24), static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8),
                     static_cast<uint8_t>(argb)};
    }
    constexpr uint32_t ToArgb() const {
        return (uint32_t(A) << 24) | (uint32_t(R) << 16) | (uint32_t(G) << 8) | uint32_t(B);
    }
    // "#AARRGGBB", "#RRGGBB" or a named colour ("Red", "Gray", "Transparent", ...).
    static std::optional<Color> Parse(std::string_view text);
    // "#AARRGGBB" in upper case.
    std::string ToString() const;
    friend constexpr bool operator==(const Color&, const Color&) = default;
};

namespace Colors {
inline constexpr Color Transparent = Color::FromArgb(0x00FFFFFF);
inline constexpr Color Black = Color::FromArgb(0xFF000000);
inline constexpr Color White = Color::FromArgb(0xFFFFFFFF);
inline constexpr Color Red = Color::FromArgb(0xFFFF0000);
inline constexpr Color Green = Color::FromArgb(0xFF008000);
inline constexpr Color Blue = Color::FromArgb(0xFF0000FF);
inline constexpr Color Gray = Color::FromArgb(0xFF808080);
} // namespace Colors

// A brush of one colour; a value, so two brushes of the same colour are equal.
class SolidColorBrush {
public:
    constexpr SolidColorBrush() = default;
    constexpr explicit SolidColorBrush(Xaml::Color color) : mColor(color) {}
    constexpr Xaml::Color Color() const { return mColor; }
    friend constexpr bool operator==(const SolidColorBrush&, const SolidColorBrush&) = default;

private:
    Xaml::Color mColor;
};

} // namespace Platform::Xaml
