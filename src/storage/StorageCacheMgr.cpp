#include "storage/StorageCacheMgr.h"

#include "appcore/App.h"
#include "model/Img.h"
#include "model/Utils.h"
#include "platform/storage/ApplicationDataContainer.h"
#include "platform/storage/FileIO.h"
#include "platform/storage/StorageFolder.h"
#include "storage/ImgLoadMgr.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace TalWinRT {

using Platform::Storage::StorageDeleteOption;
using Platform::Storage::StorageFile;
using Platform::Storage::StorageFolder;

namespace {

constexpr const char* kAutoClearKey = "autoclearcacheenabled";
constexpr const char* kTotalClearedKey = "totalcachecleared";

std::mutex gInstanceLock;
std::shared_ptr<StorageCacheMgr> gInstance;

Platform::Storage::ApplicationDataContainer& Settings() { return App::mAppSettings(); }

std::vector<StorageFile> FilesOf(const std::optional<std::filesystem::path>& folder) {
    if (!folder) return {};
    return StorageFolder(*folder).GetFilesAsync();
}

std::filesystem::path Required(const std::optional<std::filesystem::path>& folder, const char* what) {
    if (!folder) throw std::runtime_error(fmt::format("the {} folder is not set up", what));
    return *folder;
}

} // namespace

std::shared_ptr<StorageCacheMgr> StorageCacheMgr::Instance() {
    std::lock_guard lock(gInstanceLock);
    if (!gInstance) gInstance = std::make_shared<StorageCacheMgr>();
    return gInstance;
}

void StorageCacheMgr::ResetInstanceForTesting() {
    std::lock_guard lock(gInstanceLock);
    gInstance = std::make_shared<StorageCacheMgr>();
}

void StorageCacheMgr::RegisterWithApp() {
    App::SetMaxCacheMbSetter([](uint64_t megabytes) { Instance()->MaxCacheMb(megabytes); });
}

void StorageCacheMgr::MaxCacheMb(uint64_t value) {
    if (maxCacheMb.exchange(value) != value) {
        Settings().Insert(App::kMaxCacheMbKey, std::to_string(value));
    }
}

std::vector<std::string> StorageCacheMgr::ProtectedImgIds() {
    // An image being uploaded (or waiting for its retry) has its record in "uploading"; its
    // files are as irreplaceable as those of an image not sent yet.
    std::vector<std::string> ids;
    for (const auto* folder : {&App::aUnsavedFolder, &App::aUploadingFolder}) {
        for (const auto& file : FilesOf(folder->Get())) ids.push_back(file.DisplayName());
    }
    return ids;
}

bool StorageCacheMgr::CachedFileIsSaved(const StorageFile& file, const std::vector<std::string>& unsavedImgIds) {
    const std::string name = file.DisplayName();
    return std::none_of(unsavedImgIds.begin(), unsavedImgIds.end(),
                        [&](const std::string& id) { return name.find(id) != std::string::npos; });
}

std::vector<StorageFile> StorageCacheMgr::GetSavedCachedImgsAsync() {
    std::vector<StorageFile> cached = FilesOf(App::aImgInboxFolder.Get());
    const std::vector<std::string> ids = ProtectedImgIds();
    std::erase_if(cached, [&](const StorageFile& f) { return !CachedFileIsSaved(f, ids); });
    return cached;
}

void StorageCacheMgr::DeleteSavedCachedFileAsync(const StorageFile& file) {
    try {
        StorageFile(file).DeleteAsync(StorageDeleteOption::PermanentDelete);
    } catch (...) {
    }
}

void StorageCacheMgr::PruneCachedSavedImgsAsync() {
    if (!App::aImgInboxFolder.Get()) return;
    if (Settings().LookupString(kAutoClearKey) == std::optional<std::string>("false")) return;
    try {
        struct Entry {
            StorageFile file;
            std::chrono::system_clock::time_point created;
        };
        std::vector<Entry> saved;
        uint64_t total = 0;
        for (auto& file : GetSavedCachedImgsAsync()) {
            const auto props = file.GetBasicPropertiesAsync();
            total += props.Size;
            saved.push_back({std::move(file), props.DateCreated});
        }
        if (total / 1'000'000 < MaxCacheMb()) return;
        std::stable_sort(saved.begin(), saved.end(), [](const Entry& a, const Entry& b) { return a.created < b.created; });
        const size_t selected = saved.size() / 2;
        for (size_t i = 0; i < selected; ++i) DeleteSavedCachedFileAsync(saved[i].file);
        App::LogTelemetry(fmt::format("Deleted {} cached files to keep under max set size {} MB", selected, MaxCacheMb()));
    } catch (const std::exception& e) {
        App::LogTelemetry("Failed to Auto-Clear Cache", &e);
        App::LogSlack("Failed to Auto-Clear Cache", std::nullopt, &e);
        DisableAutoClearCache();
    }
}

