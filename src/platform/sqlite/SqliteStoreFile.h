#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

namespace TalWinRT {

struct SqliteSchema;

// The once-per-file preparation a store does before its first statement: the folder, the
// write-ahead journal (so readers never wait for a writer) and the schema. It runs again
// only when the store's path changes (another data folder in tests, a moved local folder).
class SqliteStoreFile {
public:
    // Thread-safe; the callers of one store wait for a preparation in progress. A failure
    // is thrown and leaves the file unprepared, so the next call tries again.
    void EnsureReady(const std::filesystem::path& path, const SqliteSchema& schema);

private:
    std::mutex _lock;
    std::optional<std::filesystem::path> _readyPath;
};

} // namespace TalWinRT
