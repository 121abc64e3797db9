/*
 * Reads grid lengths from layout text: a list is cut at its commas and each piece goes through the
 * single-length parse, which trims it, takes off a trailing star and reads the rest as a number.
 */
#include "platform/xaml/GridLength.h"

#include <charconv>
#include <string>

namespace Platform::Xaml {

namespace {
std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}
} // namespace

std::optional<GridLength> GridLength::Parse(std::string_view text) {
    text = Trim(text);
    if (text == "Auto") return Auto();
    const bool star = !text.empty() && text.back() == '*';
    if (star) text.remove_suffix(1);
    if (star && text.empty()) return Star();
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text, so "40px" is refused because reading stops at the p;
    // "2.5*" has lost its star by now and gives a weight of 2.5.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return star ? Star(value) : Pixels(value);
}

std::optional<std::vector<GridLength>> GridLength::ParseList(std::string_view text) {
    std::vector<GridLength> result;
    // A blank list is a valid empty one, but a blank piece fails the whole list, as in "Auto,,40".
    if (Trim(text).empty()) return result;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const auto part = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const auto length = Parse(part);
        if (!length) return std::nullopt;
        result.push_back(*length);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return result;
}

} // namespace Platform::Xaml
