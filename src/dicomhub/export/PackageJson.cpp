/*
 * Writes and reads the JSON text of package files over the library's order-keeping tree.
 * Fractional numbers travel through that tree as their own text, in binary values tagged with
 * DecimalSubtype; the parser and DecimalValue create them, and Emit writes them back as bare
 * numbers, so both sides must agree on the tag. Writing runs through the recursive Emit, with
 * names and strings going through AppendText. Reading runs through Parse and then JsonFields,
 * which finds members and converts them with kind and range checks. Text that is not JSON and
 * values of the wrong kind surface as PackageJsonError.
 */
#include "dicomhub/export/PackageJson.h"

#include "platform/runtime/Formats.h"

#include <cstring>
#include <limits>

namespace Dicomhub::Export {

using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;

namespace {

// Cuts the line break and its spaces from one constant in a single append; level 2 takes 6
// characters, CR LF and four spaces. Levels too deep for the constant get the same text in two
// appends.
void Indent(std::string& out, int level) {
    static constexpr std::string_view kBreak =
        "\r\n                                                                ";
    const size_t width = 2 + static_cast<size_t>(level) * 2;
    if (width <= kBreak.size()) {
        out.append(kBreak.data(), width);
        return;
    }
    out += "\r\n";
    out.append(static_cast<size_t>(level) * 2, ' ');
}

// Most texts of a package are plain ASCII; only texts beyond ASCII go through the library's
// escaper (which also replaces invalid UTF-8), so a large manifest is not one serializer per
// value.
// Whether any byte is a control, DEL, non-ASCII, a quote or a backslash; eight bytes a step.
bool NeedsEscaper(std::string_view text) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    // Non-zero exactly when some byte of x is zero: taking 1 from 00 gives FF with its high bit
    // set, and ~x rules out bytes that had that bit before. A borrow can mark a neighbouring byte
    // wrongly, but only when a real zero byte exists.
    const auto hasZeroByte = [](uint64_t x) { return (x - ones) & ~x & highs; };
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t x;
        // memcpy allows a read at any alignment. Byte order does not matter, as the tests ask
        // about any byte.
        std::memcpy(&x, text.data() + i, 8);
        // Below 0x20 or from 0x80: x - 0x20 in each byte borrows, or the byte's high bit is set.
        if (((x - ones * 0x20) | x) & highs) return true;
        // XOR with a repeated character turns each matching byte into zero, so a quote (0x22)
        // becomes 00 and is found.
        if (hasZeroByte(x ^ (ones * '"')) | hasZeroByte(x ^ (ones * '\\')) | hasZeroByte(x ^ (ones * 0x7F))) return true;
    }
    // Tests the last bytes, at most seven, one by one; the condition must match the one for whole
    // words.
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return true;
    }
    return false;
}

bool IsAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The library's escapes for ASCII text: the short forms it has, \u00xx (lower-case hex)
// for the other controls, everything else (DEL too) as it is. A DICOMDIR file ID holds
// backslashes, so every entry of a manifest has such a text.
void AppendEscapedAscii(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // Start of the run not yet copied. For A\B the backslash at index 1 flushes A, moves this to 2
    // and writes two backslashes; the append after the loop adds B.
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: {
            const char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(code, sizeof code);
        }
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

// Takes the cheapest route that gives right output: a plain copy, the ASCII escaper, or the
// library, which adds its own quotes and keeps valid non-ASCII characters as UTF-8.
void AppendText(std::string& out, std::string_view text) {
    if (NeedsEscaper(text)) {
        if (IsAscii(text)) AppendEscapedAscii(out, text);
        else out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

// The level is that of the value itself: members go one level deeper and the closing bracket
// returns to it. The break before the opening bracket is the caller's task. Empty objects and
// arrays stay on one line even when indented.
void Emit(std::string& out, const Json& value, bool indented, int level) {
    if (value.is_object()) {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ',';
            first = false;
            if (indented) Indent(out, level + 1);
            AppendText(out, it.key());
            out += indented ? ": " : ":";
            Emit(out, it.value(), indented, level + 1);
        }
        if (indented) Indent(out, level);
        out += '}';
    } else if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ',';
            first = false;
            if (indented) Indent(out, level + 1);
            Emit(out, item, indented, level + 1);
        }
        if (indented) Indent(out, level);
        out += ']';
    } else if (PackageJson::IsDecimalValue(value)) {
        // Copied without quotes or checks, so 1.50 is written as 1.50. This branch must come
        // before the last one, where the library would write the binary value as an object of
        // bytes.
        const auto& bytes = value.get_binary();
        out.append(bytes.begin(), bytes.end());
    } else if (value.is_string()) {
        AppendText(out, value.get_ref<const std::string&>());
    } else if (value.is_number_integer()) {
        // Unsigned values count as integers too but need their own type: 18446744073709551615 does
        // not fit int64_t.
        out += value.is_number_unsigned() ? std::to_string(value.get<uint64_t>()) : std::to_string(value.get<int64_t>());
    } else if (value.is_null()) {
        out += "null";
    } else {
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

// Folds A to Z only, independent of locale; non-ASCII bytes must match exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

[[noreturn]] void WrongKind(std::string_view key) {
    throw PackageJsonError("JSON member " + std::string(key) + " holds a value of the wrong kind.");
}

// The DOM builder of the library, except that a fractional number keeps its text.
class DecimalKeepingSax : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    using nlohmann::detail::json_sax_dom_parser<Json>::json_sax_dom_parser;
    // Gets the number's source text and ignores the double, so 0.10 keeps its last zero. The
    // library also calls this for exponents and for integers beyond 64 bits. The base method is
    // hidden, not overridden, so the parser must be given this type, not a pointer to its base.
    bool number_float(double, const std::string& text) {
        Json::binary_t bytes(std::vector<uint8_t>(text.begin(), text.end()), PackageJson::DecimalSubtype);
        return binary(bytes);
    }
};

} // namespace

