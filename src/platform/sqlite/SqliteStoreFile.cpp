/*
 * Prepares a store's file under a lock and remembers its path only once every step has succeeded.
 */
#include "platform/sqlite/SqliteStoreFile.h"

#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteSchema.h"

namespace TalWinRT {

void SqliteStoreFile::EnsureReady(const std::filesystem::path& path, const SqliteSchema& schema) {
    std::lock_guard lock(_lock);
    if (_readyPath == path) {
        return;
    }
    std::filesystem::create_directories(path.parent_path());
    SqliteConnection c(path);
    // This must come before Apply, since SQLite cannot switch to WAL inside a transaction.
    c.Execute("PRAGMA journal_mode=WAL;");
    schema.Apply(c);
    _readyPath = path;
}

} // namespace TalWinRT
