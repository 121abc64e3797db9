#pragma once

#include "platform/sqlite/SqliteConnection.h"

namespace TalWinRT {

// One write transaction (BEGIN IMMEDIATE), rolled back on the way out unless committed,
// so that a failure leaves the rows as they were and the caller's error is the one seen.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteConnection& c) : mConnection(c) { c.Execute("BEGIN IMMEDIATE;"); }
    ~SqliteTransaction() {
        if (!mCommitted && mConnection.InTransaction()) {
            try {
                mConnection.Execute("ROLLBACK;");
            } catch (...) {
            }
        }
    }
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    void Commit() {
        mConnection.Execute("COMMIT;");
        mCommitted = true;
    }

private:
    SqliteConnection& mConnection;
    bool mCommitted = false;
};

} // namespace TalWinRT
