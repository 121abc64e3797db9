#pragma once

#include "platform/storage/StorageFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TalWinRT {

// Keeps the local image cache ("imginbox") under its size limit and runs the manual clears
// of the options flyout. Files of images that are not stored in the cloud yet (their
// records in "unsaved", or in "uploading" while an upload runs or waits for its retry)
// are never removed by the cache clears: they exist nowhere else.
//
// The operations block on storage and the user (dialogs): never call them on the UI thread.
class StorageCacheMgr {
public:
    // Made on first use; tests replace it with ResetInstanceForTesting.
    static std::shared_ptr<StorageCacheMgr> Instance();
    static void ResetInstanceForTesting();
    // Lets the settings loader restore the limit through this instance. Start-up calls it.
    static void RegisterWithApp();

    int32_t deletedUnsavedImagesFlaggedAmount = 25;
    static constexpr uint64_t MaxMaxCacheMb = 1'000'000;
    static constexpr uint64_t MinMaxCacheMb = 10;

    // Megabytes of 1,000,000 bytes. The setter writes a changed value to the settings; the
    // options flyout keeps it within MinMaxCacheMb..MaxMaxCacheMb.
    uint64_t MaxCacheMb() const { return maxCacheMb.load(); }
    void MaxCacheMb(uint64_t value);

    // Deletes the older half of the saved cached files once they reach the limit.
    void PruneCachedSavedImgsAsync();
    std::vector<Platform::Storage::StorageFile> GetSavedCachedImgsAsync();
    // False when the file's name (without its type) holds one of the ids.
    static bool CachedFileIsSaved(const Platform::Storage::StorageFile& file, const std::vector<std::string>& unsavedImgIds);
    static void DeleteSavedCachedFileAsync(const Platform::Storage::StorageFile& file);
    void DisableAutoClearCache();
    // Once per installation, while no image waits to be stored: empties the cache.
    void ClearTotalCacheNoUnsaved();
    // Asks, then deletes every cached file except those of unsaved and uploading images.
    static void ClearTotalCachePrompted();
    // Deletes every unsaved image's record and its files in the cache.
    void ClearUnsavedImgsAsync();
    void AutoSaveAllUnsaved() {}

    // Ids of the images whose records are in "unsaved" or "uploading".
    static std::vector<std::string> ProtectedImgIds();

private:
    std::atomic<uint64_t> maxCacheMb{800};
};

} // namespace TalWinRT
