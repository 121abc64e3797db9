#pragma once

#include "model/JsonValue.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TalWinRT {

// Binds one record type to its JSON object form through a table of members.
//
// Writing: every member in table order (nulls as JSON null), then the extension entries.
// Reading: a key binds to the member whose key equals it, else to the first member whose
// key equals it ignoring letter case, else it goes into the extension dictionary with its
// letter case as received (or is dropped when the record keeps none). Keys of write-only
// members are accepted and skipped, so a record read back from its own JSON does not
// collect its computed members as extension data.
template <typename T>
class JsonBinder {
public:
    using Writer = std::function<Json(const T&)>;
    using Reader = std::function<void(T&, const Json&)>;

    struct Member {
        std::string key;
        Writer write;
        Reader read; // empty for write-only members
    };

    // A public data member of the record.
    template <typename V>
    JsonBinder& Field(std::string key, V T::*field) {
        mMembers.push_back(Member{std::move(key),
                                  [field](const T& r) { return JsonValue<V>::Write(r.*field); },
                                  [field](T& r, const Json& j) { r.*field = JsonValue<V>::Read(j); }});
        return *this;
    }

    // A member read and written through accessors (setters that notify or redirect).
    template <typename V, typename Get, typename Set>
    JsonBinder& Property(std::string key, Get get, Set set) {
        mMembers.push_back(Member{std::move(key),
                                  [get](const T& r) { return JsonValue<V>::Write(get(r)); },
                                  [set](T& r, const Json& j) { set(r, JsonValue<V>::Read(j)); }});
        return *this;
    }

    // A computed member: written, never read.
    template <typename V, typename Get>
    JsonBinder& WriteOnly(std::string key, Get get) {
        mMembers.push_back(
            Member{std::move(key), [get](const T& r) { return JsonValue<V>::Write(get(r)); }, Reader()});
        return *this;
    }

    // The record's extension dictionary (null when the record has none yet).
    JsonBinder& Extension(std::optional<JsonDictionary> T::*field) {
        mExtension = field;
        return *this;
    }

    Json ToJson(const T& record) const {
        Json out = Json::object();
        for (const auto& m : mMembers) {
            out[m.key] = m.write(record);
        }
        if (mExtension) {
            if (const auto& ext = record.*(*mExtension)) {
                for (const auto& [key, value] : *ext) {
                    out[key] = value;
                }
            }
        }
        return out;
    }

    // Reads the members of a JSON object into an existing record, in document order.
    void FromJson(T& record, const Json& json) const {
        if (!json.is_object()) {
            throw JsonBindError(std::string("Expected a JSON object but found ") + json.type_name() + ".");
        }
        for (auto it = json.begin(); it != json.end(); ++it) {
            const Member* m = Find(it.key());
            if (!m) {
                if (mExtension) {
                    auto& ext = record.*(*mExtension);
                    if (!ext) ext.emplace();
                    (*ext)[it.key()] = it.value();
                }
                continue;
            }
            if (!m->read) continue;
            try {
                m->read(record, it.value());
            } catch (const JsonBindError& e) {
                throw JsonBindError("Error reading \"" + it.key() + "\": " + e.what());
            }
        }
    }

    // A record built by its default constructor and then read from the JSON object.
    T Parse(const Json& json) const {
        T record;
        FromJson(record, json);
        return record;
    }

    const std::vector<Member>& Members() const { return mMembers; }

private:
    const Member* Find(const std::string& key) const {
        for (const auto& m : mMembers) {
            if (m.key == key) return &m;
        }
        for (const auto& m : mMembers) {
            if (EqualsIgnoreCase(m.key, key)) return &m;
        }
        return nullptr;
    }

    static bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
        }
        return true;
    }
    static char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

    std::vector<Member> mMembers;
    std::optional<std::optional<JsonDictionary> T::*> mExtension;
};

} // namespace TalWinRT
