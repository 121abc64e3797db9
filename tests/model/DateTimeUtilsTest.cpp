/*
 * Pins down how DateTimeUtils converts between epoch milliseconds, DateTime and DateTimeOffset,
 * above all where the workstation's zone matters. Times without a kind are read as local, dates of
 * birth as plain calendar days, and an offset names its instant by itself. ScopedTimeZone sets the
 * zone for a block, so a test whose expected numbers depend on the zone must create one before it
 * converts. Values outside the calendar and text that does not fit its format are expected to
 * raise exceptions.
 */
#include "model/DateTimeUtils.h"

#include "platform/runtime/ArgumentOutOfRangeException.h"
#include "platform/runtime/FormatException.h"
#include "platform/runtime/Formats.h"

#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Platform::Runtime;
using std::chrono::minutes;
using TalWinRT::DateTimeUtils;
using TestKit::ScopedTimeZone;

namespace {
const char* const kZones[] = {ScopedTimeZone::Utc, ScopedTimeZone::CentralEurope, ScopedTimeZone::UsEastern,
                              ScopedTimeZone::India};
// 1980-01-31T00:00Z, which is 3,682 days of 86,400,000 ms.
constexpr int64_t k19800131 = 318'124'800'000;
} // namespace

TEST(DateTimeUtils, MillisAndDateTimesMeetAtTheEpoch) {
    const DateTime epoch = DateTimeUtils::ConvertMillisToDateTime(0);
    EXPECT_EQ(epoch, DateTime(1970, 1, 1));
    EXPECT_EQ(epoch.Kind(), DateTimeKind::Utc);
    EXPECT_EQ(Formats::RoundTrip(DateTimeUtils::ConvertMillisToDateTime(k19800131)), "1980-01-31T00:00:00.0000000Z");
    EXPECT_EQ(DateTimeUtils::ConvertMillisToDateTime(-1), DateTime(1969, 12, 31, 23, 59, 59, 999));
    EXPECT_EQ(DateTimeUtils::ConvertSecondsToDateTime(86'400), DateTime(1970, 1, 2));
    EXPECT_EQ(DateTimeUtils::ConvertSecondsToDateTime(86'400).Kind(), DateTimeKind::Utc);
    EXPECT_TRUE(DateTimeUtils::ConvertMillisToDateTimeOffset(k19800131).EqualsExact(
        DateTimeOffset(DateTime(1980, 1, 31), minutes(0))));

    // Sub-millisecond parts are cut toward zero on both sides of the epoch.
    EXPECT_EQ(DateTimeUtils::ConvertDateTimeToMillis(DateTime(DateTime::UnixEpochTicks + 15'000, DateTimeKind::Utc)), 1);
    // 15,000 ticks are 1.5 ms, so the result is -1; rounding down would give -2.
    EXPECT_EQ(DateTimeUtils::ConvertDateTimeToMillis(DateTime(DateTime::UnixEpochTicks - 15'000, DateTimeKind::Utc)), -1);

    // This is the first millisecond of year 10000. The next check is one millisecond before
    // 0001-01-01, and the last one of this test shows that the lower limit itself still converts.
    EXPECT_THROW(DateTimeUtils::ConvertMillisToDateTime(253'402'300'800'000), ArgumentOutOfRangeException);
    EXPECT_THROW(DateTimeUtils::ConvertMillisToDateTime(-62'135'596'800'001), ArgumentOutOfRangeException);
    // GetMinDateMillis lies far below the calendar range, so it cannot be turned into a date.
    EXPECT_THROW(DateTimeUtils::ConvertMillisToDateTime(DateTimeUtils::GetMinDateMillis()), ArgumentOutOfRangeException);
    EXPECT_THROW(DateTimeUtils::ConvertSecondsToDateTime(300'000'000'000), ArgumentOutOfRangeException);
    EXPECT_EQ(DateTimeUtils::ConvertMillisToDateTime(-62'135'596'800'000), DateTime::MinValue());
}

TEST(DateTimeUtils, DatesOfBirthNeverShiftWhileOtherTimesAreLocal) {
    struct Expect {
        const char* tz;
        int64_t unspecified; // 1980-01-31T00:00 read as local time
    };
    // Midnight east of UTC is an earlier instant: Central Europe takes off 3,600,000 ms and India
    // 19,800,000, while US Eastern adds 18,000,000.
    const Expect cases[] = {
        {ScopedTimeZone::Utc, k19800131},
        {ScopedTimeZone::CentralEurope, 318'121'200'000},
        {ScopedTimeZone::UsEastern, 318'142'800'000},
        {ScopedTimeZone::India, 318'105'000'000},
    };
    for (const Expect& c : cases) {
        ScopedTimeZone zone(c.tz);
        SCOPED_TRACE(c.tz);
        for (DateTimeKind kind : {DateTimeKind::Unspecified, DateTimeKind::Utc, DateTimeKind::Local}) {
            // The kind is ignored here, so the day of birth gives the same number in all these
            // zones; ConvertDateTimeToMillis would move it by the offset.
            EXPECT_EQ(DateTimeUtils::ConvertDOBToMillis(DateTime(1980, 1, 31, kind)), k19800131);
        }
        EXPECT_EQ(DateTimeUtils::ConvertDateTimeToMillis(DateTime(1980, 1, 31)), c.unspecified);
        EXPECT_EQ(DateTimeUtils::ConvertDateTimeToMillis(DateTime(1980, 1, 31, DateTimeKind::Local)), c.unspecified);
        EXPECT_EQ(DateTimeUtils::ConvertDateTimeToMillis(DateTime(1980, 1, 31, DateTimeKind::Utc)), k19800131);
        EXPECT_EQ(DateTimeUtils::ParseToMillis("19800131", "yyyyMMdd"), c.unspecified);
        // What the conversion gives back names the same instant.
        const DateTime back = DateTimeUtils::ConvertMillisToDateTime(c.unspecified).ToLocalTime();
        EXPECT_EQ(back, DateTime(1980, 1, 31));
    }
}

TEST(DateTimeUtils, SummerTimeAndTheRepeatedHour) {
    ScopedTimeZone zone(ScopedTimeZone::UsEastern);
    // Summer time puts US Eastern at UTC-4, so noon is 16:00 UTC; the winter offset would give
    // 17:00.
    EXPECT_EQ(DateTimeUtils::ParseToMillis("20240715-120000", "yyyyMMdd-HHmmss"),
              DateTimeUtils::ConvertDateTimeToMillis(DateTime(2024, 7, 15, 16, 0, 0, DateTimeKind::Utc)));
    // The second 01:30 of the night the clocks go back is not lost on the way through local time.
    const int64_t edt = DateTimeUtils::ConvertDateTimeToMillis(DateTime(2024, 11, 3, 5, 30, 0, DateTimeKind::Utc));
    // 05:30 UTC is 01:30 at UTC-4. The same clock time at UTC-5 is 06:30 UTC, so the local
    // DateTime must remember which of the two it stands for, or the result would be an hour off.
    EXPECT_EQ(DateTimeUtils::ConvertDateTimeToMillis(DateTimeUtils::ConvertMillisToDateTime(edt).ToLocalTime()), edt);
    const DateTimeOffset dto(DateTime(2024, 11, 3, 1, 30, 0), minutes(-240));
    // An offset of -240 minutes is the zone's own at this instant, which makes the result Local
    // rather than Unspecified.
    const DateTime viaLocal = DateTimeUtils::ConvertDateTimeOffsetToDateTime(dto);
    EXPECT_EQ(viaLocal.Kind(), DateTimeKind::Local);
    EXPECT_EQ(DateTimeUtils::ConvertDateTimeToMillis(viaLocal), edt);
}

TEST(DateTimeUtils, DateTimeOffsetsByOffset) {
    const DateTime clock(2024, 7, 15, 12, 0, 0);
    const int64_t noonUtc = DateTimeUtils::ConvertDateTimeToMillis(DateTime::SpecifyKind(clock, DateTimeKind::Utc));
    for (const char* tz : kZones) {
        ScopedTimeZone zone(tz);
        SCOPED_TRACE(tz);
        const DateTimeOffset utc(clock, minutes(0));
        EXPECT_EQ(DateTimeUtils::ConvertDateTimeOffsetToDateTime(utc).Kind(), DateTimeKind::Utc);
        EXPECT_EQ(DateTimeUtils::ConvertDateTimeOffsetToMillis(utc), noonUtc);

        const DateTimeOffset own(clock);
        // In the UTC zone the own offset is zero, and offset zero gives Utc, as checked above, not
        // Local.
        if (own.Offset().count() != 0) {
            const DateTime local = DateTimeUtils::ConvertDateTimeOffsetToDateTime(own);
            EXPECT_EQ(local.Kind(), DateTimeKind::Local);
            EXPECT_EQ(local, clock);
        }
        EXPECT_EQ(DateTimeUtils::ConvertDateTimeOffsetToMillis(own),
                  noonUtc - own.Offset().count() * 60'000);

        // None of the zones in kZones is at -9 hours on this date, so the kind stays open and the
        // clock time is kept. Noon at that offset is 21:00 UTC.
        const DateTimeOffset third(clock, minutes(-9 * 60));
        const DateTime kept = DateTimeUtils::ConvertDateTimeOffsetToDateTime(third);
        EXPECT_EQ(kept.Kind(), DateTimeKind::Unspecified);
        EXPECT_EQ(kept, clock);
        // The offset says which instant is meant, whatever the workstation's zone.
        EXPECT_EQ(DateTimeUtils::ConvertDateTimeOffsetToMillis(third), noonUtc + 9 * 3'600'000);
    }
}

TEST(DateTimeUtils, DaysAndFixedValues) {
    EXPECT_EQ(DateTimeUtils::ResolveMillisToDay(90'000'000), 86'400'000);
    EXPECT_EQ(DateTimeUtils::ResolveMillisToDay(86'400'000), 86'400'000);
    // Days are cut toward zero, so an instant just before the epoch lands on day 0, not on the day
    // before.
    EXPECT_EQ(DateTimeUtils::ResolveMillisToDay(-1), 0);
    EXPECT_EQ(DateTimeUtils::ResolveMillisToDay(-90'000'000), -86'400'000);

    const DateTime zero = DateTimeUtils::GetDateZeroTime(DateTime(2024, 2, 9, 13, 5, 7, DateTimeKind::Utc));
    EXPECT_EQ(zero, DateTime(2024, 2, 9));
    EXPECT_EQ(zero.Kind(), DateTimeKind::Unspecified);

    EXPECT_EQ(DateTimeUtils::GetEmptyDateTime(), DateTime::MinValue());
    EXPECT_EQ(DateTimeUtils::GetMaxDateTime(), DateTime::MaxValue());
    EXPECT_EQ(DateTimeUtils::GetMaxDateTime().Kind(), DateTimeKind::Unspecified);
    {
        ScopedTimeZone zone(ScopedTimeZone::CentralEurope);
        // Midnight of 0001-01-01 in Central Europe would fall before the calendar begins in UTC,
        // so the value stops at the minimum. In US Eastern the same clock time is five hours later
        // in UTC and fits.
        EXPECT_EQ(DateTimeUtils::GetEmptyDateTimeMillis(), -62'135'596'800'000);
        EXPECT_EQ(DateTimeUtils::GetMaxDateTimeMillis(), 253'402'297'200'000);
    }
    {
        ScopedTimeZone zone(ScopedTimeZone::UsEastern);
        EXPECT_EQ(DateTimeUtils::GetEmptyDateTimeMillis(), -62'135'578'800'000);
        // Adding five hours would pass the end of the calendar, so the value stops at the limit.
        // ConvertMillisToDateTime rejects this very number, so it cannot be converted back.
        EXPECT_EQ(DateTimeUtils::GetMaxDateTimeMillis(), 253'402'300'800'000);
    }
    // The value is one above the smallest int64_t, so subtracting one does not overflow.
    EXPECT_LT(DateTimeUtils::GetMinDateMillis() - 1, DateTimeUtils::GetMinDateMillis());
    EXPECT_EQ(DateTimeUtils::GetMinDateMillis() + 1, -9'223'372'036'854'775'806LL);
    EXPECT_EQ(DateTimeUtils::GetMaxDateMillis(), std::numeric_limits<int64_t>::max());

    const int64_t before = DateTimeUtils::ConvertDateTimeToMillis(DateTime::UtcNow());
    const int64_t now = DateTimeUtils::CurrentDateTimeMillis();
    EXPECT_GE(now, before);
    EXPECT_LT(now, before + 3'600'000);
}

TEST(DateTimeUtils, ParseToMillisRaisesFormatErrors) {
    ScopedTimeZone zone(ScopedTimeZone::Utc);
    EXPECT_EQ(DateTimeUtils::ParseToMillis("1980-01-31", "yyyy-MM-dd"), k19800131);
    EXPECT_EQ(DateTimeUtils::ParseToMillis("1/31/1980 1:00:00 AM", "M/dd/yyyy h:mm:ss tt"), k19800131 + 3'600'000);
    // The text has to fit the format exactly: an empty string, separators, a day 32 and a missing
    // digit all fail.
    for (const char* bad : {"", "1980-01-31", "19800132", "1980013"}) {
        EXPECT_THROW(DateTimeUtils::ParseToMillis(bad, "yyyyMMdd"), FormatException) << bad;
    }
}
