#pragma once

#include <optional>
#include <string>

namespace TalWinRT {

// The text comparisons of the data store's lookups. Names come from devices and people, so
// they are compared on Unicode characters, not on bytes.
class StoreText {
public:
    // Upper case by the locale-independent Unicode rules ("é" becomes "É").
    static std::string Upper(const std::string& text);
    // True when absent, empty or white space only.
    static bool IsBlank(const std::optional<std::string>& text);
    static std::string Trim(const std::string& text);
    // Equal when the characters agree ignoring case; otherwise exact.
    static bool EqualsIgnoreCase(const std::string& a, const std::string& b);
};

} // namespace TalWinRT
