/*
 * Lists a folder's files by file type in name order, and tells registered handlers when that
 * listing may have changed. Listings come from Walk, or from a single bounded pass when only a
 * count and the first names of one folder are wanted. EnsureWatching starts one Watcher, whose
 * thread waits for inotify events, compares snapshots at intervals, or does both. Its findings go
 * to Shared::Raise, which calls the handlers on the thread pool. Shared holds the handlers under
 * its own lock and is owned jointly by the query, the watcher and the posted tasks, so a late task
 * still finds it alive.
 */
#include "platform/storage/StorageFileQueryResult.h"

#include "platform/runtime/ThreadPool.h"
#include "platform/storage/StorageException.h"
#include "platform/storage/StorageInternals.h"
#include "platform/storage/StorageName.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Platform::Storage {

using namespace Internal;

namespace {
// Guards gForcedPolling, which a Watcher reads once while it is built; a later change does not
// reach watchers already running.
std::mutex gPollingLock;
std::optional<std::chrono::milliseconds> gForcedPolling;

struct Filter {
    // An empty list leaves this true, so no filter means every type. A "*" anywhere wins: for
    // {".jpg", "*"} the first entry sets it to false, then the second sets it back and drops the
    // collected types.
    bool all = true;
    std::set<std::string> types; // folded

    explicit Filter(const std::vector<std::string>& list) {
        for (const std::string& t : list) {
            if (t == "*") {
                all = true;
                types.clear();
                return;
            }
            all = false;
            types.insert(StorageName::Fold(t));
        }
    }
    bool Matches(std::string_view name) const {
        // Temporary names are refused even under "*", so a copy still being written is neither
        // listed nor reported under that name.
        if (StorageName::IsTempName(name)) {
            return false;
        }
        return all || types.count(StorageName::Fold(StorageName::FileTypeOf(name))) != 0;
    }
};

// What a directory entry is, from the kind the directory reports where it can (a stat of
// every entry would cost more than the reading of the directory); None for a linked folder,
// which a deep walk does not follow: a link to an ancestor would never end.
EntryKind KindOfEntry(const fs::path& folder, const dirent& e, bool deep) {
    switch (e.d_type) {
    case DT_REG: return EntryKind::File;
    case DT_DIR: return EntryKind::Folder;
    case DT_UNKNOWN:
    case DT_LNK: break;
    default: return EntryKind::Other;
    }
    const fs::path path = folder / e.d_name;
    const EntryKind kind = KindOf(path);
    if (kind == EntryKind::Folder) {
        struct stat lst {};
        // A shallow listing has no use for folders, so it gets None without the lstat. In a deep
        // one, a real folder whose type the directory did not report stays a Folder.
        if (!deep || ::lstat(path.c_str(), &lst) != 0 || S_ISLNK(lst.st_mode)) {
            return EntryKind::None;
        }
    }
    return kind;
}

// StorageName::Less(name, other) for other given with its folded form, without folding
// an ASCII name into a new string.
bool SortsBefore(std::string_view name, const std::pair<std::string, std::string>& other) {
    // Compares byte by byte, lower-casing ASCII on the way. "IMG2" against the folded "img10"
    // agrees on "img", then '2' is greater than '1', so the result is false: digits are not read
    // as numbers. Equal folded forms are decided by the original spellings, which gives names
    // differing only in case a fixed order.
    const std::string& folded = other.first;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Beyond ASCII a single byte cannot be folded alone, so the whole name is folded and
        // compared afresh.
        if (c >= 0x80) {
            const std::string f = StorageName::Fold(name);
            return f != folded ? f < folded : name < std::string_view(other.second);
        }
        // The other name ended first and is a prefix of this one, so it sorts ahead.
        if (i == folded.size()) return false;
        const unsigned char lower = c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
        const unsigned char theirs = static_cast<unsigned char>(folded[i]);
        if (lower != theirs) return lower < theirs;
    }
    if (name.size() != folded.size()) return true; // a proper prefix
    return name < std::string_view(other.second);
}

