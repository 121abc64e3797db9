#pragma once

#include "platform/storage/QueryOptions.h"
#include "platform/storage/StorageFile.h"
#include "platform/storage/StorageFolder.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform::Storage {

// The files of a folder that pass a query's options, read fresh on every call, and an
// event raised when that set may have changed.
//
// Order: names compared ignoring case (ties by their bytes); a deep query walks the tree
// in that order, a folder's entries where the folder's name sorts, so "a.jpg", "B/x.jpg",
// "c.jpg". The order is stable across calls while the folder does not change.
//
// ContentsChanged is raised on ThreadPool::Default() (never the caller's thread) when a matching
// file is added, removed or renamed in the folder (or below it, for a deep query), also
// when this process made the change, and when the folder itself is moved or removed.
// Events within CoalesceWindow of each other are raised once (at the latest CoalesceLimit
// after the first of them). The watch starts with the
// first listing or the first handler, whichever comes first, so a change between a
// listing and attaching a handler is not missed. The kernel's inotify serves local file
// systems; on network file systems (NFS, SMB, FUSE, ...) where it sees only local changes,
// and when the kernel's watch limit is reached, the folder is compared every PollInterval.
class StorageFileQueryResult {
public:
    using ContentsChangedHandler = std::function<void()>;
    using EventToken = uint64_t;

    StorageFileQueryResult(StorageFolder folder, QueryOptions options);
    ~StorageFileQueryResult();
    StorageFileQueryResult(const StorageFileQueryResult&) = delete;
    StorageFileQueryResult& operator=(const StorageFileQueryResult&) = delete;

    const StorageFolder& Folder() const { return mFolder; }
    const QueryOptions& Options() const { return mOptions; }

    std::vector<StorageFile> GetFilesAsync();
    // Up to maxCount files from index start of the full listing.
    std::vector<StorageFile> GetFilesAsync(uint32_t start, uint32_t maxCount);
    uint32_t GetItemCountAsync();
    // The count of GetItemCountAsync and the first maxCount files of the listing, from one
    // reading of the folder and without starting to watch it: a description of a folder of
    // any size costs about one readdir.
    struct CountAndFirstFiles {
        uint32_t Count = 0;
        std::vector<StorageFile> First;
    };
    CountAndFirstFiles GetItemCountAndFirstFilesAsync(uint32_t maxCount);

    EventToken AddContentsChanged(ContentsChangedHandler handler);
    // No later raise calls the handler; a call already running finishes.
    void RemoveContentsChanged(EventToken token);

    static constexpr std::chrono::milliseconds CoalesceWindow{100};
    static constexpr std::chrono::milliseconds CoalesceLimit{1000};
    static constexpr std::chrono::milliseconds PollInterval{2000};
    // Tests make every new query poll, with the given interval, as on a network mount.
    static void ForcePollingForTesting(std::optional<std::chrono::milliseconds> interval);

    // The matching files below folder as this query lists them, without a query object.
    static std::vector<StorageFile> ListMatching(const StorageFolder& folder, const QueryOptions& options);

    struct Shared;
    class Watcher;

private:
    void EnsureWatching();

    StorageFolder mFolder;
    QueryOptions mOptions;
    std::shared_ptr<Shared> mShared;
    std::mutex mWatchLock;
    std::unique_ptr<Watcher> mWatcher;
};

} // namespace Platform::Storage
