#pragma once

#include "platform/runtime/Text.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TalWinRT {

// Text rules of the hub's stores and services on top of the platform's (blank, trim, case):
// tokens, aliases, UIDs and stamps. Texts are UTF-8.
class DicomHubText {
public:
    static bool IsBlank(std::string_view s) { return Platform::Runtime::Text::IsBlank(s); }
    static bool IsBlank(const std::string& s) { return Platform::Runtime::Text::IsBlank(s); }
    static bool IsBlank(const char* s) { return Platform::Runtime::Text::IsBlank(s); }
    static bool IsBlank(const std::optional<std::string>& s) { return Platform::Runtime::Text::IsBlank(s); }
    static std::string Trim(std::string_view s) { return Platform::Runtime::Text::Trim(s); }
    static std::string ToUpper(std::string_view s) { return Platform::Runtime::Text::ToUpper(s); }
    static std::string ToLower(std::string_view s) { return Platform::Runtime::Text::ToLower(s); }

    // Nothing for a missing, empty or all-white-space text, else the trimmed text.
    static std::optional<std::string> TrimmedOrNull(const std::optional<std::string>& value);
    // TrimmedOrNull, lower-cased.
    static std::optional<std::string> Token(const std::optional<std::string>& value);
    // The value, or the placeholder when it is blank.
    static std::string OrPlaceholder(const std::optional<std::string>& s, const char* placeholder);

    // Letters and digits kept, every other character becomes '-'; optionally lower-cased
    // and with runs of '-' collapsed; '-' trimmed from both ends.
    static std::string ReplaceNonAlphanumeric(std::string_view value, bool lowerCase, bool collapseRuns);

    // Comparisons ignoring case.
    static bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
        return Platform::Runtime::Text::EqualsIgnoreCase(a, b);
    }
    static bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle) {
        return Platform::Runtime::Text::ContainsIgnoreCase(haystack, needle);
    }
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

    // A DICOM UID that is safe to use as a file name: digits and dots only, at most 64
    // characters, no empty component (so never "." or "..").
    static bool IsValidUid(std::string_view uid);
    // Current UTC time as "yyyyMMddHHmmss".
    static std::string UtcStamp();
    // Current UTC time in round-trip form.
    static std::string UtcNowRoundTrip();
};

} // namespace TalWinRT
