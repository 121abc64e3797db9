#pragma once

#include <filesystem>

#include <sys/types.h>

namespace Platform::Storage {

// The modes of what the application creates. The local data folder holds patients' data:
// every folder in it is 0700 and every file 0600, whatever the session's umask and whatever
// library writes the file. Folders the user chose (export packages, export folders) get what
// the session's umask gives, as any other program's files would.
class FileModes {
public:
    static constexpr mode_t kPrivateFile = 0600;
    static constexpr mode_t kPrivateFolder = 0700;
    // A sealed retained copy: read-only, and the owner's alone.
    static constexpr mode_t kSealedFile = 0400;

    // At the start of the process, before any thread: remembers the session's umask and
    // sets 077, so that whatever a library creates is the owner's alone.
    static void RestrictProcessUmask();
    // The umask the session gave: the one RestrictProcessUmask found, else the process's.
    static mode_t SessionUmask();
    // Tests: gives the process the session's umask back and forgets it.
    static void RestoreSessionUmaskForTests();

    // Whether path lies in the local data folder (by its absolute, normalised form).
    static bool InDataTree(const std::filesystem::path& path);
    // The mode a new file or folder at path gets: private in the data tree, else what the
    // session's umask leaves of 0666 or 0777.
    static mode_t NewFileMode(const std::filesystem::path& path);
    static mode_t NewFolderMode(const std::filesystem::path& path);
    // Gives a file or folder just made its mode. Failures are ignored: the folders around
    // it keep others out of the data tree, and elsewhere the mode is a courtesy.
    static void ApplyNewFileMode(int fd, const std::filesystem::path& path);
    static void ApplyNewFileMode(const std::filesystem::path& path);
    static void ApplyNewFolderMode(const std::filesystem::path& path);
    // The mode of a copy at destination of a file of sourceMode at source: in the data tree
    // the owner's bits of the source; elsewhere the source's mode less the session's umask,
    // where a source of the data tree (its group and other bits taken) counts as having its
    // owner's bits for everyone, so that a sealed copy exports as 0444 and a record as 0644.
    static mode_t CopyMode(mode_t sourceMode, const std::filesystem::path& source,
                           const std::filesystem::path& destination);
    // Takes group and other bits off path (never adds any); true when it changed.
    static bool Tighten(const std::filesystem::path& path);
};

} // namespace Platform::Storage
