#pragma once

#include "platform/runtime/Text.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TalWinRT {

// Text rules of the hub's stores and services on top of the platform's
// (Platform::Runtime::Text: blank, trim, case): tokens, aliases, UIDs and stamps. Texts
// are UTF-8.
class DicomHubText {
public:
    // Nothing for a missing, empty or all-white-space text, else the trimmed text.
    static std::optional<std::string> TrimmedOrNull(const std::optional<std::string>& value);
    // TrimmedOrNull, lower-cased.
    static std::optional<std::string> Token(const std::optional<std::string>& value);
    // The value, or the placeholder when it is blank.
    static std::string OrPlaceholder(const std::optional<std::string>& s, const char* placeholder);

    // Letters and digits kept, every other character becomes '-'; optionally lower-cased
    // and with runs of '-' collapsed; '-' trimmed from both ends.
    static std::string ReplaceNonAlphanumeric(std::string_view value, bool lowerCase, bool collapseRuns);

    // Whether the list holds the value, ignoring case.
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
