/*
 * Formats and parses dates, integers and decimal numbers with fixed English names and separators,
 * whatever the process locale. Formatting wraps a date in a Subject and walks the pattern in
 * FormatCustom, after StandardPattern has expanded a one-letter format. Exact parsing walks the
 * pattern in ParseByFormat, moving a Cursor over the text and filling a Parsed; TryParseClock
 * completes and checks it, and ToDateTime or ToDateTimeOffset then applies the offset and the
 * style flags. A malformed pattern throws FormatException even from TryParseExact, while text that
 * does not fit gives nullopt there.
 */
#include "platform/runtime/Formats.h"

#include "platform/runtime/ArgumentOutOfRangeException.h"
#include "platform/runtime/FormatException.h"
#include "platform/runtime/LocalTimeZone.h"

#include <fmt/format.h>

#include <cmath>
#include <ctime>
#include <limits>

namespace Platform::Runtime {

namespace {

constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kMonthAbbrev[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kDayAbbrev[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// K writes Z, an offset or nothing, depending on the kind; zzz in the next pattern writes a
// numeric offset in each case.
constexpr std::string_view kRoundTripDateTime = "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'fffffffK";
constexpr std::string_view kRoundTripOffset = "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'fffffffzzz";

bool IsWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Changes ASCII letters only; bytes of multi-byte characters pass through.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

[[noreturn]] void BadFormat() { throw FormatException("Input string was not in a correct format."); }

[[noreturn]] void BadText(std::string_view text) {
    throw FormatException(fmt::format("String '{}' was not recognized as a valid DateTime.", text));
}

// Length of the run of equal characters starting at pos, which selects the token's form: 2 for MM,
// 4 for MMMM. pos must lie inside format.
int RepeatCount(std::string_view format, size_t pos) {
    size_t i = pos + 1;
    while (i < format.size() && format[i] == format[pos]) ++i;
    return static_cast<int>(i - pos);
}

// The text between a quote at pos and its closing quote, with \x escapes resolved; pos
// moves past the closing quote.
std::string QuotedLiteral(std::string_view format, size_t& pos) {
    const char quote = format[pos++];
    std::string out;
    while (pos < format.size() && format[pos] != quote) {
        if (format[pos] == '\\') {
            // A backslash takes the next character as it is, so an escaped quote does not close
            // the literal; at the very end there is nothing to escape.
            if (++pos >= format.size()) BadFormat();
        }
        out.push_back(format[pos++]);
    }
    if (pos >= format.size()) BadFormat();
    ++pos;
    return out;
}

// What a format works on: a clock reading, its kind, and for a date-time with offset the
// offset.
struct Subject {
    int64_t ticks;
    DateTimeKind kind;
    std::optional<std::chrono::minutes> offset;
    // Serves the zone lookup in OffsetOf; the printed digits come from ticks.
    DateTime value;
};

// Expands a one-letter format; nullopt for a letter it does not know. For r and u, formatting
// writes quoted literals, while parsing uses the Z token, which accepts Z or GMT and marks the
// value as UTC. withOffset changes o and O only.
std::optional<std::string_view> StandardPattern(char c, bool forParse, bool withOffset) {
    switch (c) {
        case 'd': return "MM/dd/yyyy";
        case 'D': return "dddd, dd MMMM yyyy";
        case 'f': return "dddd, dd MMMM yyyy HH:mm";
        case 'F': return "dddd, dd MMMM yyyy HH:mm:ss";
        case 'g': return "MM/dd/yyyy HH:mm";
        case 'G': return "MM/dd/yyyy HH:mm:ss";
        case 'm': case 'M': return "MMMM dd";
        case 'o': case 'O': return withOffset ? kRoundTripOffset : kRoundTripDateTime;
        case 'r': case 'R': return forParse ? "ddd, dd MMM yyyy HH':'mm':'ss Z" : "ddd, dd MMM yyyy HH':'mm':'ss 'GMT'";
        case 's': return "yyyy'-'MM'-'dd'T'HH':'mm':'ss";
        case 't': return "HH:mm";
        case 'T': return "HH:mm:ss";
        case 'u': return forParse ? "yyyy'-'MM'-'dd HH':'mm':'ssZ" : "yyyy'-'MM'-'dd HH':'mm':'ss'Z'";
        case 'y': case 'Y': return "yyyy MMMM";
        default: return std::nullopt;
    }
}

// The sign is written apart from the magnitude, so -90 minutes gives -1, -01 or -01:30 for one,
// two or more z. The two short forms drop the minutes.
void AppendOffset(std::string& out, std::chrono::minutes offset, int tokenLen) {
    const int64_t total = offset.count();
    const int64_t a = total < 0 ? -total : total;
    out.push_back(total < 0 ? '-' : '+');
    if (tokenLen == 1) {
        out += fmt::format("{}", a / 60);
    } else if (tokenLen == 2) {
        out += fmt::format("{:02}", a / 60);
    } else {
        out += fmt::format("{:02}:{:02}", a / 60, a % 60);
    }
}

// An explicit offset wins and UTC counts as zero; local and unspecified values take the zone's
// offset at that reading.
std::chrono::minutes OffsetOf(const Subject& s) {
    if (s.offset) return *s.offset;
    if (s.kind == DateTimeKind::Utc) return std::chrono::minutes(0);
    return std::chrono::duration_cast<std::chrono::minutes>(LocalTimeZone::UtcOffset(s.value));
}

// Each pass reads the token at i, appends its text and moves on by the token's length n.
// Characters that are not tokens are copied.
std::string FormatCustom(const Subject& s, std::string_view format) {
    const DateTime dt(s.ticks, s.kind);
    std::string out;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        int n = 1;
        switch (c) {
            case 'y': {
                n = RepeatCount(format, i);
                const int year = dt.Year();
                // One or two y give the year within its century: 2005 is 5 for y and 05 for yy.
                // Longer runs pad the full year to n digits, so year 33 is 0033 for yyyy.
                if (n <= 2) {
                    out += n == 1 ? fmt::format("{}", year % 100) : fmt::format("{:02}", year % 100);
                } else {
                    out += fmt::format("{:0{}}", year, n);
                }
                break;
            }
            case 'M': {
                n = RepeatCount(format, i);
                const int m = dt.Month();
                if (n == 1) out += fmt::format("{}", m);
                else if (n == 2) out += fmt::format("{:02}", m);
                else if (n == 3) out += kMonthAbbrev[m - 1];
                else out += kMonthNames[m - 1];
                break;
            }
            case 'd': {
                n = RepeatCount(format, i);
                // Three or more d switch from the day number to the weekday name. The tables start
                // at Sunday, so DayOfWeek must count Sunday as 0.
                if (n == 1) out += fmt::format("{}", dt.Day());
                else if (n == 2) out += fmt::format("{:02}", dt.Day());
                else if (n == 3) out += kDayAbbrev[static_cast<int>(dt.DayOfWeek())];
                else out += kDayNames[static_cast<int>(dt.DayOfWeek())];
                break;
            }
            case 'h': {
                n = RepeatCount(format, i);
                int h = dt.Hour() % 12;
                if (h == 0) h = 12;
                out += n == 1 ? fmt::format("{}", h) : fmt::format("{:02}", h);
                break;
            }
            case 'H': case 'm': case 's': {
                n = RepeatCount(format, i);
                const int v = c == 'H' ? dt.Hour() : c == 'm' ? dt.Minute() : dt.Second();
                out += n == 1 ? fmt::format("{}", v) : fmt::format("{:02}", v);
                break;
            }
            case 'f': case 'F': {
                n = RepeatCount(format, i);
                if (n > 7) BadFormat();
                int64_t frac = s.ticks % DateTime::TicksPerSecond;
                // Cuts to n digits without rounding: 0.1299999 s with ff starts as 1299999 and is
                // divided by ten five times, to 12. The format call restores leading zeros, so
                // 0.05 s gives 05.
                for (int k = n; k < 7; ++k) frac /= 10;
                std::string digits = fmt::format("{:0{}}", frac, n);
                // F drops trailing zeros. When nothing is left, a point written just before goes
                // too, so ss.FFF at a whole second prints the seconds alone.
                if (c == 'F') {
                    while (!digits.empty() && digits.back() == '0') digits.pop_back();
                    if (digits.empty() && !out.empty() && out.back() == '.') out.pop_back();
                }
                out += digits;
                break;
            }
            case 't': {
                n = RepeatCount(format, i);
                const char* mark = dt.Hour() < 12 ? "AM" : "PM";
                out += n == 1 ? std::string(1, mark[0]) : std::string(mark);
                break;
            }
            case 'z': {
                n = RepeatCount(format, i);
                AppendOffset(out, OffsetOf(s), n);
                break;
            }
            case 'K': {
                // A value with offset writes it even when it is zero, as +00:00. An unspecified
                // kind writes nothing, which lets a later parse tell it from UTC and local.
                if (s.offset) AppendOffset(out, *s.offset, 3);
                else if (s.kind == DateTimeKind::Utc) out.push_back('Z');
                else if (s.kind == DateTimeKind::Local) AppendOffset(out, OffsetOf(s), 3);
                break;
            }
            case 'g': {
                n = RepeatCount(format, i);
                out += "A.D.";
                break;
            }
            case '\'': case '"': {
                out += QuotedLiteral(format, i);
                // QuotedLiteral has already moved i past the closing quote, so the common step
                // below must not add n.
                continue;
            }
            case '%': {
                // The percent sign lets a single token stand as a custom pattern: d alone is the
                // standard short date, %d the day number. One character is passed on, and %% is
                // refused, so the recursion goes one level deep.
                if (i + 1 >= format.size() || format[i + 1] == '%') BadFormat();
                out += FormatCustom(s, format.substr(i + 1, 1));
                n = 2;
                break;
            }
            case '\\': {
                if (i + 1 >= format.size()) BadFormat();
                out.push_back(format[i + 1]);
                n = 2;
                break;
            }
            default:
                out.push_back(c);
                break;
        }
        i += static_cast<size_t>(n);
    }
    return out;
}

std::string FormatSubject(const Subject& subject, std::string_view format) {
    if (format.empty()) format = subject.offset ? "MM/dd/yyyy HH:mm:ss zzz" : "G";
    if (format.size() != 1) return FormatCustom(subject, format);
    Subject s = subject;
    const char c = format[0];
    // These forms name UTC, so a value with offset is shown at UTC.
    if (s.offset && (c == 'r' || c == 'R' || c == 'u')) {
        // Done on a copy: 14:00 at +02:00 becomes 12:00 at +00:00. value keeps the old reading,
        // which does not matter because OffsetOf ignores it while offset is set.
        s.ticks -= std::chrono::duration_cast<DateTime::Duration>(*s.offset).count();
        s.offset = std::chrono::minutes(0);
    }
    const auto pattern = StandardPattern(c, false, s.offset.has_value());
    if (!pattern) BadFormat();
    return FormatCustom(s, *pattern);
}

// ---------------------------------------------------------------------------------------
// Exact parse

struct Parsed {
    // -1 marks a date part that the pattern did not set; TryParseClock fills it in.
    int year = -1;
    int month = -1;
    int day = -1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int64_t fraction = 0; // ticks
    int dayOfWeek = -1;
    int timeMark = -1; // 0 AM, 1 PM
    // Set by the h token; hour then stays on the 12-hour clock until TryParseClock converts it.
    bool hour12 = false;
    std::optional<std::chrono::minutes> offset;
    // Set by a Z or GMT marker. A numeric +00:00 leaves it false, and ToDateTime tells the two
    // apart under RoundtripKind.
    bool utc = false;
};

// Reads the text forward and never steps back. A failed Digits may already have moved the
// position, so its callers give up the parse; a failed Match, Word or Name leaves it in place, so
// alternatives can be tried one after another. The text must outlive the cursor, which holds only
// a view.
class Cursor {
public:
    explicit Cursor(std::string_view text) : mText(text) {}
    bool AtEnd() const { return mPos >= mText.size(); }
    char Peek() const { return AtEnd() ? '\0' : mText[mPos]; }
    bool Match(char c) {
        // Peek gives a null character at the end, so without the AtEnd test a null in the pattern
        // would match there and push mPos past the text.
        if (Peek() != c || AtEnd()) return false;
        ++mPos;
        return true;
    }
    void SkipWhite() {
        while (!AtEnd() && IsWhite(mText[mPos])) ++mPos;
    }
    // Between min and max digits.
    bool Digits(int min, int max, int& value) {
        int count = 0;
        int v = 0;
        // Stopping at max lets fields adjoin: yyyyMMdd on 20240315 reads 2024, 03 and 15. On
        // failure value keeps what it held.
        while (count < max && !AtEnd() && IsDigit(mText[mPos])) {
            v = v * 10 + (mText[mPos] - '0');
            ++mPos;
            ++count;
        }
        if (count < min) return false;
        value = v;
        return true;
    }
    // Longest name of the list matched without regard to case; its index or -1.
    int Name(const char* const* names, int count) {
        int best = -1;
        size_t bestLen = 0;
        for (int k = 0; k < count; ++k) {
            const std::string_view name = names[k];
            // A name no longer than the best so far cannot improve on it, and one longer than the
            // remaining text would be read out of bounds.
            if (name.size() <= bestLen || mText.size() - mPos < name.size()) continue;
            bool same = true;
            for (size_t j = 0; j < name.size() && same; ++j) same = LowerAscii(mText[mPos + j]) == LowerAscii(name[j]);
            if (same) {
                best = k;
                bestLen = name.size();
            }
        }
        mPos += bestLen;
        return best;
    }
    bool Word(std::string_view word) {
        if (mText.size() - mPos < word.size()) return false;
        for (size_t j = 0; j < word.size(); ++j) {
            if (LowerAscii(mText[mPos + j]) != LowerAscii(word[j])) return false;
        }
        mPos += word.size();
        return true;
    }

private:
    std::string_view mText;
    size_t mPos = 0;
};

// Reads a signed offset for a run of tokenLen z characters; a missing sign is a failure. One or
// two z take hours alone, longer runs hours and minutes.
bool ParseOffset(Cursor& cur, int tokenLen, std::chrono::minutes& offset) {
    int sign = 0;
    if (cur.Match('+')) sign = 1;
    else if (cur.Match('-')) sign = -1;
    else return false;
    int hours = 0;
    int minutes = 0;
    if (tokenLen <= 2) {
        if (!cur.Digits(tokenLen, 2, hours)) return false;
    } else {
        if (!cur.Digits(1, 2, hours)) return false;
        // The result is ignored, which makes the colon optional: +05:30 and +0530 both give 330
        // minutes.
        cur.Match(':');
        if (!cur.Digits(2, 2, minutes)) return false;
    }
    // Keeps to the range of DateTimeOffset: +14:00 passes, +14:01 does not.
    if (hours > 14 || minutes > 59 || (hours == 14 && minutes != 0)) return false;
    offset = std::chrono::minutes(sign * (hours * 60 + minutes));
    return true;
}

// Walks the pattern as FormatCustom does, but here each token consumes text and stores what it
// read in p. False means the text does not fit. A faulty pattern throws only when the walk gets to
// the fault, so text that fails earlier returns false instead.
bool ParseByFormat(Cursor& cur, std::string_view format, DateTimeStyles styles, Parsed& p) {
    const bool innerWhite = HasStyle(styles, DateTimeStyles::AllowInnerWhite);
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        int n = 1;
        // With AllowInnerWhite, blanks may come before each token, and a space in the pattern
        // matches a run of blanks of whatever length, also none.
        if (innerWhite && c != ' ') cur.SkipWhite();
        switch (c) {
            case 'y': {
                n = RepeatCount(format, i);
                int v = 0;
                if (!cur.Digits(n == 1 ? 1 : n, n == 1 ? 2 : n, v)) return false;
                if (n <= 2) {
                    // Two-digit years fall in 1930..2029, as the invariant calendar does.
                    v += v < 30 ? 2000 : 1900;
                }
                p.year = v;
                break;
            }
            case 'M': {
                n = RepeatCount(format, i);
                int v = 0;
                if (n <= 2) {
                    if (!cur.Digits(n, 2, v)) return false;
                } else {
                    // Name gives an index from 0, or -1; adding 1 makes it a month number, with 0
                    // for no match.
                    v = cur.Name(n == 3 ? kMonthAbbrev : kMonthNames, 12) + 1;
                    if (v == 0) return false;
                }
                p.month = v;
                break;
            }
            case 'd': {
                n = RepeatCount(format, i);
                if (n <= 2) {
                    if (!cur.Digits(n, 2, p.day)) return false;
                } else {
                    // Kept apart from the day number; TryParseClock compares it with the finished
                    // date.
                    p.dayOfWeek = cur.Name(n == 3 ? kDayAbbrev : kDayNames, 7);
                    if (p.dayOfWeek < 0) return false;
                }
                break;
            }
            case 'h': case 'H': case 'm': case 's': {
                n = RepeatCount(format, i);
                int v = 0;
                // A single letter takes one or two digits, a longer run exactly two. The range is
                // not checked here, so 75 for the seconds gets through to TryParseClock.
                if (!cur.Digits(n > 2 ? 2 : n, 2, v)) return false;
                if (c == 'h') {
                    p.hour = v;
                    p.hour12 = true;
                } else if (c == 'H') {
                    p.hour = v;
                } else if (c == 'm') {
                    p.minute = v;
                } else {
                    p.second = v;
                }
                break;
            }
            case 'f': case 'F': {
                n = RepeatCount(format, i);
                if (n > 7) BadFormat();
                int64_t v = 0;
                int count = 0;
                while (count < n && IsDigit(cur.Peek())) {
                    v = v * 10 + (cur.Peek() - '0');
                    cur.Match(cur.Peek());
                    ++count;
                }
                // f needs all n digits; F accepts fewer, also none.
                if (c == 'f' && count != n) return false;
                // Scales the digits to ticks: 25 read for ff is multiplied by ten five times, to
                // 2500000, a quarter of a second.
                for (int k = count; k < 7; ++k) v *= 10;
                p.fraction = v;
                break;
            }
            case 't': {
                n = RepeatCount(format, i);
                // A lone t takes one letter; if the text has AM, the M is left for the next
                // pattern character to match.
                if (n == 1) {
                    if (cur.Word("A")) p.timeMark = 0;
                    else if (cur.Word("P")) p.timeMark = 1;
                    else return false;
                } else {
                    if (cur.Word("AM")) p.timeMark = 0;
                    else if (cur.Word("PM")) p.timeMark = 1;
                    else return false;
                }
                break;
            }
            case 'z': {
                n = RepeatCount(format, i);
                std::chrono::minutes off{};
                if (!ParseOffset(cur, n, off)) return false;
                // Offsets given twice in one text must agree.
                if (p.offset && *p.offset != off) return false;
                p.offset = off;
                break;
            }
            case 'Z': {
                if (!cur.Word("Z") && !cur.Word("GMT")) return false;
                if (p.offset && p.offset->count() != 0) return false;
                p.offset = std::chrono::minutes(0);
                p.utc = true;
                break;
            }
            case 'K': {
                // The marker is optional: with neither Z nor a sign the token consumes nothing and
                // leaves p as it is, matching what FormatCustom writes for an unspecified kind.
                if (cur.Match('Z')) {
                    p.offset = std::chrono::minutes(0);
                    p.utc = true;
                } else if (cur.Peek() == '+' || cur.Peek() == '-') {
                    std::chrono::minutes off{};
                    if (!ParseOffset(cur, 3, off)) return false;
                    p.offset = off;
                }
                break;
            }
            case 'g': {
                n = RepeatCount(format, i);
                if (!cur.Word("A.D.") && !cur.Word("AD")) return false;
                break;
            }
            case '\'': case '"': {
                const std::string lit = QuotedLiteral(format, i);
                // Quoted text is compared with case, unlike names and markers.
                for (char lc : lit) {
                    if (!cur.Match(lc)) return false;
                }
                continue;
            }
            case '%': {
                if (i + 1 >= format.size() || format[i + 1] == '%') BadFormat();
                if (!ParseByFormat(cur, format.substr(i + 1, 1), styles, p)) return false;
                n = 2;
                break;
            }
            case '\\': {
                if (i + 1 >= format.size()) BadFormat();
                if (!cur.Match(format[i + 1])) return false;
                n = 2;
                break;
            }
            case ' ': {
                if (innerWhite) cur.SkipWhite();
                else if (!cur.Match(' ')) return false;
                break;
            }
            default:
                if (!cur.Match(c)) return false;
                break;
        }
        i += static_cast<size_t>(n);
    }
    return true;
}

// Selects the pattern for o and O; TryParseClock makes no other use of it.
enum class Target { DateTime, DateTimeOffset };

// The clock reading as the text gives it, with the offset beside it and not yet applied.
struct ExactResult {
    int64_t clockTicks;
    std::optional<std::chrono::minutes> offset;
    bool utc;
};

std::optional<ExactResult> TryParseClock(std::string_view text, std::string_view format, DateTimeStyles styles,
                                         Target target) {
    // An empty or unknown standard format throws instead of giving nullopt.
    if (format.empty()) BadFormat();
    std::string_view pattern = format;
    if (format.size() == 1) {
        const auto standard = StandardPattern(format[0], true, target == Target::DateTimeOffset);
        if (!standard) BadFormat();
        pattern = *standard;
    }
    Cursor cur(text);
    if (HasStyle(styles, DateTimeStyles::AllowLeadingWhite)) cur.SkipWhite();
    Parsed p;
    if (!ParseByFormat(cur, pattern, styles, p)) return std::nullopt;
    if (HasStyle(styles, DateTimeStyles::AllowTrailingWhite)) cur.SkipWhite();
    if (!cur.AtEnd()) return std::nullopt;

    if (p.year == -1 || p.month == -1 || p.day == -1) {
        // A text without a date is a time of day: it is placed on today, or on 0001-01-01 with
        // NoCurrentDateDefault.
        if (p.year == -1 && p.month == -1 && p.day == -1) {
            if (HasStyle(styles, DateTimeStyles::NoCurrentDateDefault)) {
                p.year = p.month = p.day = 1;
            } else {
                // The clock is read once, so that the three parts belong to the same day even
                // around midnight.
                const DateTime today = DateTime::Now();
                p.year = today.Year();
                p.month = today.Month();
                p.day = today.Day();
            }
        } else {
            // With part of a date present, a missing year is the current one and a missing month
            // or day is 1: March 05 for MMMM dd falls in this year, and yyyy MMMM gives the first
            // of the month.
            if (p.year == -1) p.year = DateTime::Now().Year();
            if (p.month == -1) p.month = 1;
            if (p.day == -1) p.day = 1;
        }
    }
    // Converts to the 24-hour clock: 12 AM is 0, 1 PM is 13 and 12 PM stays 12. Without a mark the
    // hour counts as AM, so 12 becomes 0.
    if (p.hour12) {
        if (p.hour > 12) return std::nullopt;
        if (p.timeMark == 1) p.hour = p.hour == 12 ? 12 : p.hour + 12;
        else if (p.hour == 12) p.hour = 0;
    } else if ((p.timeMark == 0 && p.hour >= 12) || (p.timeMark == 1 && p.hour < 12)) {
        // A mark beside a 24-hour token must fit the hour: 15 with AM and 09 with PM are refused.
        return std::nullopt;
    }
    int64_t ticks = 0;
    try {
        // The constructor throws for parts out of range, such as month 13, which becomes a plain
        // mismatch here. It takes whole seconds, so the fraction is added afterwards.
        ticks = DateTime(p.year, p.month, p.day, p.hour, p.minute, p.second).Ticks() + p.fraction;
    } catch (const ArgumentOutOfRangeException&) {
        return std::nullopt;
    }
    // A weekday in the text must belong to the date: Mon, 15 Mar 2024 fails, as that day is a
    // Friday.
    if (p.dayOfWeek >= 0 && static_cast<int>(DateTime(ticks).DayOfWeek()) != p.dayOfWeek) return std::nullopt;
    return ExactResult{ticks, p.offset, p.utc};
}

// An offset in the text wins. Without one AssumeUniversal is looked at before AssumeLocal, and
// with neither the result has no kind. AdjustToUniversal gives UTC in each branch but that last
// one.
std::optional<DateTime> ToDateTime(const ExactResult& r, DateTimeStyles styles) {
    try {
        if (r.offset) {
            // The instant is the reading less the offset: 10:00 at +02:00 is 08:00 UTC. Near the
            // ends of the range this can fall outside it, which ends as nullopt.
            const int64_t utc = r.clockTicks - std::chrono::duration_cast<DateTime::Duration>(*r.offset).count();
            const DateTime u(utc, DateTimeKind::Utc);
            if (HasStyle(styles, DateTimeStyles::AdjustToUniversal)) return u;
            // Only a Z or GMT marker keeps the UTC kind; +00:00 names the same instant but comes
            // back as local time.
            if (HasStyle(styles, DateTimeStyles::RoundtripKind) && r.utc) return u;
            return u.ToLocalTime();
        }
        if (HasStyle(styles, DateTimeStyles::AssumeUniversal)) {
            const DateTime u(r.clockTicks, DateTimeKind::Utc);
            return HasStyle(styles, DateTimeStyles::AdjustToUniversal) ? u : u.ToLocalTime();
        }
        if (HasStyle(styles, DateTimeStyles::AssumeLocal)) {
            const DateTime l(r.clockTicks, DateTimeKind::Local);
            return HasStyle(styles, DateTimeStyles::AdjustToUniversal) ? l.ToUniversalTime() : l;
        }
        return DateTime(r.clockTicks);
    } catch (const ArgumentOutOfRangeException&) {
        return std::nullopt;
    }
}

// An offset from the text is kept. Without one the reading is UTC under AssumeUniversal and
// otherwise local, so AssumeLocal changes nothing here.
std::optional<DateTimeOffset> ToDateTimeOffset(const ExactResult& r, DateTimeStyles styles) {
    try {
        DateTimeOffset result;
        if (r.offset) {
            // The DateTime is built without a kind, because DateTimeOffset ties a UTC or local
            // clock to one particular offset.
            result = DateTimeOffset(DateTime(r.clockTicks), *r.offset);
        } else if (HasStyle(styles, DateTimeStyles::AssumeUniversal)) {
            result = DateTimeOffset(DateTime(r.clockTicks), std::chrono::minutes(0));
        } else {
            result = DateTimeOffset(DateTime(r.clockTicks, DateTimeKind::Local));
        }
        return HasStyle(styles, DateTimeStyles::AdjustToUniversal) ? result.ToUniversalTime() : result;
    } catch (const ArgumentOutOfRangeException&) {
        return std::nullopt;
    }
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsWhite(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsWhite(s.back())) s.remove_suffix(1);
    return s;
}

// Reads a decimal integer with one optional sign and blanks around it; no digits, a stray
// character or a value outside T gives nullopt. T must be signed, since the digits are gathered
// below zero.
template <typename T>
std::optional<T> TryParseInteger(std::string_view text) {
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate toward the negative end, which holds one more value than the positive.
    T value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        const int d = c - '0';
        // Tests value * 10 - d against the minimum without overflowing. For int32_t and d = 8 the
        // bound is -214748364, so -2147483648 is accepted; for d = 9 it is -214748363, so
        // -2147483649 is refused.
        if (value < (std::numeric_limits<T>::min() + d) / 10) return std::nullopt;
        value = static_cast<T>(value * 10 - d);
    }
    if (!negative) {
        // The minimum has no positive counterpart: 2147483648 without a minus sign does not fit
        // int32_t.
        if (value == std::numeric_limits<T>::min()) return std::nullopt;
        value = static_cast<T>(-value);
    }
    return value;
}

} // namespace

