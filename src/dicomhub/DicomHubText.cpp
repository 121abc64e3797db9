/*
 * Implements the text helpers on plain bytes with ASCII rules, independent of the process locale.
 * The comparisons and case conversions share the Lower and Upper helpers, and blank tests and
 * trimming share one whitespace set, so the methods agree with each other.
 */
#include "dicomhub/DicomHubText.h"

#include "platform/runtime/Formats.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace TalWinRT {

namespace {
constexpr const char* kWhite = " \t\r\n\v\f";
// Changes just A to Z. Other bytes, including those of multi-byte UTF-8 characters, pass through
// untouched, so "É" and "é" stay different.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
} // namespace

bool DicomHubText::IsBlank(std::string_view s) { return s.find_first_not_of(kWhite) == std::string_view::npos; }

std::string DicomHubText::Trim(std::string_view s) {
    const auto first = s.find_first_not_of(kWhite);
    // Blank input must leave here: substr throws when its start is npos.
    if (first == std::string_view::npos) {
        return std::string();
    }
    const auto last = s.find_last_not_of(kWhite);
    return std::string(s.substr(first, last - first + 1));
}

bool DicomHubText::EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // The length check comes first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool DicomHubText::ContainsIgnoreCase(std::string_view haystack, std::string_view needle) {
    // Makes an empty needle match even in an empty haystack, where the search below would return
    // end and report false.
    if (needle.empty()) {
        return true;
    }
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                       [](char x, char y) { return Lower(x) == Lower(y); }) != haystack.end();
}

std::string DicomHubText::ToUpper(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), Upper);
    return out;
}

std::string DicomHubText::ToLower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), Lower);
    return out;
}

std::string DicomHubText::OrPlaceholder(const std::optional<std::string>& s, const char* placeholder) {
    // A value that is not blank is returned with its surrounding spaces.
    return IsBlank(s) ? std::string(placeholder) : *s;
}

bool DicomHubText::IsValidUid(std::string_view uid) {
    if (uid.empty() || uid.size() > 64 || uid.front() == '.' || uid.back() == '.') {
        return false;
    }
    char prev = '\0';
    for (char c : uid) {
        if (c == '.') {
            // Two dots in a row mean an empty component: "1.2.840" passes, "1.2..840" does not.
            if (prev == '.') {
                return false;
            }
        } else if (c < '0' || c > '9') {
            return false;
        }
        prev = c;
    }
    return true;
}

std::string DicomHubText::UtcStamp() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0, so 124 and 0 are printed as "202401".
    return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

std::string DicomHubText::UtcNowRoundTrip() {
    return Platform::Runtime::Formats::RoundTrip(std::chrono::system_clock::now(), true);
}

} // namespace TalWinRT
