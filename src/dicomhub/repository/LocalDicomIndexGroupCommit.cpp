#include "dicomhub/repository/LocalDicomIndexGroupCommit.h"
#include "dicomhub/repository/LocalDicomIntakeFiles.h"

#include "platform/runtime/ThreadPool.h"
#include "platform/sqlite/SqliteConnection.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

namespace TalWinRT {

namespace fs = std::filesystem;

namespace {

// Through the intake's file operations, so that a test sees this flush among the others.
void FlushFolder(const fs::path& folder) { LocalDicomIntakeFiles::FlushPath(folder); }

// The transaction's own statements, run for every row of a group: compiled once per
// connection instead of parsed at every run.
void Run(SqliteConnection& c, const char* sql) { c.PrepareCached(sql).Run(); }

} // namespace

struct LocalDicomIndexGroupCommit::Request {
    const LocalDicomIndexRecord& Record;
    const fs::path& FolderToFlush;
    bool Flush = true;
    LocalDicomIndexUpsertResult Result = LocalDicomIndexUpsertResult::Conflict;
    std::exception_ptr Error;
    bool Done = false;
};

LocalDicomIndexGroupCommit::LocalDicomIndexGroupCommit(fs::path databaseFile) : mDatabaseFile(std::move(databaseFile)) {}

LocalDicomIndexGroupCommit::~LocalDicomIndexGroupCommit() {
    DropConnection();
    if (mReadersPid != ::getpid()) {
        for (auto& r : mReaders) {
            (void)r.release();
        }
    }
}

std::unique_ptr<SqliteConnection> LocalDicomIndexGroupCommit::TakeReader() {
    {
        std::lock_guard lock(mReadersLock);
        if (mReadersPid != ::getpid()) {
            for (auto& r : mReaders) {
                (void)r.release(); // the parent's, see DropConnection
            }
            mReaders.clear();
            mReadersPid = ::getpid();
        }
        if (!mReaders.empty()) {
            auto c = std::move(mReaders.back());
            mReaders.pop_back();
            return c;
        }
    }
    auto c = std::make_unique<SqliteConnection>(mDatabaseFile);
    // Its only writes are refreshes (see Refresh); reads do not care.
    c->Execute("PRAGMA synchronous=NORMAL;");
    WatchLog(*c);
    return c;
}

void LocalDicomIndexGroupCommit::WatchLog(SqliteConnection& c) {
    // Takes the place of SQLite's own checkpoint after a commit (the two share this hook).
    sqlite3_wal_hook(c.Handle(), &LocalDicomIndexGroupCommit::OnLogWritten, this);
}

int LocalDicomIndexGroupCommit::OnLogWritten(void* self, sqlite3* db, const char* schema, int frames) {
    auto* commit = static_cast<LocalDicomIndexGroupCommit*>(self);
    if (frames < CheckpointQueuedFrom) {
        commit->mFramesAtQueuedCheckpoint = 0; // the log started anew
        return SQLITE_OK;
    }
    bool inline_ = frames >= CheckpointInlineFrom;
    // A log that commits kept growing while the last checkpoint ran cannot start anew, and
    // stays past the bound: checkpointed again only once it has grown by the bound since,
    // not after every commit, whose checkpoint would cost two disk flushes for a few pages.
    const int queuedAt = commit->mFramesAtQueuedCheckpoint.load();
    const int grown = frames >= queuedAt ? frames - queuedAt : frames; // shorter: it started anew
    if (!inline_ && grown >= CheckpointQueuedFrom && !commit->mCheckpointQueued.exchange(true)) {
        commit->mFramesAtQueuedCheckpoint = frames;
        const bool posted =
            Platform::Runtime::ThreadPool::Default()->Post([weak = commit->weak_from_this()] {
                if (const auto owner = weak.lock()) {
                    owner->CheckpointQueued();
                }
            });
        if (!posted) {
            commit->mCheckpointQueued = false;
            inline_ = true;
        }
    }
    if (inline_) {
        // After the pool's checkpoint, if one is running: SQLite runs one at a time and
        // would refuse this one. The pool's lags behind a log that grows meanwhile, so
        // only one run between two commits, like this, lets the next commit start the
        // log anew. One that cannot finish now (a reader on an old snapshot) is tried
        // again after a later commit; the commit itself has succeeded either way.
        std::lock_guard lock(commit->mCheckpointLock);
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    return SQLITE_OK;
}

void LocalDicomIndexGroupCommit::CheckpointQueued() {
    try {
        auto c = TakeReader();
        {
            std::lock_guard lock(mCheckpointLock);
            sqlite3_wal_checkpoint_v2(c->Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        ReturnReader(std::move(c));
    } catch (...) {
        // Not opened (a data folder that went away): a later commit queues another.
    }
    mCheckpointQueued = false;
}

void LocalDicomIndexGroupCommit::ReturnReader(std::unique_ptr<SqliteConnection> c) {
    std::lock_guard lock(mReadersLock);
    if (mReadersPid == ::getpid()) {
        mReaders.push_back(std::move(c));
    }
}

std::optional<LocalDicomIndexRecord> LocalDicomIndexGroupCommit::TryGet(const std::string& sopInstanceUid) {
    auto c = TakeReader();
    // A connection that failed is not kept: whatever broke it stays with it.
    auto row = LocalDicomIndexStore::TryGetInstanceWith(*c, sopInstanceUid);
    ReturnReader(std::move(c));
    return row;
}

std::optional<std::string> LocalDicomIndexGroupCommit::TryGetLatestConflictUtc(const std::string& sopInstanceUid) {
    auto c = TakeReader();
    auto latest = LocalDicomIndexStore::TryGetLatestConflictUtcWith(*c, sopInstanceUid);
    ReturnReader(std::move(c));
    return latest;
}

LocalDicomIndexUpsertResult LocalDicomIndexGroupCommit::Refresh(const LocalDicomIndexRecord& record) {
    auto c = TakeReader();
    Run(*c, "BEGIN IMMEDIATE;");
    LocalDicomIndexUpsertResult result;
    try {
        result = LocalDicomIndexStore::UpsertInstanceWith(*c, record);
        Run(*c, "COMMIT;");
    } catch (...) {
        try {
            if (c->InTransaction()) {
                c->Execute("ROLLBACK;");
            }
        } catch (...) {
        }
        throw;
    }
    ReturnReader(std::move(c));
    return result;
}

void LocalDicomIndexGroupCommit::DropConnection() {
    // A connection opened by the parent of a forked process is not ours to close: closing
    // it here could checkpoint or unlink files the parent is still using.
    if (mConnection && mConnectionPid != ::getpid()) {
        (void)mConnection.release();
    }
    mConnection.reset();
}

SqliteConnection& LocalDicomIndexGroupCommit::Connection() {
    if (mConnection && mConnectionPid != ::getpid()) {
        DropConnection();
    }
    if (!mConnection) {
        mConnection = std::make_unique<SqliteConnection>(mDatabaseFile);
        mConnectionPid = ::getpid();
        mConnectionFull = true;
        WatchLog(*mConnection);
    }
    return *mConnection;
}

void LocalDicomIndexGroupCommit::SetSynchronous(SqliteConnection& c, bool full) {
    if (mConnectionFull != full) {
        c.Execute(full ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=NORMAL;");
        mConnectionFull = full;
    }
}

LocalDicomIndexUpsertResult LocalDicomIndexGroupCommit::Upsert(const LocalDicomIndexRecord& record,
                                                               const fs::path& folderToFlush, bool flush) {
    Request request{record, folderToFlush, flush, LocalDicomIndexUpsertResult::Conflict, nullptr, false};
    std::unique_lock lock(mLock);
    mQueue.push_back(&request);
    mDone.wait(lock, [&] { return request.Done || !mCommitting; });
    if (!request.Done) {
        // Lead: everything queued so far, this request included, goes in one commit.
        mCommitting = true;
        std::deque<Request*> group;
        group.swap(mQueue); // cannot throw: no request is left queued without a leader
        lock.unlock();
        CommitGroup(group);
        lock.lock();
        for (Request* r : group) {
            r->Done = true;
        }
        mCommitting = false;
        mDone.notify_all();
    }
    if (request.Error) {
        std::rethrow_exception(request.Error);
    }
    return request.Result;
}

void LocalDicomIndexGroupCommit::CommitGroup(const std::deque<Request*>& group) {
    auto failAll = [&](const std::exception_ptr& error) {
        for (Request* r : group) {
            r->Error = error;
        }
    };
    try {
        std::vector<const fs::path*> folders;
        for (const Request* r : group) {
            if (r->FolderToFlush.empty()) {
                continue;
            }
            bool seen = false;
            for (const fs::path* f : folders) {
                seen = seen || *f == r->FolderToFlush;
            }
            if (!seen) {
                folders.push_back(&r->FolderToFlush);
            }
        }
        for (const fs::path* f : folders) {
            FlushFolder(*f);
        }
    } catch (...) {
        failAll(std::current_exception());
        return;
    }

    bool flush = false;
    for (const Request* r : group) {
        flush = flush || r->Flush;
    }
    SqliteConnection* c = nullptr;
    try {
        c = &Connection();
        SetSynchronous(*c, flush);
        // IMMEDIATE takes the write lock up front (waiting out other writers through the
        // busy timeout), so each row's read and write see one state of the table.
        Run(*c, "BEGIN IMMEDIATE;");
    } catch (...) {
        failAll(std::current_exception());
        DropConnection();
        return;
    }
    for (Request* r : group) {
        try {
            Run(*c, "SAVEPOINT registration;");
            try {
                r->Result = LocalDicomIndexStore::UpsertInstanceWith(*c, r->Record);
            } catch (...) {
                r->Error = std::current_exception();
                if (c->InTransaction()) {
                    c->Execute("ROLLBACK TO registration;");
                }
            }
            if (c->InTransaction()) {
                Run(*c, "RELEASE registration;");
            }
        } catch (...) {
            r->Error = std::current_exception();
        }
        if (!c->InTransaction()) {
            // SQLite gave up the whole transaction (a full disk, an I/O error): none of the
            // group's rows is written.
            failAll(r->Error ? r->Error
                             : std::make_exception_ptr(SqliteError(0, "index transaction was rolled back")));
            DropConnection();
            return;
        }
    }
    try {
        // With synchronous=FULL the commit returns once the WAL is flushed; with NORMAL
        // once it is written (a process crash keeps it, a power cut may not).
        Run(*c, "COMMIT;");
    } catch (...) {
        failAll(std::current_exception());
        try {
            if (c->InTransaction()) {
                c->Execute("ROLLBACK;");
            }
        } catch (...) {
        }
        DropConnection();
    }
}

} // namespace TalWinRT
