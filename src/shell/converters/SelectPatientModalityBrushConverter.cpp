/*
 * Chooses a brush by keywords in the trimmed, upper-cased modality name. A blank name, one without
 * a keyword or a value that is not a std::string gets kOther.
 */
#include "shell/converters/SelectPatientModalityBrushConverter.h"

#include "platform/xaml/SolidColorBrush.h"
#include "shell/converters/ConverterValues.h"

namespace TalWinRT {

using namespace ConverterValues;
using Platform::Xaml::Color;
using Platform::Xaml::SolidColorBrush;

std::any SelectPatientModalityBrushConverter::Convert(const std::any& value, const std::type_info& /*targetType*/,
                                                      const std::any& /*parameter*/, const std::string& /*language*/) {
    constexpr Color kOther = Color::FromArgb(0xFF7D7D85);
    const auto* s = std::any_cast<std::string>(&value);
    // This guard also ensures that the searches below find a character; for a blank text, substr
    // would throw on npos.
    if (!s || IsBlank(*s)) return SolidColorBrush(kOther);
    const auto first = s->find_first_not_of(" \t\r\n\v\f");
    const auto last = s->find_last_not_of(" \t\r\n\v\f");
    // For "  wnd " first is 2 and last is 4, so three characters remain: "WND".
    const std::string m = Upper(s->substr(first, last - first + 1));
    auto has = [&m](const char* word) { return m.find(word) != std::string::npos; };
    // Keywords match anywhere in the text and the first group wins: "OCT photo" gets this colour,
    // not the one for "OCT".
    if (has("DERM") || has("PHOTO")) return SolidColorBrush(Color::FromArgb(0xFF6FC6EB));
    if (has("WOUND") || m == "WND") return SolidColorBrush(Color::FromArgb(0xFFE0B048));
    if (has("OPHTH") || has("OCT") || has("TOMOGRAPHY")) return SolidColorBrush(Color::FromArgb(0xFF4ED397));
    return SolidColorBrush(kOther);
}

std::any SelectPatientModalityBrushConverter::ConvertBack(const std::any& /*value*/, const std::type_info& /*targetType*/,
                                                          const std::any& /*parameter*/, const std::string& /*language*/) {
    NotImplemented();
}

} // namespace TalWinRT