// Builds the same tagged form the parser makes, so decimals from code and from a file are written
// alike.
Json PackageJson::DecimalValue(const Decimal& value) {
    const std::string text = value.ToJsonText();
    return Json::binary(std::vector<uint8_t>(text.begin(), text.end()), DecimalSubtype);
}

bool PackageJson::IsDecimalValue(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == DecimalSubtype;
}

std::string PackageJson::Write(const Json& value, bool indented) {
    std::string out;
    Emit(out, value, indented, 0);
    return out;
}

void PackageJson::Append(std::string& out, const Json& value, bool indented, int level) { Emit(out, value, indented, level); }

void PackageJson::AppendQuoted(std::string& out, std::string_view text) { AppendText(out, text); }

void PackageJson::AppendIndent(std::string& out, int level) { Indent(out, level); }

Json PackageJson::Parse(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    try {
        Json out;
        // true makes the builder throw on bad text. That is needed because the result of sax_parse
        // is not looked at.
        DecimalKeepingSax sax(out, true);
        // The whole text must be one JSON value; anything but white space after it is an error.
        Json::sax_parse(text.begin(), text.end(), &sax);
        return out;
    } catch (const Json::exception& e) {
        throw PackageJsonError(e.what());
    }
}

// The text of Formats::Format(value, "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'FFFFFFFzzz"), built
// without the pattern interpreter: a manifest holds three date-times per entry.
std::string PackageJson::FormatDateTime(const DateTimeOffset& value) {
    std::string out;
    AppendDateTime(out, value);
    return out;
}

// The fraction has up to seven digits and is left out when zero, so the length varies. The longest
// text is 33 characters: 19 up to the seconds, 8 for point and fraction, 6 for the offset.
void PackageJson::AppendDateTime(std::string& out, const DateTimeOffset& value) {
    using Platform::Runtime::DateTime;
    const DateTime clock = value.ClockDateTime();
    char text[40];
    char* p = text;
    // Fills the field from the right with leading zeros, so 7 in width 2 gives 07, then moves p
    // past it. Digits beyond the width are dropped.
    const auto digits = [&p](int64_t v, int width) {
        for (int k = width - 1; k >= 0; --k) {
            p[k] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        p += width;
    };
    digits(clock.Year(), 4);
    *p++ = '-';
    digits(clock.Month(), 2);
    *p++ = '-';
    digits(clock.Day(), 2);
    *p++ = 'T';
    digits(clock.Hour(), 2);
    *p++ = ':';
    digits(clock.Minute(), 2);
    *p++ = ':';
    digits(clock.Second(), 2);
    int64_t fraction = value.Ticks() % DateTime::TicksPerSecond;
    // The zero test also guards the loop, which would never end on 0. A fraction of 1230000 ticks
    // loses four zeros and gives .123; 500 ticks shrinks to 5 in width 5 and gives .00005.
    if (fraction != 0) {
        int width = 7;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --width;
        }
        *p++ = '.';
        digits(fraction, width);
    }
    const int64_t offset = value.Offset().count();
    // The sign is split off first so that both parts are divided as positive numbers: -330 minutes
    // gives -05:30. A zero offset is written +00:00.
    const int64_t magnitude = offset < 0 ? -offset : offset;
    *p++ = offset < 0 ? '-' : '+';
    digits(magnitude / 60, 2);
    *p++ = ':';
    digits(magnitude % 60, 2);
    out.append(text, p);
}

