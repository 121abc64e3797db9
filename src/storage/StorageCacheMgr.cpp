#include "storage/StorageCacheMgr.h"

#include "appcore/App.h"
#include "model/Img.h"
#include "model/Utils.h"
#include "platform/runtime/GuardedSlot.h"
#include "platform/storage/ApplicationDataContainer.h"
#include "platform/storage/FileIO.h"
#include "platform/storage/StorageFolder.h"
#include "platform/storage/StorageName.h"
#include "storage/ImgLoadMgr.h"
#include "storage/StorageMgr.h"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <mutex>
#include <stdexcept>

namespace TalWinRT {

using Platform::Storage::StorageDeleteOption;
using Platform::Storage::StorageFile;
using Platform::Storage::StorageFolder;

namespace {

constexpr const char* kAutoClearKey = "autoclearcacheenabled";
constexpr const char* kTotalClearedKey = "totalcachecleared";

Platform::Runtime::GuardedSlot<StorageCacheMgr> gInstance;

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
    return gInstance.GetOrCreate([] { return std::make_shared<StorageCacheMgr>(); });
}

void StorageCacheMgr::ResetInstanceForTesting() { gInstance.Set(std::make_shared<StorageCacheMgr>()); }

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
    // Both folders are listed with record moves held off: an id moving between them would
    // otherwise be in neither listing while its HD file is the only copy.
    const std::lock_guard moves(StorageMgr::RecordFolderMoveMutex());
    for (const auto* folder : {&App::aUnsavedFolder, &App::aUploadingFolder}) {
        for (const auto& file : FilesOf(folder->Get())) {
            // A name without a stem names no image (and, as a substring of every name,
            // would stop the prune for good).
            if (std::string id = file.DisplayName(); !id.empty()) ids.push_back(std::move(id));
        }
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

namespace {

struct CachedEntry {
    std::string name;
    uint64_t size = 0;
    struct statx_timestamp created {};
};

bool Earlier(const struct statx_timestamp& a, const struct statx_timestamp& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// The saved cached files with their sizes and creation times, each file read once: the
// folder's own files as a listing gives them (temporary files left out), less those whose
// name holds a protected id. The cache may hold many thousands of files.
std::vector<CachedEntry> WalkSavedCachedFiles(const std::filesystem::path& folder, const std::vector<std::string>& ids) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) throw std::system_error(errno, std::generic_category(), "cannot list " + folder.string());
    std::vector<CachedEntry> entries;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == ".." || Platform::Storage::StorageName::IsTempName(name)) continue;
        const std::string stem = Platform::Storage::StorageName::DisplayNameOf(name);
        if (std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return stem.find(id) != std::string::npos; })) {
            continue;
        }
        struct statx sx {};
        if (::statx(dirFd, entry->d_name, 0, STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_CTIME, &sx) != 0) continue;
        if (!S_ISREG(sx.stx_mode)) continue;
        // The birth time where the file system records one, else the last status change.
        entries.push_back({std::string(name), sx.stx_size, (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime});
    }
    ::closedir(dir);
    return entries;
}

} // namespace

