#pragma once

#include "platform/runtime/DateTime.h"

#include <chrono>
#include <compare>
#include <cstdint>

namespace Platform::Runtime {

// A clock reading together with its offset from UTC (whole minutes, at most 14 hours
// either way). Two values are equal when they name the same instant, whatever their
// offsets; EqualsExact also compares the offsets.
class DateTimeOffset {
public:
    // 0001-01-01T00:00:00+00:00.
    constexpr DateTimeOffset() = default;
    // The clock reading of clock with the given offset. A UTC clock needs offset zero and a
    // local one the workstation's offset for it; anything else, an offset that is not whole
    // minutes or beyond 14 hours, or an instant outside the range raises
    // ArgumentOutOfRangeException.
    DateTimeOffset(const DateTime& clock, std::chrono::minutes offset);
    // A UTC value gets offset zero; a local or unspecified value the workstation's offset
    // for that reading.
    explicit DateTimeOffset(const DateTime& value);

    static DateTimeOffset MinValue() { return DateTimeOffset(); }
    static DateTimeOffset MaxValue();
    static DateTimeOffset UtcNow();
    static DateTimeOffset Now();

    // The clock reading, kind unspecified.
    DateTime ClockDateTime() const { return DateTime(mClockTicks); }
    // The instant as UTC.
    DateTime UtcDateTime() const { return DateTime(UtcTicks(), DateTimeKind::Utc); }
    // The instant in the workstation's zone, kind local.
    DateTime LocalDateTime() const { return UtcDateTime().ToLocalTime(); }
    std::chrono::minutes Offset() const { return mOffset; }
    int64_t Ticks() const { return mClockTicks; }
    int64_t UtcTicks() const { return mClockTicks - std::chrono::duration_cast<DateTime::Duration>(mOffset).count(); }

    int Year() const { return ClockDateTime().Year(); }
    int Month() const { return ClockDateTime().Month(); }
    int Day() const { return ClockDateTime().Day(); }
    int Hour() const { return ClockDateTime().Hour(); }
    int Minute() const { return ClockDateTime().Minute(); }
    int Second() const { return ClockDateTime().Second(); }
    int Millisecond() const { return ClockDateTime().Millisecond(); }

    DateTimeOffset ToUniversalTime() const { return ToOffset(std::chrono::minutes(0)); }
    DateTimeOffset ToLocalTime() const;
    DateTimeOffset ToOffset(std::chrono::minutes offset) const;
    DateTimeOffset AddTicks(int64_t ticks) const;
    DateTimeOffset AddMilliseconds(double value) const;

    bool EqualsExact(const DateTimeOffset& other) const {
        return mClockTicks == other.mClockTicks && mOffset == other.mOffset;
    }

    friend bool operator==(const DateTimeOffset& a, const DateTimeOffset& b) { return a.UtcTicks() == b.UtcTicks(); }
    friend std::strong_ordering operator<=>(const DateTimeOffset& a, const DateTimeOffset& b) {
        return a.UtcTicks() <=> b.UtcTicks();
    }
    friend DateTime::Duration operator-(const DateTimeOffset& a, const DateTimeOffset& b) {
        return DateTime::Duration(a.UtcTicks() - b.UtcTicks());
    }

private:
    int64_t mClockTicks = 0;
    std::chrono::minutes mOffset{0};
};

} // namespace Platform::Runtime
