#pragma once

#include "dicomhub/export/Decimal.h"
#include "platform/runtime/DateTimeOffset.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Dicomhub::Export {

using Json = nlohmann::ordered_json;
using Text = std::optional<std::string>;

// The package files are read by support staff and other tools; their layout (CR LF before
// each member, two-space indent, date-times without trailing fraction zeros) is fixed, so
// the text is emitted here rather than by the library's dump.
class PackageJson {
public:
    static std::string Write(const Json& value, bool indented);
    // The pieces Write is made of, for writers that emit a record without building a tree
    // first (see RecordJson::Write): a value at a nesting level, a quoted text, and the line
    // break and indent before a member of the given level.
    static void Append(std::string& out, const Json& value, bool indented, int level);
    static void AppendQuoted(std::string& out, std::string_view text);
    static void AppendIndent(std::string& out, int level);
    // Throws PackageJsonError when the text is not JSON; a leading byte-order mark is accepted.
    static Json Parse(std::string_view text);

    static std::string FormatDateTime(const Platform::Runtime::DateTimeOffset& value);
    static void AppendDateTime(std::string& out, const Platform::Runtime::DateTimeOffset& value);
    static Json DateValue(const Platform::Runtime::DateTimeOffset& value) { return FormatDateTime(value); }
    static Json TextValue(const Text& value) { return value ? Json(*value) : Json(nullptr); }
    // A decimal keeps its number text (scale included) inside the tree; Write emits it as a
    // JSON number and Parse keeps every fractional number that way, so no value passes
    // through binary floating point.
    static Json DecimalValue(const Decimal& value);
    static bool IsDecimalValue(const Json& value);
    static constexpr uint8_t DecimalSubtype = 0xDE;
};

struct PackageJsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Member access that matches names ignoring case and refuses values of the wrong kind, so
// a damaged record reads as unreadable instead of half-filled. A missing member leaves the
// field as it was.
class JsonFields {
public:
    explicit JsonFields(const Json& object);
    // A record is mostly read in the order it was written, so the search for an exact name
    // starts after the member found last; a name matched only ignoring case is the first
    // such member, as before.
    const Json* Find(std::string_view key) const;

    template <typename T> void Read(std::string_view key, T& out) const {
        if (const Json* v = Find(key)) ReadValue(key, *v, out);
    }
    // The member's value found already; the key names it in the refusal of a wrong kind.
    static void ReadValue(std::string_view key, const Json& v, Text& out);
    static void ReadValue(std::string_view key, const Json& v, bool& out);
    static void ReadValue(std::string_view key, const Json& v, int32_t& out);
    static void ReadValue(std::string_view key, const Json& v, int64_t& out);
    static void ReadValue(std::string_view key, const Json& v, uint64_t& out);
    static void ReadValue(std::string_view key, const Json& v, std::optional<int32_t>& out);
    static void ReadValue(std::string_view key, const Json& v, Platform::Runtime::DateTimeOffset& out);
    static void ReadValue(std::string_view key, const Json& v, Decimal& out);

private:
    const Json::object_t& mMembers;
    mutable size_t mNext = 0;
};

} // namespace Dicomhub::Export
