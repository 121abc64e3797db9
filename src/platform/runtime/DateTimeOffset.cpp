#include "platform/runtime/DateTimeOffset.h"

#include "platform/runtime/ArgumentOutOfRangeException.h"
#include "platform/runtime/LocalTimeZone.h"

namespace Platform::Runtime {

namespace {
constexpr std::chrono::minutes kMaxOffset{14 * 60};

std::chrono::minutes LocalOffsetMinutes(std::chrono::seconds offset) {
    // Whole minutes only; the local-mean-time offsets of the oldest zone data have seconds.
    return std::chrono::duration_cast<std::chrono::minutes>(offset);
}

void CheckInstant(int64_t clockTicks, std::chrono::minutes offset) {
    if (offset > kMaxOffset || offset < -kMaxOffset) {
        throw ArgumentOutOfRangeException("offset", "Offset must be within plus or minus 14 hours.");
    }
    const int64_t utc = clockTicks - std::chrono::duration_cast<DateTime::Duration>(offset).count();
    if (utc < DateTime::MinTicks || utc > DateTime::MaxTicks) {
        throw ArgumentOutOfRangeException("offset", "The UTC time represented when the offset is applied must be between year 0 and 10,000.");
    }
}
} // namespace

DateTimeOffset::DateTimeOffset(const DateTime& clock, std::chrono::minutes offset)
    : mClockTicks(clock.Ticks()), mOffset(offset) {
    if (clock.Kind() == DateTimeKind::Utc && offset.count() != 0) {
        throw ArgumentOutOfRangeException("offset", "The UTC Offset for Utc DateTime instances must be 0.");
    }
    if (clock.Kind() == DateTimeKind::Local && offset != LocalOffsetMinutes(LocalTimeZone::UtcOffset(clock))) {
        throw ArgumentOutOfRangeException("offset", "The UTC Offset of the local dateTime parameter does not match the offset argument.");
    }
    CheckInstant(mClockTicks, mOffset);
}

DateTimeOffset::DateTimeOffset(const DateTime& value) : mClockTicks(value.Ticks()) {
    if (value.Kind() != DateTimeKind::Utc) mOffset = LocalOffsetMinutes(LocalTimeZone::UtcOffset(value));
    CheckInstant(mClockTicks, mOffset);
}

DateTimeOffset DateTimeOffset::MaxValue() { return DateTimeOffset(DateTime::MaxValue(), std::chrono::minutes(0)); }

DateTimeOffset DateTimeOffset::UtcNow() { return DateTimeOffset(DateTime::UtcNow()); }

DateTimeOffset DateTimeOffset::Now() { return DateTimeOffset(DateTime::Now()); }

DateTimeOffset DateTimeOffset::ToOffset(std::chrono::minutes offset) const {
    const int64_t clock = UtcTicks() + std::chrono::duration_cast<DateTime::Duration>(offset).count();
    if (clock < DateTime::MinTicks || clock > DateTime::MaxTicks) {
        throw ArgumentOutOfRangeException("offset", "The resulting clock reading is outside the range of DateTime.");
    }
    return DateTimeOffset(DateTime(clock), offset);
}

DateTimeOffset DateTimeOffset::ToLocalTime() const {
    const DateTime utc = UtcDateTime();
    return ToOffset(LocalOffsetMinutes(LocalTimeZone::OffsetAtUtc(utc.Ticks())));
}

DateTimeOffset DateTimeOffset::AddTicks(int64_t ticks) const {
    return DateTimeOffset(ClockDateTime().AddTicks(ticks), mOffset);
}

DateTimeOffset DateTimeOffset::AddMilliseconds(double value) const {
    return DateTimeOffset(ClockDateTime().AddMilliseconds(value), mOffset);
}

} // namespace Platform::Runtime
