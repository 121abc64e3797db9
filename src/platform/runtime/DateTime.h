#pragma once

#include "platform/runtime/ArgumentOutOfRangeException.h"

#include <chrono>
#include <compare>
#include <cstdint>
#include <ratio>

namespace Platform::Runtime {

// Whether a clock reading is universal time, the workstation's local time, or neither.
enum class DateTimeKind { Unspecified = 0, Utc = 1, Local = 2 };

enum class DayOfWeek { Sunday = 0, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday };

// A clock reading in 100-ns ticks since 0001-01-01T00:00:00 with a kind, the form in which
// stored files, the cloud and the device readers exchange times: the range is
// 0001-01-01 .. 9999-12-31T23:59:59.9999999, arithmetic and comparison look at the clock
// reading only (the kind is carried along, never compared), and leaving the range raises
// ArgumentOutOfRangeException.
class DateTime {
public:
    using Duration = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

    static constexpr int64_t TicksPerMillisecond = 10'000;
    static constexpr int64_t TicksPerSecond = 10'000'000;
    static constexpr int64_t TicksPerMinute = 60 * TicksPerSecond;
    static constexpr int64_t TicksPerHour = 60 * TicksPerMinute;
    static constexpr int64_t TicksPerDay = 24 * TicksPerHour;
    static constexpr int64_t MinTicks = 0;
    static constexpr int64_t MaxTicks = 3'155'378'975'999'999'999;
    // Ticks of 1970-01-01T00:00:00.
    static constexpr int64_t UnixEpochTicks = 621'355'968'000'000'000;

    // 0001-01-01T00:00:00, unspecified.
    constexpr DateTime() = default;
    constexpr explicit DateTime(int64_t ticks, DateTimeKind kind = DateTimeKind::Unspecified)
        : mTicks(ticks), mKind(kind) {
        if (ticks < MinTicks || ticks > MaxTicks) {
            throw ArgumentOutOfRangeException("ticks", "Ticks must be between DateTime.MinValue.Ticks and DateTime.MaxValue.Ticks.");
        }
    }
    DateTime(int year, int month, int day, DateTimeKind kind = DateTimeKind::Unspecified);
    DateTime(int year, int month, int day, int hour, int minute, int second,
             DateTimeKind kind = DateTimeKind::Unspecified);
    DateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
             DateTimeKind kind = DateTimeKind::Unspecified);

    static constexpr DateTime MinValue() { return DateTime(); }
    static constexpr DateTime MaxValue() { return DateTime(MaxTicks); }
    static DateTime UtcNow();
    static DateTime Now();
    static DateTime Today();
    // The instant t as UTC ticks.
    static DateTime FromTimePoint(std::chrono::system_clock::time_point t);
    static DateTime SpecifyKind(const DateTime& value, DateTimeKind kind) { return DateTime(value.mTicks, kind); }

    static bool IsLeapYear(int year);
    static int DaysInMonth(int year, int month);

    constexpr int64_t Ticks() const { return mTicks; }
    constexpr DateTimeKind Kind() const { return mKind; }
    int Year() const;
    int Month() const;
    int Day() const;
    int DayOfYear() const;
    Platform::Runtime::DayOfWeek DayOfWeek() const;
    int Hour() const { return static_cast<int>((mTicks / TicksPerHour) % 24); }
    int Minute() const { return static_cast<int>((mTicks / TicksPerMinute) % 60); }
    int Second() const { return static_cast<int>((mTicks / TicksPerSecond) % 60); }
    int Millisecond() const { return static_cast<int>((mTicks / TicksPerMillisecond) % 1000); }
    // The date at 00:00:00 with the same kind.
    DateTime Date() const { return DateTime(mTicks - mTicks % TicksPerDay, mKind); }
    Duration TimeOfDay() const { return Duration(mTicks % TicksPerDay); }

    DateTime Add(Duration d) const { return AddTicks(d.count()); }
    DateTime AddTicks(int64_t ticks) const;
    // The fractional adds round to whole milliseconds, so that times computed from stored
    // offsets match those the files and the cloud already hold.
    DateTime AddMilliseconds(double value) const { return AddScaled(value, 1); }
    DateTime AddSeconds(double value) const { return AddScaled(value, 1000); }
    DateTime AddMinutes(double value) const { return AddScaled(value, 60'000); }
    DateTime AddHours(double value) const { return AddScaled(value, 3'600'000); }
    DateTime AddDays(double value) const { return AddScaled(value, 86'400'000); }
    // Keeps the time of day; a day past the end of the new month becomes its last day.
    DateTime AddMonths(int months) const;
    DateTime AddYears(int years) const;

    // A UTC value is returned as it is; a local or unspecified value is read as local
    // time of the workstation's zone. Results outside the range stop at its ends.
    DateTime ToUniversalTime() const;
    // A local value is returned as it is; a UTC or unspecified value is read as UTC.
    DateTime ToLocalTime() const;

    // The instant, reading a local or unspecified value as local time.
    std::chrono::system_clock::time_point ToTimePoint() const;

    friend bool operator==(const DateTime& a, const DateTime& b) { return a.mTicks == b.mTicks; }
    friend std::strong_ordering operator<=>(const DateTime& a, const DateTime& b) { return a.mTicks <=> b.mTicks; }
    friend Duration operator-(const DateTime& a, const DateTime& b) { return Duration(a.mTicks - b.mTicks); }
    friend DateTime operator+(const DateTime& a, Duration d) { return a.Add(d); }
    friend DateTime operator-(const DateTime& a, Duration d) { return a.Add(-d); }

private:
    DateTime AddScaled(double value, int64_t millisPerUnit) const;

    int64_t mTicks = 0;
    DateTimeKind mKind = DateTimeKind::Unspecified;
    // Set by ToLocalTime on a reading of the repeated hour that came from daylight-saving
    // time, so that ToUniversalTime gives the same instant back.
    bool mAmbiguousDst = false;
};

} // namespace Platform::Runtime
