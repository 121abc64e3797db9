#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Storage {

// A copy of a file, whole and on disk under a temporary name of a folder, waiting to take a
// name of its own in a folder of the same file system. Made ahead of its placement (on
// another thread, say), it leaves the placer only the rename: the copy and the wait for the
// disk are done. A copy not placed is removed with its object; a process stopped before
// that leaves a temporary name, which no listing shows and RemoveTemporaries takes away.
class FlushedCopy {
public:
    FlushedCopy() = default; // no copy
    ~FlushedCopy();
    FlushedCopy(FlushedCopy&& other) noexcept;
    FlushedCopy& operator=(FlushedCopy&& other) noexcept;
    FlushedCopy(const FlushedCopy&) = delete;
    FlushedCopy& operator=(const FlushedCopy&) = delete;

    // A copy of source (its bytes, mode and times) in folder, flushed; each chunk is handed
    // to onBytes, when given, as it is written. Raises as the copy fails, naming
    // pathForErrors (where the copy is meant to go), and leaves nothing behind.
    static FlushedCopy Make(const std::filesystem::path& source, const std::filesystem::path& folder,
                            const std::filesystem::path& pathForErrors,
                            const std::function<void(std::string_view)>& onBytes = {});

    explicit operator bool() const { return !mTemp.empty(); }
    uint64_t Length() const { return mLength; }

    // Gives the copy name in folder, unless an entry of folder holds that name in any case:
    // false then, and the copy stays for another name. The name is on disk once the folder is
    // flushed. Raises as the rename fails; the copy then stays, to be removed with the object.
    bool PlaceAs(const std::filesystem::path& folder, const std::string& name);

    // Removes the temporary files that stopped processes left in folder. Only where no copy
    // of a running process can be waiting, such as before a run on the folder starts. A
    // temporary name that is also a placed file's (another link, or the device and inode of
    // a file below one of placedUnder: a crash mid-placement on a file system without a
    // journal) stays, and so does every one on a file system whose inode numbers do not
    // show links (InodesShowLinksOfType). A folder that cannot be read (listed, or an
    // entry's identity learned) stops the sweep before anything is removed, and is returned,
    // so that the caller can say which folder keeps the temporaries; nothing when none did.
    static std::optional<std::filesystem::path> RemoveTemporaries(
        const std::filesystem::path& folder, const std::vector<std::filesystem::path>& placedUnder = {});
    // False for the statfs types whose inode numbers are made up per directory entry
    // (FAT, exFAT, FUSE).
    static bool InodesShowLinksOfType(int64_t fileSystemType);
    // The sweep's judgement of one temporary file on a file system of that statfs type:
    // links, the count its inode shows; sameFileAsAPlacedOne, whether its device and inode
    // are those of a file under one of placedUnder. True: the name stays.
    static bool KeepsTemporary(int64_t fileSystemType, uint64_t links, bool sameFileAsAPlacedOne);

private:
    void Discard() noexcept;

    std::filesystem::path mTemp;
    uint64_t mLength = 0;
};

} // namespace Platform::Storage
