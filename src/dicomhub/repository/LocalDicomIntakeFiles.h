#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>

namespace TalWinRT {

// The file operations of the DICOM intake (the listener's receive, seal, filing, hand-in and
// settling, and the start-up repair), in one place so that a test can see every one of them
// and make one fail. By default each is the system call itself: a call through Current()
// costs one atomic load and one virtual call beside the system call.
//
// Each returns what the system call returns and leaves its errno; a failure is the caller's
// to meet like any other. A test installs a subclass with Install() that records each call
// (and may answer one with a failure instead of making it), then calls the base to make it.
class LocalDicomIntakeFiles {
public:
    virtual ~LocalDicomIntakeFiles() = default;

    virtual int Open(const char* path, int flags, mode_t mode = 0);
    virtual int Close(int fd);
    virtual ssize_t Write(int fd, const void* data, size_t size);
    virtual int Truncate(int fd, off_t size);
    // Flushes: a failure fails what the flush was to make durable (Linux reports a
    // write-back error to one flush only; a descriptor opened later may never see it).
    virtual int Fsync(int fd);
    virtual int Fdatasync(int fd);
    virtual int SyncFileRange(int fd, off_t from, off_t size, unsigned flags);
    virtual int Syncfs(int fd);
    // renameat2's flags (0, RENAME_NOREPLACE).
    virtual int Rename(const char* from, const char* to, unsigned flags = 0);
    virtual int Link(const char* existing, const char* name);
    virtual int Unlink(const char* path);
    virtual int MakeDirectory(const char* path, mode_t mode = 0755);
    virtual int Chmod(int fd, mode_t mode);
    virtual int SetAttribute(int fd, const char* name, const void* value, size_t size, int flags = 0);
    virtual int RemoveAttribute(int fd, const char* name);

    // The operations in use.
    static LocalDicomIntakeFiles& Current();
    // Puts files in use (nullptr: the system calls again); the caller keeps it alive while
    // installed and installs it while no intake runs.
    static void Install(LocalDicomIntakeFiles* files);

    // Helpers over the operations above, with the errno in a std::system_error.
    // Opens the path and flushes it (a folder: its names); throws on failure. A folder whose
    // file system cannot flush folders counts as flushed, as everywhere in the program.
    static void FlushPath(const std::filesystem::path& p);
    // Opens a file and flushes its data (fdatasync); throws on failure.
    static void FlushFileData(const std::filesystem::path& file);
    // Creates the missing folders of the path (not flushed); throws on failure.
    static void CreateFolders(const std::filesystem::path& folder);
    // Removes a file; false when it could not be removed (a missing file counts as removed).
    static bool Remove(const std::filesystem::path& file) noexcept;
    // Gives target the bytes of source where no rename or link can (another file system): a
    // copy under a hidden name of target's folder, flushed, then renamed over target, and
    // that folder flushed. Nothing is written into target in place, for it may be a name of
    // a file written once (the retained copy). Throws on failure, leaving no copy behind;
    // source stays.
    static void CopyIntoPlace(const std::filesystem::path& source, const std::filesystem::path& target);
};

} // namespace TalWinRT
