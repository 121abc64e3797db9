#pragma once

#include "cloud/settings/IDeviceStore.h"
#include "cloud/settings/IInboxWatcher.h"
#include "cloud/settings/IShareScriptWriter.h"
#include "model/Device.h"
#include "model/ImportFolder.h"
#include "model/PlatformHandles.h"
#include "platform/storage/ApplicationDataContainer.h"
#include "platform/storage/StorageFolder.h"
#include "appcore/AppValue.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// Where the application's folders are: the folders the user chose once for the
// workstation (inbox, export folders, network drive, Corlane Folder), the bindings of
// devices and inbox sub-folders to folders, the tools folder, and the host's name and
// addresses. Chosen folders are kept in the future-access list under fixed tokens, which is
// the only lasting record of them; a choice that equals a folder of a conflicting role is
// refused and the picker opens again until the user picks another folder or cancels.
//
// A static class. Every operation blocks (pickers, dialogs, storage), so none may run on
// the UI thread. Failures of the storage layer reach the caller unless an operation says
// otherwise.
class ConfigService {
public:
    ConfigService() = delete;

    using StorageFolder = Platform::Storage::StorageFolder;

    struct LocalIpAddresses {
        std::optional<std::string> Ipv4;
        std::optional<std::string> Ipv6;
    };

    // The local-settings key of the image cache's size limit in megabytes.
    static constexpr const char* MAX_CACHE_TOKEN = "MaxCacheMb";

    // Future-access tokens of the root folders.
    static constexpr const char* kInboxRootToken = "InboxRootToken";
    static constexpr const char* kExportRootToken = "ExportRootToken";
    static constexpr const char* kExportSubToken = "ExportSubToken";
    static constexpr const char* kNetworkDriveRootToken = "NetworkDriveRootToken";
    static constexpr const char* kCorlaneRootToken = "CorlaneRootToken";
    static constexpr const char* kToolsFolderName = "tools";
    static constexpr const char* kInstructionsFileName = "instructions.txt";

    // Turns true the first time in a run that GetInboxRootFolder finds the inbox on a
    // network file system (Platform::Storage::NetworkVolume); never turns back. The
    // capture pipeline then probes the inbox before it watches it.
    static inline std::atomic<bool> NetworkWatchFolder{false};
    // The host name once GetHostName has found it ("???" when the system has none).
    static inline AppValue<std::optional<std::string>> LocalHostName;

    // ---- Root folders

    // The stored inbox, or nothing. An inbox on a network file system sets
    // NetworkWatchFolder and is reported to the error log on every call.
    static std::optional<StorageFolder> GetInboxRootFolder();
    // The inbox chosen in this run, else the stored one; with neither (and a local inbox
    // so far) asks the user to choose one and loads its sub-folders.
    static std::optional<StorageFolder> GetWatchFolder();
    // Lets the user choose the inbox (refusing the export root and the Corlane Folder),
    // stores it, and restarts the inbox watcher, also after a cancel (which returns
    // nothing and makes GetWatchFolder fall back to the stored inbox).
    static std::optional<StorageFolder> SetInboxRootFolder();
    // The stored export root (false) or export sub-folder (true); nothing when none is
    // stored or it cannot be opened (reported to telemetry).
    static std::optional<StorageFolder> GetExportRootFolder(bool isSubFolder);
    // Lets the user choose it, refusing the inbox; a cancel keeps the stored one.
    static std::optional<StorageFolder> SetExportRootFolder(bool isSubFolder);
    // Keeps the right to reach a mapped network folder; nothing reads the entry back.
    static std::optional<StorageFolder> SetMappedDrivePath();
    static std::optional<StorageFolder> GetCorlaneFolder();
    // The folders the questions for the Corlane Folder and the inbox suggest: "corlane_imaging"
    // in the user's home folder, and "inbox" in it.
    static std::filesystem::path SuggestedCorlaneFolder();
    static std::filesystem::path SuggestedInboxFolder();
    // The stored Corlane Folder, else asks the user for one.
    static std::optional<StorageFolder> SetupCorlaneFolder();
    // Lets the user choose it, refusing the inbox.
    static std::optional<StorageFolder> PickCorlaneFolder();

    // ---- Inbox sub-folders and device bindings

