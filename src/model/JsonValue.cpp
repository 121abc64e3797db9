/*
 * Converts JSON values leniently into integers, text, booleans, doubles and GUIDs. Each reader
 * tests the JSON kind in turn and returns at the first one it can convert; anything left over ends
 * in Fail, which throws JsonBindError. JsonBinder catches that error and rethrows it with the key
 * added. Nulls fail here, because the optional wrapper handles them before calling in.
 */
#include "model/JsonValue.h"

#include "platform/runtime/Text.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>

namespace TalWinRT {

namespace {
std::string Trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// Text is quoted raw, without JSON escapes; other kinds, whole objects included, appear as their
// dump.
std::string Describe(const Json& j) {
    if (j.is_string()) return "\"" + j.get_ref<const std::string&>() + "\"";
    return j.dump();
}

} // namespace

namespace JsonValueDetail {

void Fail(const Json& j, const char* type) {
    throw JsonBindError(fmt::format("Could not convert {} to {}.", Describe(j), type));
}

int64_t ReadInteger(const Json& j, int64_t min, int64_t max, const char* type) {
    if (j.is_number_integer()) {
        // nlohmann parses non-negative integers as unsigned, and values above INT64_MAX would wrap
        // in a signed read, so they are compared unsigned first: 3000000000 fails for Int32, whose
        // maximum is 2147483647.
        if (j.is_number_unsigned()) {
            const auto u = j.get<uint64_t>();
            if (u > static_cast<uint64_t>(max)) Fail(j, type);
            return static_cast<int64_t>(u);
        }
        const auto v = j.get<int64_t>();
        if (v < min || v > max) Fail(j, type);
        return v;
    }
    if (j.is_number_float()) {
        const double d = j.get<double>();
        // A fraction is refused, not rounded: 3.0 reads as 3, 3.5 fails.
        if (std::trunc(d) != d || d < static_cast<double>(min) || d > static_cast<double>(max)) Fail(j, type);
        return static_cast<int64_t>(d);
    }
    if (j.is_string()) {
        const std::string t = Trimmed(j.get_ref<const std::string&>());
        if (t.empty()) Fail(j, type);
        // Invariant digits, whatever locale the process runs under.
        const char* first = t.data();
        const char* last = t.data() + t.size();
        // from_chars takes no leading plus, so it is skipped.
        if (*first == '+') ++first;
        int64_t v = 0;
        const auto [ptr, ec] = std::from_chars(first, last, v);
        // The ptr check demands that the whole text was consumed, so "12" passes while "12a" and
        // "3.0" fail.
        if (ec != std::errc() || ptr != last || v < min || v > max) Fail(j, type);
        return v;
    }
    if (j.is_boolean()) return j.get<bool>() ? 1 : 0;
    Fail(j, type);
}

} // namespace JsonValueDetail

std::string JsonValue<std::string>::Read(const Json& j) {
    if (j.is_string()) return j.get<std::string>();
    if (j.is_boolean()) return j.get<bool>() ? "True" : "False";
    if (j.is_number()) return j.dump();
    JsonValueDetail::Fail(j, "String");
}

bool JsonValue<bool>::Read(const Json& j) {
    if (j.is_boolean()) return j.get<bool>();
    if (j.is_number_integer()) return j.get<int64_t>() != 0 || (j.is_number_unsigned() && j.get<uint64_t>() != 0);
    if (j.is_number_float()) return j.get<double>() != 0.0;
    if (j.is_string()) {
        const std::string t = Trimmed(j.get_ref<const std::string&>());
        // Text must spell true or false, so "1" fails although the number 1 reads as true.
        if (Platform::Runtime::Text::EqualsIgnoreCaseAscii(t, "true")) return true;
        if (Platform::Runtime::Text::EqualsIgnoreCaseAscii(t, "false")) return false;
    }
    JsonValueDetail::Fail(j, "Boolean");
}

// Booleans fail here, though ReadInteger turns them into 1 or 0.
double JsonValue<double>::Read(const Json& j) {
    if (j.is_number()) return j.get<double>();
    if (j.is_string()) {
        const std::string t = Trimmed(j.get_ref<const std::string&>());
        if (!t.empty()) {
            const char* first = t.data();
            const char* last = t.data() + t.size();
            if (*first == '+') ++first;
            double v = 0;
            const auto [ptr, ec] = std::from_chars(first, last, v);
            if (ec == std::errc() && ptr == last) return v;
        }
    }
    JsonValueDetail::Fail(j, "Double");
}

Platform::Runtime::Guid JsonValue<Platform::Runtime::Guid>::Read(const Json& j) {
    if (j.is_string()) {
        if (auto g = Platform::Runtime::Guid::TryParse(j.get_ref<const std::string&>())) return *g;
    }
    JsonValueDetail::Fail(j, "Guid");
}

} // namespace TalWinRT
