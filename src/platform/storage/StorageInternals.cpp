/*
 * Provides the path and naming steps that the storage classes build on: finding names regardless
 * of case, moving items into place, flushing, copying and reading properties. FindEntry is the
 * base of the name handling; ResolveBelow and ResolveAbsolute apply it one component at a time,
 * and PlaceItem uses it to detect collisions. NameLock orders lookup and change within this
 * process, while atomic system calls such as RENAME_NOREPLACE cover other processes. Failures
 * become a StorageException through ThrowErrno, except a cross-device rename, which is thrown as
 * std::system_error so that callers can tell it apart.
 */
#include "platform/storage/StorageInternals.h"

#include "platform/storage/FileDescriptor.h"
#include "platform/storage/StorageException.h"
#include "platform/storage/StorageName.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/sendfile.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace Platform::Storage::Internal {

// Does not return: callers go straight on to use the descriptor or handle they have just tested,
// relying on this to throw.
void ThrowErrno(int err, const fs::path& path) { throw StorageException::FromErrno(err, path); }

// Uses stat, so a symbolic link takes the kind of its target. Whatever makes stat fail, including
// a dangling link or a denied parent folder, gives None; callers cannot tell these apart from a
// missing item.
EntryKind KindOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return EntryKind::None;
    }
    if (S_ISREG(st.st_mode)) {
        return EntryKind::File;
    }
    if (S_ISDIR(st.st_mode)) {
        return EntryKind::Folder;
    }
    return EntryKind::Other;
}

// Returns the spelling on disk. An exact match wins without reading the folder; otherwise all
// entries are compared by folded name and the byte-wise smallest match is kept. Asked for
// "abc.png" where "Abc.png" and "ABC.png" exist, it returns "ABC.png", because 'B' (0x42) sorts
// before 'b' (0x62).
std::optional<std::string> FindEntry(const fs::path& folder, std::string_view name) {
    struct stat st {};
    std::string exact(name);
    // lstat does not follow links, so a dangling link still occupies its name and counts as a
    // collision.
    if (::lstat((folder / exact).c_str(), &st) == 0) {
        return exact;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        ThrowErrno(errno, folder);
    }
    std::string folded = StorageName::Fold(name);
    std::optional<std::string> best;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view candidate(entry->d_name);
        if (candidate == "." || candidate == ".." || StorageName::IsTempName(candidate)) {
            continue;
        }
        if (StorageName::Fold(candidate) == folded && (!best || candidate < *best)) {
            best = std::string(candidate);
        }
    }
    ::closedir(dir);
    return best;
}

namespace {
bool BadComponent(std::string_view c) { return c.empty() || c == "." || c == ".."; }
} // namespace

// Walks the name one component at a time so that each may differ in case. For
// "Assets/FAMarker.png" the slash is at 6, so the first component is "Assets" and the next starts
// at 7. A leading, doubled or trailing slash yields an empty component, which is refused.
std::optional<fs::path> ResolveBelow(const fs::path& folder, std::string_view relative) {
    // Every component is checked before any lookup, so a bad name fails the same way
    // whether or not the folders before it exist.
    for (size_t pos = 0;;) {
        size_t slash = relative.find('/', pos);
        std::string_view component = relative.substr(pos, slash == std::string_view::npos ? relative.npos : slash - pos);
        if (BadComponent(component)) {
            throw StorageException::InvalidArgument("invalid item name '" + std::string(relative) + "'");
        }
        StorageName::Validate(component);
        if (slash == std::string_view::npos) {
            break;
        }
        pos = slash + 1;
    }
    fs::path current = folder;
    size_t start = 0;
    while (true) {
        size_t slash = relative.find('/', start);
        std::string_view component = relative.substr(start, slash == std::string_view::npos ? relative.npos : slash - start);
        std::optional<std::string> found = FindEntry(current, component);
        if (!found) {
            return std::nullopt;
        }
        current /= *found;
        if (slash == std::string_view::npos) {
            return current;
        }
        // More components follow, so the entry just found must be a folder. Stopping here reports
        // a path through a file as absent, before FindEntry would try to open that file as a
        // directory.
        if (KindOf(current) != EntryKind::Folder) {
            return std::nullopt;
        }
        start = slash + 1;
    }
}

