#pragma once

#include "platform/storage/JsonStoreFile.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Platform::Storage {

// The local settings container: keys to text, 32-bit integer or boolean values, each kept
// with its type (as JSON strings, numbers and booleans of one object). A change is written
// to the file at once (atomically, merged with what other processes wrote meanwhile), or
// written behind on the pool (see JsonStoreFile); reads see their own changes at once and
// other processes' changes as soon as the file changes.
class ApplicationDataContainer {
public:
    using Value = std::variant<std::string, int32_t, bool>;

    explicit ApplicationDataContainer(std::filesystem::path file,
                                      JsonStoreFile::Writes writes = JsonStoreFile::Writes::Through);

    bool ContainsKey(const std::string& key);
    std::optional<Value> Lookup(const std::string& key);
    // The value when it is text; nothing when absent or of another type.
    std::optional<std::string> LookupString(const std::string& key);
    std::optional<int32_t> LookupInt32(const std::string& key);
    std::optional<bool> LookupBool(const std::string& key);

    void Insert(const std::string& key, const Value& value);
    void Insert(const std::string& key, const char* text) { Insert(key, Value(std::string(text))); }
    // True when the key was there.
    bool Remove(const std::string& key);
    std::vector<std::string> Keys();

    const std::filesystem::path& FilePath() const { return mStore.Path(); }
    // Waits until every change is on disk; false when the write failed (it was reported).
    bool Flush() { return mStore.Flush(); }

    // One line per set-aside corrupt file goes here (the support log, once the
    // application registers it); stderr until then.
    static void SetDiagnosticReporter(std::function<void(const std::string&)> reporter) {
        JsonStoreFile::SetDiagnosticReporter(std::move(reporter));
    }

private:
    JsonStoreFile mStore;
};

} // namespace Platform::Storage