void StorageCacheMgr::DisableAutoClearCache() {
    try {
        App::aAutoClearCacheEnabled = false;
        Settings().Insert(kAutoClearKey, "false");
        App::LogSlack(
            "Auto-clearing of cached images has been disabled. This cache size may be too large to automatically "
            "clear, and will eventually cause the computer to run out of memory.\r\n"
            "User has been notified of this and asked to clear it. Please contact and manually clear if necessary.\r\n"
            "Then re-enable auto-clearing.",
            "Disabled auto-clear cache");
        Utils::ShowOKDialogAsync("Please save all unsaved images and clear your image cache in the settings menu.",
                                 "Image cache too large");
    } catch (...) {
    }
}

void StorageCacheMgr::ClearTotalCacheNoUnsaved() {
    if (!App::aImgInboxFolder.Get()) return;
    try {
        if (Settings().LookupString(kTotalClearedKey) == std::optional<std::string>("true")) return;
        // Wait while any image is unsaved or on its way to the cloud: the clear would take
        // its only copy.
        if (!FilesOf(App::aUnsavedFolder.Get()).empty() || !FilesOf(App::aUploadingFolder.Get()).empty()) return;
        for (auto& file : FilesOf(App::aImgInboxFolder.Get())) file.DeleteAsync(StorageDeleteOption::PermanentDelete);
        Settings().Insert(kTotalClearedKey, "true");
        App::LogSlack("Total cache cleared with none unsaved", "Total cache cleared");
    } catch (const std::exception& e) {
        App::LogTelemetry("Failed to Auto-Clear total cache", &e);
        App::LogSlack("Failed to Auto-Clear total cache", std::nullopt, &e);
        try {
            Settings().Insert(kTotalClearedKey, "true");
        } catch (...) {
        }
        DisableAutoClearCache();
    }
}

void StorageCacheMgr::ClearTotalCachePrompted() {
    try {
        // Unsaved and uploading images keep their files and records: they exist nowhere
        // else, and the flyout has its own button for clearing unsaved images.
        std::vector<StorageFile> files = FilesOf(Required(App::aImgInboxFolder.Get(), "image cache"));
        const std::vector<std::string> ids = ProtectedImgIds();
        std::erase_if(files, [&](const StorageFile& f) { return !CachedFileIsSaved(f, ids); });
        const size_t n = files.size();
        if (!Utils::ShowContinueDialogAsync(fmt::format("Are you sure you want to delete {} cached images?", n),
                                            fmt::format("Delete {} images?", n))) {
            return;
        }
        for (auto& file : files) {
            const std::string name = file.Name();
            file.DeleteAsync(StorageDeleteOption::PermanentDelete);
            if (name.rfind("HD", 0) == 0) {
                App::LogTelemetry("Deleting cached HD + thumbnail + converted images for " + name);
            }
        }
        App::LogSlack(fmt::format("Deleted {} cached files (HD + thumnbail + converted images)", n),
                      "Cache manually cleared");
    } catch (const std::exception& e) {
        App::LogTelemetry("Failed to manually clear total cache", &e);
        App::LogSlack("Failed to manually clear total cache", std::nullopt, &e);
    }
}

void StorageCacheMgr::ClearUnsavedImgsAsync() {
    std::string errorText;
    try {
        const auto cacheFolder = App::aImgInboxFolder.Get();
        std::vector<StorageFile> records = FilesOf(Required(App::aUnsavedFolder.Get(), "unsaved"));
        ImgLoadMgr loader;
        for (auto& record : records) {
            const Img img = Img::FromDataContractXml(Platform::Storage::FileIO::ReadTextAsync(record));
            // The record's paths are file content: only the cache file their last segment
            // names is deleted, never a file elsewhere that a path might point at.
            for (const auto* url : {&img.HdImgUrl, &img.ThumbnailUrl, &img.ImgUrl}) {
                try {
                    const std::string name = ImgLoadMgr::CacheFileNameOf(*url);
                    if (name.empty() || !cacheFolder) continue;
                    if (auto cached = loader.TryGetCachedImageFileAsync(name)) {
                        cached->DeleteAsync(StorageDeleteOption::PermanentDelete);
                    }
                } catch (...) {
                }
            }
            const std::string recordName = record.Name();
            record.DeleteAsync(StorageDeleteOption::PermanentDelete);
            App::LogTelemetry("Deleting unsaved image " + recordName);
        }
        if (records.size() >= static_cast<size_t>(std::max(0, deletedUnsavedImagesFlaggedAmount))) {
            App::LogSlack(fmt::format("Deleted {} Unsaved Images", records.size()), "Unsaved images manually cleared");
        }
    } catch (const std::exception& e) {
        errorText = e.what();
    }
    if (!errorText.empty() || App::aDebug.load()) {
        Utils::StartWriteErrorLog(ErrorCategory::FileSystem, errorText, "ClearInternalCacheAsync:");
    }
}

} // namespace TalWinRT
