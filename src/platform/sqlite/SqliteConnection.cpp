/*
 * Wraps an SQLite connection and its prepared statements, turning SQLite's error codes into
 * SqliteError. A statement is prepared, bound by parameter name, stepped, and read column by
 * column while a row is current. PrepareCached lends compiled statements out of mCached, and the
 * statement's destructor hands them back through GiveBack. Statements must therefore be destroyed
 * before their connection.
 */
#include "platform/sqlite/SqliteConnection.h"
#include "platform/storage/FileModes.h"

#include <sqlite3.h>

namespace TalWinRT {

namespace {

// sqlite3_errmsg describes the latest call on the connection, so call this right after the
// failure, with no other SQLite call between.
[[noreturn]] void Throw(sqlite3* db, int rc, const std::string& what) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw SqliteError(rc, what + ": " + (msg ? msg : "unknown error"));
}

} // namespace

SqliteConnection::SqliteConnection(const std::filesystem::path& file) {
    // NOMUTEX turns off SQLite's own locking of the connection: it and its statements may be used
    // by one thread at a time.
    const int rc = sqlite3_open_v2(file.c_str(), &mDb,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle. It holds the message, so the text is copied
        // before the handle is closed.
        const std::string msg = mDb ? sqlite3_errmsg(mDb) : sqlite3_errstr(rc);
        sqlite3_close_v2(mDb);
        mDb = nullptr;
        throw SqliteError(rc, "cannot open " + file.string() + ": " + msg);
    }
    // Set before the first statement, so that a lock held by another connection is waited for
    // instead of failing at once.
    sqlite3_busy_timeout(mDb, BusyTimeoutMillis);
    // An empty name and ":memory:" stand for databases without a lasting file, so there is no mode
    // to tighten.
    if (!file.empty() && file != ":memory:" && Platform::Storage::FileModes::InDataTree(file)) {
        // The databases of the data folder hold patients' names: the owner's alone, also
        // one made wider before. SQLite gives its journal and WAL files the database's mode.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            Platform::Storage::FileModes::Tighten(file.string() + suffix);
    }
    try {
        // A registration is answered as durable, so each commit reaches the disk.
        Execute("PRAGMA synchronous=FULL;");
    } catch (...) {
        // The destructor won't run after a throwing constructor, so the handle is closed here.
        sqlite3_close_v2(mDb);
        mDb = nullptr;
        throw;
    }
}

SqliteConnection::~SqliteConnection() {
    // Statements go before the connection: sqlite3_close_v2 would otherwise keep it open until the
    // last one is finalized.
    for (auto& [sql, stmt] : mCached) {
        sqlite3_finalize(stmt);
    }
    if (mDb) {
        sqlite3_close_v2(mDb);
    }
}

// Runs one or more statements separated by semicolons, without parameters; rows are discarded.
// SQLite allocates err, which is freed once its text is copied.
void SqliteConnection::Execute(const std::string& sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw SqliteError(rc, "SQLite statement failed: " + msg);
    }
}

SqliteStatement SqliteConnection::Prepare(const std::string& sql) { return SqliteStatement(*this, sql); }

// A cached statement leaves the map while it is lent, so two users never share one. If a second
// caller asks for the same text meanwhile, it gets a freshly compiled statement.
SqliteStatement SqliteConnection::PrepareCached(const std::string& sql) {
    if (const auto it = mCached.find(sql); it != mCached.end()) {
        sqlite3_stmt* stmt = it->second;
        mCached.erase(it);
        return SqliteStatement(*this, sql, stmt);
    }
    SqliteStatement fresh(*this, sql);
    // With an owner set, the destructor gives the statement back instead of finalizing it.
    fresh.mOwner = this;
    fresh.mCacheKey = sql;
    return fresh;
}

void SqliteConnection::GiveBack(std::string sql, sqlite3_stmt* stmt) {
    // Reset, so that it holds no read of the file and no row, and stripped of its values.
    sqlite3_reset(stmt);
    // sqlite3_reset keeps the bound values. Cleared, a parameter that the next user doesn't bind
    // is NULL and not a leftover.
    sqlite3_clear_bindings(stmt);
    if (!mCached.emplace(std::move(sql), stmt).second) {
        sqlite3_finalize(stmt); // a second one of the same text was in use at once
    }
}

// Counts the rows of the latest INSERT, UPDATE or DELETE; other statements leave the number as it
// was, so read it right after the change.
int SqliteConnection::Changes() const { return sqlite3_changes(mDb); }

// SQLite leaves autocommit mode at BEGIN and returns to it on commit or rollback, including a
// rollback it makes itself after some errors.
bool SqliteConnection::InTransaction() const { return sqlite3_get_autocommit(mDb) == 0; }

