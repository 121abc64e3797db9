#pragma once

#include "dicomhub/repository/LocalDicomIndexStore.h"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace TalWinRT {

class SqliteConnection;

// Index writes of registrations, committed in groups. Every association of the listener
// registers on its own thread and may answer its sender only once the row is on disk; a
// disk flush per row would make the flush the cost of a registration. So callers queue
// their rows: the first caller that finds no commit running leads, takes every queued
// row, writes them in one transaction on a long-lived connection (one flush for all) and
// wakes the others; callers that arrived meanwhile form the next group. There is no
// thread of its own, so nothing needs stopping and a forked child that inherits the
// object still works (it opens connections of its own). The row lookup that precedes a
// registration's write reads on kept connections too: opening one costs as much as the
// lookup many times over.
//
// The write-ahead log of these connections is not checkpointed by the commit that grows it
// past SQLite's usual bound (two disk flushes inside a registration, about every eighty
// rows): that commit queues a checkpoint on the thread pool instead, and so does each
// commit that grows it by the bound again. Only a log that has grown far past the bound
// (the pool not keeping up, or commits never pausing long enough for the log to start
// anew) is checkpointed by the commit itself, so the log stays bounded either way.
class LocalDicomIndexGroupCommit : public std::enable_shared_from_this<LocalDicomIndexGroupCommit> {
public:
    explicit LocalDicomIndexGroupCommit(std::filesystem::path databaseFile);
    ~LocalDicomIndexGroupCommit();
    LocalDicomIndexGroupCommit(const LocalDicomIndexGroupCommit&) = delete;
    LocalDicomIndexGroupCommit& operator=(const LocalDicomIndexGroupCommit&) = delete;

    // The upsert of LocalDicomIndexStore::UpsertInstanceAsync, returning once its commit is
    // durable. A non-empty folderToFlush is flushed before the transaction that holds the
    // row (once per group for all rows naming the same folder), so that files the row
    // depends on are named on disk before the row is. Errors of the caller's own row and
    // of the group's commit are thrown to the caller; a failed row costs the group
    // nothing unless SQLite abandoned the whole transaction.
    //
    // With flush false the row returns once committed, not once flushed: for callers whose
    // own file already carries everything the row says (a sealed intake, which the
    // start-up repair indexes again when a power cut took the row). A group holding any
    // row that must be flushed is flushed for all.
    LocalDicomIndexUpsertResult Upsert(const LocalDicomIndexRecord& record, const std::filesystem::path& folderToFlush,
                                       bool flush = true);

    // LocalDicomIndexStore::TryGetInstanceAsync on a kept connection.
    std::optional<LocalDicomIndexRecord> TryGet(const std::string& sopInstanceUid);
    // LocalDicomIndexStore::TryGetLatestConflictUtcAsync on a kept connection.
    std::optional<std::string> TryGetLatestConflictUtc(const std::string& sopInstanceUid);

    // The upsert of a row that already names a present file with the same bytes, on a
    // kept connection and without waiting for a flush: losing it to a power cut loses only
    // the refreshed times and names, as the row before it still names the same file.
    LocalDicomIndexUpsertResult Refresh(const LocalDicomIndexRecord& record);

    const std::filesystem::path& DatabaseFile() const { return mDatabaseFile; }

    // Log length (in pages) from which a checkpoint is queued, and from which the commit
    // runs it itself.
    static constexpr int CheckpointQueuedFrom = 1000;
    static constexpr int CheckpointInlineFrom = 8 * CheckpointQueuedFrom;

private:
    struct Request;
    void CommitGroup(const std::deque<Request*>& group);
    void SetSynchronous(SqliteConnection& c, bool full);
    SqliteConnection& Connection();
    void DropConnection();
    std::unique_ptr<SqliteConnection> TakeReader();
    void ReturnReader(std::unique_ptr<SqliteConnection> c);
    void WatchLog(SqliteConnection& c);
    static int OnLogWritten(void* self, ::sqlite3* db, const char* schema, int frames);
    void CheckpointQueued();

    const std::filesystem::path mDatabaseFile;

    std::mutex mLock;
    std::condition_variable mDone;
    std::deque<Request*> mQueue;
    bool mCommitting = false;

    // Used only by the caller leading a group.
    std::unique_ptr<SqliteConnection> mConnection;
    pid_t mConnectionPid = 0;
    // The synchronous level last set on mConnection (FULL when it is opened).
    bool mConnectionFull = true;

    // Idle reading connections, each used by one caller at a time.
    std::mutex mReadersLock;
    std::vector<std::unique_ptr<SqliteConnection>> mReaders;
    pid_t mReadersPid = 0;

    // A checkpoint is queued on the pool and has not finished yet.
    std::atomic<bool> mCheckpointQueued{false};
    // The log's length when the last checkpoint was queued (0 once the log started anew).
    std::atomic<int> mFramesAtQueuedCheckpoint{0};
    // Held by the checkpoint that runs.
    std::mutex mCheckpointLock;
};

} // namespace TalWinRT
