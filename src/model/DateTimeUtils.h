#pragma once

#include "platform/runtime/DateTime.h"
#include "platform/runtime/DateTimeOffset.h"

#include <cstdint>
#include <string>

namespace TalWinRT {

// Points in time are stored and sent as signed milliseconds since the Unix epoch; these
// conversions say for each input kind whether a local-to-UTC shift happens, because dates
// of birth must not shift while capture times must.
class DateTimeUtils {
public:
    using DateTime = Platform::Runtime::DateTime;
    using DateTimeOffset = Platform::Runtime::DateTimeOffset;

    // 1970-01-01T00:00:00, kind UTC.
    static constexpr DateTime UnixEpoch{DateTime::UnixEpochTicks, Platform::Runtime::DateTimeKind::Utc};

    static int64_t CurrentDateTimeMillis();
    // A UTC value as it is, a local or unspecified one read as the workstation's local
    // time; milliseconds cut toward zero.
    static int64_t ConvertDateTimeToMillis(const DateTime& dt);
    // The clock reading counted as UTC, whatever the kind (dates of birth).
    static int64_t ConvertDOBToMillis(const DateTime& dt);
    // The instant the value names.
    static int64_t ConvertDateTimeOffsetToMillis(const DateTimeOffset& dto);
    // Kind UTC. ArgumentOutOfRangeException outside 0001-01-01 .. 9999-12-31.
    static DateTime ConvertMillisToDateTime(int64_t millis);
    static DateTime ConvertSecondsToDateTime(int64_t seconds);
    // Offset zero.
    static DateTimeOffset ConvertMillisToDateTimeOffset(int64_t millis);
    // Offset zero gives the UTC value; the workstation's own offset for that reading gives
    // the reading as local time; any other offset gives the reading unchanged, unspecified.
    static DateTime ConvertDateTimeOffsetToDateTime(const DateTimeOffset& dto);
    // The date at 00:00:00, unspecified.
    static DateTime GetDateZeroTime(const DateTime& date);
    // The text read with exactly format (invariant culture); a reading without zone is local
    // time. FormatException when the text does not match.
    static int64_t ParseToMillis(const std::string& dateTimeString, const std::string& format);
    // Start of the UTC day for times after the epoch (division truncates toward zero).
    static int64_t ResolveMillisToDay(int64_t millis);

    static DateTime GetEmptyDateTime() { return DateTime::MinValue(); }
    static DateTime GetMaxDateTime() { return DateTime::MaxValue(); }
    static int64_t GetEmptyDateTimeMillis();
    static int64_t GetMaxDateTimeMillis();
    // One above the smallest 64-bit value, so that adding one never overflows.
    static constexpr int64_t GetMinDateMillis() { return -9'223'372'036'854'775'807LL; }
    static constexpr int64_t GetMaxDateMillis() { return 9'223'372'036'854'775'807LL; }
};

} // namespace TalWinRT
