/*
 * Handles UTF-8 text by two routes. White space, trimming, length and cutting step through the
 * bytes with NextCodePoint, while Unicode case rules go through QString, with a shortcut for pure
 * ASCII in some methods. The Ascii variants change or fold only A to Z and compare other bytes
 * exactly.
 */
#include "platform/runtime/Text.h"

#include <QString>

namespace Platform::Runtime {

namespace {

// Decodes one UTF-8 code point at i and advances i; a broken sequence counts as one unit.
char32_t NextCodePoint(std::string_view s, size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many bytes follow. For E2 82 AC extra is 2, and the payloads 02, 02
    // and 2C join to 0x20AC.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 3 ? (c & 0x07) : extra == 2 ? (c & 0x0F) : extra == 1 ? (c & 0x1F) : c;
    ++i;
    // Stops at the end of the text or at the first byte that is not a continuation, which then
    // starts the next code point. Since i has already moved by one, the callers' loops end on
    // broken input too.
    while (extra-- > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        ++i;
    }
    return cp;
}

QString ToQt(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string FromQt(const QString& s) { return s.toUtf8().toStdString(); }

} // namespace

bool Text::IsWhiteSpace(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

bool Text::IsBlank(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (!IsWhiteSpace(NextCodePoint(s, i))) {
            return false;
        }
    }
    return true;
}

std::string Text::Trim(std::string_view s) {
    size_t begin = std::string_view::npos;
    size_t end = 0;
    for (size_t i = 0; i < s.size();) {
        // The start is kept because decoding moves i. For " a b " begin becomes 1 and end moves
        // from 2 to 4, so the inner blank stays and the result is "a b".
        const size_t at = i;
        if (!IsWhiteSpace(NextCodePoint(s, i))) {
            if (begin == std::string_view::npos) {
                begin = at;
            }
            end = i;
        }
    }
    return begin == std::string_view::npos ? std::string() : std::string(s.substr(begin, end - begin));
}

size_t Text::Utf16Length(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        // Code points from 0x10000 up need a surrogate pair in UTF-16: "a" followed by U+1F600
        // gives 3, though it is five bytes long.
        n += NextCodePoint(s, i) >= 0x10000 ? 2 : 1;
    }
    return n;
}

std::string Text::Left(std::string_view s, size_t count) {
    size_t i = 0;
    // Counts code points, not the units of Utf16Length: U+1F600 is one here and two there. A count
    // beyond the end gives the whole text.
    for (size_t n = 0; n < count && i < s.size(); ++n) {
        NextCodePoint(s, i);
    }
    return std::string(s.substr(0, i));
}

namespace {
// Most texts compared are UIDs, codes and dates: for ASCII, Unicode's case mapping is the
// ASCII one, and the trip through QString is the whole cost.
bool IsAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char LowerAsciiChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
} // namespace

std::string Text::ToUpper(std::string_view s) {
    if (IsAscii(s)) {
        std::string out(s);
        for (char& c : out) {
            c = UpperAscii(c);
        }
        return out;
    }
    // Unicode mapping can change the length, as when "straße" becomes "STRASSE", so it cannot be
    // done in place as for ASCII.
    return FromQt(ToQt(s).toUpper());
}

std::string Text::ToLower(std::string_view s) {
    if (IsAscii(s)) {
        std::string out(s);
        for (char& c : out) {
            c = LowerAsciiChar(c);
        }
        return out;
    }
    return FromQt(ToQt(s).toLower());
}

bool Text::EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // Both sides must be ASCII before sizes may decide: the Kelvin sign U+212A takes three bytes
    // and yet folds to "k".
    if (IsAscii(a) && IsAscii(b)) {
        if (a.size() != b.size()) {
            return false;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            if (LowerAsciiChar(a[i]) != LowerAsciiChar(b[i])) {
                return false;
            }
        }
        return true;
    }
    return ToQt(a).compare(ToQt(b), Qt::CaseInsensitive) == 0;
}

bool Text::ContainsIgnoreCase(std::string_view haystack, std::string_view needle) {
    return ToQt(haystack).contains(ToQt(needle), Qt::CaseInsensitive);
}

namespace {
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
} // namespace

std::string Text::ToLowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // The bytes of a multi-byte sequence are all 0x80 or above, so none is taken for a letter
        // and the UTF-8 stays intact.
        c = LowerAscii(c);
    }
    return out;
}

bool Text::EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace Platform::Runtime