std::string Formats::RoundTrip(std::chrono::system_clock::time_point t, bool utc) {
    const DateTime u = DateTime::FromTimePoint(t);
    if (utc) return RoundTrip(u);
    // Going through DateTimeOffset makes the text carry a numeric offset.
    return RoundTrip(DateTimeOffset(u).ToLocalTime());
}

std::string Formats::RoundTrip(const DateTime& value) {
    return FormatCustom(Subject{value.Ticks(), value.Kind(), std::nullopt, value}, kRoundTripDateTime);
}

std::string Formats::RoundTrip(const DateTimeOffset& value) {
    // Ticks is the clock reading, not UTC, so the kind stays unspecified and the offset travels
    // beside it.
    return FormatCustom(Subject{value.Ticks(), DateTimeKind::Unspecified, value.Offset(), value.ClockDateTime()}, kRoundTripOffset);
}

DateTime Formats::ParseRoundTripDateTime(std::string_view text) {
    auto r = TryParseRoundTripDateTime(text);
    if (!r) BadText(text);
    return *r;
}

std::optional<DateTime> Formats::TryParseRoundTripDateTime(std::string_view text) {
    // RoundtripKind preserves the marker's meaning: Z comes back as UTC, an offset as local time,
    // and no marker as unspecified.
    return TryParseExact(text, kRoundTripDateTime, DateTimeStyles::RoundtripKind);
}

