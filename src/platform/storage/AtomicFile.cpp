/*
 * Replaces whole files by filling a temporary file beside the target and then moving it into
 * place. WriteTemp does the part both ways share and removes its file when writing, flushing or
 * closing fails. Once it returns, the caller owns the temporary file and must unlink it if the
 * move fails. WriteAll renames and flushes the folder itself, while WriteAllInFolder leaves the
 * move to PlaceItem so that the name's spelling can change.
 */
#include "platform/storage/AtomicFile.h"
#include "platform/storage/FileModes.h"

#include "platform/storage/FileDescriptor.h"
#include "platform/storage/StorageException.h"
#include "platform/storage/StorageInternals.h"
#include "platform/storage/StorageName.h"

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Platform::Storage {

using namespace Internal;

void AtomicFile::WriteAll(const fs::path& target, std::string_view text, std::optional<mode_t> mode) {
    WriteAll(target, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), mode);
}

namespace {
// Writes data to a fresh temporary file in folder, flushed, with the mode of the file it
// will replace (or mode, or 0666 less the session's umask); in the data folder never more
// than the owner's. Returns its path. The test hook runs last.
fs::path WriteTemp(const fs::path& folder, const fs::path& replaced, std::span<const uint8_t> data,
                   std::optional<mode_t> mode) {
    // Only the starting value: the mode of an existing file overrides it below. With a session
    // umask of 022 the default comes to 0644.
    mode_t fileMode = mode.value_or(0666 & ~FileModes::SessionUmask());
    struct stat st {};
    bool existed = ::stat(replaced.c_str(), &st) == 0;
    if (existed) {
        fileMode = st.st_mode & 07777;
    }
    if (FileModes::InDataTree(replaced)) {
        // Drops the group and other bits even when they come from the existing file: 0644 becomes
        // 0600 and 0755 becomes 0700.
        fileMode &= 07700;
        if (!existed && !mode) fileMode = FileModes::kPrivateFile;
    }
    fs::path temp = (folder.empty() ? fs::path(".") : folder) / TempName();
    // O_EXCL makes the open fail if the name is already taken, even by a symbolic link, so an
    // existing file is never written into. Errors name the replaced file, which the caller knows,
    // and not the temporary one.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fileMode);
    if (fd < 0) {
        ThrowErrno(errno, replaced);
    }
    // The error number is passed in because close and unlink may overwrite errno before it is
    // reported.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        ThrowErrno(err, replaced);
    };
    ::fchmod(fd, fileMode); // neither the process's umask nor the session's decides it
    if (const int err = FileDescriptor::WriteAll(fd, data)) {
        fail(err);
    }
    // The data must be on disk before the rename; otherwise a crash could leave the new name on a
    // file with missing content.
    if (::fsync(fd) != 0) {
        fail(errno);
    }
    // This does not go through fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        ThrowErrno(err, replaced);
    }
    AtomicFile::BeforeRenameHookForTesting(temp);
    return temp;
}
} // namespace

// Handlers around fork: the forking thread takes the hook's lock first, and parent and child each
// release their own copy afterwards.
struct HookForkGuard {
    static void Lock() { AtomicFile::BeforeRenameHookForTesting.mLock.lock(); }
    static void Unlock() { AtomicFile::BeforeRenameHookForTesting.mLock.unlock(); }
};

AtomicFile::Hook::Hook() {
    // The static local registers the handlers once, however many hooks are constructed; they lock
    // the shared BeforeRenameHookForTesting, not this object.
    static const int registered = ::pthread_atfork(&HookForkGuard::Lock, &HookForkGuard::Unlock, &HookForkGuard::Unlock);
    (void)registered;
}

void AtomicFile::WriteAll(const fs::path& target, std::span<const uint8_t> data, std::optional<mode_t> mode) {
    fs::path folder = target.parent_path();
    fs::path temp = WriteTemp(folder, target, data, mode);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        ThrowErrno(err, target);
    }
    // The rename is a change to the folder, so the folder needs its own flush to survive a power
    // loss. A bare file name has an empty parent, which stands for the current directory.
    FsyncPath(folder.empty() ? fs::path(".") : folder, true);
}

StorageFile AtomicFile::WriteAllInFolder(const StorageFolder& folder, std::string_view name, std::string_view text,
                                         std::optional<mode_t> mode) {
    return WriteAllInFolder(folder, name,
                            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), mode);
}

StorageFile AtomicFile::WriteAllInFolder(const StorageFolder& folder, std::string_view name,
                                         std::span<const uint8_t> data, std::optional<mode_t> mode) {
    StorageName::Validate(name);
    const fs::path& dir = folder.Path();
    // Checked before anything is written, so a missing folder gives ENOENT and leaves no temporary
    // file.
    switch (KindOf(dir)) {
    case EntryKind::Folder:
        break;
    case EntryKind::None:
        ThrowErrno(ENOENT, dir);
    default:
        throw StorageException::InvalidArgument(dir.string() + " is not a folder");
    }
    // The existing spelling serves only to find the mode to keep: if "Notes.txt" is found for
    // "notes.txt", its mode is read, and PlaceItem still receives "notes.txt".
    const std::optional<std::string> existing = FindEntry(dir, name);
    fs::path temp = WriteTemp(dir, dir / existing.value_or(std::string(name)), data, mode);
    try {
        return StorageFile(PlaceItem(temp, dir, std::string(name), NameCollisionOption::ReplaceExisting));
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

} // namespace Platform::Storage