namespace {
const Json::object_t& MembersOf(const Json& object) {
    if (!object.is_object()) throw PackageJsonError("JSON record is not an object.");
    return object.get_ref<const Json::object_t&>();
}
} // namespace

// Keeps a reference to the members, so the object must outlive this reader and stay unchanged. A
// value that is not an object is refused here, before any lookup.
JsonFields::JsonFields(const Json& object) : mMembers(MembersOf(object)) {}

const Json* JsonFields::Find(std::string_view key) const {
    // Names are unique exactly (the parser keeps the last of a repeated name), so the first
    // exact match from any start is the only one.
    const size_t count = mMembers.size();
    // Starts after the last exact match and wraps round. With members a, b, c and b just found, a
    // search for a looks at c, then a. As this const method moves mNext, one reader must not be
    // shared between threads without a lock.
    size_t i = mNext < count ? mNext : 0;
    const auto first = mMembers.begin();
    for (size_t seen = 0; seen < count; ++seen) {
        const auto& member = first[static_cast<std::ptrdiff_t>(i)];
        if (member.first == key) {
            mNext = i + 1;
            return &member.second;
        }
        if (++i == count) i = 0;
    }
    // Runs only after a full exact pass has failed, so an exact name wins over one that differs in
    // case, wherever it stands. It leaves mNext alone.
    for (const auto& member : mMembers) {
        if (EqualsIgnoreCase(member.first, key)) return &member.second;
    }
    return nullptr;
}

// Null clears the text, whereas the overloads for bool, plain integers and date-times refuse it.
void JsonFields::ReadValue(std::string_view key, const Json& v, Text& out) {
    if (v.is_null()) out.reset();
    else if (v.is_string()) out = v.get_ref<const std::string&>();
    else WrongKind(key);
}

void JsonFields::ReadValue(std::string_view key, const Json& v, bool& out) {
    if (!v.is_boolean()) WrongKind(key);
    out = v.get<bool>();
}

namespace {
template <typename T>
T IntegerOf(const Json& v, std::string_view key) {
    // Tested first because unsigned values also pass the integer test below. The parser stores
    // non-negative integers this way, so 2147483648 read into an int32_t is refused here.
    if (v.is_number_unsigned()) {
        const auto n = v.get<uint64_t>();
        if (n > static_cast<uint64_t>(std::numeric_limits<T>::max())) WrongKind(key);
        return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
        const auto n = v.get<int64_t>();
        // A negative number is refused for unsigned targets, where the cast would turn -1 into the
        // largest value.
        if constexpr (std::is_unsigned_v<T>) {
            if (n < 0) WrongKind(key);
        } else if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                   n > static_cast<int64_t>(std::numeric_limits<T>::max())) {
            WrongKind(key);
        }
        return static_cast<T>(n);
    }
    // Fractional numbers end here, even whole ones: 1.0 is held as tagged text, not as an integer.
    WrongKind(key);
}
} // namespace

void JsonFields::ReadValue(std::string_view key, const Json& v, int32_t& out) { out = IntegerOf<int32_t>(v, key); }
void JsonFields::ReadValue(std::string_view key, const Json& v, int64_t& out) { out = IntegerOf<int64_t>(v, key); }
void JsonFields::ReadValue(std::string_view key, const Json& v, uint64_t& out) { out = IntegerOf<uint64_t>(v, key); }
void JsonFields::ReadValue(std::string_view key, const Json& v, std::optional<int32_t>& out) {
    if (v.is_null()) out.reset();
    else out = IntegerOf<int32_t>(v, key);
}

void JsonFields::ReadValue(std::string_view key, const Json& v, DateTimeOffset& out) {
    if (!v.is_string()) WrongKind(key);
    auto parsed = Formats::TryParseDateTimeOffset(v.get_ref<const std::string&>(), true);
    if (!parsed) WrongKind(key);
    out = *parsed;
}

// Takes fractional and whole numbers, but no quoted ones. Failures of the decimal type are turned
// into the usual refusal, so callers have one exception type to handle; the PackageJsonError
// thrown inside the try passes both handlers.
void JsonFields::ReadValue(std::string_view key, const Json& v, Decimal& out) {
    try {
        if (PackageJson::IsDecimalValue(v)) {
            const auto& bytes = v.get_binary();
            out = Decimal::Parse(std::string(bytes.begin(), bytes.end()));
        } else if (v.is_number_unsigned()) {
            out = Decimal::FromUnsigned(v.get<uint64_t>());
        } else if (v.is_number_integer()) {
            out = Decimal(v.get<int64_t>());
        } else {
            WrongKind(key);
        }
    } catch (const std::invalid_argument&) {
        WrongKind(key);
    } catch (const DecimalOverflow&) {
        WrongKind(key);
    }
}

} // namespace Dicomhub::Export
