#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TalWinRT {

// The patient and exam data one extractor found: text values under fixed lower-case keys
// ("device", "lastname", "dob", ...). Keys compare exactly and occur once; a key may be
// present without a value. Insertion order is kept, since readers and logs see the keys
// in the order the extractor wrote them.
class MetadataRecord {
public:
    using Entry = std::pair<std::string, std::optional<std::string>>;

    // Adds the key, or replaces its value when it is already present.
    void Set(const std::string& key, std::optional<std::string> value) {
        for (auto& e : mEntries) {
            if (e.first == key) {
                e.second = std::move(value);
                return;
            }
        }
        mEntries.emplace_back(key, std::move(value));
    }
    bool Contains(const std::string& key) const { return Find(key) != nullptr; }
    // The value of key; nothing when the key is absent or has no value.
    std::optional<std::string> Get(const std::string& key) const {
        const Entry* e = Find(key);
        return e ? e->second : std::nullopt;
    }
    // The value of key, or "" when absent or without value.
    std::string GetOrEmpty(const std::string& key) const { return Get(key).value_or(std::string()); }
    bool Remove(const std::string& key) {
        for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
            if (it->first == key) {
                mEntries.erase(it);
                return true;
            }
        }
        return false;
    }
    size_t size() const { return mEntries.size(); }
    bool empty() const { return mEntries.empty(); }
    const std::vector<Entry>& Entries() const { return mEntries; }
    auto begin() const { return mEntries.begin(); }
    auto end() const { return mEntries.end(); }

    friend bool operator==(const MetadataRecord&, const MetadataRecord&) = default;

private:
    const Entry* Find(const std::string& key) const {
        for (const auto& e : mEntries) {
            if (e.first == key) return &e;
        }
        return nullptr;
    }
    std::vector<Entry> mEntries;
};

// Records under entry numbers: one per printed page of a print file, a single one for a
// sidecar file.
using IndexedMetadataRecord = std::map<int32_t, MetadataRecord>;

} // namespace TalWinRT
