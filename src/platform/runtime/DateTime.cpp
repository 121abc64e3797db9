#include "platform/runtime/DateTime.h"

#include "platform/runtime/ArgumentOutOfRangeException.h"
#include "platform/runtime/LocalTimeZone.h"

#include <cmath>

namespace Platform::Runtime {

namespace {
constexpr int kDaysToMonth365[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr int kDaysToMonth366[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
constexpr int64_t kMaxMillis = DateTime::MaxTicks / DateTime::TicksPerMillisecond + 1;

int64_t DateToTicks(int year, int month, int day) {
    if (year < 1 || year > 9999) throw ArgumentOutOfRangeException("year", "Year must be between 1 and 9999.");
    if (month < 1 || month > 12) throw ArgumentOutOfRangeException("month", "Month must be between 1 and 12.");
    const int* days = DateTime::IsLeapYear(year) ? kDaysToMonth366 : kDaysToMonth365;
    if (day < 1 || day > days[month] - days[month - 1]) {
        throw ArgumentOutOfRangeException("day", "Day is outside the range of the month.");
    }
    const int64_t y = year - 1;
    const int64_t n = y * 365 + y / 4 - y / 100 + y / 400 + days[month - 1] + day - 1;
    return n * DateTime::TicksPerDay;
}

int64_t TimeToTicks(int hour, int minute, int second) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        throw ArgumentOutOfRangeException("hour", "Hour, minute or second is out of range.");
    }
    return hour * DateTime::TicksPerHour + minute * DateTime::TicksPerMinute + second * DateTime::TicksPerSecond;
}

// year, month, day and day of year of a tick count.
struct DateParts {
    int year;
    int month;
    int day;
    int dayOfYear;
};

DateParts GetDateParts(int64_t ticks) {
    int n = static_cast<int>(ticks / DateTime::TicksPerDay);
    const int y400 = n / 146097;
    n -= y400 * 146097;
    int y100 = n / 36524;
    if (y100 == 4) y100 = 3;
    n -= y100 * 36524;
    const int y4 = n / 1461;
    n -= y4 * 1461;
    int y1 = n / 365;
    if (y1 == 4) y1 = 3;
    n -= y1 * 365;
    DateParts p{};
    p.year = y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1;
    p.dayOfYear = n + 1;
    const bool leap = y1 == 3 && (y4 != 24 || y100 == 3);
    const int* days = leap ? kDaysToMonth366 : kDaysToMonth365;
    int m = (n >> 5) + 1;
    while (n >= days[m]) ++m;
    p.month = m;
    p.day = n - days[m - 1] + 1;
    return p;
}

int64_t Clamp(int64_t ticks) {
    if (ticks < DateTime::MinTicks) return DateTime::MinTicks;
    if (ticks > DateTime::MaxTicks) return DateTime::MaxTicks;
    return ticks;
}
} // namespace

DateTime::DateTime(int year, int month, int day, DateTimeKind kind)
    : mTicks(DateToTicks(year, month, day)), mKind(kind) {}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second, DateTimeKind kind)
    : mTicks(DateToTicks(year, month, day) + TimeToTicks(hour, minute, second)), mKind(kind) {}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                   DateTimeKind kind)
    : mTicks(DateToTicks(year, month, day) + TimeToTicks(hour, minute, second)), mKind(kind) {
    if (millisecond < 0 || millisecond > 999) {
        throw ArgumentOutOfRangeException("millisecond", "Millisecond must be between 0 and 999.");
    }
    mTicks += millisecond * TicksPerMillisecond;
}

DateTime DateTime::FromTimePoint(std::chrono::system_clock::time_point t) {
    const auto ticks = std::chrono::duration_cast<Duration>(t.time_since_epoch()).count();
    return DateTime(UnixEpochTicks + ticks, DateTimeKind::Utc);
}

DateTime DateTime::UtcNow() { return FromTimePoint(std::chrono::system_clock::now()); }

DateTime DateTime::Now() { return UtcNow().ToLocalTime(); }

DateTime DateTime::Today() { return Now().Date(); }