void Walk(const fs::path& folder, const Filter& filter, bool deep, std::vector<StorageFile>& out, bool top) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        if (top) {
            ThrowErrno(errno, folder);
        }
        return; // a sub-folder that went away or cannot be read does not spoil the listing
    }
    struct Entry {
        std::string name;
        EntryKind kind;
    };
    // Gathered first so that the directory is closed before the recursion; a deep tree then does
    // not hold one open descriptor per level.
    std::vector<Entry> entries;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name(e->d_name);
        if (name == "." || name == ".." || StorageName::IsTempName(name)) {
            continue;
        }
        // A shallow listing has no use for a name the filter refuses, whatever it is.
        if (!deep && !filter.Matches(name)) {
            continue;
        }
        const EntryKind kind = KindOfEntry(folder, *e, deep);
        // In a deep walk folders pass without asking the filter, since a folder's name says
        // nothing about the files inside.
        if (kind == EntryKind::None || (kind == EntryKind::Folder && !deep) ||
            (kind != EntryKind::Folder && (kind != EntryKind::File || !filter.Matches(name)))) {
            continue;
        }
        entries.push_back({std::string(name), kind});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return StorageName::Less(a.name, b.name); });
    // Files and sub-folders share one order, and a folder's files appear at the folder's place:
    // "b.jpg" beside a folder "a" holding "z.jpg" gives "a/z.jpg", then "b.jpg".
    for (const Entry& e : entries) {
        if (e.kind == EntryKind::File) {
            out.emplace_back(folder / e.name);
        } else {
            Walk(folder / e.name, filter, deep, out, false);
        }
    }
}

// inotify reports what is done through this machine's kernel, not what another client changes on a
// server, so these file systems are polled. If statfs fails the answer is false and watches are
// tried.
bool IsNetworkFileSystem(const fs::path& path) {
    struct statfs sf {};
    if (::statfs(path.c_str(), &sf) != 0) {
        return false;
    }
    // Narrowed to 32 unsigned bits first: where f_type is a signed 32-bit type, 0xFF534D42 would
    // otherwise widen to 0xFFFFFFFFFF534D42 and miss its label.
    switch (static_cast<uint64_t>(static_cast<uint32_t>(sf.f_type))) {
    case 0x6969:     // NFS
    case 0x517B:     // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x65735546: // FUSE (sshfs, ...)
    case 0x01021997: // 9P
    case 0x00C36400: // Ceph
    case 0x73757245: // Coda
    case 0x5346414F: // AFS
        return true;
    default:
        return false;
    }
}
} // namespace

struct StorageFileQueryResult::Shared {
    std::mutex lock;
    std::map<EventToken, ContentsChangedHandler> handlers;
    EventToken next = 1;

    // self is the owning pointer to this same object; the posted task keeps a copy, so the
    // handlers' lock and map outlive the query if need be.
    void Raise(const std::shared_ptr<Shared>& self) {
        {
            std::lock_guard guard(lock);
            if (handlers.empty()) {
                return;
            }
        }
        // Dropped when the pool has shut down: the process is ending and nobody is left to
        // look at the folder.
        Runtime::ThreadPool::Default()->Post([self] {
            // Handlers run from a copy with the lock released, because one that adds or removes a
            // handler takes the same non-recursive mutex. The map is ordered by token, so they run
            // in the order they were added.
            std::vector<std::pair<EventToken, ContentsChangedHandler>> copy;
            {
                std::lock_guard guard(self->lock);
                copy.assign(self->handlers.begin(), self->handlers.end());
            }
            for (auto& [token, handler] : copy) {
                {
                    std::lock_guard guard(self->lock);
                    if (!self->handlers.count(token)) {
                        continue; // removed by an earlier handler of this raise
                    }
                }
                try {
                    handler();
                } catch (...) {
                    // A failing handler must not reach the pool's unhandled-exception
                    // report; its owner reports its own failures.
                }
            }
        });
    }
};

// Owns one thread that runs Run. After the constructor has started it, only that thread touches
// mWatches, mSnapshot and mPollInterval, so they need no lock.
class StorageFileQueryResult::Watcher {
public:
    // Members are initialised in the order they are declared, so mOptions must stay declared after
    // mFilter and mDeep: it moves from options, which those two still read.
    Watcher(fs::path root, QueryOptions options, std::shared_ptr<Shared> shared)
        : mRoot(std::move(root)), mFilter(options.FileTypeFilter), mDeep(options.Depth == FolderDepth::Deep),
          mShared(std::move(shared)), mOptions(std::move(options)) {
        mStop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        {
            std::lock_guard guard(gPollingLock);
            if (gForcedPolling) {
                mPollInterval = *gForcedPolling;
            }
        }
        // A forced interval comes first and skips both this test and the watches.
        if (!mPollInterval && IsNetworkFileSystem(mRoot)) {
            mPollInterval = PollInterval;
        }
        if (!mPollInterval) {
            mInotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (mInotify < 0 || !AddWatches(mRoot, true)) {
                mPollInterval = PollInterval;
            }
        }
        if (mPollInterval) {
            // The starting point for the first comparison; without it, files already there would
            // look like a change.
            mSnapshot = TakeSnapshot();
        }
        // Last, since the thread uses everything set up above.
        mThread = std::thread([this] { Run(); });
    }

