/*
 * Copies, links, moves, renames, deletes and opens one file by its path, turning failed system
 * calls into storage errors. A copy goes through WriteTempCopy, which leaves a complete, flushed
 * file under a temporary name in the destination folder; PlaceItem or a plain rename then gives it
 * the final name, and a failure on the way unlinks it. A move or rename changes mPath once the
 * file has its new place. Opening for writing first asks IsInUse, which tries a kernel lease and
 * otherwise compares two samples of the file.
 */
#include "platform/storage/StorageFile.h"
#include "platform/storage/FileModes.h"

#include "platform/storage/AtomicFile.h"
#include "platform/storage/StorageException.h"
#include "platform/storage/StorageFolder.h"
#include "platform/storage/StorageInternals.h"
#include "platform/storage/StorageName.h"
#include "platform/storage/Trash.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Platform::Storage {

using namespace Internal;

namespace {
// Process-wide and atomic, so a test can switch it while other threads are in IsInUse.
std::atomic<StorageFile::InUseProbe> gInUseProbe{StorageFile::InUseProbe::Auto};

// The nanoseconds matter: two writes within one second that leave the same size would otherwise
// compare equal.
struct Sample {
    off_t size;
    int64_t mtimeSec;
    long mtimeNsec;
    bool operator==(const Sample&) const = default;
};

Sample TakeSample(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        ThrowErrno(errno, path);
    }
    return Sample{st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Blocks the calling thread for InUseSampleInterval (250 ms). A file that is deleted during the
// wait makes the second sample throw.
bool InUseBySampling(const fs::path& path) {
    Sample before = TakeSample(path);
    std::this_thread::sleep_for(StorageFile::InUseSampleInterval);
    return !(TakeSample(path) == before);
}

// Writes a copy of source into folder under a temporary name, with source's mode and
// modification time, flushed; returns the temporary path.
fs::path WriteTempCopy(const fs::path& source, const fs::path& folder) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        ThrowErrno(errno, source);
    }
    if (!S_ISREG(st.st_mode)) {
        throw StorageException::InvalidArgument(source.string() + " is not a file");
    }
    // In the destination folder itself, because a rename to the final name works only within one
    // file system.
    fs::path temp = folder / TempName();
    // O_EXCL refuses a name that exists already, so the unlinks further down remove only a file
    // made here.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (fd < 0) {
        ThrowErrno(errno, folder / source.filename());
    }
    // A copy into the data folder is the owner's alone; one elsewhere gets what the
    // session's umask gives.
    (void)::fchmod(fd, FileModes::CopyMode(st.st_mode, source, folder / source.filename()));
    try {
        CopyContents(source, fd, folder / source.filename());
        // After the contents, since writing them sets the modification time to now.
        timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(fd, times);
        // Flushed before it gets its final name, so that after a power loss that name does not
        // lead to data that never reached the disk.
        if (::fsync(fd) != 0) {
            ThrowErrno(errno, folder / source.filename());
        }
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        // Kept now, since unlink may overwrite errno.
        int err = errno;
        ::unlink(temp.c_str());
        ThrowErrno(err, folder / source.filename());
    }
    return temp;
}

void RequireFolder(const StorageFolder& folder) {
    EntryKind kind = KindOf(folder.Path());
    if (kind == EntryKind::None) {
        ThrowErrno(ENOENT, folder.Path());
    }
    if (kind != EntryKind::Folder) {
        throw StorageException::InvalidArgument(folder.Path().string() + " is not a folder");
    }
}
} // namespace

StorageFile::StorageFile(fs::path path) : mPath(std::move(path)) {}

StorageFile StorageFile::GetFileFromPathAsync(const fs::path& path) {
    if (!path.is_absolute()) {
        throw StorageException::InvalidArgument("not an absolute path: " + path.string());
    }
    // The search may find another spelling; the StorageFile made below carries the path found, not
    // the one passed in.
    std::optional<fs::path> found = ResolveAbsolute(path);
    if (!found) {
        throw StorageException::NotFound(path);
    }
    if (KindOf(*found) != EntryKind::File) {
        throw StorageException::InvalidArgument(found->string() + " is not a file");
    }
    return StorageFile(*found);
}