DateTimeOffset Formats::ParseRoundTripDateTimeOffset(std::string_view text) {
    auto r = TryParseRoundTripDateTimeOffset(text);
    if (!r) BadText(text);
    return *r;
}

std::optional<DateTimeOffset> Formats::TryParseRoundTripDateTimeOffset(std::string_view text) {
    // Uses the pattern ending in K, not the zzz one that RoundTrip writes, so Z and a text without
    // offset are accepted too; the latter is taken as local time.
    const auto clock = TryParseClock(text, kRoundTripDateTime, DateTimeStyles::None, Target::DateTimeOffset);
    if (!clock) return std::nullopt;
    return ToDateTimeOffset(*clock, DateTimeStyles::None);
}

// Reads a fixed layout without a pattern: yyyy-MM-dd, then optionally T or a blank with HH:mm,
// seconds, a fraction, and Z or an offset. Without an offset the reading is UTC if assumeUtc is
// set, else local.
std::optional<DateTimeOffset> Formats::TryParseDateTimeOffset(std::string_view text, bool assumeUtc) {
    text = Trim(text);
    Cursor cur(text);
    Parsed p;
    if (!cur.Digits(4, 4, p.year) || !cur.Match('-') || !cur.Digits(2, 2, p.month) || !cur.Match('-') ||
        !cur.Digits(2, 2, p.day)) {
        return std::nullopt;
    }
    // An offset is looked for only after a time, so a date directly followed by Z fails at the end
    // check.
    if (cur.Match('T') || cur.Match(' ')) {
        if (!cur.Digits(2, 2, p.hour) || !cur.Match(':') || !cur.Digits(2, 2, p.minute)) return std::nullopt;
        if (cur.Match(':')) {
            if (!cur.Digits(2, 2, p.second)) return std::nullopt;
            if (cur.Match('.')) {
                int count = 0;
                while (IsDigit(cur.Peek())) {
                    // Digits past the seventh are consumed but not used, so a long fraction is
                    // cut, not rounded, and cannot overflow.
                    if (count < 7) p.fraction = p.fraction * 10 + (cur.Peek() - '0');
                    cur.Match(cur.Peek());
                    ++count;
                }
                if (count == 0) return std::nullopt;
                // Pads a short fraction to ticks: .5 becomes 5000000.
                for (int k = count; k < 7; ++k) p.fraction *= 10;
            }
        }
        cur.SkipWhite();
        if (cur.Match('Z')) {
            p.offset = std::chrono::minutes(0);
        } else if (cur.Peek() == '+' || cur.Peek() == '-') {
            std::chrono::minutes off{};
            if (!ParseOffset(cur, 3, off)) return std::nullopt;
            p.offset = off;
        }
    }
    if (!cur.AtEnd()) return std::nullopt;
    int64_t ticks = 0;
    try {
        ticks = DateTime(p.year, p.month, p.day, p.hour, p.minute, p.second).Ticks() + p.fraction;
    } catch (const ArgumentOutOfRangeException&) {
        return std::nullopt;
    }
    return ToDateTimeOffset(ExactResult{ticks, p.offset, false},
                            assumeUtc ? DateTimeStyles::AssumeUniversal : DateTimeStyles::None);
}

