#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace TalWinRT {

class SqliteConnection;

// One numbered upgrade: takes a file from version Version - 1 to Version.
struct SqliteUpgradeStep {
    int Version = 0;
    std::function<void(SqliteConnection&)> Apply;
};

// The shape a store's file must have, recorded in the file as PRAGMA user_version. A file
// without tables gets Script, the newest schema, in one go; a file of an older version
// gets the numbered steps above its version in order. Step 1 is the one that adopts a
// file made before the store recorded a version (user_version 0 with tables in it).
struct SqliteSchema {
    std::string Name; // the store, in error messages
    int Version = 1;
    std::string_view Script;
    std::vector<SqliteUpgradeStep> Upgrades;

    // Brings the connection's file to Version and returns the version it found there
    // (0 for a new file). Creation or the whole upgrade is one transaction with the new
    // user_version, so a failing step leaves the file as it was, and of two processes
    // opening an old file at once only one upgrades it. A file newer than Version, or one
    // whose version no step leads on from, is refused with an SqliteError, untouched.
    int Apply(SqliteConnection& connection) const;
};

// True when the table has the column (false also when there is no such table).
bool SqliteHasColumn(SqliteConnection& connection, const std::string& table, const std::string& column);

} // namespace TalWinRT
