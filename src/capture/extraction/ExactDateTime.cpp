#include "capture/extraction/ExactDateTime.h"

#include <cctype>

namespace TalWinRT {

namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Reads minDigits..maxDigits decimal digits at pos.
std::optional<int> ReadNumber(std::string_view text, size_t& pos, size_t minDigits, size_t maxDigits) {
    size_t n = 0;
    int value = 0;
    while (n < maxDigits && pos + n < text.size() && std::isdigit(static_cast<unsigned char>(text[pos + n]))) {
        value = value * 10 + (text[pos + n] - '0');
        ++n;
    }
    if (n < minDigits) return std::nullopt;
    pos += n;
    return value;
}

} // namespace

std::optional<ExactDateTime> ExactDateTime::Parse(std::string_view text, std::string_view format) {
    ExactDateTime r;
    std::optional<int> hour12;
    std::optional<bool> pm;
    size_t pos = 0;
    size_t f = 0;
    while (f < format.size()) {
        const char c = format[f];
        size_t run = 1;
        while (f + run < format.size() && format[f + run] == c) ++run;
        if (c == 'y' || c == 'M' || c == 'd' || c == 'H' || c == 'h' || c == 'm' || c == 's') {
            const size_t minDigits = c == 'y' ? run : (run >= 2 ? 2 : 1);
            const size_t maxDigits = c == 'y' ? run : 2;
            auto v = ReadNumber(text, pos, minDigits, maxDigits);
            if (!v) return std::nullopt;
            switch (c) {
            case 'y': r.Year = *v; break;
            case 'M': r.Month = *v; break;
            case 'd': r.Day = *v; break;
            case 'H': r.Hour = *v; break;
            case 'h': hour12 = *v; break;
            case 'm': r.Minute = *v; break;
            case 's': r.Second = *v; break;
            }
        } else if (c == 't') {
            if (pos + 2 > text.size()) return std::nullopt;
            const char a = static_cast<char>(std::toupper(static_cast<unsigned char>(text[pos])));
            const char b = static_cast<char>(std::toupper(static_cast<unsigned char>(text[pos + 1])));
            if (b != 'M' || (a != 'A' && a != 'P')) return std::nullopt;
            pm = a == 'P';
            pos += 2;
        } else {
            for (size_t i = 0; i < run; ++i) {
                if (pos >= text.size() || text[pos] != c) return std::nullopt;
                ++pos;
            }
        }
        f += run;
    }
    if (pos != text.size()) return std::nullopt;
    if (hour12) {
        if (*hour12 < 1 || *hour12 > 12) return std::nullopt;
        r.Hour = *hour12 % 12 + (pm.value_or(false) ? 12 : 0);
    }
    if (r.Year < 1 || r.Year > 9999 || r.Month < 1 || r.Month > 12 || r.Day < 1 ||
        r.Day > DaysInMonth(r.Year, r.Month) || r.Hour > 23 || r.Minute > 59 || r.Second > 59) {
        return std::nullopt;
    }
    return r;
}

long long ExactDateTime::MillisAsWritten() const {
    const long long days = DaysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day));
    return ((days * 24 + Hour) * 60 + Minute) * 60000LL + Second * 1000LL;
}

} // namespace TalWinRT
