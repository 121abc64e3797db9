#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace Platform::Storage {

// Files written now and flushed to disk together. Each file's writeback is started before
// any of them is waited for, so a group of small files costs about one wait for the disk
// instead of one each; the durability asked of every file is the same as a flush of each.
class GroupedSync {
public:
    GroupedSync() = default;
    ~GroupedSync();
    GroupedSync(const GroupedSync&) = delete;
    GroupedSync& operator=(const GroupedSync&) = delete;

    // A new file at path (one already there is replaced) with mode, holding source's bytes
    // and times. Raises as the copy fails, leaving no file at path.
    void AddCopy(const std::filesystem::path& source, const std::filesystem::path& path, mode_t mode);
    // A new file at path (a name of its own, not there yet) with mode, holding text. Raises
    // as the write fails, leaving no file at path.
    void AddText(const std::filesystem::path& path, std::string_view text, mode_t mode);
    // Every file added since the last flush on disk; raises for the first that could not
    // be flushed, after all were tried.
    void FlushFiles();
    // The folder's entries (creations, renames, deletions) on disk.
    static void FlushFolder(const std::filesystem::path& folder);
    // A copy of source (its mode and times) at folder/name, complete whenever it is seen
    // there: written under a temporary name and flushed before it takes the name. False
    // when the name is taken, leaving nothing behind. The name itself is on disk only once
    // the folder is flushed, so a caller placing many files flushes each folder once.
    static bool PlaceFlushedCopy(const std::filesystem::path& source, const std::filesystem::path& folder,
                                 const std::string& name);
    // The same, handing each chunk of the copy to onBytes as it is written, so that a caller
    // learns the copy's digest without reading it again. The bytes are handed over whether
    // or not the name turns out to be taken.
    static bool PlaceFlushedCopy(const std::filesystem::path& source, const std::filesystem::path& folder,
                                 const std::string& name, const std::function<void(std::string_view)>& onBytes);

private:
    struct Open {
        int fd;
        std::filesystem::path path;
    };
    std::vector<Open> mOpen;
};

} // namespace Platform::Storage