std::string StorageFile::Name() const { return mPath.filename().string(); }
std::string StorageFile::DisplayName() const { return StorageName::DisplayNameOf(Name()); }
std::string StorageFile::FileType() const { return StorageName::FileTypeOf(Name()); }
bool StorageFile::IsAvailable() const { return KindOf(mPath) == EntryKind::File; }

std::chrono::system_clock::time_point StorageFile::DateCreated() const { return PropertiesOf(mPath, false).DateCreated; }

BasicProperties StorageFile::GetBasicPropertiesAsync() const { return PropertiesOf(mPath, false); }

StorageFolder StorageFile::GetParentAsync() const {
    fs::path parent = mPath.parent_path();
    if (KindOf(parent) != EntryKind::Folder) {
        ThrowErrno(ENOENT, parent);
    }
    return StorageFolder(parent);
}

StorageFile StorageFile::CopyAsync(const StorageFolder& destination) const {
    return CopyAsync(destination, Name(), NameCollisionOption::FailIfExists);
}

StorageFile StorageFile::CopyAsync(const StorageFolder& destination, std::string_view desiredNewName,
                                   NameCollisionOption option) const {
    // Name and folder are checked first, so a bad argument fails before any bytes are copied.
    StorageName::Validate(desiredNewName);
    RequireFolder(destination);
    fs::path temp = WriteTempCopy(mPath, destination.Path());
    try {
        return StorageFile(PlaceItem(temp, destination.Path(), std::string(desiredNewName), option));
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

StorageFile StorageFile::LinkOrCopyAsync(const StorageFolder& destination, std::string_view desiredNewName,
                                         NameCollisionOption option) const {
    StorageName::Validate(desiredNewName);
    RequireFolder(destination);
    // link() does not replace an existing name, so replacing goes through a copy.
    if (option == NameCollisionOption::ReplaceExisting) {
        return CopyAsync(destination, desiredNewName, option);
    }
    const std::string requested(desiredNewName);
    {
        // Held from the look-up to the link, so no other holder of NameLock takes the candidate in
        // between. Anything outside the lock still shows up as EEXIST from link(). The block ends
        // before CopyAsync, which runs without this lock.
        std::lock_guard lock(NameLock());
        // With "a.jpg" and "A (2).jpg" present, GenerateUniqueName passes over n = 1 and n = 2 and
        // links "a (3).jpg". FailIfExists does not get past n = 1.
        for (int n = 1; n < 100000; ++n) {
            const std::string candidate = n == 1 ? requested : StorageName::NumberedName(requested, n);
            if (candidate.size() > 255) {
                ThrowErrno(ENAMETOOLONG, destination.Path() / candidate);
            }
            if (FindEntry(destination.Path(), candidate)) {
                if (option == NameCollisionOption::FailIfExists) {
                    throw StorageException::AlreadyExists(destination.Path() / requested);
                }
                continue;
            }
            const fs::path target = destination.Path() / candidate;
            if (::link(mPath.c_str(), target.c_str()) == 0) {
                // The new name is an entry of the folder, so it is the folder that must be
                // flushed.
                FsyncPath(destination.Path(), true);
                return StorageFile(target);
            }
            if (errno == EEXIST && option != NameCollisionOption::FailIfExists) {
                continue;
            }
            // EXDEV is another file system, EPERM can mean one without hard links, and EMLINK is a
            // file at its link limit; a copy can still succeed in these cases.
            if (errno == EXDEV || errno == EPERM || errno == EMLINK || errno == ENOTSUP) {
                break; // no link here: a copy below
            }
            ThrowErrno(errno, target);
        }
    }
    return CopyAsync(destination, desiredNewName, option);
}

void StorageFile::CopyAndReplaceAsync(const StorageFile& target) const {
    // Written beside target, so the rename swaps the directory entry in one step. A process that
    // has the old file open keeps reading the old content.
    fs::path temp = WriteTempCopy(mPath, target.Path().parent_path());
    if (::rename(temp.c_str(), target.Path().c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        ThrowErrno(err, target.Path());
    }
    FsyncPath(target.Path().parent_path(), true);
}

void StorageFile::MoveAsync(const StorageFolder& destination) {
    MoveAsync(destination, Name(), NameCollisionOption::FailIfExists);
}

void StorageFile::MoveAsync(const StorageFolder& destination, std::string_view desiredNewName, NameCollisionOption option) {
    StorageName::Validate(desiredNewName);
    if (KindOf(mPath) != EntryKind::File) {
        ThrowErrno(ENOENT, mPath);
    }
    RequireFolder(destination);
    try {
        fs::path oldFolder = mPath.parent_path();
        mPath = PlaceItem(mPath, destination.Path(), std::string(desiredNewName), option);
        // A move between folders changes two directories, and the one the file left needs its own
        // flush.
        if (oldFolder != destination.Path()) {
            FsyncPath(oldFolder, true);
        }
        return;
    } catch (const std::system_error& e) {
        // Only a std::system_error with EXDEV leads on to the copy below. StorageException derives
        // from std::runtime_error, so it is not caught here and goes to the caller.
        if (e.code().value() != EXDEV) {
            throw;
        }
    }
    // Copy first, unlink second, so a complete file exists throughout. If the original cannot be
    // removed, the copy is taken away again and mPath stays as it was.
    StorageFile copy = CopyAsync(destination, desiredNewName, option);
    if (::unlink(mPath.c_str()) != 0) {
        int err = errno;
        ::unlink(copy.Path().c_str());
        ThrowErrno(err, mPath);
    }
    mPath = copy.Path();
}

void StorageFile::RenameAsync(std::string_view desiredName, NameCollisionOption option) {
    StorageName::Validate(desiredName);
    if (KindOf(mPath) != EntryKind::File) {
        ThrowErrno(ENOENT, mPath);
    }
    mPath = PlaceItem(mPath, mPath.parent_path(), std::string(desiredName), option);
}

void StorageFile::DeleteAsync(StorageDeleteOption option) {
    struct stat st {};
    // lstat judges a symbolic link as itself: a link to a folder passes the check below, and
    // unlink removes the link, not its target.
    if (::lstat(mPath.c_str(), &st) != 0) {
        ThrowErrno(errno, mPath);
    }
    if (S_ISDIR(st.st_mode)) {
        throw StorageException::InvalidArgument(mPath.string() + " is not a file");
    }
    if (option == StorageDeleteOption::Default) {
        Trash::MoveToTrash(mPath);
        return;
    }
    if (::unlink(mPath.c_str()) != 0) {
        ThrowErrno(errno, mPath);
    }
}

RandomAccessStream StorageFile::OpenAsync(FileAccessMode mode) const {
    if (KindOf(mPath) == EntryKind::Folder) {
        throw StorageException::InvalidArgument(mPath.string() + " is not a file");
    }
    if (mode == FileAccessMode::ReadWrite) {
        struct stat st {};
        if (::stat(mPath.c_str(), &st) != 0) {
            ThrowErrno(errno, mPath);
        }
        // Must come before the open below, whose own writable descriptor would count as a writer
        // and make the kernel refuse the lease.
        if (IsInUse()) {
            ThrowErrno(EBUSY, mPath);
        }
    }
    // Neither O_CREAT nor O_TRUNC: a missing file is an error and existing content stays.
    int fd = ::open(mPath.c_str(), (mode == FileAccessMode::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        ThrowErrno(errno, mPath);
    }
    return RandomAccessStream(fd, mPath, mode == FileAccessMode::ReadWrite);
}

void StorageFile::SetInUseProbeForTesting(InUseProbe probe) { gInUseProbe = probe; }

bool StorageFile::IsInUse() const {
    if (gInUseProbe == InUseProbe::SampleOnly) {
        return InUseBySampling(mPath);
    }
    // O_NONBLOCK: do not wait for another holder's lease to be broken.
    int fd = ::open(mPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        // Another process holds a lease that conflicts with reading, so the file counts as in use.
        if (err == EWOULDBLOCK) {
            return true;
        }
        ThrowErrno(err, mPath);
    }
    // A read lease needs a descriptor opened read-only, hence O_RDONLY above. It is given back at
    // once: only the kernel's answer is wanted, and that holds just for this moment.
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        ::close(fd);
        return false;
    }
    int err = errno;
    ::close(fd);
    // Other errors, such as EACCES for a file of another user, say nothing about writers, so
    // sampling decides.
    if (err == EAGAIN || err == EBUSY) {
        return true;
    }
    return InUseBySampling(mPath);
}

} // namespace Platform::Storage
