/*
 * Decides from the version number in a database file whether it needs creating, upgrading or
 * nothing, and does the work in a single write transaction. Apply reads the version once without a
 * write lock and again after taking one; only then does Bring choose between the full script and
 * the numbered steps. The new number is written last, in the same transaction, so the number and
 * the tables change together.
 */
#include "platform/sqlite/SqliteSchema.h"

#include "platform/sqlite/SqliteTransaction.h"

#include "platform/sqlite/SqliteConnection.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>

namespace TalWinRT {

namespace {

int UserVersion(SqliteConnection& c) {
    auto s = c.Prepare("PRAGMA user_version;");
    // SQLite reports 0 for a file whose version was never set, so 0 alone cannot tell a new file
    // from an old one; Bring asks HasTables as well.
    return s.Step() ? static_cast<int>(s.GetInt64(0)) : 0;
}

bool HasTables(SqliteConnection& c) {
    auto s = c.Prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table';");
    return s.Step() && s.GetInt64(0) > 0;
}

const SqliteUpgradeStep* StepTo(const SqliteSchema& schema, int version) {
    const auto it = std::find_if(schema.Upgrades.begin(), schema.Upgrades.end(),
                                 [version](const SqliteUpgradeStep& s) { return s.Version == version; });
    // The pointer refers into schema.Upgrades and holds only while that vector is left unchanged.
    return it == schema.Upgrades.end() ? nullptr : &*it;
}

int Bring(SqliteConnection& c, const SqliteSchema& schema) {
    const int found = UserVersion(c);
    if (found > schema.Version) {
        throw SqliteError(SQLITE_ERROR, fmt::format("the {} file has version {}, newer than this program's {}",
                                                    schema.Name, found, schema.Version));
    }
    if (found == 0 && !HasTables(c)) {
        c.Execute(std::string(schema.Script));
    } else {
        // Every step is looked up before the first runs, so a gap fails without a change.
        std::vector<const SqliteUpgradeStep*> steps;
        // With found 2 and Version 4 this collects steps 3 and 4; with found 0 and tables present
        // it starts at step 1.
        for (int v = found + 1; v <= schema.Version; ++v) {
            const auto* step = StepTo(schema, v);
            if (!step) {
                throw SqliteError(SQLITE_ERROR,
                                  fmt::format("the {} file has version {}, and no upgrade leads to version {}",
                                              schema.Name, found, v));
            }
            steps.push_back(step);
        }
        for (const auto* step : steps) {
            step->Apply(c);
        }
    }
    c.Execute(fmt::format("PRAGMA user_version = {};", schema.Version));
    return found;
}

} // namespace

int SqliteSchema::Apply(SqliteConnection& c) const {
    // A file already current costs one read and no write lock.
    const int current = UserVersion(c);
    if (current == Version) {
        return current;
    }
    SqliteTransaction tx(c);
    // Read again under the lock: another process may have upgraded it meanwhile.
    const int found = UserVersion(c) == Version ? Version : Bring(c, *this);
    // When Bring throws, this is not reached and the destructor of tx rolls everything back.
    tx.Commit();
    return found;
}

bool SqliteHasColumn(SqliteConnection& c, const std::string& table, const std::string& column) {
    auto info = c.Prepare("SELECT 1 FROM pragma_table_info($table) WHERE name = $column COLLATE NOCASE;");
    info.BindText("$table", table);
    info.BindText("$column", column);
    return info.Step();
}

} // namespace TalWinRT