void StorageCacheMgr::PruneCachedSavedImgsAsync() {
    const auto folder = App::aImgInboxFolder.Get();
    if (!folder) return;
    if (Settings().LookupString(kAutoClearKey) == std::optional<std::string>("false")) return;
    try {
        std::vector<CachedEntry> saved = WalkSavedCachedFiles(*folder, ProtectedImgIds());
        uint64_t total = 0;
        for (const auto& e : saved) total += e.size;
        if (total / 1'000'000 < MaxCacheMb()) return;
        // Oldest first; equal times in listing order (names ignoring case).
        std::sort(saved.begin(), saved.end(), [](const CachedEntry& a, const CachedEntry& b) {
            if (Earlier(a.created, b.created)) return true;
            if (Earlier(b.created, a.created)) return false;
            return Platform::Storage::StorageName::Less(a.name, b.name);
        });
        const size_t selected = saved.size() / 2;
        // The walk kept regular files only, so each goes with one unlink; failures are ignored.
        for (size_t i = 0; i < selected; ++i) ::unlink((*folder / saved[i].name).c_str());
        App::LogTelemetry({"Deleted cached files to keep under max set size:",
                           Outbound::Count{"files", static_cast<int64_t>(selected)},
                           Outbound::Count{"maxMb", static_cast<int64_t>(MaxCacheMb())}});
    } catch (const std::exception& e) {
        App::LogTelemetry("Failed to Auto-Clear Cache", &e);
        App::LogSlack("Failed to Auto-Clear Cache", {}, &e);
        DisableAutoClearCache();
    } catch (...) {
        App::LogTelemetry("Failed to Auto-Clear Cache");
        App::LogSlack("Failed to Auto-Clear Cache");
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
        // The alert above tells support; the user is asked to act.
        Utils::ShowInfoDialogAsync("Please save all unsaved images and clear your image cache in the settings menu.",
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
        App::LogSlack("Failed to Auto-Clear total cache", {}, &e);
        try {
            Settings().Insert(kTotalClearedKey, "true");
        } catch (...) {
        }
        DisableAutoClearCache();
    } catch (...) {
        App::LogTelemetry("Failed to Auto-Clear total cache");
        App::LogSlack("Failed to Auto-Clear total cache");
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
                                            fmt::format("Delete {} images?", n), "Cached image delete asked")) {
            return;
        }
        for (auto& file : files) {
            const std::string name = file.Name();
            file.DeleteAsync(StorageDeleteOption::PermanentDelete);
            if (name.rfind("HD", 0) == 0) {
                App::LogTelemetry(
                    {"Deleting cached HD + thumbnail + converted images for", Outbound::FileRef::Of(name)});
            }
        }
        App::LogSlack({"Deleted cached files (HD + thumnbail + converted images):",
                       Outbound::Count{"files", static_cast<int64_t>(n)}},
                      "Cache manually cleared");
    } catch (const std::exception& e) {
        App::LogTelemetry("Failed to manually clear total cache", &e);
        App::LogSlack("Failed to manually clear total cache", {}, &e);
    } catch (...) {
        App::LogTelemetry("Failed to manually clear total cache");
        App::LogSlack("Failed to manually clear total cache");
    }
}

void StorageCacheMgr::ClearUnsavedImgsAsync() {
    std::string errorText;
    try {
        const auto cacheFolder = App::aImgInboxFolder.Get();
        std::vector<StorageFile> records = FilesOf(Required(App::aUnsavedFolder.Get(), "unsaved"));
        // The unsaved images listed include those a failed or cut-off upload left in
        // "uploading" that no upload of this process is sending: they go too.
        if (const auto uploading = App::aUploadingFolder.Get()) {
            for (auto& left : FilesOf(*uploading)) {
                const std::string name = left.Name();
                const auto dot = name.rfind('.');
                const auto id = Platform::Runtime::Guid::TryParse(dot == std::string::npos ? name : name.substr(0, dot));
                if (!id || StorageMgr::IsUploadingNow(*id)) continue;
                records.push_back(std::move(left));
            }
        }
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
            App::LogTelemetry({"Deleting unsaved image", Outbound::FileRef::Of(recordName)});
        }
        if (records.size() >= static_cast<size_t>(std::max(0, deletedUnsavedImagesFlaggedAmount))) {
            App::LogSlack({"Deleted Unsaved Images:", Outbound::Count{"images", static_cast<int64_t>(records.size())}},
                          "Unsaved images manually cleared");
        }
    } catch (const std::exception& e) {
        errorText = e.what();
    } catch (...) {
        errorText = "unknown failure";
    }
    if (!errorText.empty() || App::aDebug.load()) {
        Utils::StartWriteErrorLog(ErrorCategory::FileSystem, errorText, "ClearInternalCacheAsync:");
    }
}

} // namespace TalWinRT
