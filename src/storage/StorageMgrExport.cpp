#include "storage/StorageMgr.h"

#include "appcore/App.h"
#include "cloud/settings/ConfigService.h"
#include "model/DateTimeUtils.h"
#include "model/Device.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "model/Utils.h"
#include "platform/runtime/Text.h"
#include "platform/storage/SafeFileName.h"

#include <fmt/format.h>

#include <stdexcept>

namespace TalWinRT {

using Platform::Storage::NameCollisionOption;
using Platform::Storage::StorageFile;
using Platform::Storage::StorageFolder;

namespace {

constexpr const char* kMarkerAsset = "Assets/FAMarker.png";

// The image's cached HD file, opened; fails when it is not cached.
StorageFile OpenHdFile(const StorageMgr& store, const Img& img) {
    return StorageFile::GetFileFromPathAsync(store.GetLocalHDImgPathAsync(img, false));
}

// Copies file into folder under name, numbering the name when it is taken; a failure is
// shown to the user, and the image is not affected.
void CopyOrShowExportError(const StorageFile& file, const StorageFolder& folder, const std::string& name) {
    std::string error;
    try {
        file.CopyAsync(folder, name, NameCollisionOption::GenerateUniqueName);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) {
        Utils::ShowErrorDialogAsync(error, "Export Error", "Image export copy failed");
    }
}

} // namespace

std::string StorageMgr::BuildExportFileName(const Img& img, const std::shared_ptr<Patient>& patient,
                                            const std::optional<std::string>& extension) {
    const std::string type = extension ? *extension : img.FileType.value_or("");
    std::string name;
    if (App::aStaticExport.load()) {
        name = "corlaneimaging." + type;
    } else {
        // Receivers parse this stamp as it is, so its hours, minutes and seconds keep
        // their missing zeros even where two times give the same digits.
        const auto captured = DateTimeUtils::ConvertMillisToDateTime(img.CaptureDate);
        std::string stamp = fmt::format("{}-{}-{}_{}{}{}", captured.Month(), captured.Day(), captured.Year(),
                                        captured.Hour(), captured.Minute(), captured.Second());
        if (img.Name && !img.Name->empty()) stamp += "_" + *img.Name;
        const std::string eye = img.Eye.value_or("");
        const std::shared_ptr<Patient> named = patient ? patient : Instance()->CurrentPatient();
        if (!named) {
            Utils::StartWriteErrorLog(ErrorCategory::Patient, "No Patient provided to build proper exported filename",
                                      "Failed to include patient into in exported filename");
            name = eye + "_" + stamp + "." + type;
        } else {
            name = named->Lastname.value_or("") + "_" + named->Firstname.value_or("") + "_" +
                   Utils::ValidateString(named->EMRId).value_or("") + "_" + named->GetShortDOB2String() + "_" + eye +
                   "_" + stamp + "." + type;
        }
    }
    // Patient and image names come from the cloud and from devices; every character of
    // them is kept except those that would make the name leave the export folder.
    return Platform::Storage::SafeFileName::FromOutsideName(name, "corlaneimaging." + type);
}

std::optional<StorageFolder> StorageMgr::GetDeviceExportFolder(const Platform::Runtime::Guid& deviceId) const {
    if (const auto devices = Devices()) {
        const auto device = devices->FirstOrNone([&](const std::shared_ptr<Device>& d) { return d && d->Id == deviceId; });
        if (device && (*device)->ExportFolder()) return *(*device)->ExportFolder();
    }
    return ConfigService::GetExportRootFolder(false);
}

void StorageMgr::AutoExportImg(const Img& img, const std::shared_ptr<Patient>& patient) {
    const std::optional<StorageFolder> dstFolder = GetDeviceExportFolder(img.DeviceId);
    if (!dstFolder) return;
    const StorageFile file = OpenHdFile(*this, img);
    CopyOrShowExportError(file, *dstFolder, BuildExportFileName(img, patient, std::nullopt));
}

void StorageMgr::ExportDirtyImgsAsync() {
    if (!App::aAutoExport.load()) return;
    // Saved images go to the root folder, not to their devices' folders; their sidecars
    // go to the devices' folders.
    const std::optional<StorageFolder> dstFolder = ConfigService::GetExportRootFolder(false);
    if (!dstFolder) return;
    for (const std::shared_ptr<Img>& img : DirtyImgs()->Snapshot()) {
        if (!img) continue;
        const StorageFile file = OpenHdFile(*this, *img);
        CopyOrShowExportError(file, *dstFolder, BuildExportFileName(*img, nullptr, std::nullopt));
        if (App::aExportXML.load()) ExportImgXML(*img, CurrentPatient());
    }
}

void StorageMgr::ExportPassThrough(const StorageFolder& importFolder, const StorageFile& incomingFile) {
    std::optional<StorageFolder> target;
    if (const FolderHandle associated = ConfigService::GetAssociatedExportFolder(importFolder)) target = *associated;
    if (!target) target = ConfigService::GetExportRootFolder(false);
    if (!target) throw std::runtime_error("No Export Root Folder set");
    incomingFile.CopyAsync(*target, incomingFile.Name(), NameCollisionOption::GenerateUniqueName);
}

void StorageMgr::DropFAMarkerAsync() {
    std::string exception;
    try {
        if (!aAppFolder) throw std::runtime_error("The application folder is not known");
        const StorageFile marker = StorageFolder(*aAppFolder).GetFileAsync(kMarkerAsset);
        const std::optional<StorageFolder> inbox = ConfigService::GetInboxRootFolder();
        if (!inbox) throw std::runtime_error("No inbox folder set");
        marker.CopyAsync(*inbox, marker.Name(), NameCollisionOption::ReplaceExisting);
    } catch (const std::exception& e) {
        exception = e.what();
    }
    if (!Platform::Runtime::Text::IsBlank(exception) || App::aDebug.load()) {
        Utils::StartWriteErrorLog(ErrorCategory::FileSystem, exception, "DropFAMarkerAsync: copying FAMarker to inbox");
    }
}

} // namespace TalWinRT