    ~Watcher() {
        // The write wakes poll through mStop. The descriptors are closed only after the join,
        // while nobody can still be polling or reading them.
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(mStop, &one, sizeof one);
        mThread.join();
        if (mInotify >= 0) {
            ::close(mInotify);
        }
        ::close(mStop);
    }

private:
    using Snapshot = std::map<std::string, std::tuple<uint64_t, int64_t, long>>;

    Snapshot TakeSnapshot() const {
        Snapshot snap;
        std::vector<StorageFile> files;
        try {
            files = ListMatching(StorageFolder(mRoot), mOptions);
        } catch (const StorageException&) {
            return snap; // the folder is gone: an empty snapshot, a change when it comes back
        }
        for (const StorageFile& f : files) {
            struct stat st {};
            // A file that vanishes between the listing and this call is left out, which later
            // compares as a removal.
            if (::stat(f.Path().c_str(), &st) == 0) {
                snap[f.Path().string()] = {static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
            }
        }
        return snap;
    }

    // Covers names that come and go and the watched folder itself; bytes written into an existing
    // file produce no event here. The kernel adds IN_ISDIR, IN_IGNORED and IN_Q_OVERFLOW unasked.
    static constexpr uint32_t kMask =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;

    // False when the kernel refuses the root's watch (limit reached): the caller polls.
    bool AddWatches(const fs::path& folder, bool isRoot) {
        int wd = ::inotify_add_watch(mInotify, folder.c_str(), kMask | (isRoot ? 0 : IN_ONLYDIR));
        if (wd < 0) {
            if (isRoot) {
                return false;
            }
            // Happens at most once, as mPollInterval is set from then on. The watches already
            // placed stay in use beside the polling. Other failures, such as a folder that has
            // just gone, are passed over.
            if (errno == ENOSPC && !mPollInterval) {
                // Out of kernel watches: the rest of the tree is compared instead.
                mPollInterval = PollInterval;
                mSnapshot = TakeSnapshot();
            }
            return true;
        }
        // The watch is in place before the sub-folders are read, so one created meanwhile is found
        // by readdir or reported as an event. If it is both, inotify returns the same descriptor
        // for the folder and the entry is just rewritten.
        mWatches[wd] = folder;
        if (!mDeep) {
            return true;
        }
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) {
            return true;
        }
        std::vector<fs::path> children;
        while (dirent* e = ::readdir(dir)) {
            std::string_view name(e->d_name);
            if (name == "." || name == "..") {
                continue;
            }
            fs::path child = folder / e->d_name;
            struct stat st {};
            // lstat leaves out links to folders, as Walk does, so a link to an ancestor cannot
            // make this recursion endless.
            if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                children.push_back(child);
            }
        }
        ::closedir(dir);
        for (const fs::path& child : children) {
            AddWatches(child, false);
        }
        return true;
    }

    // True when the events read touch the query's files.
    bool ReadEvents() {
        bool relevant = false;
        alignas(inotify_event) char buffer[16384];
        while (true) {
            // The descriptor does not block, so the loop drains the queue and ends when read has
            // nothing more to give.
            ssize_t n = ::read(mInotify, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            for (char* p = buffer; p < buffer + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                // len counts the name with its padding zeros, so the step lands on the next
                // record, while the view below ends at the first zero.
                p += sizeof(inotify_event) + ev->len;
                std::string_view name = ev->len ? std::string_view(ev->name) : std::string_view();
                // The kernel dropped events, and any of them could have mattered, so a change is
                // assumed.
                if (ev->mask & IN_Q_OVERFLOW) {
                    relevant = true;
                    continue;
                }
                // The kernel has ended this watch; its number must not go on standing for the old
                // folder.
                if (ev->mask & IN_IGNORED) {
                    mWatches.erase(ev->wd);
                    continue;
                }
                if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                    auto it = mWatches.find(ev->wd);
                    // Only the root counts here: a sub-folder that goes is also reported by its
                    // parent's watch, as an IN_ISDIR event.
                    if (it != mWatches.end() && it->second == mRoot) {
                        relevant = true;
                    }
                    continue;
                }
                if (ev->mask & IN_ISDIR) {
                    if (mDeep) {
                        // An event carries only a name, so the parent's path comes from mWatches.
                        // Watching a new folder also takes in the sub-folders it already has.
                        auto it = mWatches.find(ev->wd);
                        if (it != mWatches.end() && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
                            AddWatches(it->second / std::string(name), false);
                        }
                        // A folder brought in or taken out carries files with it.
                        relevant = relevant || !StorageName::IsTempName(name);
                    }
                    continue;
                }
                if (mFilter.Matches(name)) {
                    relevant = true;
                }
            }
        }
        return relevant;
    }

    void Run() {
        using Clock = std::chrono::steady_clock;
        // No raise is due while due holds the sentinel.
        constexpr Clock::time_point none = Clock::time_point::max();
        Clock::time_point due = none;
        Clock::time_point burstStart;
        // Without polling this is simply now. If ReadEvents turns polling on later, the first
        // comparison is therefore due at once.
        auto nextPoll = Clock::now() + mPollInterval.value_or(std::chrono::milliseconds(0));
        while (true) {
            // With no raise and no poll due, the thread sleeps until a descriptor wakes it.
            int timeout = -1;
            Clock::time_point now = Clock::now();
            if (due != none) {
                timeout = static_cast<int>(std::max<int64_t>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()));
            } else if (mPollInterval) {
                timeout = static_cast<int>(std::max<int64_t>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(nextPoll - now).count()));
            }
            // Without inotify only the first entry is handed to poll. After EINTR both revents are
            // still zero, so the loop just goes round again.
            pollfd fds[2] = {{mStop, POLLIN, 0}, {mInotify, POLLIN, 0}};
            int rc = ::poll(fds, mInotify >= 0 ? 2 : 1, timeout);
            if (rc < 0 && errno != EINTR) {
                return;
            }
            if (fds[0].revents & POLLIN) {
                return;
            }
            if (mInotify >= 0 && (fds[1].revents & POLLIN) && ReadEvents()) {
                // Each event in a burst moves the raise on, so a copy of many files is
                // reported once it settles; a stream that never settles is still
                // reported every CoalesceLimit.
                Clock::time_point t = Clock::now();
                if (due == none) {
                    burstStart = t;
                }
                // Say the window is 200 ms and the limit 1000 ms: events at 0, 150 and 300 ms move
                // due to 200, 350 and 500 ms, and an event at 900 ms in an unbroken burst gives
                // 1000 ms, not 1100.
                due = std::min(t + CoalesceWindow, burstStart + CoalesceLimit);
            }
            now = Clock::now();
            if (due != none && now >= due) {
                // Cleared so that the next event starts a new burst with its own burstStart.
                due = none;
                mShared->Raise(mShared);
            }
            if (mPollInterval && now >= nextPoll) {
                nextPoll = now + *mPollInterval;
                Snapshot snap = TakeSnapshot();
                // Unequal when a path was added or removed, or when a file's size or modification
                // time differs.
                if (snap != mSnapshot) {
                    mSnapshot = std::move(snap);
                    mShared->Raise(mShared);
                }
            }
        }
    }

    fs::path mRoot;
    Filter mFilter;
    bool mDeep;
    std::shared_ptr<Shared> mShared;
    QueryOptions mOptions;
    int mInotify = -1;
    int mStop = -1;
    // Empty while inotify alone is enough; set together with live watches when the kernel ran out
    // of them partway through the tree.
    std::optional<std::chrono::milliseconds> mPollInterval;
    std::map<int, fs::path> mWatches;
    Snapshot mSnapshot;
    std::thread mThread;
};