SqliteStatement::SqliteStatement(SqliteConnection& connection, const std::string& sql) : mDb(connection.Handle()) {
    // Compiles the first statement of the text; whatever follows it is ignored because the tail
    // pointer is null.
    const int rc = sqlite3_prepare_v2(mDb, sql.c_str(), static_cast<int>(sql.size()), &mStmt, nullptr);
    if (rc != SQLITE_OK) {
        Throw(mDb, rc, "SQLite prepare failed");
    }
}

// Takes over a statement that is already compiled, together with the duty to give it back.
SqliteStatement::SqliteStatement(SqliteConnection& connection, std::string sql, sqlite3_stmt* cached)
    : mDb(connection.Handle()), mStmt(cached), mOwner(&connection), mCacheKey(std::move(sql)) {}

SqliteStatement::~SqliteStatement() {
    if (!mStmt) {
        return;
    }
    if (mOwner) {
        mOwner->GiveBack(std::move(mCacheKey), mStmt);
    } else {
        sqlite3_finalize(mStmt);
    }
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : mDb(other.mDb), mStmt(other.mStmt), mOwner(other.mOwner), mCacheKey(std::move(other.mCacheKey)) {
    // The moved-from object must not finalize or give back the same statement a second time.
    other.mStmt = nullptr;
}

// The name includes its prefix, as in ":id". Indexes start at 1, and 0 means unknown, so a
// misspelt name throws here with the name in the message.
int SqliteStatement::Index(const char* name) const {
    const int i = sqlite3_bind_parameter_index(mStmt, name);
    if (i == 0) {
        throw SqliteError(SQLITE_RANGE, std::string("SQLite statement has no parameter ") + name);
    }
    return i;
}

void SqliteStatement::BindText(const char* name, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so value may go away before Step. Passing the
    // size keeps embedded zero bytes.
    const int rc = sqlite3_bind_text(mStmt, Index(name), value.data(), static_cast<int>(value.size()),
                                     SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) {
        Throw(mDb, rc, "SQLite bind failed");
    }
}

// No value binds NULL, which SQL keeps apart from an empty string.
void SqliteStatement::BindText(const char* name, const std::optional<std::string>& value) {
    if (!value) {
        const int rc = sqlite3_bind_null(mStmt, Index(name));
        if (rc != SQLITE_OK) {
            Throw(mDb, rc, "SQLite bind failed");
        }
        return;
    }
    BindText(name, *value);
}

void SqliteStatement::BindInt64(const char* name, int64_t value) {
    const int rc = sqlite3_bind_int64(mStmt, Index(name), value);
    if (rc != SQLITE_OK) {
        Throw(mDb, rc, "SQLite bind failed");
    }
}

void SqliteStatement::BindInt(const char* name, const std::optional<int32_t>& value) {
    const int rc = value ? sqlite3_bind_int(mStmt, Index(name), *value) : sqlite3_bind_null(mStmt, Index(name));
    if (rc != SQLITE_OK) {
        Throw(mDb, rc, "SQLite bind failed");
    }
}

// True means that a row is ready for the getters, until the next Step; false means that the
// statement has finished.
bool SqliteStatement::Step() {
    const int rc = sqlite3_step(mStmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    Throw(mDb, rc, "SQLite step failed");
}

void SqliteStatement::Run() {
    while (Step()) {
    }
}

bool SqliteStatement::IsNull(int column) const { return sqlite3_column_type(mStmt, column) == SQLITE_NULL; }

std::optional<std::string> SqliteStatement::GetNullableString(int column) const {
    // The type is checked first, because reading a column as text may convert it and make its
    // reported type meaningless.
    if (IsNull(column)) {
        return std::nullopt;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(mStmt, column));
    // Asked for after the text, so that it counts the bytes of the UTF-8 form just produced.
    const int len = sqlite3_column_bytes(mStmt, column);
    return text ? std::string(text, static_cast<size_t>(len)) : std::string();
}

// NULL and an empty string look the same here; use GetNullableString to tell them apart.
std::string SqliteStatement::GetString(int column) const { return GetNullableString(column).value_or(std::string()); }

std::optional<int32_t> SqliteStatement::GetNullableInt(int column) const {
    if (IsNull(column)) {
        return std::nullopt;
    }
    return sqlite3_column_int(mStmt, column);
}

// NULL reads as 0, so call IsNull first where the difference matters.
int64_t SqliteStatement::GetInt64(int column) const { return sqlite3_column_int64(mStmt, column); }

} // namespace TalWinRT
