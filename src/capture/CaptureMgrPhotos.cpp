/*
 * Brings photos and files into the import from three sources: the camera dialog, the file picker,
 * and whatever an earlier run left in the temporary folder. Fresh ones go through HandOver to the
 * functions stored by SetImportRoutes, so those must be set before a photo is fetched. Leftovers
 * skip the routes: TakeInLeftPhotos moves them into the working folder. Camera command files are
 * handled apart from this, and are either passed to the camera manager or deleted.
 */
#include "capture/CaptureMgr.h"
#include "platform/storage/FileModes.h"

#include "capture/CameraMgr.h"
#include "appcore/App.h"
#include "cloud/settings/ConfigService.h"
#include "model/Utils.h"
#include "platform/runtime/Guid.h"
#include "platform/runtime/Text.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/GroupedSync.h"
#include "platform/storage/StorageFolder.h"
#include "platform/storage/StorageFile.h"
#include "platform/xaml/ICameraCaptureUI.h"
#include "platform/xaml/IFileOpenPicker.h"

#include <mutex>
#include <stdexcept>

namespace TalWinRT {

using Platform::Runtime::Text;
using Platform::Storage::StorageDeleteOption;
using Platform::Storage::StorageFile;
using Platform::Storage::StorageFolder;

namespace {

std::mutex gRoutesMutex;
CaptureMgr::ImportRoutes gRoutes;

// Returns a copy, so the lock is already released when a route runs; an import may take long or
// set routes itself without blocking on this mutex.
CaptureMgr::ImportRoutes Routes() {
    std::lock_guard lock(gRoutesMutex);
    return gRoutes;
}

// When this process began: a photo older than that was left by an earlier one.
const std::filesystem::file_time_type kProcessStart = std::filesystem::file_time_type::clock::now();

constexpr std::string_view kPhotoPrefix = "CCapture-";
// GetPhotoFromFileAsync spells this prefix out itself when it names its folders; the two must stay
// equal, or the sweep no longer finds left copies.
constexpr std::string_view kPickPrefix = "pick-";

// A file whose time cannot be read counts as this process's own and so stays where it is.
bool LeftByAnEarlierProcess(const std::filesystem::directory_entry& entry) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(entry.path(), ec);
    return !ec && time < kProcessStart;
}

void TakeIn(const std::filesystem::path& file, const StorageFolder& working) {
    StorageFile moved(file);
    moved.MoveAsync(working, moved.Name(), Platform::Storage::NameCollisionOption::GenerateUniqueName);
    CaptureMgr::AppendCapturePipelineDiagnosticAsync(
        "left-photo-taken-in", "A camera photo or picked file left by an earlier run was moved into the working folder. " +
                                   CaptureMgr::BuildStorageFileDiagnosticAsync("photo", moved));
}

// An empty route throws before the file is touched, with a message that names the file instead of
// a bare bad_function_call.
void HandOver(const std::function<void(const std::filesystem::path&)>& route, const std::filesystem::path& file) {
    if (!route) throw std::runtime_error("This build of Talvane cannot import " + file.filename().string() + " yet.");
    route(file);
}

} // namespace

// Replaces the whole set: a route left empty in the new one is gone, even if it was set before.
void CaptureMgr::SetImportRoutes(ImportRoutes routes) {
    std::lock_guard lock(gRoutesMutex);
    gRoutes = std::move(routes);
}

CaptureMgr::ImportRoutes CaptureMgr::CurrentImportRoutes() { return Routes(); }

