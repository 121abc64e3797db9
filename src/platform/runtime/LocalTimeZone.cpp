#include "platform/runtime/LocalTimeZone.h"

#include <ctime>

namespace Platform::Runtime {

namespace {
struct ZoneInfo {
    long offset;
    bool dst;
};

// Seconds since the Unix epoch, rounded toward minus infinity, of a tick count.
int64_t UnixSeconds(int64_t ticks) {
    const int64_t rel = ticks - DateTime::UnixEpochTicks;
    int64_t secs = rel / DateTime::TicksPerSecond;
    if (rel % DateTime::TicksPerSecond < 0) --secs;
    return secs;
}

ZoneInfo InfoAt(int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {0, false};
    return {tm.tm_gmtoff, tm.tm_isdst > 0};
}
} // namespace

std::chrono::seconds LocalTimeZone::OffsetAtUtc(int64_t utcTicks) {
    return std::chrono::seconds(InfoAt(UnixSeconds(utcTicks)).offset);
}

std::chrono::seconds LocalTimeZone::OffsetForLocalClock(int64_t localTicks, bool preferDst) {
    // The clock reading taken as if it were UTC; the true instant lies within a day of it.
    const int64_t asUtc = UnixSeconds(localTicks);
    const ZoneInfo candidates[3] = {InfoAt(asUtc - 86400), InfoAt(asUtc), InfoAt(asUtc + 86400)};
    bool haveValid = false;
    ZoneInfo chosen{};
    for (const ZoneInfo& c : candidates) {
        const ZoneInfo at = InfoAt(asUtc - c.offset);
        if (at.offset != c.offset) continue;
        if (!haveValid || (chosen.dst != preferDst && at.dst == preferDst)) {
            chosen = at;
            haveValid = true;
        }
    }
    if (haveValid) return std::chrono::seconds(chosen.offset);
    // In the gap of a spring-forward change: read the clock as standard time.
    for (const ZoneInfo& c : candidates) {
        if (!c.dst) return std::chrono::seconds(c.offset);
    }
    return std::chrono::seconds(candidates[1].offset);
}

std::chrono::seconds LocalTimeZone::UtcOffset(const DateTime& value) {
    if (value.Kind() == DateTimeKind::Utc) return OffsetAtUtc(value.Ticks());
    // Through ToUniversalTime, so that a reading of the repeated hour keeps the offset it
    // was made with.
    const DateTime utc = value.ToUniversalTime();
    if (utc.Ticks() == DateTime::MinTicks || utc.Ticks() == DateTime::MaxTicks) return OffsetForLocalClock(value.Ticks());
    return std::chrono::seconds((value.Ticks() - utc.Ticks()) / DateTime::TicksPerSecond);
}

} // namespace Platform::Runtime
