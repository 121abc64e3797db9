#pragma once

#include "model/INotifyPropertyChanged.h"
#include "model/PlatformHandles.h"
#include "platform/runtime/Guid.h"

#include <optional>
#include <string>

namespace TalWinRT {

// One sub-folder of the inbox and the folder its images are exported to.
class ImportFolder : public INotifyPropertyChanged {
public:
    Platform::Runtime::Guid Id;
    std::optional<std::string> Name;
    std::optional<std::string> Path;
    FolderHandle Folder;

    // Compared by identity: the same folder object again is no change.
    const FolderHandle& ExportFolder() const { return mExportFolder; }
    void ExportFolder(FolderHandle value) { SetAndNotify(mExportFolder, std::move(value), "ExportFolder"); }
    const std::optional<std::string>& ExportFolderPath() const { return mExportFolderPath; }
    void ExportFolderPath(std::optional<std::string> value) {
        SetAndNotify(mExportFolderPath, std::move(value), "ExportFolderPath");
    }

    using INotifyPropertyChanged::NotifyPropertyChanged;

private:
    FolderHandle mExportFolder;
    std::optional<std::string> mExportFolderPath;
};

} // namespace TalWinRT
