/*
 * Writes a group of files first and waits for the disk afterwards, so that the waits are shared.
 * AddCopy and AddText leave their descriptors open in mOpen, FlushFiles syncs and closes them all,
 * and FlushFolder then makes the names durable. PlaceFlushedCopy stands apart from the group: it
 * flushes one copy at once and renames it into place.
 */
#include "platform/storage/GroupedSync.h"

#include "platform/storage/FileDescriptor.h"
#include "platform/storage/FlushedCopy.h"
#include "platform/storage/StorageInternals.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Platform::Storage {

using namespace Internal;

// Files not yet flushed are closed but stay under their names, with no promise that they are on
// disk.
GroupedSync::~GroupedSync() {
    for (const auto& o : mOpen) ::close(o.fd);
}

void GroupedSync::AddCopy(const fs::path& source, const fs::path& path, mode_t mode) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        ThrowErrno(errno, source);
    }
    if (!S_ISREG(st.st_mode)) {
        ThrowErrno(EISDIR, source);
    }
    // O_TRUNC replaces a file already at path, whereas AddText uses O_EXCL and raises EEXIST for
    // one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        ThrowErrno(errno, path);
    }
    try {
        ::fchmod(fd, mode); // a file replaced keeps no wider mode of its own
        CopyContents(source, fd, path);
        // Set after the contents, since each write would move the modification time again.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(fd, times);
    } catch (...) {
        ::close(fd);
        ::unlink(path.c_str());
        throw;
    }
    mOpen.push_back({fd, path});
}

void GroupedSync::AddText(const fs::path& path, std::string_view text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        ThrowErrno(errno, path);
    }
    if (const int err = FileDescriptor::WriteAll(fd, text)) {
        ::close(fd);
        ::unlink(path.c_str());
        ThrowErrno(err, path);
    }
    mOpen.push_back({fd, path});
}

void GroupedSync::FlushFiles() {
    std::vector<Open> open;
    // Emptying mOpen first keeps the destructor from closing these descriptors a second time if
    // this raises.
    open.swap(mOpen);
#ifdef SYNC_FILE_RANGE_WRITE
    // Only started here: the waits below then find most of the work done, and the file
    // system commits the group's metadata together.
    for (const auto& o : open) ::sync_file_range(o.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    int firstError = 0;
    const fs::path* failed = nullptr;
    // A failure does not end the loop: if the second of three files fails, the third is still
    // synced, all are closed, and the error raised names the second.
    for (const auto& o : open) {
        if (::fsync(o.fd) != 0 && !firstError) {
            firstError = errno;
            failed = &o.path;
        }
    }
    for (const auto& o : open) {
        if (::close(o.fd) != 0 && !firstError) {
            firstError = errno;
            failed = &o.path;
        }
    }
    if (firstError) {
        ThrowErrno(firstError, *failed);
    }
}

void GroupedSync::FlushFolder(const fs::path& folder) { FsyncPath(folder, true); }

bool GroupedSync::PlaceFlushedCopy(const fs::path& source, const fs::path& folder, const std::string& name) {
    return PlaceFlushedCopy(source, folder, name, {});
}

// The temporary copy is made in folder itself, so taking the name is a rename within one file
// system. Its contents are flushed by then, but the new name is durable only after a flush of
// folder.
bool GroupedSync::PlaceFlushedCopy(const fs::path& source, const fs::path& folder, const std::string& name,
                                   const std::function<void(std::string_view)>& onBytes) {
    // A copy that does not take the name goes with its object.
    FlushedCopy copy = FlushedCopy::Make(source, folder, folder / name, onBytes);
    return copy.PlaceAs(folder, name);
}

} // namespace Platform::Storage
