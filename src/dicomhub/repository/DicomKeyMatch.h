#pragma once

#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// How a C-FIND key value is matched against a stored value, the same way for the index
// and for every other source of matches. A key holds one value or a list ("a\b"); each
// element is a range when the key is a date or time ("a-b", "a-", "-b"), a pattern when
// it holds "*" or "?" (ASCII case ignored), otherwise a single value compared exactly.
// A list matches when any element does.
struct DicomKeyMatch {
    enum class Kind { Text, Date, Time, DateTime };

    // One element of a key, ready to compare.
    struct Element {
        enum class Form { Exact, Pattern, Range } Shape = Form::Exact;
        std::string Value;                 // exact value or pattern
        std::optional<std::string> Lower;  // range bounds, normalized; absent: open
        std::optional<std::string> Upper;
    };

    // The elements of a key, or nothing when the key matches everything (absent, blank,
    // or an element made only of "*" and "?").
    static std::optional<std::vector<Element>> Parse(Kind kind, const std::optional<std::string>& key);

    static bool Matches(Kind kind, const std::optional<std::string>& stored, const std::optional<std::string>& key);
    static bool Matches(Kind kind, const std::optional<std::string>& stored, const std::vector<Element>& elements);

    // A stored date or time in the form ranges compare: "YYYY.MM.DD" and "HH:MM:SS" of
    // older devices lose their separators.
    static std::string NormalizeStored(Kind kind, const std::string& value);
    // The upper bound as compared: a bound of lower precision takes in its whole span
    // ("-1300" keeps 13:00:59), so it is followed by a character above every digit.
    static std::string InclusiveUpper(const std::string& upper) { return upper + '\x7f'; }

    static bool MatchesPattern(const std::string& value, const std::string& pattern);
};

} // namespace TalWinRT
