#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TalWinRT {

// The text rules every hub settings normaliser shares. Texts are UTF-8; trimming,
// lower-casing and the letter/digit test follow Unicode, not just ASCII, because device
// and practice names arrive in any script.
class DicomHubText {
public:
    // Nothing for a missing, empty or all-white-space text, else the trimmed text.
    static std::optional<std::string> TrimmedOrNull(const std::optional<std::string>& value);
    // TrimmedOrNull, lower-cased.
    static std::optional<std::string> Token(const std::optional<std::string>& value);
    static bool IsBlank(const std::optional<std::string>& value);
    static std::string Trim(std::string_view value);
    static std::string ToLower(std::string_view value);

    // Letters and digits kept, every other character becomes '-'; optionally lower-cased
    // and with runs of '-' collapsed; '-' trimmed from both ends.
    static std::string ReplaceNonAlphanumeric(std::string_view value, bool lowerCase, bool collapseRuns);

    // Ordinal comparison ignoring case.
    static bool EqualsIgnoreCase(std::string_view a, std::string_view b);
    static bool ContainsIgnoreCase(const std::vector<std::string>& values, std::string_view value);

    // One canonical word and the aliases that map onto it.
    struct Alias {
        const char* Canonical;
        std::initializer_list<const char*> Aliases;
    };
    // The token of value; a listed alias gives its canonical word, any other token passes
    // through; a blank token gives blankResult.
    static std::optional<std::string> MapToken(const std::optional<std::string>& value,
                                               std::initializer_list<Alias> table,
                                               const std::optional<std::string>& blankResult);
};

} // namespace TalWinRT
