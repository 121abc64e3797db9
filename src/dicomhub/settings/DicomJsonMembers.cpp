/*
 * Converts between loosely typed stored JSON and the typed fields of the settings structs. Each
 * Read overload looks its member up through Find, converts what it can and ends in TypeError for
 * the rest, leaving the target untouched when it throws. Text and Texts build the values for the
 * opposite direction, and Dump turns a finished document into a string.
 */
#include "dicomhub/settings/DicomJsonMembers.h"

#include "dicomhub/settings/DicomHubText.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace TalWinRT {

namespace {
// Being noreturn, this lets the Read overloads end a failing branch without a return. 302 is the
// id the JSON library itself uses for a type mismatch, so handlers see one kind of error.
[[noreturn]] void TypeError(const char* name) {
    throw nlohmann::json::type_error::create(302, std::string("stored member ") + name + " has the wrong type",
                                             nullptr);
}
} // namespace

// Only a reference is kept, so the object must outlive the reader.
DicomJsonMembers::DicomJsonMembers(const nlohmann::json& object) : mObject(object) {
    if (!object.is_object()) {
        throw nlohmann::json::type_error::create(302, "stored entry is not an object", nullptr);
    }
}

const nlohmann::json* DicomJsonMembers::Find(const char* name) const {
    auto exact = mObject.find(name);
    // An exact match settles the lookup even when it is null; a second spelling of the name is
    // then not consulted.
    if (exact != mObject.end()) {
        return exact->is_null() ? nullptr : &*exact;
    }
    for (auto it = mObject.begin(); it != mObject.end(); ++it) {
        if (Platform::Runtime::Text::EqualsIgnoreCase(it.key(), name)) {
            return it->is_null() ? nullptr : &*it;
        }
    }
    return nullptr;
}

void DicomJsonMembers::Read(const char* name, std::optional<std::string>& target) const {
    const nlohmann::json* value = Find(name);
    if (value == nullptr) {
        // Find returns nullptr for both null and missing, so this tells them apart: a null under
        // the exact name clears the target, while a missing member leaves its default in place.
        if (mObject.contains(name)) {
            target = std::nullopt;
        }
        return;
    }
    if (value->is_string()) {
        target = value->get<std::string>();
    } else if (value->is_number() || value->is_boolean()) {
        // The JSON spelling becomes the text, so 104 is read as "104" and true as "true".
        target = value->dump();
    } else {
        TypeError(name);
    }
}

void DicomJsonMembers::Read(const char* name, int32_t& target) const {
    const nlohmann::json* value = Find(name);
    if (value == nullptr) {
        return;
    }
    if (value->is_number_integer()) {
        int64_t v = value->get<int64_t>();
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
            TypeError(name);
        }
        target = static_cast<int32_t>(v);
        return;
    }
    if (value->is_number_float()) {
        double v = value->get<double>();
        // Whole numbers written as floats pass, so 104.0 gives 104 and 104.5 throws. The range
        // test has to come before the cast, because converting an out-of-range double to int32_t
        // is undefined.
        if (std::trunc(v) != v || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
            TypeError(name);
        }
        target = static_cast<int32_t>(v);
        return;
    }
    if (value->is_string()) {
        std::string text = Platform::Runtime::Text::Trim(value->get<std::string>());
        char* end = nullptr;
        // strtoll sets errno on overflow but never clears it, so an old error would otherwise
        // reject a good number.
        errno = 0;
        long long v = std::strtoll(text.c_str(), &end, 10);
        // The whole text must be consumed: "104" ends at the terminator, "104x" stops at the x and
        // throws. Empty text needs its own test because its end pointer is also at the terminator.
        if (text.empty() || *end != '\0' || errno != 0 || v < std::numeric_limits<int32_t>::min() ||
            v > std::numeric_limits<int32_t>::max()) {
            TypeError(name);
        }
        target = static_cast<int32_t>(v);
        return;
    }
    TypeError(name);
}

void DicomJsonMembers::Read(const char* name, bool& target) const {
    const nlohmann::json* value = Find(name);
    if (value == nullptr) {
        return;
    }
    if (value->is_boolean()) {
        target = value->get<bool>();
        return;
    }
    // Only the two words are accepted as text; a number such as 1 falls through to TypeError.
    if (value->is_string()) {
        std::string text = Platform::Runtime::Text::Trim(value->get<std::string>());
        if (Platform::Runtime::Text::EqualsIgnoreCase(text, "true")) {
            target = true;
            return;
        }
        if (Platform::Runtime::Text::EqualsIgnoreCase(text, "false")) {
            target = false;
            return;
        }
    }
    TypeError(name);
}

void DicomJsonMembers::Read(const char* name, std::vector<std::string>& target) const {
    const nlohmann::json* value = Find(name);
    if (value == nullptr) {
        if (mObject.contains(name)) {
            target.clear();
        }
        return;
    }
    if (!value->is_array()) {
        TypeError(name);
    }
    // Items are gathered in a local list so that a bad item halfway through leaves the target as
    // it was.
    std::vector<std::string> items;
    for (const nlohmann::json& item : *value) {
        if (item.is_null()) {
            // Null items carry nothing; the token normalisers drop blanks anyway.
            items.emplace_back();
        } else if (item.is_string()) {
            items.push_back(item.get<std::string>());
        } else if (item.is_number() || item.is_boolean()) {
            items.push_back(item.dump());
        } else {
            TypeError(name);
        }
    }
    target = std::move(items);
}

nlohmann::ordered_json DicomJsonMembers::Text(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json DicomJsonMembers::Texts(const std::vector<std::string>& values) {
    // Starting from an explicit array makes an empty list come out as [], where a
    // default-constructed value would be null.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const std::string& value : values) {
        array.push_back(value);
    }
    return array;
}

std::string DicomJsonMembers::Dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace TalWinRT