std::string Formats::Format(const DateTime& value, std::string_view format) {
    return FormatSubject(Subject{value.Ticks(), value.Kind(), std::nullopt, value}, format);
}

std::string Formats::Format(const DateTimeOffset& value, std::string_view format) {
    return FormatSubject(Subject{value.Ticks(), DateTimeKind::Unspecified, value.Offset(), value.ClockDateTime()}, format);
}

DateTime Formats::ParseExact(std::string_view text, std::string_view format, DateTimeStyles styles) {
    auto r = TryParseExact(text, format, styles);
    if (!r) BadText(text);
    return *r;
}

std::optional<DateTime> Formats::TryParseExact(std::string_view text, std::string_view format,
                                               DateTimeStyles styles) {
    const auto clock = TryParseClock(text, format, styles, Target::DateTime);
    if (!clock) return std::nullopt;
    return ToDateTime(*clock, styles);
}

DateTimeOffset Formats::ParseExactDateTimeOffset(std::string_view text, std::string_view format,
                                                 DateTimeStyles styles) {
    const auto clock = TryParseClock(text, format, styles, Target::DateTimeOffset);
    std::optional<DateTimeOffset> r;
    if (clock) r = ToDateTimeOffset(*clock, styles);
    // Text that does not match and an instant out of range both leave r empty and end in the same
    // exception.
    if (!r) BadText(text);
    return *r;
}

