#pragma once

#include <optional>
#include <string_view>

namespace TalWinRT {

// A date and time read from text with one exact format of the kind device names use
// ("yyyyMMdd", "MM-dd-yyyy", "M/d/yyyy h:mm:ss tt", "HHmmss"). Fields the format does not
// hold keep their defaults (year 1, January 1st, midnight). The text must match the whole
// format: no surrounding blanks, fixed-width fields with exactly their digit count.
struct ExactDateTime {
    int Year = 1;
    int Month = 1;
    int Day = 1;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;

    static std::optional<ExactDateTime> Parse(std::string_view text, std::string_view format);

    // Milliseconds since 1970-01-01 00:00:00 with the clock reading taken as UTC.
    long long MillisAsWritten() const;
};

} // namespace TalWinRT
