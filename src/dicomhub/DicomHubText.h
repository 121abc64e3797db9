#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace TalWinRT {

// Text rules shared by the hub's stores and services: blank tests, trimming and the
// ordinal case-insensitive comparison used for hashes, states and codes.
class DicomHubText {
public:
    static bool IsBlank(std::string_view s);
    static bool IsBlank(const std::string& s) { return IsBlank(std::string_view(s)); }
    static bool IsBlank(const char* s) { return !s || IsBlank(std::string_view(s)); }
    static bool IsBlank(const std::optional<std::string>& s) { return !s || IsBlank(std::string_view(*s)); }
    static std::string Trim(std::string_view s);
    static bool EqualsIgnoreCase(std::string_view a, std::string_view b);
    static bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle);
    static std::string ToUpper(std::string_view s);
    static std::string ToLower(std::string_view s);
    // The value, or the placeholder when it is blank.
    static std::string OrPlaceholder(const std::optional<std::string>& s, const char* placeholder);
    // A DICOM UID that is safe to use as a file name: digits and dots only, at most 64
    // characters, no empty component (so never "." or "..").
    static bool IsValidUid(std::string_view uid);
    // Current UTC time as "yyyyMMddHHmmss".
    static std::string UtcStamp();
    // Current UTC time in round-trip form.
    static std::string UtcNowRoundTrip();
};

} // namespace TalWinRT