bool DateTime::IsLeapYear(int year) {
    if (year < 1 || year > 9999) throw ArgumentOutOfRangeException("year", "Year must be between 1 and 9999.");
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DateTime::DaysInMonth(int year, int month) {
    if (month < 1 || month > 12) throw ArgumentOutOfRangeException("month", "Month must be between 1 and 12.");
    const int* days = IsLeapYear(year) ? kDaysToMonth366 : kDaysToMonth365;
    return days[month] - days[month - 1];
}

int DateTime::Year() const { return GetDateParts(mTicks).year; }
int DateTime::Month() const { return GetDateParts(mTicks).month; }
int DateTime::Day() const { return GetDateParts(mTicks).day; }
int DateTime::DayOfYear() const { return GetDateParts(mTicks).dayOfYear; }

Platform::Runtime::DayOfWeek DateTime::DayOfWeek() const {
    // 0001-01-01 was a Monday.
    return static_cast<Platform::Runtime::DayOfWeek>((mTicks / TicksPerDay + 1) % 7);
}

DateTime DateTime::AddTicks(int64_t ticks) const {
    if (ticks > MaxTicks - mTicks || ticks < MinTicks - mTicks) {
        throw ArgumentOutOfRangeException("value", "The added or subtracted value results in an un-representable DateTime.");
    }
    DateTime result(mTicks + ticks, mKind);
    result.mAmbiguousDst = mAmbiguousDst;
    return result;
}

DateTime DateTime::AddScaled(double value, int64_t millisPerUnit) const {
    const double scaled = value * static_cast<double>(millisPerUnit) + (value >= 0 ? 0.5 : -0.5);
    if (!(scaled > -static_cast<double>(kMaxMillis) && scaled < static_cast<double>(kMaxMillis))) {
        throw ArgumentOutOfRangeException("value", "The added or subtracted value results in an un-representable DateTime.");
    }
    return AddTicks(static_cast<int64_t>(scaled) * TicksPerMillisecond);
}

DateTime DateTime::AddMonths(int months) const {
    if (months < -120000 || months > 120000) {
        throw ArgumentOutOfRangeException("months", "Months must be between -120000 and 120000.");
    }
    const DateParts p = GetDateParts(mTicks);
    int64_t i = p.month - 1 + static_cast<int64_t>(months);
    int64_t y = p.year;
    if (i >= 0) {
        y += i / 12;
        i %= 12;
    } else {
        y += (i - 11) / 12;
        i = 11 + (i + 1) % 12;
    }
    if (y < 1 || y > 9999) {
        throw ArgumentOutOfRangeException("months", "The added or subtracted value results in an un-representable DateTime.");
    }
    const int year = static_cast<int>(y);
    const int month = static_cast<int>(i) + 1;
    const int day = std::min(p.day, DaysInMonth(year, month));
    DateTime result(DateToTicks(year, month, day) + mTicks % TicksPerDay, mKind);
    result.mAmbiguousDst = mAmbiguousDst;
    return result;
}

DateTime DateTime::AddYears(int years) const {
    if (years < -10000 || years > 10000) {
        throw ArgumentOutOfRangeException("years", "Years must be between -10000 and 10000.");
    }
    return AddMonths(years * 12);
}

DateTime DateTime::ToUniversalTime() const {
    if (mKind == DateTimeKind::Utc) return *this;
    const auto offset = LocalTimeZone::OffsetForLocalClock(mTicks, mAmbiguousDst);
    return DateTime(Clamp(mTicks - offset.count() * TicksPerSecond), DateTimeKind::Utc);
}

DateTime DateTime::ToLocalTime() const {
    if (mKind == DateTimeKind::Local) return *this;
    const auto offset = LocalTimeZone::OffsetAtUtc(mTicks);
    DateTime local(Clamp(mTicks + offset.count() * TicksPerSecond), DateTimeKind::Local);
    local.mAmbiguousDst = LocalTimeZone::OffsetForLocalClock(local.mTicks) != offset;
    return local;
}

std::chrono::system_clock::time_point DateTime::ToTimePoint() const {
    const int64_t utc = ToUniversalTime().Ticks() - UnixEpochTicks;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(Duration(utc)));
}

} // namespace Platform::Runtime
