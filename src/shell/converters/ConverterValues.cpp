/*
 * Turns bound values into text, visibility and errors for the converters, keeping no state between
 * calls. Text tries one held type after another, and IsBlank accepts its result, so a missing
 * value and white space can be treated alike.
 */
#include "shell/converters/ConverterValues.h"

#include "platform/runtime/Guid.h"

#include <charconv>
#include <cstdint>

namespace TalWinRT::ConverterValues {

std::optional<std::string> Text(const std::any& value) {
    if (!value.has_value()) return std::nullopt;
    if (const auto* s = std::any_cast<std::string>(&value)) return *s;
    // An empty optional inside the any gives none, just as an any without a value does.
    if (const auto* o = std::any_cast<std::optional<std::string>>(&value)) return *o;
    // A null pointer becomes empty text, not none, so a caller that tests only for none goes on
    // with "".
    if (const auto* c = std::any_cast<const char*>(&value)) return *c ? std::string(*c) : std::string();
    if (const auto* i = std::any_cast<int32_t>(&value)) return std::to_string(*i);
    if (const auto* l = std::any_cast<int64_t>(&value)) return std::to_string(*l);
    if (const auto* d = std::any_cast<double>(&value)) {
        char buffer[64];
        // Writes the shortest digits that read back as the same double, whatever the locale: 2.0
        // gives "2".
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *d);
        return std::string(buffer, end);
    }
    if (const auto* b = std::any_cast<bool>(&value)) return *b ? "True" : "False";
    if (const auto* g = std::any_cast<Platform::Runtime::Guid>(&value)) return g->ToString();
    // A type not listed above yields its implementation-defined type name, not none.
    return std::string(value.type().name());
}

bool IsBlank(const std::optional<std::string>& text) {
    if (!text) return true;
    return text->find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

std::any Visible(bool visible) {
    return visible ? Platform::Xaml::Visibility::Visible : Platform::Xaml::Visibility::Collapsed;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

void NotImplemented() { throw std::logic_error("The method or operation is not implemented."); }

} // namespace TalWinRT::ConverterValues
