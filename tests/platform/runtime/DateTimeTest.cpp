/*
 * Pins the calendar arithmetic of DateTime, its conversions between local time and UTC, and the
 * pairing of a clock reading with an offset in DateTimeOffset. Values are counts of 100 ns ticks
 * with a kind attached; comparison looks at the ticks, while conversion depends on the kind. Tests
 * that touch local time first install a zone through ScopedTimeZone, so the results don't depend
 * on the machine they run on.
 */
#include "platform/runtime/ArgumentOutOfRangeException.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/LocalTimeZone.h"

#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

using namespace Platform::Runtime;
using std::chrono::minutes;
using TestKit::ScopedTimeZone;

namespace {
// Compares field by field, so a failure names the calendar part that is off.
void ExpectClock(const DateTime& d, int y, int mo, int day, int h, int mi, int s, int ms = 0) {
    EXPECT_EQ(d.Year(), y);
    EXPECT_EQ(d.Month(), mo);
    EXPECT_EQ(d.Day(), day);
    EXPECT_EQ(d.Hour(), h);
    EXPECT_EQ(d.Minute(), mi);
    EXPECT_EQ(d.Second(), s);
    EXPECT_EQ(d.Millisecond(), ms);
}
} // namespace

TEST(DateTime, CalendarFieldsRoundTripAcrossTheRange) {
    struct Case {
        int y, mo, d, h, mi, s, ms;
        DayOfWeek dow;
        int dayOfYear;
    };
    // The dates sit where leap rules and range ends matter: 1600 and 2000 are leap years and 1900
    // is not, so 1 March 1900 is day 31 + 28 + 1 = 60, the same number as 29 February 2000.
    const Case cases[] = {
        {1, 1, 1, 0, 0, 0, 0, DayOfWeek::Monday, 1},
        {1600, 12, 31, 12, 0, 0, 0, DayOfWeek::Sunday, 366},
        {1900, 3, 1, 0, 0, 0, 0, DayOfWeek::Thursday, 60},
        {1970, 1, 1, 0, 0, 0, 0, DayOfWeek::Thursday, 1},
        {2000, 2, 29, 6, 7, 8, 9, DayOfWeek::Tuesday, 60},
        {2024, 12, 31, 23, 59, 59, 999, DayOfWeek::Tuesday, 366},
        {9999, 12, 31, 23, 59, 59, 999, DayOfWeek::Friday, 365},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d);
        const DateTime d(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
        // Rebuilding from the ticks alone makes the fields go through both directions of the
        // calendar calculation.
        ExpectClock(DateTime(d.Ticks()), c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
        EXPECT_EQ(d.DayOfWeek(), c.dow);
        EXPECT_EQ(d.DayOfYear(), c.dayOfYear);
    }
    EXPECT_EQ(DateTime(1970, 1, 1).Ticks(), DateTime::UnixEpochTicks);
    // A millisecond is 10,000 ticks, so the largest value lies 9,999 ticks past the start of the
    // last millisecond.
    EXPECT_EQ(DateTime::MaxValue().Ticks(), DateTime(9999, 12, 31, 23, 59, 59, 999).Ticks() + 9999);
}

TEST(DateTime, LeavingTheRangeRaisesOutOfRange) {
    // 2023 is not a leap year. Invalid fields are rejected rather than carried over into the next
    // month, year or day.
    EXPECT_THROW(DateTime(2023, 2, 29), ArgumentOutOfRangeException);
    EXPECT_THROW(DateTime(2024, 13, 1), ArgumentOutOfRangeException);
    EXPECT_THROW(DateTime(0, 1, 1), ArgumentOutOfRangeException);
    EXPECT_THROW(DateTime(2024, 1, 1, 24, 0, 0), ArgumentOutOfRangeException);
    // A single argument is a tick count, and counts start at zero.
    EXPECT_THROW(DateTime(-1), ArgumentOutOfRangeException);
    EXPECT_THROW(DateTime::MaxValue().AddTicks(1), ArgumentOutOfRangeException);
    EXPECT_THROW(DateTime::MinValue().AddMilliseconds(-1), ArgumentOutOfRangeException);
    // 1e300 doesn't fit in a 64-bit integer, so the range has to be checked before the amount is
    // converted to ticks.
    EXPECT_THROW(DateTime::MinValue().AddMilliseconds(1e300), ArgumentOutOfRangeException);
    EXPECT_THROW(DateTime(9999, 12, 1).AddMonths(1), ArgumentOutOfRangeException);
}

TEST(DateTime, ArithmeticKeepsKindAndIgnoresItWhenComparing) {
    const DateTime utc(2024, 1, 31, 10, 0, 0, DateTimeKind::Utc);
    // A day that the target month lacks becomes that month's last day: 31 January plus one month
    // is 29 February in 2024.
    EXPECT_EQ(utc.AddMonths(1), DateTime(2024, 2, 29, 10, 0, 0));
    EXPECT_EQ(utc.AddMonths(1).Kind(), DateTimeKind::Utc);
    // Thirteen months back crosses the year boundary to February 2023, where 31 is cut to 28.
    EXPECT_EQ(DateTime(2024, 3, 31).AddMonths(-13), DateTime(2023, 2, 28));
    EXPECT_EQ(DateTime(2024, 2, 29).AddYears(1), DateTime(2025, 2, 28));
    // Fractional adds round to whole milliseconds.
    EXPECT_EQ(DateTime(2000, 1, 1).AddMilliseconds(1.5).Ticks() - DateTime(2000, 1, 1).Ticks(), 20'000);
    // -0.0004 s is -0.4 ms, which rounds to zero; the 1.5 ms above rounds to 2 ms, or 20,000
    // ticks.
    EXPECT_EQ(DateTime(2000, 1, 1).AddSeconds(-0.0004), DateTime(2000, 1, 1));
    // A quarter of a day is six hours, so the fraction isn't lost to whole days.
    EXPECT_EQ(DateTime(2000, 1, 1).AddDays(1.25), DateTime(2000, 1, 2, 6, 0, 0));

    const DateTime local(utc.Ticks(), DateTimeKind::Local);
    // Same ticks but different kinds compare equal, even though the two may name different
    // instants.
    EXPECT_EQ(utc, local);
    EXPECT_LT(utc, utc.AddTicks(1));
    EXPECT_EQ((utc.AddHours(2) - utc), std::chrono::hours(2));
    // Date cuts the time of day and keeps the kind.
    EXPECT_EQ(utc.Date(), DateTime(2024, 1, 31));
    EXPECT_EQ(utc.Date().Kind(), DateTimeKind::Utc);
}

TEST(DateTime, ZoneConversionsUnderSeveralZones) {
    struct Case {
        const char* tz;
        DateTime local;   // unspecified clock reading taken as local time
        DateTime utc;     // the instant it names
    };
    const Case cases[] = {
        {ScopedTimeZone::Utc, DateTime(2024, 7, 1, 12, 0, 0), DateTime(2024, 7, 1, 12, 0, 0)},
        {ScopedTimeZone::CentralEurope, DateTime(2024, 1, 15, 12, 0, 0), DateTime(2024, 1, 15, 11, 0, 0)},
        {ScopedTimeZone::CentralEurope, DateTime(2024, 7, 15, 12, 0, 0), DateTime(2024, 7, 15, 10, 0, 0)},
        {ScopedTimeZone::UsEastern, DateTime(2024, 1, 15, 12, 0, 0), DateTime(2024, 1, 15, 17, 0, 0)},
        {ScopedTimeZone::UsEastern, DateTime(2024, 7, 15, 12, 0, 0), DateTime(2024, 7, 15, 16, 0, 0)},
        {ScopedTimeZone::India, DateTime(1980, 1, 31), DateTime(1980, 1, 30, 18, 30, 0)},
        // Spring forward in New York: 02:30 never happens and is read as standard time.
        {ScopedTimeZone::UsEastern, DateTime(2024, 3, 10, 2, 30, 0), DateTime(2024, 3, 10, 7, 30, 0)},
        // Fall back: 01:30 happens twice; the reading alone is taken as standard time.
        {ScopedTimeZone::UsEastern, DateTime(2024, 11, 3, 1, 30, 0), DateTime(2024, 11, 3, 6, 30, 0)},
    };
    // The zone is installed anew for each case and stays in force until the end of the loop body,
    // since the conversions below use it.
    for (const Case& c : cases) {
        ScopedTimeZone zone(c.tz);
        SCOPED_TRACE(testing::Message() << c.tz << " " << c.local.Ticks());
        const DateTime u = c.local.ToUniversalTime();
        EXPECT_EQ(u, c.utc);
        EXPECT_EQ(u.Kind(), DateTimeKind::Utc);
        // Marking the reading as Local gives the same instant as leaving it unspecified.
        EXPECT_EQ(DateTime::SpecifyKind(c.local, DateTimeKind::Local).ToUniversalTime(), c.utc);
        // A value already marked Utc comes back unchanged, whatever the zone.
        EXPECT_EQ(DateTime::SpecifyKind(c.local, DateTimeKind::Utc).ToUniversalTime(), c.local);
        const DateTime back = u.ToLocalTime();
        EXPECT_EQ(back.Kind(), DateTimeKind::Local);
        // Compared as an instant and not with c.local, because the skipped reading doesn't come
        // back: 02:30 becomes 07:30 UTC, which is 03:30 local under daylight time.
        EXPECT_EQ(back.ToUniversalTime(), c.utc);
        // An unspecified value counts as UTC when made local.
        EXPECT_EQ(DateTime(c.utc.Ticks()).ToLocalTime(), back);
    }
}

TEST(DateTime, RepeatedHourKeepsItsInstantThroughLocalTime) {
    ScopedTimeZone zone(ScopedTimeZone::UsEastern);
    // 05:30Z is 01:30 EDT, the first of the two 01:30s.
    const DateTime first(2024, 11, 3, 5, 30, 0, DateTimeKind::Utc);
    // An hour later the clocks have gone back, so this is 01:30 again, now in standard time.
    const DateTime second(2024, 11, 3, 6, 30, 0, DateTimeKind::Utc);
    // Both show 01:30 and compare equal, yet each converts back to its own instant. A Local value
    // therefore has to remember which of the two readings it came from, and ticks alone wouldn't
    // be enough.
    EXPECT_EQ(first.ToLocalTime(), second.ToLocalTime());
    EXPECT_EQ(first.ToLocalTime().ToUniversalTime(), first);
    EXPECT_EQ(second.ToLocalTime().ToUniversalTime(), second);
    // The same distinction reaches the offset: four hours behind UTC for the first reading, five
    // for the second.
    EXPECT_EQ(DateTimeOffset(first.ToLocalTime()).Offset(), minutes(-240));
    EXPECT_EQ(DateTimeOffset(second.ToLocalTime()).Offset(), minutes(-300));
}

TEST(DateTime, ConversionsStopAtTheEndsOfTheRange) {
    {
        ScopedTimeZone zone(ScopedTimeZone::CentralEurope);
        // Central Europe is ahead of UTC, so going to UTC would fall an hour below the minimum.
        // The result is held at the limit and nothing is thrown, unlike the Add methods.
        EXPECT_EQ(DateTime::MinValue().ToUniversalTime(), DateTime::MinValue());
        // Here the hour is taken off inside the range, so it is a plain conversion.
        EXPECT_EQ(DateTime::MaxValue().ToUniversalTime(), DateTime::MaxValue().AddHours(-1));
        EXPECT_EQ(DateTime(DateTime::MaxTicks, DateTimeKind::Utc).ToLocalTime(), DateTime::MaxValue());
    }
    {
        ScopedTimeZone zone(ScopedTimeZone::UsEastern);
        // New York is behind UTC, so the ends swap: going to UTC overshoots the maximum, and going
        // to local time undershoots the minimum.
        EXPECT_EQ(DateTime::MaxValue().ToUniversalTime(), DateTime::MaxValue());
        EXPECT_EQ(DateTime::MinValue().ToLocalTime(), DateTime::MinValue());
    }
}

TEST(DateTimeOffset, InstantOffsetAndEquality) {
    ScopedTimeZone zone(ScopedTimeZone::CentralEurope);
    // 08:00 at four hours behind UTC is 12:00 UTC, the same instant as z.
    const DateTimeOffset ny(DateTime(2024, 7, 15, 8, 0, 0), minutes(-240));
    const DateTimeOffset z(DateTime(2024, 7, 15, 12, 0, 0), minutes(0));
    EXPECT_EQ(ny, z);
    // EqualsExact also compares the offsets, which == ignores.
    EXPECT_FALSE(ny.EqualsExact(z));
    EXPECT_EQ(ny.UtcDateTime(), DateTime(2024, 7, 15, 12, 0, 0));
    EXPECT_EQ(ny.UtcDateTime().Kind(), DateTimeKind::Utc);
    EXPECT_EQ(ny.ClockDateTime().Kind(), DateTimeKind::Unspecified);
    // The installed zone is two hours ahead in July, so 12:00 UTC reads 14:00, whatever offset the
    // value itself carried.
    EXPECT_EQ(ny.LocalDateTime(), DateTime(2024, 7, 15, 14, 0, 0));
    EXPECT_EQ(ny.ToLocalTime().Offset(), minutes(120));
    EXPECT_TRUE(ny.ToUniversalTime().EqualsExact(z));
    EXPECT_LT(ny, ny.AddTicks(1));

    // Without an explicit offset the kind decides: unspecified and Local readings take the zone's
    // offset on that date, 60 minutes in January and 120 in July, and Utc takes zero.
    EXPECT_EQ(DateTimeOffset(DateTime(2024, 1, 15, 12, 0, 0)).Offset(), minutes(60));
    EXPECT_EQ(DateTimeOffset(DateTime(2024, 7, 15, 12, 0, 0, DateTimeKind::Local)).Offset(), minutes(120));
    EXPECT_EQ(DateTimeOffset(DateTime(2024, 7, 15, 12, 0, 0, DateTimeKind::Utc)).Offset(), minutes(0));

    // An explicit offset must agree with the kind: zero for Utc, and the zone's own 120 minutes
    // for Local in July.
    EXPECT_THROW(DateTimeOffset(DateTime(2024, 7, 15, 12, 0, 0, DateTimeKind::Utc), minutes(60)), ArgumentOutOfRangeException);
    EXPECT_THROW(DateTimeOffset(DateTime(2024, 7, 15, 12, 0, 0, DateTimeKind::Local), minutes(0)), ArgumentOutOfRangeException);
    // Fifteen hours is beyond the accepted offsets, though an unspecified reading otherwise takes
    // any zone's.
    EXPECT_THROW(DateTimeOffset(DateTime(2024, 7, 15), minutes(15 * 60)), ArgumentOutOfRangeException);
    // The clock reading is in range, but the instant would be an hour before tick zero.
    EXPECT_THROW(DateTimeOffset(DateTime::MinValue(), minutes(60)), ArgumentOutOfRangeException);
    EXPECT_EQ(DateTimeOffset().UtcTicks(), 0);
}