    // The inbox's sub-folders with their export folders, as the last rebuild left them.
    static std::vector<std::shared_ptr<ImportFolder>> ImportFolders();
    // Rebuilds ImportFolders from the inbox (the stored one when inbox is nothing) and
    // returns once every record is in. The new list replaces the old one in one step, and
    // a rebuild that finishes after a later one has started leaves that later one's list.
    static void LoadInboxSubFoldersWithExportFolders(const std::optional<StorageFolder>& inbox);
    // Appends the record of one sub-folder.
    static void LoadImportFolder(const StorageFolder& importStorageFolder);
    // The export folder stored for a sub-folder ("ExportFrom_" + its name upper-cased).
    static std::optional<StorageFolder> LoadCachedExportFolder(const StorageFolder& importStorageFolder);
    // The export folder of the ImportFolders record with the same path.
    static FolderHandle GetAssociatedExportFolder(const StorageFolder& importStorageFolder);
    // Lets the user choose the sub-folder's export folder (refusing the inbox), stores it,
    // and reloads the devices so that those bound to the sub-folder take it over.
    static std::optional<StorageFolder> SetImportFolderExportFolder(const std::shared_ptr<ImportFolder>& importFolder);

    // The device's hand-chosen import folder, else its standard sub-folder of the inbox.
    static std::optional<StorageFolder> LoadDeviceImportFolder(Device& device);
    // Creates (or opens) the sub-folder of the inbox named after the device's kind.
    static std::optional<StorageFolder> SetStandardizedDeviceImportFolder(Device& device);
    static std::optional<StorageFolder> SetNewDeviceImportFolder(Device& device);
    static std::optional<StorageFolder> SetNewDeviceExportFolder(Device& device);
    static std::optional<StorageFolder> GeDeviceExportFolderFromSetting(Device& device);
    static void SetDeviceExportFolderFromImportFolder(Device& device);
    // All devices at once; returns when every one is done.
    static void SetAllDeviceExportFolders();
    // One device after the other.
    static void SetInboxSubFolders();
    // The data store's devices, loaded first when it has none.
    static std::optional<IDeviceStore::DeviceList> GetDevices();
    static StorageFolder ValidateSubFolderPath(const std::string& text);

    // ---- Tools folder, host and package

    // Writes the sharing script for the stored inbox and "instructions.txt" into the tools
    // folder. Fails with "Corlane Folder not set" when the user gives no Corlane Folder.
    static StorageFolder SetupToolsFolder();
    // "tools" under the Corlane Folder, created when missing.
    static StorageFolder GetToolsFolder();
    static StorageFolder CreateToolsFolder(const StorageFolder& rootFolder, const std::string& subPath);

    static std::string GetHostName();
    // "\\host\folderName" made into a share name by Utils::CleanFileName.
    static std::string BuildSharedPath(const std::string& folderName);
    // The first IPv4 and IPv6 address on the interface of the internet connection;
    // nothing without one.
    static std::optional<LocalIpAddresses> GetLocalIpAddresses();
    // The first address of either family on that interface.
    static std::optional<std::string> GetLocalIpAddress();
    static std::string GetAppPackageName();
    // A settings container that has just read the application's settings file; nullptr
    // when there is no package name or the file cannot be read.
    static std::unique_ptr<Platform::Storage::ApplicationDataContainer> TryGetFreshPackageLocalData();
    // Looks up the signed-in system user on the thread pool; returns at once.
    static void GetUser();

    // ---- Neighbours, registered at start-up (nullptr unregisters)

    static void SetInboxWatcher(std::shared_ptr<IInboxWatcher> watcher);
    static void SetDeviceStore(std::shared_ptr<IDeviceStore> store);
    // nullptr goes back to ShareFoldersScript.
    static void SetShareScriptWriter(std::shared_ptr<IShareScriptWriter> writer);
    // Decides which inbox counts as on the network; nullptr goes back to
    // Platform::Storage::NetworkVolume. For tests, which cannot mount a share.
    using NetworkFolderRule = std::function<bool(const std::filesystem::path&)>;
    static void SetNetworkFolderRule(NetworkFolderRule rule);

    // Returns the run's state (watch folder, NetworkWatchFolder, ImportFolders, host name)
    // to its start values, as the next run finds it. The stored entries stay. For tests.
    static void ResetState();
};

} // namespace TalWinRT
