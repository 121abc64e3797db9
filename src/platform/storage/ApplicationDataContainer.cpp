/*
 * Presents one JSON object file as a typed key-value container. Reads take a snapshot from the
 * store and convert a single entry through FromJson; the typed lookups then accept only the exact
 * type. Changes are handed to the store as functions that edit the object, and these capture
 * copies because they may run after the call has returned.
 */
#include "platform/storage/ApplicationDataContainer.h"

#include <limits>

namespace Platform::Storage {

namespace {
std::optional<ApplicationDataContainer::Value> FromJson(const nlohmann::json& j) {
    if (j.is_string()) {
        return j.get<std::string>();
    }
    if (j.is_boolean()) {
        return j.get<bool>();
    }
    if (j.is_number_integer()) {
        int64_t v = j.get<int64_t>();
        // A number outside the 32-bit range drops through to the JSON text below: 3000000000 comes
        // back as the string "3000000000", so LookupString finds it and LookupInt32 does not.
        if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
            return static_cast<int32_t>(v);
        }
    }
    // A null entry counts as absent, which keeps ContainsKey in agreement with Keys.
    if (j.is_null()) {
        return std::nullopt;
    }
    // Something we never write (edited by hand): offered as its JSON text.
    return j.dump();
}
} // namespace

ApplicationDataContainer::ApplicationDataContainer(std::filesystem::path file, JsonStoreFile::Writes writes)
    : mStore(std::move(file), writes) {}

bool ApplicationDataContainer::ContainsKey(const std::string& key) { return Lookup(key).has_value(); }

std::optional<ApplicationDataContainer::Value> ApplicationDataContainer::Lookup(const std::string& key) {
    // The iterator below points into this local copy, so the copy has to live until FromJson has
    // read the entry.
    nlohmann::json all = mStore.Snapshot();
    auto it = all.find(key);
    if (it == all.end()) {
        return std::nullopt;
    }
    return FromJson(*it);
}

std::optional<std::string> ApplicationDataContainer::LookupString(const std::string& key) {
    std::optional<Value> v = Lookup(key);
    if (v && std::holds_alternative<std::string>(*v)) {
        return std::get<std::string>(*v);
    }
    return std::nullopt;
}

std::optional<int32_t> ApplicationDataContainer::LookupInt32(const std::string& key) {
    std::optional<Value> v = Lookup(key);
    // The type is tested, not converted: a stored true or "5" gives nothing here.
    if (v && std::holds_alternative<int32_t>(*v)) {
        return std::get<int32_t>(*v);
    }
    return std::nullopt;
}

std::optional<bool> ApplicationDataContainer::LookupBool(const std::string& key) {
    std::optional<Value> v = Lookup(key);
    if (v && std::holds_alternative<bool>(*v)) {
        return std::get<bool>(*v);
    }
    return std::nullopt;
}

void ApplicationDataContainer::Insert(const std::string& key, const Value& value) {
    // The change may run again at a write behind: it owns its key and value.
    mStore.Update([key, value](nlohmann::json& all) {
        // The visitor assigns the alternative actually held, so the JSON type follows the value:
        // true is stored as a boolean and not as 1.
        std::visit([&](const auto& v) { all[key] = v; }, value);
    });
}

bool ApplicationDataContainer::Remove(const std::string& key) {
    // The change may run again at a write behind, on other threads too: it owns only its key.
    const bool present = ContainsKey(key);
    mStore.Update([key](nlohmann::json& all) { all.erase(key); });
    return present;
}

std::vector<std::string> ApplicationDataContainer::Keys() {
    std::vector<std::string> keys;
    nlohmann::json all = mStore.Snapshot();
    for (const auto& [key, value] : all.items()) {
        // Skips the entries that Lookup would report as missing.
        if (!value.is_null()) {
            keys.push_back(key);
        }
    }
    return keys;
}

} // namespace Platform::Storage
