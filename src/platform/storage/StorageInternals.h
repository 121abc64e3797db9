#pragma once

// File-system primitives shared by the storage types; not for use outside this folder.

#include "platform/storage/BasicProperties.h"
#include "platform/storage/StorageEnums.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace Platform::Storage::Internal {

enum class EntryKind { None, File, Folder, Other };

[[noreturn]] void ThrowErrno(int err, const std::filesystem::path& path);

// Kind of the item at path, following symbolic links.
EntryKind KindOf(const std::filesystem::path& path);

// The name, as spelled on disk, of the entry of folder that matches name ignoring case:
// the exact spelling when it exists, else the byte-wise smallest of the case-insensitive
// matches. Nothing when there is none; throws when the folder cannot be read.
std::optional<std::string> FindEntry(const std::filesystem::path& folder, std::string_view name);

// Resolves a relative path ("a/b.png") below folder component by component, ignoring
// case. Components "", "." and ".." are refused. Nothing when a component is missing.
std::optional<std::filesystem::path> ResolveBelow(const std::filesystem::path& folder, std::string_view relative);

// Resolves an absolute path, ignoring case on each component that is not spelled exactly.
std::optional<std::filesystem::path> ResolveAbsolute(const std::filesystem::path& path);

// Serialises the name choices of this process, so that two threads never pick the same
// unique name or miss each other's case-only clash. Other processes are guarded only by
// the kernel's exact-name checks.
std::mutex& NameLock();

// A fresh name for a temporary file in a folder; listings skip it.
std::string TempName();

// Renames without replacing: false when to already exists.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

void FsyncPath(const std::filesystem::path& path, bool directory);

// Copies the whole content of src to the open descriptor dstFd; each chunk written is then
// handed to onBytes, when given.
void CopyContents(const std::filesystem::path& src, int dstFd, const std::filesystem::path& dstPathForErrors,
                  const std::function<void(std::string_view)>& onBytes = {});

// Makes item (a temporary or existing file or folder) appear in folder under requested
// name, resolving a clash (same name in any case) by option; returns the final path. The
// item keeps its identity: this is a rename on the same file system. Throws EXDEV as a
// StorageException-less std::system_error so that callers can fall back to a copy.
std::filesystem::path PlaceItem(const std::filesystem::path& item, const std::filesystem::path& folder,
                                const std::string& requested, NameCollisionOption option);

// Size and times of the item at path; ArgumentException when it is of the other kind.
BasicProperties PropertiesOf(const std::filesystem::path& path, bool wantFolder);

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Identity&) const = default;
};
std::optional<Identity> IdentityOf(const std::filesystem::path& path);

} // namespace Platform::Storage::Internal
