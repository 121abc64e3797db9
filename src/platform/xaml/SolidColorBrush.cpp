/*
 * Converts colours between text and their 32-bit ARGB form. Parse tries the names first, then
 * hexadecimal digits, and reports anything else as nullopt.
 */
#include "platform/xaml/SolidColorBrush.h"

#include <charconv>
#include <cstdio>
#include <map>

namespace Platform::Xaml {

std::optional<Color> Color::Parse(std::string_view text) {
    static const std::map<std::string, Color, std::less<>> named = {
        {"Transparent", Colors::Transparent}, {"Black", Colors::Black}, {"White", Colors::White}, {"Red", Colors::Red},
        {"Green", Colors::Green},             {"Blue", Colors::Blue},   {"Gray", Colors::Gray},
    };
    // Names match by exact case, so "red" is not found and then fails the length check.
    if (const auto it = named.find(text); it != named.end()) return it->second;
    if (text.size() != 7 && text.size() != 9) return std::nullopt;
    if (text[0] != '#') return std::nullopt;
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), value, 16);
    // The digits must run to the end: "#12G456" stops at G and is rejected.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Six digits carry no alpha, so the colour becomes opaque: "#FF8000" gives 0xFFFF8000.
    if (text.size() == 7) value |= 0xFF000000u;
    return FromArgb(value);
}

std::string Color::ToString() const {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "#%08X", ToArgb());
    return buffer;
}

} // namespace Platform::Xaml