// Tries the path as spelled first, and walks down from the root only when that fails.
// lexically_normal works on the text alone, so "/a/../b" becomes "/b" without checking whether "a"
// exists or is a link.
std::optional<fs::path> ResolveAbsolute(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    struct stat st {};
    if (::lstat(normal.c_str(), &st) == 0) {
        return normal;
    }
    fs::path current = normal.root_path();
    for (const fs::path& part : normal.relative_path()) {
        // A trailing slash survives normalisation and shows up as an empty last part.
        if (part.empty()) {
            continue;
        }
        if (KindOf(current) != EntryKind::Folder) {
            return std::nullopt;
        }
        std::optional<std::string> found;
        try {
            // FindEntry throws when a folder on the way cannot be opened for listing. That is
            // reported as not found, so the caller sees an empty result instead of an error about
            // a parent folder.
            found = FindEntry(current, part.string());
        } catch (const StorageException&) {
            return std::nullopt;
        }
        if (!found) {
            return std::nullopt;
        }
        current /= *found;
    }
    return current;
}

// One mutex serves all folders of the process, and code that looks up a name and then acts on it
// must hold it across both steps. It is not recursive and does not bind other processes, so the
// final step must still be able to fail on a taken name.
std::mutex& NameLock() {
    static std::mutex lock;
    return lock;
}

// Each thread has its own generator, so no lock is needed. Both numbers are in hexadecimal and the
// random one is padded to 16 digits: 255 appears as 00000000000000ff.
std::string TempName() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    // A forked child carries its parent's generator state: the process id keeps their names
    // apart.
    return fmt::format("{}{:x}-{:016x}.tmp", StorageName::kTempPrefix, static_cast<unsigned>(::getpid()), rng());
}

// Returns false only when the target name is taken, so PlaceItem can report a collision or try the
// next number; other failures throw.
bool RenameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    int err = errno;
    if (err == EEXIST) {
        return false;
    }
    if (err == EXDEV) {
        throw std::system_error(err, std::generic_category(), "cross-device rename");
    }
    // EINVAL and ENOSYS mean that the file system or kernel lacks the flag, which leads to the
    // fallbacks below. Any other error is final.
    if (err != EINVAL && err != ENOSYS) {
        ThrowErrno(err, to);
    }
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name just
    // as atomically; folders and link-less file systems get a check before the rename.
    if (KindOf(from) != EntryKind::Folder && ::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    // Last resort: here the check and the rename are two steps. NameLock, held by PlaceItem, keeps
    // this process's own placements out of the gap, but another process can still take the name in
    // it.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        ThrowErrno(errno, to);
    }
    return true;
}

// Flushing a folder makes the creation, renaming or removal of its entries durable. Some file
// systems cannot flush folders, and that error is ignored for directories only; a failed flush of
// a file always throws.
void FsyncPath(const fs::path& path, bool directory) {
    int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        ThrowErrno(errno, path);
    }
    int rc = ::fsync(fd);
    // close may overwrite errno, so the value from fsync is saved first.
    int err = errno;
    ::close(fd);
    if (rc != 0 && !(directory && FileDescriptor::FolderFlushUnsupported(err))) {
        ThrowErrno(err, path);
    }
}

// Copies in blocks of up to 64 KiB (1 << 16 bytes), starting at the current position of dstFd,
// which stays open and belongs to the caller. It does not flush the destination.
void CopyContents(const fs::path& src, int dstFd, const fs::path& dstPathForErrors,
                  const std::function<void(std::string_view)>& onBytes) {
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        ThrowErrno(errno, src);
    }
    std::vector<char> buffer(1 << 16);
    while (true) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            // A signal that interrupts read before any data arrives is not a failure, so the read
            // is repeated.
            if (errno == EINTR) {
                continue;
            }
            int err = errno;
            ::close(in);
            ThrowErrno(err, src);
        }
        if (n == 0) {
            break;
        }
        if (const int err = FileDescriptor::WriteAll(dstFd, std::string_view(buffer.data(), static_cast<size_t>(n)))) {
            ::close(in);
            ThrowErrno(err, dstPathForErrors);
        }
        // Runs after the block has been written, so the callback sees just those bytes that
        // reached the destination descriptor, in order. The view points into the reused buffer and
        // is valid only during the call.
        if (onBytes) onBytes(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    ::close(in);
}

// Device and inode number together identify an item whatever its spelling. lstat makes a link its
// own item rather than its target.
std::optional<Identity> IdentityOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return Identity{st.st_dev, st.st_ino};
}

namespace {
// Adds the fraction to the whole seconds, which also holds before 1970: sec = -1 with nsec =
// 500000000 is half a second before the epoch.
std::chrono::system_clock::time_point FromTimespec(int64_t sec, uint32_t nsec) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec)));
}

} // namespace

