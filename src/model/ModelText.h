#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace TalWinRT {

// The text tests the records share. "Blank" is none, empty or only white space.
class ModelText {
public:
    static bool IsBlank(std::string_view s);
    static bool IsBlank(const std::string& s) { return IsBlank(std::string_view(s)); }
    static bool IsBlank(const std::optional<std::string>& s) { return !s || IsBlank(std::string_view(*s)); }
    // Without white space at either end.
    static std::string Trim(std::string_view s);
};

} // namespace TalWinRT