void CaptureMgr::ProcessNewCameraCmdAsync(const std::filesystem::path& newCameraCmdFile) {
    const std::string name = newCameraCmdFile.filename().string();
    const std::string device = Text::ToLower(Utils::GetFileNamePart(name, "device"));
    // Names with an error or debug part are left in place, neither run nor deleted.
    if (!Utils::GetFileNamePart(name, "error").empty() || !Utils::GetFileNamePart(name, "debug").empty()) return;
    if (Text::ToUpper(device) == "CAMERA") {
        if (!mWatchFolder.Get()) {
            if (auto folder = ConfigService::GetWatchFolder()) mWatchFolder = folder->Path();
        }
        // Reached only with a watch folder known; without one the command file stays on disk.
        if (mWatchFolder.Get()) CameraMgr::Instance()->ProcessCommand(newCameraCmdFile);
        return;
    }
    std::string failure;
    try {
        StorageFile::GetFileFromPathAsync(newCameraCmdFile).DeleteAsync(StorageDeleteOption::PermanentDelete);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // In debug mode the entry is written after a successful delete too, with an empty failure
    // text.
    if (!failure.empty() || App::aDebug.load()) {
        Utils::StartWriteErrorLog(ErrorCategory::Camera, failure,
                                  "ProcessNewCameraCmdAsync: deleting new camera CMD file after handling " + name);
    }
}

void CaptureMgr::TakeInLeftPhotos(const std::filesystem::path& workingFolder) {
    namespace fs = std::filesystem;
    const fs::path temp = Platform::Storage::ApplicationData::TemporaryFolderPath();
    const StorageFolder working(workingFolder);
    std::error_code ec;
    bool moved = false;
    // With ec, a temporary folder that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(temp, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code kindEc;
        try {
            // rfind with position 0 tests only the start of the name: "CCapture-1.jpg" matches,
            // "old-CCapture-1.jpg" does not.
            if (name.rfind(kPhotoPrefix, 0) == 0 && entry.is_regular_file(kindEc) && LeftByAnEarlierProcess(entry)) {
                TakeIn(entry.path(), working);
                moved = true;
            } else if (name.rfind(kPickPrefix, 0) == 0 && entry.is_directory(kindEc)) {
                std::error_code innerEc;
                for (const auto& copy : fs::directory_iterator(entry.path(), innerEc)) {
                    std::error_code copyEc;
                    // A copy made by this process may still be in an import. Skipping it also
                    // keeps its folder, since the remove below fails on a folder that is not
                    // empty.
                    if (!copy.is_regular_file(copyEc) || !LeftByAnEarlierProcess(copy)) continue;
                    TakeIn(copy.path(), working);
                    moved = true;
                }
                std::error_code removeEc;
                fs::remove(entry.path(), removeEc); // only once it is empty
            }
        } catch (const std::exception& e) {
            // It stays where it is, for the next start.
            AppendCapturePipelineDiagnosticAsync("left-photo-kept",
                                                 "A camera photo or picked file left by an earlier run could not be moved "
                                                 "into the working folder. " + std::string(e.what()));
        }
    }
    // One flush covers all the moves. Its failure is ignored because the files are already in
    // their new place.
    if (moved) {
        try {
            Platform::Storage::GroupedSync::FlushFolder(workingFolder);
        } catch (...) {
        }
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
    // The folder is new and empty, so copy_file, which refuses an existing target, meets no file
    // of the same name.
    const std::filesystem::path copy = folder / picked->Name();
    std::filesystem::copy_file(picked->Path(), copy);
    // The copy carries the patient's name: the owner's alone, not the picked file's mode.
    Platform::Storage::FileModes::ApplyNewFileMode(copy);
    const ImportRoutes routes = Routes();
    try {
        // The type is upper-cased first, so "a.prn" and "a.PRN" both go to PrintFile; other types,
        // PDF included, go to NewImage.
        HandOver(Text::ToUpper(picked->FileType()) == ".PRN" ? routes.PrintFile : routes.NewImage, copy);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(folder, ec); // only when the import took the copy over
        throw;
    }
    // If the import left the copy in place, this remove fails quietly and folder and copy stay,
    // for TakeInLeftPhotos to find in a later process.
    std::error_code ec;
    std::filesystem::remove(folder, ec);
}

} // namespace TalWinRT