// Follows symbolic links, as KindOf does, and throws when the item is not of the kind the caller
// expects. A folder's size is reported as 0.
BasicProperties PropertiesOf(const fs::path& path, bool wantFolder) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        ThrowErrno(errno, path);
    }
    bool isFolder = S_ISDIR(sx.stx_mode);
    if (isFolder != wantFolder) {
        throw StorageException::InvalidArgument(path.string() + (wantFolder ? " is not a folder" : " is not a file"));
    }
    BasicProperties p;
    p.Size = isFolder ? 0 : sx.stx_size;
    p.DateModified = FromTimespec(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    // Not all file systems record a birth time; the returned mask tells whether this one did.
    // Without it the time of the last status change stands in, and that moves when the mode or
    // name changes.
    p.DateCreated = (sx.stx_mask & STATX_BTIME) ? FromTimespec(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                                : FromTimespec(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
    p.ItemDate = p.DateCreated;
    return p;
}

namespace {
// remove_all deletes a link itself and not the folder it points to. A path that is already gone is
// not an error, which PlaceItem needs when it removes the same folder twice.
void RemoveItem(const fs::path& path) {
    std::error_code ec;
    if (KindOf(path) == EntryKind::Folder) {
        fs::remove_all(path, ec);
    } else {
        fs::remove(path, ec);
    }
    if (ec) {
        ThrowErrno(ec.value(), path);
    }
}

void RenameOrThrow(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        int err = errno;
        if (err == EXDEV) {
            throw std::system_error(err, std::generic_category(), "cross-device rename");
        }
        ThrowErrno(err, to);
    }
}
} // namespace

// Moves item into folder under the requested name and returns the path it ended up with. The item
// must be on the same file system as the folder, otherwise the rename throws EXDEV.
fs::path PlaceItem(const fs::path& item, const fs::path& folder, const std::string& requested,
                   NameCollisionOption option) {
    StorageName::Validate(requested);
    std::lock_guard lock(NameLock());
    const std::optional<Identity> self = IdentityOf(item);
    auto clash = [&](const std::string& name) -> std::optional<std::string> {
        std::optional<std::string> existing = FindEntry(folder, name);
        // Without this test, renaming "a.txt" to "A.txt" would find "a.txt" and collide with
        // itself.
        if (existing && self && IdentityOf(folder / *existing) == self) {
            return std::nullopt; // the item itself, e.g. a rename that only changes case
        }
        return existing;
    };

    fs::path target = folder / requested;
    switch (option) {
    case NameCollisionOption::FailIfExists: {
        if (clash(requested)) {
            throw StorageException::AlreadyExists(target);
        }
        // On a file system that ignores case, the target name already leads to the item itself and
        // RenameNoReplace would report it as taken. A plain rename can change the case.
        if (self && IdentityOf(target) == self) {
            RenameOrThrow(item, target);
        } else if (!RenameNoReplace(item, target)) {
            throw StorageException::AlreadyExists(target);
        }
        break;
    }
    case NameCollisionOption::ReplaceExisting: {
        std::optional<std::string> existing = clash(requested);
        if (existing) {
            EntryKind existingKind = KindOf(folder / *existing);
            EntryKind itemKind = KindOf(item);
            // A file may not replace a folder, nor a folder a file; such a mismatch is a collision
            // even for ReplaceExisting.
            if ((existingKind == EntryKind::Folder) != (itemKind == EntryKind::Folder)) {
                throw StorageException::AlreadyExists(folder / *existing);
            }
            // rename can replace a file in one step but a directory only when it is empty, so an
            // existing folder is deleted first.
            if (itemKind == EntryKind::Folder) {
                RemoveItem(folder / *existing);
            }
        }
        RenameOrThrow(item, target);
        // When "A.txt" is replaced by "a.txt", the rename creates a second entry, and the old
        // spelling is deleted only once the new file is in place. If the file system ignores case,
        // FindEntry returns the requested spelling and this step is skipped.
        if (existing && *existing != requested) {
            RemoveItem(folder / *existing);
        }
        break;
    }
    case NameCollisionOption::GenerateUniqueName: {
        bool placed = false;
        for (int n = 1; n < 100000 && !placed; ++n) {
            std::string candidate = n == 1 ? requested : StorageName::NumberedName(requested, n);
            // The number lengthens the name, so a requested name that fits may stop fitting at n =
            // 2. The limit counts bytes, not characters.
            if (candidate.size() > 255) {
                ThrowErrno(ENAMETOOLONG, folder / candidate);
            }
            if (clash(candidate)) {
                continue;
            }
            target = folder / candidate;
            if (self && IdentityOf(target) == self) {
                RenameOrThrow(item, target);
                placed = true;
            } else {
                // False means that the name was taken after the clash check, and the loop goes on
                // to the next number.
                placed = RenameNoReplace(item, target);
            }
        }
        if (!placed) {
            throw StorageException::AlreadyExists(folder / requested);
        }
        break;
    }
    }
    // Runs after the rename, so an exception from here means that the flush failed although the
    // item has already moved.
    FsyncPath(folder, true);
    return target;
}

} // namespace Platform::Storage::Internal