StorageFileQueryResult::StorageFileQueryResult(StorageFolder folder, QueryOptions options)
    : mFolder(std::move(folder)), mOptions(std::move(options)), mShared(std::make_shared<Shared>()) {}

StorageFileQueryResult::~StorageFileQueryResult() {
    {
        // Emptying the map first means that a raise still queued finds no handler to call. A
        // handler already running is not waited for; the reset below joins only the watcher's
        // thread.
        std::lock_guard guard(mShared->lock);
        mShared->handlers.clear();
    }
    mWatcher.reset();
}

void StorageFileQueryResult::ForcePollingForTesting(std::optional<std::chrono::milliseconds> interval) {
    std::lock_guard guard(gPollingLock);
    gForcedPolling = interval;
}

std::vector<StorageFile> StorageFileQueryResult::ListMatching(const StorageFolder& folder, const QueryOptions& options) {
    std::vector<StorageFile> out;
    Walk(folder.Path(), Filter(options.FileTypeFilter), options.Depth == FolderDepth::Deep, out, true);
    return out;
}

void StorageFileQueryResult::EnsureWatching() {
    std::lock_guard guard(mWatchLock);
    // While the folder is missing no watcher is made, and the next call tries again. One that
    // exists is kept for the life of the query.
    if (!mWatcher && mFolder.IsAvailable()) {
        mWatcher = std::make_unique<Watcher>(mFolder.Path(), mOptions, mShared);
    }
}

