#include "capture/CaptureMgr.h"
#include "platform/storage/FileModes.h"

#include "capture/CameraMgr.h"
#include "appcore/App.h"
#include "cloud/settings/ConfigService.h"
#include "model/Utils.h"
#include "platform/runtime/Guid.h"
#include "platform/runtime/Text.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/StorageFile.h"
#include "platform/xaml/ICameraCaptureUI.h"
#include "platform/xaml/IFileOpenPicker.h"

#include <mutex>
#include <stdexcept>

namespace TalWinRT {

using Platform::Runtime::Text;
using Platform::Storage::StorageDeleteOption;
using Platform::Storage::StorageFile;

namespace {

std::mutex gRoutesMutex;
CaptureMgr::ImportRoutes gRoutes;

CaptureMgr::ImportRoutes Routes() {
    std::lock_guard lock(gRoutesMutex);
    return gRoutes;
}

void HandOver(const std::function<void(const std::filesystem::path&)>& route, const std::filesystem::path& file) {
    if (!route) throw std::runtime_error("This build of Talvane cannot import " + file.filename().string() + " yet.");
    route(file);
}

} // namespace

void CaptureMgr::SetImportRoutes(ImportRoutes routes) {
    std::lock_guard lock(gRoutesMutex);
    gRoutes = std::move(routes);
}

CaptureMgr::ImportRoutes CaptureMgr::CurrentImportRoutes() { return Routes(); }

void CaptureMgr::ProcessNewCameraCmdAsync(const std::filesystem::path& newCameraCmdFile) {
    const std::string name = newCameraCmdFile.filename().string();
    const std::string device = Text::ToLower(Utils::GetFileNamePart(name, "device"));
    if (!Utils::GetFileNamePart(name, "error").empty() || !Utils::GetFileNamePart(name, "debug").empty()) return;
    if (Text::ToUpper(device) == "CAMERA") {
        if (!mWatchFolder.Get()) {
            if (auto folder = ConfigService::GetWatchFolder()) mWatchFolder = folder->Path();
        }
        if (mWatchFolder.Get()) CameraMgr::Instance()->ProcessCommand(newCameraCmdFile);
        return;
    }
    std::string failure;
    try {
        StorageFile::GetFileFromPathAsync(newCameraCmdFile).DeleteAsync(StorageDeleteOption::PermanentDelete);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty() || App::aDebug.load()) {
        Utils::StartWriteErrorLog(ErrorCategory::Camera, failure,
                                  "ProcessNewCameraCmdAsync: deleting new camera CMD file after handling " + name);
    }
}

void CaptureMgr::GetPhotoFromCameraAsync() {
    const std::optional<StorageFile> photo = Platform::Xaml::ICameraCaptureUI::Instance()->CaptureFileAsync();
    if (!photo) return;
    HandOver(Routes().NewImage, photo->Path());
}

void CaptureMgr::GetPhotoFromFileAsync() {
    static const std::vector<std::string> kFileTypes = {".jpg", ".jpeg", ".tif", ".tiff", ".pdf",
                                                        ".png", ".bmp",  ".dcm", ".prn"};
    const std::optional<StorageFile> picked = Platform::Xaml::IFileOpenPicker::Instance()->PickSingleFileAsync(kFileTypes);
    if (!picked) return;
    // A folder of its own per pick: the copy keeps the picked name, which the import reads
    // patient and device data from, without replacing a copy another import still holds.
    const std::filesystem::path folder =
        Platform::Storage::ApplicationData::TemporaryFolder().Path() / ("pick-" + Platform::Runtime::Guid::NewGuid().ToStringN());
    std::filesystem::create_directory(folder);
    Platform::Storage::FileModes::ApplyNewFolderMode(folder);
    const std::filesystem::path copy = folder / picked->Name();
    std::filesystem::copy_file(picked->Path(), copy);
    // The copy carries the patient's name: the owner's alone, not the picked file's mode.
    Platform::Storage::FileModes::ApplyNewFileMode(copy);
    const ImportRoutes routes = Routes();
    try {
        HandOver(Text::ToUpper(picked->FileType()) == ".PRN" ? routes.PrintFile : routes.NewImage, copy);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(folder, ec); // only when the import took the copy over
        throw;
    }
    std::error_code ec;
    std::filesystem::remove(folder, ec);
}

} // namespace TalWinRT
