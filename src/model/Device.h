#pragma once

#include "model/INotifyPropertyChanged.h"
#include "model/JsonBinder.h"
#include "model/PlatformHandles.h"
#include "platform/runtime/Guid.h"

#include <cstdint>
#include <optional>
#include <string>

namespace TalWinRT {

// A capture device of the tenant: the cloud's device record (the public fields, which
// travel as JSON) and this workstation's settings for it (the notifying properties, kept
// by the settings service and never sent).
class Device : public INotifyPropertyChanged {
public:
    Device();

    Platform::Runtime::Guid Id;
    std::optional<std::string> Name;
    Platform::Runtime::Guid ModalityId;
    std::optional<Platform::Runtime::Guid> DeviceTypeId;
    std::optional<std::string> locationid;
    std::optional<std::string> tenantid;
    std::optional<std::string> ModalityName;
    int32_t ImageCount = 0;

    const std::optional<std::string>& SubfolderName() const { return mSubfolderName; }
    void SubfolderName(std::optional<std::string> value) { SetAndNotify(mSubfolderName, std::move(value), "SubfolderName"); }
    const std::optional<std::string>& ImportFolderPath() const { return mImportFolderPath; }
    void ImportFolderPath(std::optional<std::string> value) {
        SetAndNotify(mImportFolderPath, std::move(value), "ImportFolderPath");
    }
    const std::optional<std::string>& SharedLocalPath() const { return mSharedLocalPath; }
    void SharedLocalPath(std::optional<std::string> value) {
        SetAndNotify(mSharedLocalPath, std::move(value), "SharedLocalPath");
    }
    // Compared by identity: the same folder object again is no change.
    const FolderHandle& ExportFolder() const { return mExportFolder; }
    void ExportFolder(FolderHandle value) { SetAndNotify(mExportFolder, std::move(value), "ExportFolder"); }
    const std::optional<std::string>& DriveLetter() const { return mDriveLetter; }
    void DriveLetter(std::optional<std::string> value) { SetAndNotify(mDriveLetter, std::move(value), "DriveLetter"); }
    const std::optional<std::string>& DriveUser() const { return mDriveUser; }
    void DriveUser(std::optional<std::string> value) { SetAndNotify(mDriveUser, std::move(value), "DriveUser"); }
    const std::optional<std::string>& DrivePwd() const { return mDrivePwd; }
    void DrivePwd(std::optional<std::string> value) { SetAndNotify(mDrivePwd, std::move(value), "DrivePwd"); }
    bool IsAutoSaveEnabled() const { return mIsAutoSaveEnabled; }
    void IsAutoSaveEnabled(bool value) { SetAndNotify(mIsAutoSaveEnabled, value, "IsAutoSaveEnabled"); }

    // "-" when there is no positive count.
    std::string ImageCountLabel() const;

    // Lets the devices panel refresh a row whose device was replaced.
    void RaiseIdChanged() { NotifyPropertyChanged("Id"); }
    using INotifyPropertyChanged::NotifyPropertyChanged;

    std::string ToString() const;

    static const JsonBinder<Device>& JsonBinding();
    Json ToJson() const { return JsonBinding().ToJson(*this); }
    static Device FromJson(const Json& json) { return JsonBinding().Parse(json); }

private:
    std::optional<std::string> mSubfolderName;
    std::optional<std::string> mImportFolderPath;
    std::optional<std::string> mSharedLocalPath;
    FolderHandle mExportFolder;
    std::optional<std::string> mDriveLetter;
    std::optional<std::string> mDriveUser;
    std::optional<std::string> mDrivePwd;
    bool mIsAutoSaveEnabled = true;
};

} // namespace TalWinRT
