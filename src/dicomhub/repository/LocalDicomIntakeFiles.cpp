/*
 * Passes file system calls through one replaceable object and builds the flush, folder, removal
 * and copy helpers on top of it. The thin wrappers report failure as the system calls do, by
 * return value and errno, while the helpers turn a failure into an exception, except Remove, which
 * returns false. The helpers fetch the object through Current(), so an installed replacement also
 * receives the calls they make through it; fstat and the std::filesystem calls go straight to the
 * system.
 */
#include "dicomhub/repository/LocalDicomIntakeFiles.h"

#include "platform/runtime/Guid.h"
#include "platform/storage/FileDescriptor.h"
#include "platform/storage/FileModes.h"
#include "platform/storage/StorageName.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace TalWinRT {

namespace {

LocalDicomIntakeFiles gSystem;
// Not owning: Install never deletes the previous object, and Current() hands out a bare reference,
// so an installed object must outlive its last use. The release store and acquire load let a
// thread that sees the new pointer also see the object's finished construction.
std::atomic<LocalDicomIntakeFiles*> gCurrent{&gSystem};

} // namespace

int LocalDicomIntakeFiles::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int LocalDicomIntakeFiles::Close(int fd) { return ::close(fd); }
ssize_t LocalDicomIntakeFiles::Write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
int LocalDicomIntakeFiles::Truncate(int fd, off_t size) { return ::ftruncate(fd, size); }
int LocalDicomIntakeFiles::Fsync(int fd) { return ::fsync(fd); }
int LocalDicomIntakeFiles::Fdatasync(int fd) { return ::fdatasync(fd); }
int LocalDicomIntakeFiles::SyncFileRange(int fd, off_t from, off_t size, unsigned flags) {
    return ::sync_file_range(fd, from, size, flags);
}
int LocalDicomIntakeFiles::Syncfs(int fd) { return ::syncfs(fd); }
int LocalDicomIntakeFiles::Rename(const char* from, const char* to, unsigned flags) {
    // Without flags an existing target is replaced; a flag such as RENAME_NOREPLACE needs
    // renameat2 and makes that case fail with EEXIST.
    return flags == 0 ? ::rename(from, to) : ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}
int LocalDicomIntakeFiles::Link(const char* existing, const char* name) { return ::link(existing, name); }
int LocalDicomIntakeFiles::Unlink(const char* path) { return ::unlink(path); }
int LocalDicomIntakeFiles::MakeDirectory(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int LocalDicomIntakeFiles::Chmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int LocalDicomIntakeFiles::SetAttribute(int fd, const char* name, const void* value, size_t size, int flags) {
    return ::fsetxattr(fd, name, value, size, flags);
}
int LocalDicomIntakeFiles::RemoveAttribute(int fd, const char* name) { return ::fremovexattr(fd, name); }

LocalDicomIntakeFiles& LocalDicomIntakeFiles::Current() { return *gCurrent.load(std::memory_order_acquire); }

void LocalDicomIntakeFiles::Install(LocalDicomIntakeFiles* files) {
    // Null puts the system object back.
    gCurrent.store(files ? files : &gSystem, std::memory_order_release);
}

void LocalDicomIntakeFiles::FlushPath(const std::filesystem::path& p) {
    auto& files = Current();
    // Read-only, because a folder cannot be opened for writing and this serves files and folders
    // alike.
    const int fd = files.Open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + p.string());
    }
    const int rc = files.Fsync(fd);
    // Saved at once, since fstat and Close may overwrite errno.
    const int err = errno;
    struct stat st {};
    const bool folder = rc != 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    files.Close(fd);
    // An error that means folders cannot be flushed here is tolerated for a folder only; the same
    // error on a regular file still throws.
    if (rc != 0 && !(folder && Platform::Storage::FileDescriptor::FolderFlushUnsupported(err))) {
        throw std::system_error(err, std::generic_category(), "cannot flush " + p.string());
    }
}

// Makes the contents and size durable but not the file's name, which needs a flush of the parent
// folder.
void LocalDicomIntakeFiles::FlushFileData(const std::filesystem::path& file) {
    auto& files = Current();
    const int fd = files.Open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    }
    const int rc = files.Fdatasync(fd);
    const int err = errno;
    files.Close(fd);
    if (rc != 0) {
        throw std::system_error(err, std::generic_category(), "cannot flush " + file.string());
    }
}

void LocalDicomIntakeFiles::CreateFolders(const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.empty() || std::filesystem::is_directory(folder, ec)) {
        return;
    }
    // Parents first: for a/b/c with only a present, b is made and then c. The recursion ends at an
    // existing folder or at the empty parent of a relative path.
    CreateFolders(folder.parent_path());
    if (Current().MakeDirectory(folder.c_str()) != 0) {
        int err = errno;
        if (err == EEXIST && std::filesystem::is_directory(folder, ec)) {
            return; // made meanwhile by another intake
        }
        // EEXIST here means that something other than a folder holds the name, so it is reported
        // as ENOTDIR.
        throw std::filesystem::filesystem_error("cannot create the folder", folder,
                                                std::error_code(err == EEXIST ? ENOTDIR : err, std::generic_category()));
    }
}

bool LocalDicomIntakeFiles::Remove(const std::filesystem::path& file) noexcept {
    // A file that is already gone counts as removed, so a repeated call succeeds.
    return Current().Unlink(file.c_str()) == 0 || errno == ENOENT;
}

void LocalDicomIntakeFiles::CopyIntoPlace(const std::filesystem::path& source, const std::filesystem::path& target) {
    // The temporary copy sits in the target's own folder so that the rename stays within one file
    // system and swaps the name in one step; readers find the old file or the complete new one.
    const std::filesystem::path copy =
        target.parent_path() / (std::string(Platform::Storage::StorageName::kTempPrefix) +
                                Platform::Runtime::Guid::NewGuid().ToStringN() + ".tmp");
    try {
        std::filesystem::copy_file(source, copy);
        Platform::Storage::FileModes::ApplyNewFileMode(copy);
        // Must precede the rename, or a crash could leave the target name on incomplete data.
        FlushFileData(copy);
        auto& files = Current();
        if (files.Rename(copy.c_str(), target.c_str()) != 0) {
            throw std::filesystem::filesystem_error("cannot move the copy into place", copy, target,
                                                    std::error_code(errno, std::generic_category()));
        }
    } catch (...) {
        // Remove does not throw, so the original exception is the one that reaches the caller.
        Remove(copy);
        throw;
    }
    // The new name is another file system's: no flush of the data root's makes it durable.
    FlushPath(target.parent_path());
}

} // namespace TalWinRT