std::string Formats::Integer(int64_t value) { return fmt::format("{}", value); }

std::optional<int32_t> Formats::TryParseInt32(std::string_view text) { return TryParseInteger<int32_t>(text); }

std::optional<int64_t> Formats::TryParseInt64(std::string_view text) { return TryParseInteger<int64_t>(text); }

// In the pattern, 0 is a digit that is always shown, # one shown when needed, and a comma anywhere
// in the whole part turns on grouping by thousands: 1234.5 with #,##0.00 gives 1,234.50. Other
// characters throw, but NaN and the infinities return before the pattern is read.
std::string Formats::Number(double value, std::string_view pattern) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    const size_t dot = pattern.find('.');
    const std::string_view whole = pattern.substr(0, dot);
    const std::string_view part = dot == std::string_view::npos ? std::string_view() : pattern.substr(dot + 1);
    int minWhole = 0;
    bool group = false;
    for (char c : whole) {
        if (c == '0') ++minWhole;
        else if (c == ',') group = true;
        else if (c != '#') BadFormat();
    }
    int minFrac = 0;
    int maxFrac = 0;
    for (char c : part) {
        // A 0 makes all places up to its own required, so 0.#0 shows at least two decimals.
        if (c == '0') minFrac = ++maxFrac;
        else if (c == '#') ++maxFrac;
        else BadFormat();
    }
    std::string digits = fmt::format("{:.{}f}", std::fabs(value), maxFrac);
    std::string intPart = digits.substr(0, digits.find('.'));
    std::string fracPart = maxFrac > 0 ? digits.substr(digits.find('.') + 1) : std::string();
    while (static_cast<int>(fracPart.size()) > minFrac && fracPart.back() == '0') fracPart.pop_back();
    // The sign depends on the rounded digits, so -0.004 with 0.00 prints 0.00.
    const bool zero = intPart.find_first_not_of('0') == std::string::npos &&
                      fracPart.find_first_not_of('0') == std::string::npos;
    // Drops the leading 0 of fixed notation so that the pattern decides: 0.5 gives .5 for #.## and
    // 0.5 for 0.##. When the whole part is all zeros the search gives npos, which min cuts to the
    // length.
    intPart.erase(0, std::min(intPart.find_first_not_of('0'), intPart.size()));
    while (static_cast<int>(intPart.size()) < minWhole) intPart.insert(0, "0");
    if (group) {
        // Works from right to left, so an insertion does not shift the places still to come:
        // 1234567 gets a comma at 4, then at 1.
        for (int k = static_cast<int>(intPart.size()) - 3; k > 0; k -= 3) intPart.insert(static_cast<size_t>(k), ",");
    }
    std::string out = (value < 0 && !zero) ? "-" : "";
    out += intPart;
    if (!fracPart.empty()) out += "." + fracPart;
    return out;
}

