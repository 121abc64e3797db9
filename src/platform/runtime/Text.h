#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Platform::Runtime {

// The text rules that the stored files, the cloud and the hub's peers agree on, on UTF-8:
// "blank" is none, empty or only white space, and white space is a fixed set (the ASCII controls 9 to 13,
// the blank, U+0085, U+00A0 and the Unicode space and line separators). Case folding
// follows Unicode, since names arrive in any script.
class Text {
public:
    static bool IsBlank(std::string_view s);
    static bool IsBlank(const std::string& s) { return IsBlank(std::string_view(s)); }
    static bool IsBlank(const char* s) { return !s || IsBlank(std::string_view(s)); }
    static bool IsBlank(const std::optional<std::string>& s) { return !s || IsBlank(std::string_view(*s)); }
    // Without white space at either end.
    static std::string Trim(std::string_view s);
    static bool IsWhiteSpace(char32_t codePoint);
    // The length in UTF-16 code units, the unit of the length limits of the cloud's fields.
    static size_t Utf16Length(std::string_view s);
    // The first count code points, never a part of one.
    static std::string Left(std::string_view s, size_t count);

    static std::string ToUpper(std::string_view s);
    static std::string ToLower(std::string_view s);
    static bool EqualsIgnoreCase(std::string_view a, std::string_view b);
    static bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle);

    // Ordinal folding of the ASCII letters only, for the protocol words compared that way:
    // JSON keys, URI schemes and hosts, status and error words.
    static std::string ToLowerAscii(std::string_view s);
    static bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);
};

} // namespace Platform::Runtime
