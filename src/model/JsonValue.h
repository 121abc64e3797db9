#pragma once

#include "platform/runtime/Guid.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace TalWinRT {

// Records keep the key order of the cloud's and their own JSON, so every JSON value of
// the model is ordered.
using Json = nlohmann::ordered_json;
// The extension dictionary of a record: keys that bound to no member, as received.
using JsonDictionary = Json::object_t;

// A JSON value that does not fit the member it is bound to.
class JsonBindError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How one member type is written to and read from JSON. Reading converts the way the
// cloud's own serializer does: numbers and booleans given as text are parsed, numbers read
// into text members give their text, and a null fails for a member that cannot be null.
template <typename V>
struct JsonValue;

namespace JsonValueDetail {
[[noreturn]] void Fail(const Json& j, const char* type);
int64_t ReadInteger(const Json& j, int64_t min, int64_t max, const char* type);
} // namespace JsonValueDetail

template <>
struct JsonValue<Json> {
    static Json Write(const Json& v) { return v; }
    static Json Read(const Json& j) { return j; }
};

template <>
struct JsonValue<std::string> {
    static Json Write(const std::string& v) { return v; }
    static std::string Read(const Json& j);
};

template <>
struct JsonValue<bool> {
    static Json Write(bool v) { return v; }
    static bool Read(const Json& j);
};

template <>
struct JsonValue<int32_t> {
    static Json Write(int32_t v) { return v; }
    static int32_t Read(const Json& j) {
        return static_cast<int32_t>(JsonValueDetail::ReadInteger(j, INT32_MIN, INT32_MAX, "Int32"));
    }
};

template <>
struct JsonValue<int64_t> {
    static Json Write(int64_t v) { return v; }
    static int64_t Read(const Json& j) { return JsonValueDetail::ReadInteger(j, INT64_MIN, INT64_MAX, "Int64"); }
};

template <>
struct JsonValue<double> {
    static Json Write(double v) { return v; }
    static double Read(const Json& j);
};

// GUIDs travel as their 36-character lower-case hyphenated text.
template <>
struct JsonValue<Platform::Runtime::Guid> {
    static Json Write(const Platform::Runtime::Guid& v) { return v.ToString(); }
    static Platform::Runtime::Guid Read(const Json& j);
};

// A value that may be absent: written as null, and read as absent from a null (and, like
// the cloud's serializer, from an empty text for a non-text value).
template <typename V>
struct JsonValue<std::optional<V>> {
    static Json Write(const std::optional<V>& v) { return v ? JsonValue<V>::Write(*v) : Json(nullptr); }
    static std::optional<V> Read(const Json& j) {
        if (j.is_null()) return std::nullopt;
        if constexpr (!std::is_same_v<V, std::string>) {
            if (j.is_string() && j.get_ref<const std::string&>().empty()) return std::nullopt;
        }
        return JsonValue<V>::Read(j);
    }
};

} // namespace TalWinRT
