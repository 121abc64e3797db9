#pragma once

#include "platform/storage/JsonStoreFile.h"
#include "platform/storage/StorageFolder.h"

#include <filesystem>
#include <string>
#include <vector>

namespace Platform::Storage {

// Folders the user picked, kept under fixed tokens across runs, with a free metadata text
// beside each. Persisted like the settings container.
class FutureAccessList {
public:
    explicit FutureAccessList(std::filesystem::path file);

    // The list of the current local data folder.
    static FutureAccessList& Instance();

    void AddOrReplace(const std::string& token, const StorageFolder& folder, const std::string& metadata = "");
    bool ContainsItem(const std::string& token);
    // ArgumentException for an unknown token; kFileNotFound/kPathNotFound when the folder
    // is gone (or is no longer a folder).
    StorageFolder GetFolderAsync(const std::string& token);
    std::string GetMetadata(const std::string& token);
    void Remove(const std::string& token);
    std::vector<std::string> Tokens();

private:
    JsonStoreFile mStore;
};

} // namespace Platform::Storage
