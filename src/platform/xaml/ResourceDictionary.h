#pragma once

#include <any>
#include <map>
#include <optional>
#include <string>

namespace Platform::Xaml {

// Values kept by key for layouts and code: brushes, converters, styles, texts.
class ResourceDictionary {
public:
    bool ContainsKey(const std::string& key) const { return mItems.contains(key); }
    // The value under key; an empty any when there is none.
    std::any Lookup(const std::string& key) const;
    // The value under key as T; none when it is missing or of another type.
    template <class T>
    std::optional<T> TryLookup(const std::string& key) const {
        const auto it = mItems.find(key);
        if (it == mItems.end()) return std::nullopt;
        if (const T* value = std::any_cast<T>(&it->second)) return *value;
        return std::nullopt;
    }
    // Adds or replaces.
    void Insert(const std::string& key, std::any value) { mItems[key] = std::move(value); }
    bool Remove(const std::string& key) { return mItems.erase(key) > 0; }
    size_t Size() const { return mItems.size(); }
    void Clear() { mItems.clear(); }

private:
    std::map<std::string, std::any> mItems;
};

} // namespace Platform::Xaml
