#include "dicomhub/export/PackageJson.h"

#include "platform/runtime/Formats.h"

#include <limits>

namespace Dicomhub::Export {

using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;

namespace {

void Indent(std::string& out, int level) {
    out += "\r\n";
    out.append(static_cast<size_t>(level) * 2, ' ');
}

// Most texts of a package are plain ASCII; only the others go through the library's escaper
// (which also replaces invalid UTF-8), so a large manifest is not one serializer per value.
void AppendText(std::string& out, const std::string& text) {
    for (const unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
            return;
        }
    }
    out += '"';
    out += text;
    out += '"';
}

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
        const auto& bytes = value.get_binary();
        out.append(bytes.begin(), bytes.end());
    } else if (value.is_string()) {
        AppendText(out, value.get_ref<const std::string&>());
    } else if (value.is_number_integer()) {
        out += value.is_number_unsigned() ? std::to_string(value.get<uint64_t>()) : std::to_string(value.get<int64_t>());
    } else if (value.is_null()) {
        out += "null";
    } else {
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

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
    bool number_float(double, const std::string& text) {
        Json::binary_t bytes(std::vector<uint8_t>(text.begin(), text.end()), PackageJson::DecimalSubtype);
        return binary(bytes);
    }
};

} // namespace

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

Json PackageJson::Parse(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    try {
        Json out;
        DecimalKeepingSax sax(out, true);
        Json::sax_parse(text.begin(), text.end(), &sax);
        return out;
    } catch (const Json::exception& e) {
        throw PackageJsonError(e.what());
    }
}

std::string PackageJson::FormatDateTime(const DateTimeOffset& value) {
    return Formats::Format(value, "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'FFFFFFFzzz");
}

JsonFields::JsonFields(const Json& object) : mObject(object) {
    if (!object.is_object()) throw PackageJsonError("JSON record is not an object.");
}

const Json* JsonFields::Find(std::string_view key) const {
    if (auto exact = mObject.find(std::string(key)); exact != mObject.end()) return &exact.value();
    for (auto it = mObject.begin(); it != mObject.end(); ++it) {
        if (EqualsIgnoreCase(it.key(), key)) return &it.value();
    }
    return nullptr;
}

void JsonFields::Read(std::string_view key, Text& out) const {
    const Json* v = Find(key);
    if (!v) return;
    if (v->is_null()) out.reset();
    else if (v->is_string()) out = v->get<std::string>();
    else WrongKind(key);
}

void JsonFields::Read(std::string_view key, bool& out) const {
    const Json* v = Find(key);
    if (!v) return;
    if (!v->is_boolean()) WrongKind(key);
    out = v->get<bool>();
}

namespace {
template <typename T>
T IntegerOf(const Json& v, std::string_view key) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<uint64_t>();
        if (n > static_cast<uint64_t>(std::numeric_limits<T>::max())) WrongKind(key);
        return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
        const auto n = v.get<int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (n < 0) WrongKind(key);
        } else if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                   n > static_cast<int64_t>(std::numeric_limits<T>::max())) {
            WrongKind(key);
        }
        return static_cast<T>(n);
    }
    WrongKind(key);
}
} // namespace

void JsonFields::Read(std::string_view key, int32_t& out) const {
    if (const Json* v = Find(key)) out = IntegerOf<int32_t>(*v, key);
}
void JsonFields::Read(std::string_view key, int64_t& out) const {
    if (const Json* v = Find(key)) out = IntegerOf<int64_t>(*v, key);
}
void JsonFields::Read(std::string_view key, uint64_t& out) const {
    if (const Json* v = Find(key)) out = IntegerOf<uint64_t>(*v, key);
}
void JsonFields::Read(std::string_view key, std::optional<int32_t>& out) const {
    const Json* v = Find(key);
    if (!v) return;
    if (v->is_null()) out.reset();
    else out = IntegerOf<int32_t>(*v, key);
}

void JsonFields::Read(std::string_view key, DateTimeOffset& out) const {
    const Json* v = Find(key);
    if (!v) return;
    if (!v->is_string()) WrongKind(key);
    auto parsed = Formats::TryParseDateTimeOffset(v->get<std::string>(), true);
    if (!parsed) WrongKind(key);
    out = *parsed;
}

void JsonFields::Read(std::string_view key, Decimal& out) const {
    const Json* v = Find(key);
    if (!v) return;
    try {
        if (PackageJson::IsDecimalValue(*v)) {
            const auto& bytes = v->get_binary();
            out = Decimal::Parse(std::string(bytes.begin(), bytes.end()));
        } else if (v->is_number_unsigned()) {
            out = Decimal::FromUnsigned(v->get<uint64_t>());
        } else if (v->is_number_integer()) {
            out = Decimal(v->get<int64_t>());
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