namespace {

// A plain decimal text rounded to places digits, halves away from zero, with its whole part
// grouped by thousands: sign, whole digits and fraction apart.
struct GroupedDecimal {
    // Cleared when the rounded number is zero, so callers can print the sign without a further
    // test.
    bool negative = false;
    std::string text;
};

// Works on decimal text, so the written digits decide the rounding. Accepts an optional sign,
// digits and one point, with a digit on at least one side; other input, exponents included,
// throws. places must not be negative.
GroupedDecimal RoundAndGroup(std::string_view amount, int places) {
    GroupedDecimal out;
    size_t i = 0;
    if (i < amount.size() && (amount[i] == '-' || amount[i] == '+')) out.negative = amount[i++] == '-';
    std::string whole, frac;
    bool dot = false;
    for (; i < amount.size(); ++i) {
        const char c = amount[i];
        if (c == '.' && !dot) {
            dot = true;
        } else if (IsDigit(c)) {
            (dot ? frac : whole).push_back(c);
        } else {
            BadFormat();
        }
    }
    if (whole.empty() && frac.empty()) BadFormat();
    if (whole.empty()) whole = "0";
    // The first dropped digit alone decides, and it has to be read before resize cuts it off. Sign
    // and digits are apart, so rounding up the digits moves a negative amount away from zero.
    const bool roundUp = static_cast<int>(frac.size()) > places && frac[static_cast<size_t>(places)] >= '5';
    frac.resize(static_cast<size_t>(places), '0');
    std::string digits = whole + frac;
    // Adds one to the last digit and carries through nines. 9.995 to two places starts as 999,
    // becomes 000 and then 1000, which splits into 10 and 00.
    if (roundUp) {
        size_t k = digits.size();
        while (k > 0) {
            --k;
            if (digits[k] == '9') {
                digits[k] = '0';
            } else {
                ++digits[k];
                break;
            }
            if (k == 0) digits.insert(0, "1");
        }
    }
    std::string intPart = digits.substr(0, digits.size() - static_cast<size_t>(places));
    const std::string fracPart = digits.substr(digits.size() - static_cast<size_t>(places));
    // Removes leading zeros but keeps the last digit, so 007 gives 7 and 0 stays 0.
    intPart.erase(0, std::min(intPart.find_first_not_of('0'), intPart.size() - 1));
    for (int k = static_cast<int>(intPart.size()) - 3; k > 0; k -= 3) intPart.insert(static_cast<size_t>(k), ",");
    if (out.negative && (intPart + fracPart).find_first_not_of("0,") == std::string::npos) out.negative = false;
    out.text = places > 0 ? intPart + "." + fracPart : intPart;
    return out;
}

} // namespace

std::string Formats::N0(int64_t value) {
    // Taking the sign from the text avoids negating value, which would overflow for the lowest
    // int64_t.
    const auto g = RoundAndGroup(std::to_string(value), 0);
    return (g.negative ? "-" : "") + g.text;
}

std::string Formats::N0(uint64_t value) { return RoundAndGroup(std::to_string(value), 0).text; }

std::string Formats::N2(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "\xE2\x88\x9E" : "-\xE2\x88\x9E";
    // Forty places hold every digit that can decide the rounding of a value this size.
    const auto g = RoundAndGroup(fmt::format("{:.40f}", value), 2);
    return (g.negative ? "-" : "") + g.text;
}

// The minus sign goes before the dollar sign: -1234.5 gives -$1,234.50. Malformed text throws
// FormatException.
std::string Formats::C2(std::string_view amount) {
    const auto g = RoundAndGroup(amount, 2);
    return (g.negative ? "-$" : "$") + g.text;
}

} // namespace Platform::Runtime
