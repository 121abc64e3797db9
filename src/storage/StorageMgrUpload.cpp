#include "storage/StorageMgr.h"

#include "appcore/App.h"
#include "cloud/api/ApiService.h"
#include "cloud/api/MobileServiceClient.h"
#include "model/Img.h"
#include "model/FileKinds.h"
#include "model/Utils.h"
#include "platform/net/NetworkInformation.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/FileIO.h"
#include "platform/storage/StorageException.h"
#include "platform/storage/StorageFolder.h"
#include "platform/transfer/BackgroundTransfer.h"
#include "storage/ImgLoadMgr.h"
#include "storage/ImgPipelineSeams.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <stdexcept>

namespace TalWinRT {

using Platform::Runtime::Guid;
using Platform::Storage::StorageDeleteOption;
using Platform::Storage::StorageException;
using Platform::Storage::StorageFile;
using Platform::Storage::StorageFolder;
using Platform::Transfer::BackgroundTransferStatus;
using Platform::Transfer::BackgroundUploader;
using Platform::Transfer::UploadOperation;
using Platform::Transfer::UploadTask;

namespace {

std::mutex gUploadingMutex;
std::set<Guid> gUploadingNow;

// Set on the thread of an upload that another one's claim turned away: the caller leaves the
// status it showed rather than clearing it.
thread_local bool tTurnedAway = false;

std::atomic<uint64_t> gOwnSaves{0};

std::string LastSegment(const std::string& url) {
    const auto slash = url.find_last_of('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

std::optional<StorageFile> FindFile(const std::optional<std::filesystem::path>& folder, const std::string& name) {
    if (!folder || name.empty()) {
        return std::nullopt;
    }
    try {
        const auto item = StorageFolder(*folder).TryGetItemAsync(name);
        if (item && item->IsOfType(Platform::Storage::StorageItemTypes::File)) {
            return item->AsFile();
        }
    } catch (...) {
    }
    return std::nullopt;
}

// A local image file with content: an empty one (a rendition the capture did not draw)
// counts as missing, so that it is made again rather than sent as a 0-byte body.
std::optional<StorageFile> FindFilledFile(const std::optional<std::filesystem::path>& folder, const std::string& name) {
    auto file = FindFile(folder, name);
    std::error_code ec;
    if (file && std::filesystem::file_size(file->Path(), ec) == 0 && !ec) {
        return std::nullopt;
    }
    return file;
}

// The packaged placeholder image as the rendition file of that name in the local image folder.
void WritePlaceholderRendition(const std::string& name) {
    const auto appFolder = App::aAppFolder.Get();
    const auto folder = App::aImgInboxFolder.Get();
    if (!appFolder || !folder || name.empty()) {
        throw std::runtime_error("No placeholder image for the rendition " + name);
    }
    const auto bytes = Platform::Storage::FileIO::ReadBufferAsync(StorageFile(*appFolder / ImgLoadMgr::PlaceholderAssetName));
    Platform::Storage::AtomicFile::WriteAllInFolder(StorageFolder(*folder), name,
                                                    std::span<const uint8_t>(bytes.data(), bytes.size()), 0600);
}

// A single-precision number in the general format: whole numbers as digits up to seven of
// them, larger values with seven significant digits and an exponent ("1.234568E+07").
std::string GeneralNumber(float value) {
    if (std::fabs(value) < 1e7f && value == std::floor(value)) {
        return fmt::format("{}", static_cast<long long>(value));
    }
    std::string text = fmt::format("{:.7G}", value);
    const auto e = text.find('E');
    if (e != std::string::npos && e + 2 < text.size() && (text[e + 1] == '+' || text[e + 1] == '-')) {
        std::string exponent = text.substr(e + 2);
        while (exponent.size() < 2) {
            exponent.insert(exponent.begin(), '0');
        }
        text = text.substr(0, e + 2) + exponent;
    }
    return text;
}

std::string ProfileTenantId() {
    const auto user = App::aAuth0User.Get();
    if (!user) {
        throw std::runtime_error("No user is signed in.");
    }
    const auto it = user->Profile.find("tenantid");
    if (it == user->Profile.end() || it->is_null()) {
        throw std::runtime_error("The signed-in user's profile has no tenant id.");
    }
    return it->is_string() ? it->get<std::string>() : it->dump();
}

bool IsConvertedType(const std::optional<std::string>& fileType) {
    return fileType && FileKinds::IsRendered(*fileType);
}

void StartLog(ErrorCategory category, const std::string& error, const std::string& desc) {
    Utils::StartWriteErrorLog(category, error, desc);
}

// Moves file into folder under its name; false when it could not (the reason logged by the
// caller through error).
bool TryMove(StorageFile& file, const std::optional<std::filesystem::path>& folder, std::string& error,
             bool& accessDenied) {
    try {
        if (!folder) {
            throw std::runtime_error("The folder is not set up.");
        }
        const std::lock_guard move(StorageMgr::RecordFolderMoveMutex());
        file.MoveAsync(StorageFolder(*folder));
        return true;
    } catch (const StorageException& e) {
        error = e.what();
        accessDenied = e.HResult() == StorageException::kAccessDenied;
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

bool IsIn(const StorageFile& file, const std::optional<std::filesystem::path>& folder) {
    if (!folder) {
        return false;
    }
    std::error_code ec;
    return std::filesystem::equivalent(file.Path().parent_path(), *folder, ec);
}

} // namespace

std::mutex& StorageMgr::RecordFolderMoveMutex() {
    static std::mutex mutex;
    return mutex;
}

StorageMgr::UploadClaim::UploadClaim(const Guid& id) : mId(id) {
    std::lock_guard lock(gUploadingMutex);
    mHeld = gUploadingNow.insert(mId).second;
}

StorageMgr::UploadClaim::~UploadClaim() {
    if (!mHeld) {
        return;
    }
    std::lock_guard lock(gUploadingMutex);
    gUploadingNow.erase(mId);
}

bool StorageMgr::TakeUploadTurnedAway() {
    const bool was = tTurnedAway;
    tTurnedAway = false;
    return was;
}

bool StorageMgr::IsUploadingNow(const Guid& imgId) {
    std::lock_guard lock(gUploadingMutex);
    return gUploadingNow.count(imgId) > 0;
}

std::vector<Guid> StorageMgr::UploadingNowIds() {
    std::lock_guard lock(gUploadingMutex);
    return {gUploadingNow.begin(), gUploadingNow.end()};
}

std::shared_ptr<UploadOperation> StorageMgr::PrepareImgUpload(Img& img, ImgFileVersion type) {
    std::string localUrl;
    std::string uploadUrl;
    switch (type) {
    case ImgFileVersion::HD:
        localUrl = img.HdImgUrl.value_or("");
        uploadUrl = img.HdImgUploadUrl.value_or("");
        break;
    case ImgFileVersion::Thumbnail:
        localUrl = img.ThumbnailUrl.value_or("");
        uploadUrl = img.ThumbnailUploadUrl.value_or("");
        break;
    case ImgFileVersion::Converted:
        localUrl = img.ImgUrl.value_or("");
        uploadUrl = img.ImgUploadUrl.value_or("");
        break;
    }
    std::optional<StorageFile> file = FindFilledFile(aImgInboxFolder, LastSegment(localUrl));
    if (!file) {
        // The rendition is made again whatever the thumbnail setting: with it off the capture
        // leaves an empty file in its place.
        if (type == ImgFileVersion::Converted) {
            StartLog(ErrorCategory::FileSystem, localUrl, "Failed to find converted image immediately prior to upload");
            const std::string hdUrl = img.HdImgUrl.value_or("");
            const auto hdFile = FindFilledFile(aImgInboxFolder, LastSegment(hdUrl));
            if (!hdFile) {
                throw std::runtime_error(hdUrl);
            }
            if (!ImgLoadMgr().CreatePngVersion(*hdFile, img.Id)) {
                // No rendition can be drawn (an encapsulated PDF, an object without pixels):
                // the packaged placeholder stands in for it, as at the capture, so that the
                // image can be stored at all.
                WritePlaceholderRendition(LastSegment(localUrl));
            }
        }
        file = FindFilledFile(aImgInboxFolder, LastSegment(localUrl));
        if (!file) {
            throw std::runtime_error(localUrl);
        }
    }

    BackgroundUploader uploader;
    uploader.Method = "PUT";
    uploader.SetRequestHeader("Filename", file->Name());
    uploader.SetRequestHeader("x-ms-version", "2020-10-02");
    uploader.SetRequestHeader("x-ms-blob-type", "BlockBlob");
    uploader.SetRequestHeader("sv", "2020-10-02");
    if (type == ImgFileVersion::Converted) {
        uploader.SetRequestHeader("Content-Type", "image/png");
    }
    return uploader.CreateUpload(Platform::Runtime::Text::Trim(uploadUrl), *file);
}

void StorageMgr::hdProgressChanged(const UploadOperation& upload) {
    const auto progress = upload.Progress();
    if (progress.TotalBytesToSend > 0) {
        const double percent = static_cast<double>(progress.BytesSent) / static_cast<double>(progress.TotalBytesToSend) * 100.0;
        App::UpdateLiveTower(true, fmt::format("Uploading {}%...", static_cast<long long>(std::trunc(percent))), false);
    } else {
        // Nothing to count yet: the plain text until the size is known.
        App::UpdateLiveTower(true, "Uploading...", false);
    }
    progressChanged(upload);
}

void StorageMgr::progressChanged(const UploadOperation& upload) {
    if (upload.Progress().Status == BackgroundTransferStatus::PausedNoNetwork) {
        App::UpdateLiveTower(false, "Network connection lost", false);
    }
}

void StorageMgr::CheckNetworkConnectionStatus() {
    try {
        using Platform::Net::NetworkConnectivityLevel;
        using Platform::Net::NetworkInformation;
        const auto level = NetworkInformation::GetInternetConnectivityLevel();
        if (level == NetworkConnectivityLevel::None) {
            return; // no connection profile
        }
        if (level == NetworkConnectivityLevel::ConstrainedInternetAccess) {
            App::LogSlack("Network connectivity constrained");
        }
        const auto cost = NetworkInformation::GetConnectionCost();
        const std::optional<Outbound::FixedText> warning =
            cost.ApproachingDataLimit            ? Outbound::FixedText("Approaching Network Data Limit")
            : cost.BackgroundDataUsageRestricted ? Outbound::FixedText("Background Network Data Usage Restricted")
            : cost.OverDataLimit                 ? std::optional(Outbound::FixedText("Over Network Data Limit"))
                                                 : std::nullopt;
        if (warning) {
            App::LogSlack(OutboundEvent(*warning));
            const std::string text(warning->View());
            Platform::Runtime::ThreadPool::Default()->Post([text] {
                try {
                    // The alert above tells support; the user is warned.
                    Utils::ShowInfoDialogAsync(text, "Upload Warning");
                } catch (...) {
                }
            });
        }
    } catch (...) {
        // A warning about the connection never holds up the upload.
    }
}

void StorageMgr::UploadThenInsertNewImgAsync(const std::shared_ptr<Img>& imgPtr, bool isRetrying,
                                             const StorageFile& serFile) {
    if (!imgPtr) {
        throw std::invalid_argument("The upload carries no image.");
    }
    Img& img = *imgPtr;
    const StorageMgr::UploadClaim uploading(img.Id);
    StorageFile ser = serFile;
    const std::string serName = ser.Name();
    if (!uploading.Held()) {
        // Another upload of this image runs: it stores the image, and this caller's changes
        // stay dirty for the next save rather than going up twice.
        img.IsDirty = true;
        StartLog(ErrorCategory::Save, "Upload already in progress", "UploadThenInsertNewImgAsync: skipped " + serName);
        App::UpdateLiveTower(false, "Upload already in progress", true);
        tTurnedAway = true;
        return;
    }

    const bool fromUnsaved = !IsIn(ser, aUploadingFolder);
    // A record left in "uploading" beside this one: an earlier upload of the image stopped
    // there, perhaps after its cloud record.
    const auto twin = fromUnsaved ? FindFile(aUploadingFolder, serName) : std::nullopt;
    // Files of an earlier attempt that reached the store: its record call may have reached
    // the cloud too, with the answer lost on the way back.
    const auto earlier = GetImgUploadOperations(BackgroundUploader::GetCurrentUploadsAsync(), img);
    const bool filesSent = std::any_of(earlier.begin(), earlier.end(), [](const auto& upload) {
        return upload->Progress().Status == BackgroundTransferStatus::Completed;
    });
    if (((isRetrying && !fromUnsaved) || twin || filesSent) && HasCloudRecord(img)) {
        // A stop after the record and before the file's delete: the cloud has the image. A
        // save of it still carries the user's changes, so the record is brought up to date
        // before its files go (a failed update keeps them).
        if (!img.IsUnassigned()) {
            ApiService::Instance()->UpdateImgAsync(img);
        }
        ClearSerializedImage(img, ser);
        if (twin) {
            TryDeleteFileAsync(*twin);
        }
        for (const auto& upload : earlier) {
            if (Platform::Transfer::IsEnded(upload->Progress().Status)) {
                upload->AttachAsync()->Close();
            }
        }
        return;
    }

    ApiService::Instance()->PrepareImgUpload(img);
    // The record on disk holds what is sent before the first byte goes, on a retry too: a
    // stop during the transfers is finished from it at the next start, and must file the
    // image where the user chose last.
    if (!img.IsUnassigned()) {
        if (!(fromUnsaved ? SerializeUnsavedImgAsync(img) : RewriteRecordFile(img, ser))) {
            throw std::runtime_error("The unsaved image file could not be written: " + serName);
        }
    }

    App::UpdateLiveTower(false, "Preparing Upload", false);

    if (!IsIn(ser, aUploadingFolder)) {
        std::string moveError;
        bool denied = false;
        if (!TryMove(ser, aUploadingFolder, moveError, denied)) {
            StartLog(ErrorCategory::FileSystem, moveError,
                     denied ? "Failed to move unsaved .SER file to upload folder: unauthorized access"
                            : "Failed to move unsaved .SER file to upload folder");
        }
    }

    std::shared_ptr<UploadOperation> hdUpload;
    std::shared_ptr<UploadOperation> thumbnailUpload;
    std::shared_ptr<UploadOperation> convertedUpload;
    std::string prepException;
    bool prepFailed = false;
    bool cloudMakesThumbnails = !App::aCreateLocalThumbnails.load();
    try {
        hdUpload = PrepareImgUpload(img, ImgFileVersion::HD);
        if (App::aCreateLocalThumbnails.load()) {
            // A thumbnail the capture could not draw is left to the cloud to make, as with
            // local thumbnails off.
            if (FindFilledFile(aImgInboxFolder, LastSegment(img.ThumbnailUrl.value_or("")))) {
                thumbnailUpload = PrepareImgUpload(img, ImgFileVersion::Thumbnail);
            } else {
                cloudMakesThumbnails = true;
            }
        }
        if (IsConvertedType(img.FileType)) {
            convertedUpload = PrepareImgUpload(img, ImgFileVersion::Converted);
        }
    } catch (const std::exception& e) {
        prepFailed = true;
        prepException = e.what();
    }

    if (prepFailed) {
        StartLog(ErrorCategory::FileSystem, prepException, "Unable to find image file for upload");
        if (IsIn(ser, aUploadingFolder)) {
            std::string moveError;
            bool denied = false;
            if (!TryMove(ser, aUnsavedFolder, moveError, denied)) {
                StartLog(ErrorCategory::FileSystem, moveError, "Failed moving .SER file from Upload to Unsaved folder");
                // The copy in "uploading" is the image's only record unless "unsaved" has
                // one of that name: only then does it go.
                if (FindFile(aUnsavedFolder, serName)) {
                    ser.DeleteAsync(StorageDeleteOption::PermanentDelete);
                }
            }
        }
        App::UpdateLiveTower(false, "", false);
        return;
    }

    App::UpdateLiveTower(true, "Uploading...", false);
    CheckNetworkConnectionStatus();
    const auto started = std::chrono::steady_clock::now();
    float uploadTime = 0;
    uint64_t totalSize = 0;
    std::string uploadException;

    struct Started {
        std::shared_ptr<UploadOperation> upload;
        std::shared_ptr<UploadTask> task;
    };
    std::vector<Started> running;
    try {
        // Transfers of an earlier attempt that ended are done with: left listed, they would
        // make every later sync count this image as unfinished.
        for (const auto& stale : GetImgUploadOperations(BackgroundUploader::GetCurrentUploadsAsync(), img)) {
            if (Platform::Transfer::IsEnded(stale->Progress().Status)) {
                stale->AttachAsync()->Close();
            }
        }
        running.push_back({hdUpload, hdUpload->StartAsync(&StorageMgr::hdProgressChanged)});
        if (convertedUpload) {
            running.push_back({convertedUpload, convertedUpload->StartAsync(&StorageMgr::progressChanged)});
        }
        if (thumbnailUpload) {
            running.push_back({thumbnailUpload, thumbnailUpload->StartAsync(&StorageMgr::progressChanged)});
        }
    } catch (const std::exception& e) {
        uploadException = e.what();
    }
    for (auto& transfer : running) {
        try {
            transfer.task->Get();
        } catch (const std::exception& e) {
            if (uploadException.empty()) {
                uploadException = e.what();
            }
        }
    }
    if (uploadException.empty()) {
        for (const auto& transfer : running) {
            totalSize += transfer.upload->Progress().BytesSent;
        }
        uploadTime = static_cast<float>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    }
    if (!uploadException.empty()) {
        App::UpdateLiveTower(false, "Upload failed", true);
        StartLog(ErrorCategory::Network, uploadException, "Image upload interrupted");
    }

    bool allCompleted = true;
    const auto check = [&](const std::shared_ptr<UploadOperation>& upload, const char* desc) {
        if (!upload) {
            return;
        }
        const auto status = upload->Progress().Status;
        if (status != BackgroundTransferStatus::Completed) {
            allCompleted = false;
            StartLog(ErrorCategory::Save, Platform::Transfer::BackgroundTransferStatusName(status), desc);
        }
    };
    check(hdUpload, "HD file failed to upload");
    check(thumbnailUpload, "Thumbnail file failed to upload");
    check(convertedUpload, "Converted file failed to upload");
    // The transfers stay listed until the sync or a reset looks at them; the completed
    // ones of a stored image are released here.
    const auto release = [&] {
        for (auto& transfer : running) {
            transfer.task->Close();
        }
    };
    if (!allCompleted) {
        App::UpdateLiveTower(false, "Some uploads failed", true);
        img.IsDirty = true;
        StartLog(ErrorCategory::FileSystem, "Some uploads failed", "Some uploads failed");
        return;
    }

    const std::vector<std::pair<std::string, std::string>> saveParams = {{"tenantid", ProfileTenantId()},
                                                                         {"action", "save"}};
    App::UpdateLiveTower(true, "Saving...", false);
    std::string insertException;
    bool insertFailed = false;
    try {
        const std::string type = img.FileType.value_or(std::string());
        if ((!FileKinds::IsTiff(type) && !FileKinds::IsPdf(type)) || !img.Name) {
            img.Name = fmt::format("{}_{}", totalSize / 1000, GeneralNumber(uploadTime));
        }
        if (img.IsUnassigned()) {
            ApiService::Instance()->SaveUnassignedImgAsync(img);
        } else {
            try {
                ApiService::Instance()->InsertImgAsync(img);
            } catch (const std::exception& e) {
                App::LogTelemetry("Failed to insert image to new API", &e);
                App::LogSlack("Failed to insert image to new API", "Image insert failure", &e);
                MobileServiceClient::Instance()->UpdateImgAsync(img, saveParams);
            }
        }
    } catch (const std::exception& e) {
        insertFailed = true;
        insertException = e.what();
    }

    if (!insertFailed) {
        if (cloudMakesThumbnails) {
            // A convenience of a stored image: a request lost in transport is told, and the
            // image stays stored.
            try {
                ApiService::Instance()->CreateThumbnailsAsync(img);
            } catch (const std::exception& e) {
                StartLog(ErrorCategory::Network, e.what(), "Thumbnail creation request failed");
                App::LogSlack("Thumbnail creation request failed", "Image thumbnails failure", &e);
            }
        }
        ++gOwnSaves;
        ClearSerializedImage(img, ser);
        if (fromUnsaved) {
            // A record left in "uploading" by an earlier attempt is stale now; kept, it
            // would list the stored image as unsaved and send it again.
            if (const auto twin = FindFile(aUploadingFolder, serName)) {
                TryDeleteFileAsync(*twin);
            }
        }
        release();
        if (!App::aCacheEnabled.load()) {
            TryDeleteFileAsync(*hdUpload->SourceFile());
            if (thumbnailUpload) {
                TryDeleteFileAsync(*thumbnailUpload->SourceFile());
            }
            if (convertedUpload) {
                TryDeleteFileAsync(*convertedUpload->SourceFile());
            }
        }
        return;
    }

    StartLog(ErrorCategory::Save, insertException,
             "UploadThenInsertNewImgAsync: DB insert failed but upload completed " + serName);
    img.IsDirty = true;
    // The completed transfers stay listed: they tell the next save that the files went and
    // the record may have too.
    std::string moveError;
    bool denied = false;
    if (IsIn(ser, aUploadingFolder) && !TryMove(ser, aUnsavedFolder, moveError, denied)) {
        StartLog(ErrorCategory::FileSystem, moveError, "Failed to move file back from upload folder to unsaved " + serName);
    }
}

uint64_t StorageMgr::OwnSavesCount() { return gOwnSaves.load(); }

bool StorageMgr::RewriteRecordFile(const Img& img, const StorageFile& record) {
    std::string error;
    try {
        const std::string xml = img.ToDataContractXml();
        const std::lock_guard move(RecordFolderMoveMutex());
        Platform::Storage::AtomicFile::WriteAll(record.Path(), std::string_view(xml), 0600);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    }
    StartLog(ErrorCategory::FileSystem, error, "RewriteRecordFile: " + record.Name());
    return false;
}

bool StorageMgr::HasCloudRecord(const Img& img) {
    // The cloud lists images by patient only: the patients the image has had here are
    // asked, and the unassigned images.
    std::set<Guid> patients;
    bool unassigned = img.IsUnassigned();
    if (!unassigned) {
        patients.insert(img.PatientId);
    }
    for (const auto& folder : {App::aUnsavedFolder.Get(), App::aUploadingFolder.Get()}) {
        const auto file = FindFile(folder, UnsavedImgFileName(img));
        if (!file) {
            continue;
        }
        try {
            const auto bytes = Platform::Storage::FileIO::ReadBufferAsync(*file);
            Img recorded;
            Img::DataContract().ReadInto(recorded,
                                         std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            if (recorded.IsUnassigned()) {
                unassigned = true;
            } else {
                patients.insert(recorded.PatientId);
            }
        } catch (...) {
            // A record that cannot be read names no patient.
        }
    }
    const auto api = ApiService::Instance();
    const auto lists = [&](const ImgList& listed) {
        return std::any_of(listed.begin(), listed.end(), [&](const auto& found) { return found && found->Id == img.Id; });
    };
    for (const auto& patient : patients) {
        if (lists(api->LoadImgsAsync(patient))) {
            return true;
        }
    }
    return unassigned && lists(api->GetUnassignedImgsAsync());
}

void StorageMgr::RegisterUploadWithImgPipeline() {
    ImgPipelineSeams::SetNewImgUploader(
        [](StorageMgr& store, const std::shared_ptr<Img>& img, bool isRetrying, const StorageFile& serFile) {
            store.UploadThenInsertNewImgAsync(img, isRetrying, serFile);
        });
    ImgPipelineSeams::SetUploadingNow([](const Guid& id) { return StorageMgr::IsUploadingNow(id); });
}

} // namespace TalWinRT
