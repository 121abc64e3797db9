#include "model/DateTimeUtils.h"

#include "platform/runtime/Formats.h"
#include "platform/runtime/LocalTimeZone.h"

namespace TalWinRT {

using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;
using Platform::Runtime::LocalTimeZone;

namespace {
// Milliseconds from the epoch read as a double and cut toward zero, as the stored values
// were made: the largest date-time gives 253402300800000, not ...799999. Whole
// milliseconds stay exact for every date before the year 2400.
int64_t MillisSinceEpoch(int64_t ticks) {
    const double millis = static_cast<double>(ticks - DateTimeUtils::UnixEpoch.Ticks()) /
                          static_cast<double>(DateTime::TicksPerMillisecond);
    return static_cast<int64_t>(millis);
}
} // namespace

int64_t DateTimeUtils::CurrentDateTimeMillis() { return MillisSinceEpoch(DateTime::UtcNow().Ticks()); }

int64_t DateTimeUtils::ConvertDateTimeToMillis(const DateTime& dt) {
    return MillisSinceEpoch(dt.ToUniversalTime().Ticks());
}

int64_t DateTimeUtils::ConvertDOBToMillis(const DateTime& dt) { return MillisSinceEpoch(dt.Ticks()); }

int64_t DateTimeUtils::ConvertDateTimeOffsetToMillis(const DateTimeOffset& dto) {
    // A third offset would leave only the clock reading, which read as local time names
    // another instant; the offset itself says which instant is meant.
    return MillisSinceEpoch(dto.UtcTicks());
}

DateTime DateTimeUtils::ConvertMillisToDateTime(int64_t millis) {
    return UnixEpoch.AddMilliseconds(static_cast<double>(millis));
}

DateTime DateTimeUtils::ConvertSecondsToDateTime(int64_t seconds) {
    return UnixEpoch.AddSeconds(static_cast<double>(seconds));
}

DateTimeOffset DateTimeUtils::ConvertMillisToDateTimeOffset(int64_t millis) {
    return DateTimeOffset(ConvertMillisToDateTime(millis));
}

DateTime DateTimeUtils::ConvertDateTimeOffsetToDateTime(const DateTimeOffset& dto) {
    if (dto.Offset().count() == 0) return dto.UtcDateTime();
    // Compared with the offset in force at the instant rather than the one the reading
    // alone suggests, so that a daylight-saving reading of the repeated hour stays local.
    const auto local = std::chrono::duration_cast<std::chrono::minutes>(LocalTimeZone::OffsetAtUtc(dto.UtcTicks()));
    if (dto.Offset() == local) return dto.UtcDateTime().ToLocalTime();
    return dto.ClockDateTime();
}

DateTime DateTimeUtils::GetDateZeroTime(const DateTime& date) { return DateTime(date.Date().Ticks()); }

int64_t DateTimeUtils::ParseToMillis(const std::string& dateTimeString, const std::string& format) {
    return ConvertDateTimeToMillis(Formats::ParseExact(dateTimeString, format));
}

int64_t DateTimeUtils::ResolveMillisToDay(int64_t millis) {
    constexpr int64_t day = 86'400'000;
    return (millis / day) * day;
}

int64_t DateTimeUtils::GetEmptyDateTimeMillis() { return ConvertDateTimeToMillis(GetEmptyDateTime()); }

int64_t DateTimeUtils::GetMaxDateTimeMillis() { return ConvertDateTimeToMillis(GetMaxDateTime()); }

} // namespace TalWinRT
