#pragma once

#include "appcore/AppValue.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace TalWinRT {

// The capture pipeline: what reaches the workstation (inbox files, camera results,
// photos and picked files) on its way to the image store. A static class; its operations
// block and may be called from any thread.
class CaptureMgr {
public:
    CaptureMgr() = delete;

    // The inbox root, looked up once and kept for the process.
    static inline AppValue<std::optional<std::filesystem::path>> mWatchFolder;

    // A ".nikon" or ".canon" working file: a camera result goes to the camera manager,
    // any other device's file is deleted; a file with an "error" or "debug" part stays.
    static void ProcessNewCameraCmdAsync(const std::filesystem::path& newCameraCmdFile);

    // A photo from the computer's camera, handed to the new-image handling; nothing on
    // cancel. Failures of the dialog or the import reach the caller.
    static void GetPhotoFromCameraAsync();
    // A file the user picks: a copy of it goes to the print-file processing (".prn") or
    // the new-image handling; the picked file itself is only read.
    static void GetPhotoFromFileAsync();

    // Where photos and picked files are handed: the new-image handling and the print-file
    // processing, each taking over the file it is given.
    struct ImportRoutes {
        std::function<void(const std::filesystem::path&)> NewImage;
        std::function<void(const std::filesystem::path&)> PrintFile;
    };
    static void SetImportRoutes(ImportRoutes routes);
};

} // namespace TalWinRT
