#pragma once

#include "platform/storage/StorageEnums.h"

#include <filesystem>
#include <string>

namespace Platform::Storage {

class StorageFile;
class StorageFolder;

// A file or a folder, as TryGetItemAsync and GetItemsAsync return them.
class StorageItem {
public:
    StorageItem(std::filesystem::path path, StorageItemTypes type) : mPath(std::move(path)), mType(type) {}

    const std::filesystem::path& Path() const { return mPath; }
    std::string Name() const { return mPath.filename().string(); }
    StorageItemTypes Type() const { return mType; }
    bool IsOfType(StorageItemTypes type) const { return mType == type; }

    // Throw an ArgumentException when the item is of the other kind.
    StorageFile AsFile() const;
    StorageFolder AsFolder() const;

private:
    std::filesystem::path mPath;
    StorageItemTypes mType;
};

} // namespace Platform::Storage
