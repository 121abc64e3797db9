#pragma once

#include "platform/storage/BasicProperties.h"
#include "platform/storage/QueryOptions.h"
#include "platform/storage/StorageEnums.h"
#include "platform/storage/StorageFile.h"
#include "platform/storage/StorageItem.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Storage {

class StorageFileQueryResult;

// A folder, named by its path. Names given to it are looked up ignoring letter case, since
// devices, shares and users spell one name in any case: "ABC.PNG" finds "abc.png". When another program has made
// two entries that differ only in case, the one spelled exactly as asked wins, else the
// byte-wise smallest spelling; listings show both. Creating, copying, moving or renaming
// onto a name that exists in another case counts as a collision.
//
// Names may be relative paths with "/" ("Assets/FAMarker.png") for the lookups; "." and
// ".." components are refused, so a lookup never leaves the folder.
class StorageFolder {
public:
    explicit StorageFolder(std::filesystem::path path);

    // The folder at an absolute path (components looked up ignoring case when needed).
    static StorageFolder GetFolderFromPathAsync(const std::filesystem::path& path);

    const std::filesystem::path& Path() const { return mPath; }
    std::string Name() const;
    std::string DisplayName() const { return Name(); }
    bool IsAvailable() const;
    std::chrono::system_clock::time_point DateCreated() const;
    BasicProperties GetBasicPropertiesAsync() const;

    StorageFolder CreateFolderAsync(std::string_view desiredName,
                                    CreationCollisionOption option = CreationCollisionOption::FailIfExists) const;
    StorageFile CreateFileAsync(std::string_view desiredName,
                                CreationCollisionOption option = CreationCollisionOption::FailIfExists) const;

    // Fail with kFileNotFound when absent, with ArgumentException when the item is of the
    // other kind.
    StorageFile GetFileAsync(std::string_view name) const;
    StorageFolder GetFolderAsync(std::string_view name) const;
    StorageItem GetItemAsync(std::string_view name) const;
    // Nothing when absent; fails only when the folder itself cannot be read.
    std::optional<StorageItem> TryGetItemAsync(std::string_view name) const;

    // The folder's own entries, in the order of StorageFileQueryResult (names ignoring
    // case). Entries that are neither files nor folders are left out.
    std::vector<StorageFile> GetFilesAsync() const;
    std::vector<StorageFolder> GetFoldersAsync() const;
    std::vector<StorageItem> GetItemsAsync() const;

    // Nothing for the root folder.
    std::optional<StorageFolder> GetParentAsync() const;

    // The default query: this folder's files, shallow, no filter.
    std::shared_ptr<StorageFileQueryResult> CreateFileQuery() const;
    std::shared_ptr<StorageFileQueryResult> CreateFileQueryWithOptions(const QueryOptions& options) const;

    void RenameAsync(std::string_view desiredName, NameCollisionOption option = NameCollisionOption::FailIfExists);
    void DeleteAsync(StorageDeleteOption option = StorageDeleteOption::Default);

    friend bool operator==(const StorageFolder& a, const StorageFolder& b) { return a.mPath == b.mPath; }

private:
    std::filesystem::path mPath;
};

} // namespace Platform::Storage
