#pragma once

#include "platform/runtime/DateTime.h"
#include "platform/runtime/DateTimeOffset.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Platform::Runtime {

// How an exact parse treats white space and zones; the values combine with |.
enum class DateTimeStyles : unsigned {
    None = 0,
    AllowLeadingWhite = 1,
    AllowTrailingWhite = 2,
    AllowInnerWhite = 4,
    AllowWhiteSpaces = 7,
    // A text without a date gets 0001-01-01 rather than today.
    NoCurrentDateDefault = 8,
    // The result is converted to UTC (kind Utc).
    AdjustToUniversal = 16,
    // A text without a zone is local time (kind Local) rather than unspecified.
    AssumeLocal = 32,
    // A text without a zone is UTC.
    AssumeUniversal = 64,
    // A "Z" keeps the result in UTC instead of converting it to local time.
    RoundtripKind = 128,
};

constexpr DateTimeStyles operator|(DateTimeStyles a, DateTimeStyles b) {
    return static_cast<DateTimeStyles>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool HasStyle(DateTimeStyles set, DateTimeStyles flag) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

// Text forms of numbers and dates that stored files, logs and peers rely on, byte for byte,
// always in the invariant culture (English month and day names, "AM"/"PM",
// "." as decimal point). Keep every such format here.
//
// Date-time format strings are the custom format language that those files and peers were
// written with:
// yyyy yy y, MMMM MMM MM M, dddd ddd dd d, HH H, hh h, mm m, ss s, f..fffffff,
// F..FFFFFFF, tt t, zzz zz z, K, "Z" (a UTC designator when parsing), quoted 'literal'
// or "literal", \x and %x; and the one-letter standard formats d D f F g G m o r s t T
// u y. Any other character stands for itself.
class Formats {
public:
    // Round-trip ("O") form with seven fractional digits and the offset:
    // local time "2026-06-11T13:57:12.1234567-05:00", UTC "2026-06-11T18:57:12.1234567Z"
    // when utc is set.
    static std::string RoundTrip(std::chrono::system_clock::time_point t, bool utc = false);
    // "2026-06-11T18:57:12.1234567Z" for UTC, "...-05:00" for local, no suffix for
    // unspecified values.
    static std::string RoundTrip(const DateTime& value);
    // "2026-06-11T13:57:12.1234567-05:00"; a zero offset is written "+00:00".
    static std::string RoundTrip(const DateTimeOffset& value);

    // Reads the round-trip form back: "Z" gives a UTC value, an offset a local one (the
    // instant converted to the workstation's zone), no suffix an unspecified one. Exactly
    // seven fractional digits. FormatException on anything else.
    static DateTime ParseRoundTripDateTime(std::string_view text);
    static std::optional<DateTime> TryParseRoundTripDateTime(std::string_view text);
    // Without a suffix the workstation's offset for that reading is assumed.
    static DateTimeOffset ParseRoundTripDateTimeOffset(std::string_view text);
    static std::optional<DateTimeOffset> TryParseRoundTripDateTimeOffset(std::string_view text);

    // An ISO 8601 date or date and time ("2026-06-11", "2026-06-11T13:57",
    // "2026-06-11 13:57:12.5+02:00", "...Z", any number of fractional digits up to seven)
    // with surrounding white space; a text without a zone takes offset zero when
    // assumeUtc is set, else the workstation's offset. Nothing when it does not parse.
    static std::optional<DateTimeOffset> TryParseDateTimeOffset(std::string_view text, bool assumeUtc);

    // value written with a custom or standard format; FormatException for a bad format.
    static std::string Format(const DateTime& value, std::string_view format);
    static std::string Format(const DateTimeOffset& value, std::string_view format);

    // text read with exactly format. Without styles a result without zone is unspecified
    // and one with a zone is converted to local time. A missing date means today, a
    // missing time midnight. FormatException when the text does not match.
    static DateTime ParseExact(std::string_view text, std::string_view format,
                               DateTimeStyles styles = DateTimeStyles::None);
    static std::optional<DateTime> TryParseExact(std::string_view text, std::string_view format,
                                                 DateTimeStyles styles = DateTimeStyles::None);
    // As ParseExact, keeping the parsed offset; a text without zone takes the workstation's
    // offset for that reading, or zero with AssumeUniversal.
    static DateTimeOffset ParseExactDateTimeOffset(std::string_view text, std::string_view format,
                                                   DateTimeStyles styles = DateTimeStyles::None);

    // Decimal digits with a leading "-" for negative values.
    static std::string Integer(int64_t value);
    // A whole number with optional surrounding white space and one leading sign; nothing
    // for anything else or a value out of range.
    static std::optional<int32_t> TryParseInt32(std::string_view text);
    static std::optional<int64_t> TryParseInt64(std::string_view text);
    // value written with a fixed-point pattern such as "0.###", "0.0000" or "#,##0.0":
    // '0' a digit always written, '#' one written only when significant, ',' in the whole
    // part groups thousands. Rounds to the pattern's last place; "NaN", "Infinity" and
    // "-Infinity" for the special values.
    static std::string Number(double value, std::string_view pattern);

    // What people read, in the en-US culture (never for files or peers): "N0" 1,536;
    // "N2" 1,536.50; "C2" $1,536.50, negative -$1,536.50. Halves round away from zero.
    static std::string N0(int64_t value);
    static std::string N0(uint64_t value);
    static std::string N2(double value);
    // amount is a plain decimal text ("-1234.565", "0.1"), so that money keeps its exact
    // digits; FormatException for anything else.
    static std::string C2(std::string_view amount);
};

} // namespace Platform::Runtime
