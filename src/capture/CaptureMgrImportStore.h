#pragma once

#include "capture/CaptureMgr.h"
#include "model/Img.h"
#include "platform/runtime/Guid.h"
#include "storage/StorageMgr.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace TalWinRT {

// The calls of the new-image handling that reach the image store, the image loader and
// the retained DICOM repository. Every member is set; the default reaches the real ones.
struct CaptureMgr::ImportStore {
    std::function<void(Img& img, const std::optional<std::string>& deviceName,
                       const std::optional<std::string>& modalityTypeName)>
        MatchToExistingDevice;
    std::function<void(Img& img, const std::string& importFolderPath)> MatchImgToDeviceImportFolder;
    std::function<std::optional<std::string>(const std::optional<std::string>& dicomModality)> GetFullDicomModalityName;
    std::function<void(const std::shared_ptr<Img>& img)> AddNewImg;
    std::function<bool(const Img& img)> SerializeUnsavedImg;
    std::function<StorageMgr::AutoSaveAttemptResult(const std::shared_ptr<Img>& img, const std::string& originalFileName)>
        AutoSave;
    std::function<bool(const std::shared_ptr<Img>& img, bool forceSave)> SaveNewUnassignedImg;
    std::function<void()> RefreshDisplayedActivity;
    // The PNG rendition "<id>.PNG" beside a TIFF, PDF or DICOM file; none when it failed.
    std::function<std::optional<StorageFile>(const StorageFile& source, const Platform::Runtime::Guid& imgId)>
        CreatePngVersion;
    // The rendition of a JPEG Baseline DICOM file's frame written to rendition with cropX and
    // cropY pixels cropped off each side, and its thumbnail, from one decode of the frame;
    // false, with both files left as they were, when it could not be made that way.
    std::function<bool(const StorageFile& source, int32_t cropX, int32_t cropY, const StorageFile& rendition,
                       const StorageFile& thumbnail)>
        CreateCroppedDicomPngVersion;
    std::function<bool(const std::filesystem::path& hdFile, const std::string& sourceWorkingName,
                       const Platform::Runtime::Guid& imgId)>
        RegisterCachedDicom;
};

} // namespace TalWinRT
