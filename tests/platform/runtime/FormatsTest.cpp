/*
 * Checks how Formats writes and reads dates, times and numbers as text. Many tests run a table of
 * inputs against expected results, and several share Sample(), one clock reading with a
 * seven-digit fraction, so that a lost or moved digit shows. Where a result depends on the local
 * offset, a ScopedTimeZone is set up first and has to live as long as the test body. Zone and
 * month of a case belong together: Central Europe is at +01:00 in the February cases and at +02:00
 * in the July ones.
 */
#include "platform/runtime/FormatException.h"
#include "platform/runtime/Formats.h"

#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Platform::Runtime;
using std::chrono::minutes;
using TestKit::ScopedTimeZone;

namespace {
// 2024-02-09T13:05:07.0123456, a Friday.
DateTime Sample(DateTimeKind kind = DateTimeKind::Unspecified) {
    // A tick is 100 ns, so 123,456 ticks are 0.0123456 s. The leading zero of that fraction shows
    // up a writer that does not pad it. The kind is only a label here: the clock reading stays
    // 13:05:07 whichever kind is asked for.
    return DateTime(DateTime(2024, 2, 9, 13, 5, 7).Ticks() + 123'456, kind);
}
} // namespace

TEST(Formats, RoundTripTextOfEachKind) {
    ScopedTimeZone zone(ScopedTimeZone::UsEastern);
    EXPECT_EQ(Formats::RoundTrip(Sample(DateTimeKind::Utc)), "2024-02-09T13:05:07.0123456Z");
    // A local value carries the zone's offset on its own date, which in February is standard time,
    // five hours behind UTC.
    EXPECT_EQ(Formats::RoundTrip(Sample(DateTimeKind::Local)), "2024-02-09T13:05:07.0123456-05:00");
    EXPECT_EQ(Formats::RoundTrip(Sample()), "2024-02-09T13:05:07.0123456");
    // A zero offset in a DateTimeOffset is written as +00:00. The letter Z is kept for a DateTime
    // of kind Utc.
    EXPECT_EQ(Formats::RoundTrip(DateTimeOffset(Sample(), minutes(0))), "2024-02-09T13:05:07.0123456+00:00");
    EXPECT_EQ(Formats::RoundTrip(DateTimeOffset(Sample(), minutes(330))), "2024-02-09T13:05:07.0123456+05:30");
    // The sign covers hours and minutes together: -90 minutes is one hour and thirty minutes, both
    // taken from the absolute value, with one minus sign in front.
    EXPECT_EQ(Formats::RoundTrip(DateTimeOffset(Sample(), minutes(-90))), "2024-02-09T13:05:07.0123456-01:30");
    EXPECT_EQ(Formats::RoundTrip(DateTime::MinValue()), "0001-01-01T00:00:00.0000000");

    // A time point has no kind, so the flag chooses the form: true writes UTC, and the default
    // writes local time with its offset, 13:05 less five hours giving 08:05. All seven fractional
    // digits must survive the conversion.
    const auto tp = Sample(DateTimeKind::Utc).ToTimePoint();
    EXPECT_EQ(Formats::RoundTrip(tp, true), "2024-02-09T13:05:07.0123456Z");
    EXPECT_EQ(Formats::RoundTrip(tp), "2024-02-09T08:05:07.0123456-05:00");
}

TEST(Formats, RoundTripTextReadsBack) {
    ScopedTimeZone zone(ScopedTimeZone::CentralEurope);
    const DateTime utc = Formats::ParseRoundTripDateTime("2024-02-09T13:05:07.0123456Z");
    EXPECT_EQ(utc.Kind(), DateTimeKind::Utc);
    // Equality compares the clock reading and not the kind, as Sample() is Unspecified here. That
    // is why the kind has its own check each time.
    EXPECT_EQ(utc, Sample());

    const DateTime local = Formats::ParseRoundTripDateTime("2024-02-09T13:05:07.0123456-05:00");
    EXPECT_EQ(local.Kind(), DateTimeKind::Local);
    EXPECT_EQ(local, Sample().AddHours(6)); // 18:05Z is 19:05 in Central Europe

    const DateTime plain = Formats::ParseRoundTripDateTime("2024-02-09T13:05:07.0123456");
    EXPECT_EQ(plain.Kind(), DateTimeKind::Unspecified);
    EXPECT_EQ(plain, Sample());

    const DateTimeOffset dto = Formats::ParseRoundTripDateTimeOffset("2024-02-09T13:05:07.0123456+05:30");
    EXPECT_TRUE(dto.EqualsExact(DateTimeOffset(Sample(), minutes(330))));
    // Text without an offset is taken as local time, and Central Europe is 60 minutes ahead of UTC
    // in February.
    EXPECT_EQ(Formats::ParseRoundTripDateTimeOffset("2024-02-09T13:05:07.0123456").Offset(), minutes(60));
    EXPECT_EQ(Formats::ParseRoundTripDateTimeOffset("2024-02-09T13:05:07.0123456Z").Offset(), minutes(0));

    // The round-trip form is strict. Refused are a fraction of six digits or none, a space in
    // place of the T, 30 February, an offset of 15 hours, trailing characters and empty text. Both
    // entry points have to refuse the same list, one by throwing and the other by an empty result.
    for (const char* bad : {"2024-02-09T13:05:07.012345Z", "2024-02-09T13:05:07Z", "2024-02-09 13:05:07.0123456Z",
                            "2024-02-30T13:05:07.0123456Z", "2024-02-09T13:05:07.0123456+15:00",
                            "2024-02-09T13:05:07.0123456Zjunk", ""}) {
        EXPECT_THROW(Formats::ParseRoundTripDateTime(bad), FormatException) << bad;
        EXPECT_FALSE(Formats::TryParseRoundTripDateTimeOffset(bad)) << bad;
    }
}

TEST(Formats, CustomFormatsWriteInvariantText) {
    ScopedTimeZone zone(ScopedTimeZone::CentralEurope);
    struct Case {
        const char* format;
        const char* text;
    };
    // The run length of a letter picks its form: M gives 2, MM 02, MMM Feb and MMMM February.
    // Fractions are cut, not rounded, and F also drops trailing zeros, so FF turns .0123456 into
    // .01. Two quoted pieces side by side simply join, hence oclock without an apostrophe. A
    // single letter names a standard format, so d writes the whole date, while %d makes it a
    // custom format and writes the day, 9.
    const Case cases[] = {
        {"yyyyMMdd", "20240209"},
        {"yyyyMMdd-HHmmss", "20240209-130507"},
        {"yyyyMMddHHmmssfff", "20240209130507012"},
        {"HHmmss", "130507"},
        {"MM/dd/yyyy", "02/09/2024"},
        {"MM-dd-yyyy", "02-09-2024"},
        {"yyyy-MM-dd", "2024-02-09"},
        {"M/d/yyyy h:mm:ss tt", "2/9/2024 1:05:07 PM"},
        {"MMM d, yyyy", "Feb 9, 2024"},
        {"MMM d, h:mm tt", "Feb 9, 1:05 PM"},
        {"dddd, MMMM dd yy", "Friday, February 09 24"},
        {"ddd HH:mm", "Fri 13:05"},
        {"yyyy-MM-ddTHH:mm:ss.fffffffZ", "2024-02-09T13:05:07.0123456Z"},
        {"ss.FFFFFFF|ss.FF", "07.0123456|07.01"},
        {"'at' h 'o''clock'", "at 1 oclock"},
        {"\\y\\e\\a\\r yyyy", "year 2024"},
        {"%d", "9"},
        {"yyyy-MM-dd HH:mm:ss zzz", "2024-02-09 13:05:07 +01:00"},
        {"d", "02/09/2024"},
        {"s", "2024-02-09T13:05:07"},
        {"T", "13:05:07"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Formats::Format(Sample(), c.format), c.text) << c.format;
    }
    // On the twelve-hour clock hour 0 is written as 12, not 0.
    EXPECT_EQ(Formats::Format(DateTime(2024, 2, 9, 0, 30, 0), "h:mm tt"), "12:30 AM");
    // When every F digit is a trailing zero, the decimal point before them goes too.
    EXPECT_EQ(Formats::Format(DateTime(2024, 2, 9, 13, 5, 7), "ss.FFF"), "07");
    // A Utc value ignores the local zone: zzz gives +00:00 and K gives Z. The local value on the
    // next line takes the summer offset, two hours.
    EXPECT_EQ(Formats::Format(DateTime(2024, 7, 9, 13, 5, 7, DateTimeKind::Utc), "zzz K"), "+00:00 Z");
    EXPECT_EQ(Formats::Format(DateTime(2024, 7, 9, 13, 5, 7, DateTimeKind::Local), "zz K"), "+02 +02:00");
    const DateTimeOffset dto(Sample(), minutes(-300));
    // A DateTimeOffset is formatted with its own offset, not that of the zone in place.
    EXPECT_EQ(Formats::Format(dto, "yyyy-MM-dd HH:mm:ss zzz"), "2024-02-09 13:05:07 -05:00");
    // The standard formats u and R write UTC, so 13:05 at -05:00 becomes 18:05. The custom format
    // above leaves the clock reading as it is.
    EXPECT_EQ(Formats::Format(dto, "u"), "2024-02-09 18:05:07Z");
    EXPECT_EQ(Formats::Format(dto, "R"), "Fri, 09 Feb 2024 18:05:07 GMT");
    // A fraction has at most seven digits, so an eighth f is refused. So are a lone letter that
    // names no standard format and a quote that is never closed.
    EXPECT_THROW(Formats::Format(Sample(), "ffffffff"), FormatException);
    EXPECT_THROW(Formats::Format(Sample(), "q"), FormatException);
    EXPECT_THROW(Formats::Format(Sample(), "'open"), FormatException);
}

TEST(Formats, ParseExactReadsTheFormatsOfDeviceFilesAndForms) {
    ScopedTimeZone zone(ScopedTimeZone::UsEastern);
    struct Case {
        const char* text;
        const char* format;
        DateTime expected;
    };
    // Single-letter fields take one or two digits, so M/d reads 12/19 as well as 2/9, and fields
    // without separators are split by their widths. Month names, day names and AM or PM match in
    // either case. At 12 the marker decides: 12:05 am is hour 0 and 12:30 PM is hour 12. Two-digit
    // years fall into a window that puts 24 in 2024 and 95 in 1995.
    const Case cases[] = {
        {"20240209", "yyyyMMdd", DateTime(2024, 2, 9)},
        {"20240209-130507", "yyyyMMdd-HHmmss", DateTime(2024, 2, 9, 13, 5, 7)},
        {"20240209130507", "yyyyMMddHHmmss", DateTime(2024, 2, 9, 13, 5, 7)},
        {"20240209130507012", "yyyyMMddHHmmssfff", DateTime(2024, 2, 9, 13, 5, 7, 12)},
        {"02/09/2024", "MM/dd/yyyy", DateTime(2024, 2, 9)},
        {"02-09-2024", "MM-dd-yyyy", DateTime(2024, 2, 9)},
        {"02092024", "MMddyyyy", DateTime(2024, 2, 9)},
        {"09022024", "ddMMyyyy", DateTime(2024, 2, 9)},
        {"2024-02-29", "yyyy-MM-dd", DateTime(2024, 2, 29)},
        {"2/9/2024 1:05:07 PM", "M/d/yyyy h:mm:ss tt", DateTime(2024, 2, 9, 13, 5, 7)},
        {"12/19/2024 12:05:07 am", "M/d/yyyy h:mm:ss tt", DateTime(2024, 12, 19, 0, 5, 7)},
        {"2/09/2024 12:30:00 PM", "M/dd/yyyy h:mm:ss tt", DateTime(2024, 2, 9, 12, 30, 0)},
        {"Feb 9, 2024", "MMM d, yyyy", DateTime(2024, 2, 9)},
        {"Friday 09 FEBRUARY 2024", "dddd dd MMMM yyyy", DateTime(2024, 2, 9)},
        {"2024-02-09 13:05", "yyyy-MM-dd HH:mm", DateTime(2024, 2, 9, 13, 5, 0)},
        {"2024-02-09T13:05:07", "yyyy-MM-ddTHH:mm:ss", DateTime(2024, 2, 9, 13, 5, 7)},
        {"24-02-09", "yy-MM-dd", DateTime(2024, 2, 9)},
        {"95-02-09", "yy-MM-dd", DateTime(1995, 2, 9)},
    };
    for (const Case& c : cases) {
        const DateTime d = Formats::ParseExact(c.text, c.format);
        EXPECT_EQ(d, c.expected) << c.text;
        // Without a zone in the text and without a style, the kind stays Unspecified and nothing
        // is converted.
        EXPECT_EQ(d.Kind(), DateTimeKind::Unspecified) << c.text;
    }

    // A zone in the text makes a local value of the named instant.
    const DateTime z = Formats::ParseExact("2024-02-09T13:05:07.0123456Z", "yyyy-MM-ddTHH:mm:ss.fffffffZ");
    EXPECT_EQ(z.Kind(), DateTimeKind::Local);
    EXPECT_EQ(z, Sample().AddHours(-5));
    // 13:05 at +01:00 is 12:05 UTC, which is 07:05 in the Eastern zone. With AdjustToUniversal, in
    // the next check, the result stays at 12:05.
    EXPECT_EQ(Formats::ParseExact("2024-02-09 13:05:07 +01:00", "yyyy-MM-dd HH:mm:ss zzz"), DateTime(2024, 2, 9, 7, 5, 7));
    EXPECT_EQ(Formats::ParseExact("2024-02-09 13:05:07 +01:00", "yyyy-MM-dd HH:mm:ss zzz", DateTimeStyles::AdjustToUniversal),
              DateTime(2024, 2, 9, 12, 5, 7));
    // The text is read as midnight UTC and then converted to local time, which moves it to 19:00
    // on the day before.
    EXPECT_EQ(Formats::ParseExact("20240209", "yyyyMMdd", DateTimeStyles::AssumeUniversal), DateTime(2024, 2, 8, 19, 0, 0));
    EXPECT_EQ(Formats::ParseExact("20240209", "yyyyMMdd", DateTimeStyles::AssumeLocal).Kind(), DateTimeKind::Local);
    EXPECT_EQ(Formats::ParseExact("  20240209 ", "yyyyMMdd", DateTimeStyles::AllowWhiteSpaces), DateTime(2024, 2, 9));
    // The DateTimeOffset reader keeps the offset from the text instead of converting to the local
    // zone, hence the exact comparison.
    EXPECT_TRUE(Formats::ParseExactDateTimeOffset("2024-02-09 13:05:07 +01:00", "yyyy-MM-dd HH:mm:ss zzz")
                    .EqualsExact(DateTimeOffset(DateTime(2024, 2, 9, 13, 5, 7), minutes(60))));

    // A format without a date gives today; one with a year alone gives 1 January.
    const DateTime before = DateTime::Today();
    const DateTime timeOnly = Formats::ParseExact("130507", "HHmmss");
    const DateTime after = DateTime::Today();
    // Midnight may pass while the text is parsed, so the date taken before and the one taken after
    // are both accepted.
    EXPECT_TRUE(timeOnly.Date() == before || timeOnly.Date() == after);
    EXPECT_EQ(timeOnly.TimeOfDay(), std::chrono::hours(13) + std::chrono::minutes(5) + std::chrono::seconds(7));
    EXPECT_EQ(Formats::ParseExact("2024", "yyyy"), DateTime(2024, 1, 1));
    // With this style the missing date becomes 1 January of year 1 in place of today.
    EXPECT_EQ(Formats::ParseExact("130507", "HHmmss", DateTimeStyles::NoCurrentDateDefault), DateTime(1, 1, 1, 13, 5, 7));
}

TEST(Formats, ParseExactRefusesTextThatDoesNotMatch) {
    struct Case {
        const char* text;
        const char* format;
    };
    // Each row breaks one rule: a digit too few or too many, a date that does not exist,
    // separators the format lacks, blanks without AllowWhiteSpaces, the letter O for a zero, or a
    // single digit where MM wants two. Hour 13 fits neither hh nor an AM marker. A day name must
    // agree with the date, and 9 February 2024 is a Friday. A zone that is asked for must be
    // there, and seven f need seven digits.
    const Case cases[] = {
        {"", "yyyyMMdd"},
        {"2024029", "yyyyMMdd"},
        {"202402099", "yyyyMMdd"},
        {"20240230", "yyyyMMdd"},
        {"2024-02-09", "yyyyMMdd"},
        {" 20240209", "yyyyMMdd"},
        {"20240209 ", "yyyyMMdd"},
        {"2024O209", "yyyyMMdd"},
        {"2/9/2024", "MM/dd/yyyy"},
        {"13:05:07 PM", "hh:mm:ss tt"},
        {"13:05:07 AM", "HH:mm:ss tt"},
        {"250000", "HHmmss"},
        {"2024-13-01", "yyyy-MM-dd"},
        {"Thursday 09 February 2024", "dddd dd MMMM yyyy"},
        {"Fbr 9, 2024", "MMM d, yyyy"},
        {"2024-02-09 13:05:07", "yyyy-MM-dd HH:mm:ss zzz"},
        {"2024-02-09T13:05:07.012Z", "yyyy-MM-ddTHH:mm:ss.fffffffZ"},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(Formats::ParseExact(c.text, c.format), FormatException) << c.text << " / " << c.format;
    }
    EXPECT_THROW(Formats::ParseExact("20240209", ""), FormatException);
}

TEST(Formats, LenientIsoTextWithOffset) {
    ScopedTimeZone zone(ScopedTimeZone::CentralEurope);
    const auto a = Formats::TryParseDateTimeOffset(" 2024-07-09T13:05:07.5+02:00 ", false);
    ASSERT_TRUE(a);
    // One fractional digit is enough here: .5 means 500 ms, and the blanks around the text are
    // skipped.
    EXPECT_TRUE(a->EqualsExact(DateTimeOffset(DateTime(2024, 7, 9, 13, 5, 7, 500), minutes(120))));
    // The flag matters when the text has no offset: true assumes UTC, false the local zone, which
    // is 120 minutes ahead in July. Text with its own offset or a Z keeps that.
    EXPECT_EQ(Formats::TryParseDateTimeOffset("2024-07-09 13:05", true)->Offset(), minutes(0));
    EXPECT_EQ(Formats::TryParseDateTimeOffset("2024-07-09 13:05", false)->Offset(), minutes(120));
    EXPECT_EQ(Formats::TryParseDateTimeOffset("2024-07-09", true)->UtcDateTime(), DateTime(2024, 7, 9));
    // The fraction .1234567 is 1,234,567 ticks of 100 ns, so no digit may be lost on the way.
    EXPECT_EQ(Formats::TryParseDateTimeOffset("2024-07-09T11:05:07.1234567Z", false)->UtcTicks(),
              DateTime(2024, 7, 9, 11, 5, 7).Ticks() + 1'234'567);
    // Lenient still has limits: a day 32, an hour 25, a decimal point without digits or stray text
    // after the T gives an empty result.
    for (const char* bad : {"", "yesterday", "2024-07-32", "2024-07-09T25:00", "2024-07-09T13:05:07.", "2024-07-09Tjunk"}) {
        EXPECT_FALSE(Formats::TryParseDateTimeOffset(bad, true)) << bad;
    }
}

TEST(Formats, InvariantNumbers) {
    struct Case {
        double value;
        const char* pattern;
        const char* text;
    };
    // A 0 always writes a digit and a # only when one is needed, so 0.5 with #.## has no leading
    // zero. Rounding can carry through the whole number, as 999.9996 gives 1000. A negative value
    // that rounds to zero loses its sign, so -0.0001 gives 0. Values that are not finite are
    // written as words whatever the pattern.
    const Case cases[] = {
        {1.23456, "0.###", "1.235"},  {2.0, "0.###", "2"},         {-2.5, "0.###", "-2.5"},
        {-0.0001, "0.###", "0"},      {0.1, "0.0000", "0.1000"},   {12.34567, "0.0000", "12.3457"},
        {1234567.891, "#,##0.0", "1,234,567.9"}, {0.5, "#.##", ".5"}, {999.9996, "0.###", "1000"},
        {std::nan(""), "0.###", "NaN"}, {std::numeric_limits<double>::infinity(), "0.###", "Infinity"},
        {-std::numeric_limits<double>::infinity(), "0.###", "-Infinity"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Formats::Number(c.value, c.pattern), c.text) << c.value << " " << c.pattern;
    }
    EXPECT_EQ(Formats::Integer(-9'223'372'036'854'775'807LL), "-9223372036854775807");

    EXPECT_EQ(Formats::TryParseInt32(" 42 "), 42);
    EXPECT_EQ(Formats::TryParseInt32("+7"), 7);
    // The lowest int32 has no positive counterpart in the type, so a reader that builds the
    // magnitude first and negates it later would refuse this text.
    EXPECT_EQ(Formats::TryParseInt32("-2147483648"), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(Formats::TryParseInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
    // Blanks around the number and one leading sign are allowed. Group separators, inner blanks, a
    // decimal point, a hex prefix or a second sign are not, and 2147483648 is one above the int32
    // limit.
    for (const char* bad : {"", " ", "+", "2147483648", "1,000", "4 2", "1.0", "0x10", "--1"}) {
        EXPECT_FALSE(Formats::TryParseInt32(bad)) << bad;
    }
    EXPECT_FALSE(Formats::TryParseInt64("9223372036854775808"));
}

TEST(Formats, EnglishCultureNumbersAndMoney) {
    EXPECT_EQ(Formats::N0(int64_t{0}), "0");
    EXPECT_EQ(Formats::N0(int64_t{-1234567}), "-1,234,567");
    EXPECT_EQ(Formats::N0(uint64_t{1125899906842624}), "1,125,899,906,842,624");
    // The largest uint64 does not fit a signed type, so unsigned values must not pass through
    // int64 on their way to text.
    EXPECT_EQ(Formats::N0(uint64_t{18446744073709551615u}), "18,446,744,073,709,551,615");
    struct Case {
        double value;
        const char* text;
    };
    // 1.125 is exact in binary and so a true tie. It goes away from zero to 1.13, where rounding
    // to even would give 1.12, and -1.125 mirrors it. Separators are set after rounding, as
    // 999.995 becomes 1,000.00.
    for (const Case& c : {Case{1.5, "1.50"}, Case{1024.0, "1,024.00"}, Case{1.125, "1.13"}, Case{-1.125, "-1.13"},
                          Case{0.999, "1.00"}, Case{999.995, "1,000.00"}, Case{-0.001, "0.00"},
                          Case{1023.999, "1,024.00"}}) {
        EXPECT_EQ(Formats::N2(c.value), c.text) << c.value;
    }
    struct Money {
        const char* amount;
        const char* text;
    };
    // Amounts come in as decimal text, so 1234.565 is an exact tie and rounds up to 1,234.57. The
    // minus sign stands before the dollar sign and goes away when the rounded amount is zero.
    for (const Money& m : {Money{"0", "$0.00"}, Money{"0.1", "$0.10"}, Money{"1234.565", "$1,234.57"},
                           Money{"-1234.5", "-$1,234.50"}, Money{"999999.995", "$1,000,000.00"},
                           Money{"-0.001", "$0.00"}, Money{".5", "$0.50"}}) {
        EXPECT_EQ(Formats::C2(m.amount), m.text) << m.amount;
    }
    // Input must be plain decimal text: an exponent, a currency sign or a group separator throws,
    // so the output of C2 cannot be fed back in.
    for (const char* bad : {"", "-", "1.2.3", "1e5", "$1", "1,000"}) {
        EXPECT_THROW(Formats::C2(bad), FormatException) << bad;
    }
}