std::vector<StorageFile> StorageFileQueryResult::GetFilesAsync() {
    // Watching starts before the listing, so a change made while the folder is being read is not
    // lost between the two.
    EnsureWatching();
    return ListMatching(mFolder, mOptions);
}

std::vector<StorageFile> StorageFileQueryResult::GetFilesAsync(uint32_t start, uint32_t maxCount) {
    std::vector<StorageFile> all = GetFilesAsync();
    // Each page is cut from a fresh, full listing, so files that come or go between calls shift
    // the pages.
    if (start >= all.size()) {
        return {};
    }
    auto first = all.begin() + start;
    // Subtracting avoids a 32-bit wrap: with start 8 and maxCount 4294967295, start + maxCount
    // would be 7. With 10 files, start 8 and maxCount 5, only 2 remain, so the page runs to the
    // end.
    auto last = all.size() - start > maxCount ? first + maxCount : all.end();
    return std::vector<StorageFile>(first, last);
}

uint32_t StorageFileQueryResult::GetItemCountAsync() { return static_cast<uint32_t>(GetFilesAsync().size()); }

StorageFileQueryResult::CountAndFirstFiles StorageFileQueryResult::GetItemCountAndFirstFilesAsync(uint32_t maxCount) {
    CountAndFirstFiles result;
    // A deep query needs the full walk for its count anyway, so the list is simply cut. Neither
    // branch starts the watcher.
    if (mOptions.Depth == FolderDepth::Deep) {
        auto all = ListMatching(mFolder, mOptions);
        result.Count = static_cast<uint32_t>(all.size());
        if (all.size() > maxCount) all.erase(all.begin() + maxCount, all.end());
        result.First = std::move(all);
        return result;
    }
    const fs::path folder = mFolder.Path();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        ThrowErrno(errno, folder);
    }
    const Filter filter(mOptions.FileTypeFilter);
    // The maxCount first names in listing order, kept sorted: a name joins only when it
    // sorts before the last of them, so the work grows with the folder, not its square.
    // Each is kept with its folded form, compared as StorageName::Less does.
    std::vector<std::pair<std::string, std::string>> first;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name(e->d_name);
        if (name == "." || name == ".." || !filter.Matches(name) || KindOfEntry(folder, *e, false) != EntryKind::File) {
            continue;
        }
        ++result.Count;
        // Needed as well as quick: with maxCount 0 the next test would call back() on an empty
        // vector.
        if (maxCount == 0) {
            continue;
        }
        if (first.size() == maxCount && !SortsBefore(name, first.back())) {
            continue;
        }
        std::pair<std::string, std::string> key{StorageName::Fold(name), std::string(name)};
        // With maxCount 2 and names c, a, b the list goes [c], [a, c], [a, b, c], and c is dropped
        // again, while Count reaches 3.
        first.insert(std::upper_bound(first.begin(), first.end(), key), std::move(key));
        if (first.size() > maxCount) first.pop_back();
    }
    ::closedir(dir);
    for (const auto& entry : first) {
        result.First.emplace_back(folder / entry.second);
    }
    return result;
}

StorageFileQueryResult::EventToken StorageFileQueryResult::AddContentsChanged(ContentsChangedHandler handler) {
    EventToken token;
    {
        std::lock_guard guard(mShared->lock);
        token = mShared->next++;
        mShared->handlers.emplace(token, std::move(handler));
    }
    // Called after the lock is released. The handler is registered first, so a change found as
    // soon as watching starts already reaches it.
    EnsureWatching();
    return token;
}

void StorageFileQueryResult::RemoveContentsChanged(EventToken token) {
    // Once this returns, no raise starts this handler any more, as each raise looks the token up
    // again before the call. A call already under way on the pool may still be running.
    std::lock_guard guard(mShared->lock);
    mShared->handlers.erase(token);
}

} // namespace Platform::Storage
