#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace TalWinRT {

class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message) : std::runtime_error(message), mCode(code) {}
    int Code() const { return mCode; }

private:
    int mCode;
};

class SqliteStatement;

// One connection to a SQLite file. The hub's stores open one per operation, so opening
// does only what each connection needs (busy timeout, durable commits); the journal
// mode is a property of the file and is set once by the store's initialisation.
class SqliteConnection {
public:
    explicit SqliteConnection(const std::filesystem::path& file);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Runs one or more statements without parameters.
    void Execute(const std::string& sql);
    SqliteStatement Prepare(const std::string& sql);
    // The same, but the compiled statement is kept for the next caller with the same text
    // once this one is done with it (reset, bindings cleared): for statements a connection
    // runs again and again, whose compiling would otherwise cost more than their run.
    SqliteStatement PrepareCached(const std::string& sql);
    int Changes() const;
    // False once a transaction has ended, whether by COMMIT, ROLLBACK or SQLite's own abort.
    bool InTransaction() const;

    sqlite3* Handle() const { return mDb; }

    static constexpr int BusyTimeoutMillis = 5000;

private:
    friend class SqliteStatement;
    void GiveBack(std::string sql, sqlite3_stmt* stmt);

    sqlite3* mDb = nullptr;
    // Idle compiled statements by their text; one taken out is not here until given back.
    std::unordered_map<std::string, sqlite3_stmt*> mCached;
};

// A prepared statement with named parameters ("$name").
class SqliteStatement {
public:
    SqliteStatement(SqliteConnection& connection, const std::string& sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    SqliteStatement& operator=(SqliteStatement&&) = delete;

    // Binding a name the statement does not use is an error, so that a typo in a
    // parameter name cannot silently leave a value unbound.
    void BindText(const char* name, const std::string& value);
    void BindText(const char* name, const std::optional<std::string>& value); // nothing -> NULL
    void BindInt64(const char* name, int64_t value);
    void BindInt(const char* name, const std::optional<int32_t>& value); // nothing -> NULL

    // Advances to the next row; false when done.
    bool Step();
    // Runs a statement that returns no rows.
    void Run();

    bool IsNull(int column) const;
    std::optional<std::string> GetNullableString(int column) const;
    std::string GetString(int column) const; // NULL -> ""
    std::optional<int32_t> GetNullableInt(int column) const;
    int64_t GetInt64(int column) const;

private:
    friend class SqliteConnection;
    SqliteStatement(SqliteConnection& connection, std::string sql, sqlite3_stmt* cached);
    int Index(const char* name) const;
    sqlite3* mDb = nullptr;
    sqlite3_stmt* mStmt = nullptr;
    // The connection that keeps this statement for reuse, or none.
    SqliteConnection* mOwner = nullptr;
    std::string mCacheKey;
};

} // namespace TalWinRT
