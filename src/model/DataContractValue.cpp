/*
 * Turns member values into data-contract XML text and back. The append functions add elements to
 * the caller's string, while the read side resolves namespace prefixes, gathers an element's text
 * and hands it to a parser for the wanted type. Text that a parser cannot accept ends in one
 * DataContractError naming the value and the type. Nothing is kept between calls, and FormatDouble
 * and ParseDouble must agree on their spellings for a double to survive the round trip.
 */
#include "model/DataContractValue.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>

namespace TalWinRT::DataContractXml {

namespace {
std::string Trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

// The parsers pass the text as it was read, before trimming, so the message shows the surrounding
// blanks too.
[[noreturn]] void Fail(const std::string& text, const char* type) {
    throw DataContractError(fmt::format("The value '{}' cannot be parsed as the type '{}'.", text, type));
}
} // namespace

// Quotes stay as they are, so the result fits element content but not an attribute value.
void AppendEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default:
            // A carriage return becomes &#xD; because an XML parser turns a literal one into a
            // line feed. The cast keeps UTF-8 bytes from 0x80 up from counting as negative, and so
            // as control characters, where char is signed.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
                out += fmt::format("&#x{:X};", static_cast<unsigned>(static_cast<unsigned char>(c)));
            } else {
                out += c;
            }
        }
    }
}

std::string FormatDouble(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    // Zero is settled here because the sign test further down looks at text, and a comparison with
    // 0 cannot tell -0 from 0.
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    // Shortest round-trip digits, then the layout the files have always used: plain
    // notation for exponents from -4 to 14, else d.dddE+XX.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto ePos = sci.find('e');
    std::string mantissa = sci.substr(0, ePos);
    const int exponent = std::stoi(sci.substr(ePos + 1));
    const bool negative = mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') digits += c;
    }
    std::string out = negative ? "-" : "";
    // The point stands after digit exponent + 1. With digits "125", exponent 1 gives 12.5,
    // exponent 4 gives 12500 and exponent -3 gives 0.00125.
    if (exponent >= -4 && exponent < 15) {
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
            out += digits;
            out.append(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
        } else {
            out += digits.substr(0, static_cast<size_t>(exponent) + 1);
            out += '.';
            out += digits.substr(static_cast<size_t>(exponent) + 1);
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    // At least two exponent digits with an explicit sign: 1e15 gives 1E+15 and 1.5e-7 gives
    // 1.5E-07.
    out += fmt::format("E{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out;
}

// The nearest declaration wins, starting with the node's own, so an inner xmlns="" hides an outer
// default namespace and gives an empty result.
std::string ResolveNamespace(const pugi::xml_node& node, std::string_view prefix) {
    const std::string attr = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) {
        if (const pugi::xml_attribute a = n.attribute(attr.c_str())) return a.value();
    }
    // This prefix is bound by the XML standard and needs no declaration.
    if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
    return {};
}

// The view points into the given name, so it must not outlive the document that holds it.
std::string_view LocalName(const char* qualifiedName) {
    const std::string_view q(qualifiedName);
    const auto colon = q.find(':');
    return colon == std::string_view::npos ? q : q.substr(colon + 1);
}

std::string ElementNamespace(const pugi::xml_node& element) {
    const std::string_view q(element.name());
    const auto colon = q.find(':');
    return ResolveNamespace(element, colon == std::string_view::npos ? std::string_view() : q.substr(0, colon));
}

bool IsNil(const pugi::xml_node& element) {
    for (const pugi::xml_attribute a : element.attributes()) {
        const std::string_view q(a.name());
        const auto colon = q.find(':');
        // A default namespace does not apply to attributes, so a nil without a prefix belongs to
        // no namespace and is passed over.
        if (colon == std::string_view::npos || q.substr(colon + 1) != "nil") continue;
        const std::string_view prefix = q.substr(0, colon);
        // xmlns:nil declares a prefix called nil and is no marker.
        if (prefix == "xmlns") continue;
        if (ResolveNamespace(element, prefix) != XsiNamespace) continue;
        const std::string v = Trimmed(a.value());
        return v == "true" || v == "1";
    }
    return false;
}

// Text and CDATA pieces are joined in order, so a<![CDATA[b]]> reads as "ab". Blanks are kept,
// since they belong to a string value; the number and Boolean parsers trim them themselves.
std::string SimpleContent(const pugi::xml_node& element) {
    std::string text;
    for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            text += c.value();
        } else if (c.type() == pugi::node_element) {
            throw DataContractError(std::string("Unexpected element '") + c.name() + "' in '" + element.name() +
                                    "'.");
        }
    }
    return text;
}

void AppendEmpty(std::string& out, std::string_view name) {
    out += '<';
    out += name;
    out += "/>";
}

// The i prefix is not declared here; an enclosing element must bind it to the schema instance
// namespace, as the serializer's root does.
void AppendNil(std::string& out, std::string_view name) {
    out += '<';
    out += name;
    out += " i:nil=\"true\"/>";
}

void AppendSimple(std::string& out, std::string_view name, std::string_view text) {
    out += '<';
    out += name;
    out += '>';
    AppendEscaped(out, text);
    out += "</";
    out += name;
    out += '>';
}

bool ParseBool(const std::string& text) {
    const std::string t = Trimmed(text);
    if (t == "true" || t == "1") return true;
    if (t == "false" || t == "0") return false;
    Fail(text, "Boolean");
}

// Both bounds are inclusive. Digits beyond 64 bits fail in from_chars, before the range check
// could see a wrong value.
int64_t ParseInteger(const std::string& text, int64_t min, int64_t max) {
    const std::string t = Trimmed(text);
    const char* first = t.data();
    const char* last = t.data() + t.size();
    // from_chars takes a minus sign but no plus sign.
    if (first != last && *first == '+') ++first;
    int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    if (t.empty() || ec != std::errc() || ptr != last || v < min || v > max) {
        Fail(text, min == INT32_MIN ? "Int32" : "Int64");
    }
    return v;
}

double ParseDouble(const std::string& text) {
    const std::string t = Trimmed(text);
    // The spellings FormatDouble writes for the special values are matched first, with exact case.
    if (t == "INF") return HUGE_VAL;
    if (t == "-INF") return -HUGE_VAL;
    if (t == "NaN") return std::nan("");
    const char* first = t.data();
    const char* last = t.data() + t.size();
    if (first != last && *first == '+') ++first;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
    // Trailing characters fail, as in "1.5x", and so does a magnitude a double cannot hold, such
    // as 1E999.
    if (t.empty() || ec != std::errc() || ptr != last) Fail(text, "Double");
    return v;
}

Platform::Runtime::Guid ParseGuid(const std::string& text) {
    if (auto g = Platform::Runtime::Guid::TryParse(text)) return *g;
    Fail(text, "Guid");
}

} // namespace TalWinRT::DataContractXml
