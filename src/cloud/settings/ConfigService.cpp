/*
 * Keeps the folder choices of the application (inbox, export root, Corlane folder, and an import
 * and export folder per device) and resolves them again when asked. A choice made in the folder
 * picker is stored in the future-access list under a token, and a later call opens the folder
 * through the same token. What has been resolved in this process sits in one shared state behind a
 * single mutex: the watch folder, the list of inbox sub-folders and the plugged-in neighbours. A
 * device without a folder of its own gets a sub-folder of the inbox, and its export folder is then
 * looked up by path in the sub-folder list, so that list has to be loaded before export folders
 * are assigned.
 */
#include "cloud/settings/ConfigService.h"

#include "extraction/DeviceNamesHelper.h"
#include "cloud/settings/ShareFoldersScript.h"
#include "model/CacheKeys.h"
#include "model/Utils.h"
#include "platform/net/HostInformation.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FileIO.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/NetworkVolume.h"
#include "platform/xaml/IFolderPicker.h"
#include "appcore/App.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>

#ifndef TALVANE_PACKAGE_NAME
#error "TALVANE_PACKAGE_NAME comes from the build (src/CMakeLists.txt)"
#endif

namespace TalWinRT {

using Platform::Storage::CreationCollisionOption;
using Platform::Storage::FutureAccessList;
using Platform::Storage::StorageFolder;
using Platform::Xaml::FolderPickerRequest;
using Platform::Xaml::IFolderPicker;
using Platform::Xaml::PickerLocationId;

namespace {

// The lock guards every other field here. It is not recursive, so code holding it must not call a
// method or helper that takes it again. Calls to the watcher, the device store and the picker are
// therefore made after it is released.
struct State {
    std::mutex lock;
    std::optional<StorageFolder> watchFolder;
    std::vector<std::shared_ptr<ImportFolder>> importFolders;
    // Counts the rebuilds of importFolders begun, so that a rebuild that ends after a
    // later one has begun does not put its older list back.
    uint64_t importFoldersGeneration = 0;
    // Records added one by one while a rebuild runs; its list does not hold them yet.
    std::vector<std::shared_ptr<ImportFolder>> importFoldersAddedDuringRebuild;
    // The neighbours are shared pointers so that a caller can copy one under the lock and go on
    // using it after a setter has replaced it.
    std::shared_ptr<IInboxWatcher> watcher;
    std::shared_ptr<IDeviceStore> deviceStore;
    std::shared_ptr<IShareScriptWriter> shareScriptWriter;
    ConfigService::NetworkFolderRule networkRule;
};

// A function-local static is built on first use, and the language makes that first use
// thread-safe, so the state is ready even for a caller that runs during static initialization.
State& S() {
    static State state;
    return state;
}

// Copies one field of the state under the lock. The copy is made before the guard is destroyed, so
// the caller owns a value that later writers cannot change. Calling this while already holding the
// lock would deadlock.
template <typename T>
T Read(const T& field) {
    std::lock_guard guard(S().lock);
    return field;
}

FutureAccessList& Access() { return FutureAccessList::Instance(); }

std::string PathText(const StorageFolder& folder) { return folder.Path().string(); }

// Two folders are one when their full paths are the same text, letter case included.
bool SameFolder(const StorageFolder& a, const StorageFolder& b) { return PathText(a) == PathText(b); }

std::optional<StorageFolder> PickFolder(PickerLocationId start = PickerLocationId::Unspecified) {
    FolderPickerRequest request;
    request.FileTypeFilter = {"*"};
    request.SuggestedStartLocation = start;
    return IFolderPicker::Instance()->PickSingleFolderAsync(request);
}

// The folder of an entry, or nothing when there is none or it cannot be opened; the
// failure goes to the error log without waiting.
std::optional<StorageFolder> OpenEntryOrReport(const std::string& token, const std::string& description) {
    // A missing entry is the normal case of a folder never chosen, so it returns nothing and logs
    // nothing. Only an entry that exists but fails to open is reported.
    if (!Access().ContainsItem(token)) return std::nullopt;
    try {
        return Access().GetFolderAsync(token);
    } catch (const std::exception& e) {
        Utils::StartWriteErrorLog(ErrorCategory::Config, e.what(), description);
        return std::nullopt;
    }
}

std::string WatchFolderRefusal(const StorageFolder& inbox, const std::string& closing) {
    return "'" + PathText(inbox) + "' is already set as the Watch Folder. " + closing;
}

// Picks until the user cancels or picks a folder other than the inbox, which is refused
// with the dialog.
std::optional<StorageFolder> PickOtherThanInbox(const std::string& refusalTitle, const std::string& refusalClosing) {
    for (;;) {
        std::optional<StorageFolder> picked = PickFolder();
        if (!picked) return std::nullopt;
        // The inbox is read anew for each pick, and when none is stored any folder is accepted.
        std::optional<StorageFolder> inbox = ConfigService::GetInboxRootFolder();
        if (inbox && SameFolder(*inbox, *picked)) {
            Utils::ShowInfoDialogAsync(WatchFolderRefusal(*inbox, refusalClosing), refusalTitle);
            continue;
        }
        return picked;
    }
}

std::string DeviceName(const Device& device) { return device.Name.value_or(""); }

// Setter and loader both build the token here, so a choice stored for a device is found again by
// its id, whatever the device is later called.
std::string ExportTokenOf(const Device& device) { return "Export_" + device.Id.ToString(); }

// Makes a fresh record from the folder itself and the export folder stored for its name. When no
// export folder can be opened, both export fields keep their defaults. It does not take the state
// lock, so callers run it before locking.
std::shared_ptr<ImportFolder> BuildImportFolder(const StorageFolder& folder) {
    auto record = std::make_shared<ImportFolder>();
    record->Path = PathText(folder);
    record->Name = folder.Name();
    if (std::optional<StorageFolder> exportFolder = ConfigService::LoadCachedExportFolder(folder)) {
        record->ExportFolder(std::make_shared<StorageFolder>(*exportFolder));
        record->ExportFolderPath(PathText(*exportFolder));
    }
    return record;
}

} // namespace

// ---- Root folders

std::optional<StorageFolder> ConfigService::GetInboxRootFolder() {
    // Opening a stored entry is not wrapped here, unlike in OpenEntryOrReport, so a failure to
    // open the inbox reaches the caller as an exception.
    if (!Access().ContainsItem(kInboxRootToken)) return std::nullopt;
    StorageFolder folder = Access().GetFolderAsync(kInboxRootToken);
    // The rule is copied out and runs without the lock. When one is set it replaces the system's
    // own check entirely; it is not an additional test.
    NetworkFolderRule rule = Read(S().networkRule);
    const bool onNetwork = rule ? rule(folder.Path()) : Platform::Storage::NetworkVolume::IsOnNetworkFileSystem(folder.Path());
    // A network folder is still returned to the caller. This branch raises the flag that
    // GetWatchFolder consults and logs the finding, on each call that meets such a folder.
    if (!folder.Path().empty() && onNetwork) {
        NetworkWatchFolder = true;
        Utils::WriteErrorLogAsync(ErrorCategory::FileSystem, "Mapped network drive set as Watch Folder",
                                  PathText(folder) + " set as Watch Folder");
    }
    return folder;
}

// Tries the cheapest source first: the folder chosen in this process, then the stored inbox, and
// only then the user. Callers must expect a dialog, and nothing as the answer when the user
// declines or cancels.
std::optional<StorageFolder> ConfigService::GetWatchFolder() {
    if (std::optional<StorageFolder> current = Read(S().watchFolder)) return current;
    if (std::optional<StorageFolder> inbox = GetInboxRootFolder()) return inbox;
    // Once a network Watch Folder has been noticed, a missing entry no longer leads to the dialog;
    // the caller simply gets nothing.
    if (NetworkWatchFolder) return std::nullopt;
    if (!Utils::ShowContinueDialogAsync("Please select the Talvane Inbox in the dialog that follows.\n"
                                        "In most cases this should be set to " +
                                            SuggestedInboxFolder().string() + ".",
                                        "Inbox Not Set", "Inbox folder choice asked")) {
        return std::nullopt;
    }
    std::optional<StorageFolder> chosen = SetInboxRootFolder();
    // Runs after a cancelled pick too. With nothing passed in, the reload looks for the stored
    // inbox itself, and without one it leaves no listed sub-folders.
    LoadInboxSubFoldersWithExportFolders(chosen);
    return chosen;
}

// Asks until the pick differs from both the export root and the Corlane folder, or the user
// cancels. The stored entry is written only for an accepted pick, so a cancel leaves the earlier
// inbox in the access list.
std::optional<StorageFolder> ConfigService::SetInboxRootFolder() {
    std::optional<StorageFolder> result;
    for (;;) {
        std::optional<StorageFolder> picked = PickFolder();
        if (!picked) break;
        // Both folders are read inside the loop, so each new pick is compared with what is stored
        // at that moment.
        std::optional<StorageFolder> exportRoot = GetExportRootFolder(false);
        std::optional<StorageFolder> corlane = GetCorlaneFolder();
        if (exportRoot && SameFolder(*exportRoot, *picked)) {
            Utils::ShowInfoDialogAsync("'" + PathText(*exportRoot) +
                                         "' is already set as the Export Folder. Please select a different Watch Folder.",
                                     "Invalid Watch Folder");
            continue;
        }
        if (corlane && SameFolder(*corlane, *picked)) {
            Utils::ShowInfoDialogAsync("'" + PathText(*corlane) +
                                         "' is already set as the Corlane Folder. Please select a different Watch Folder.",
                                     "Invalid Watch Folder");
            continue;
        }
        Access().AddOrReplace(kInboxRootToken, *picked, PathText(*picked));
        result = picked;
        break;
    }
    std::shared_ptr<IInboxWatcher> watcher;
    {
        std::lock_guard guard(S().lock);
        // After a cancel this is nothing, so that GetWatchFolder falls back to the stored inbox.
        S().watchFolder = result;
        watcher = S().watcher;
    }
    // Called once the new value is in place and the lock is released: a watcher that asks
    // GetWatchFolder in turn sees the new folder and does not block on the mutex. The call is made
    // after a cancel as well.
    if (watcher) watcher->WatchFolder(true);
    return result;
}

std::optional<StorageFolder> ConfigService::GetExportRootFolder(bool isSubFolder) {
    const char* token = isSubFolder ? kExportSubToken : kExportRootToken;
    // A failure to open the export root goes to telemetry and looks to the caller like a folder
    // that was never set, so the comparison in SetInboxRootFolder is then skipped.
    try {
        if (!Access().ContainsItem(token)) return std::nullopt;
        return Access().GetFolderAsync(token);
    } catch (const std::exception& e) {
        App::LogTelemetry("Failed to get export root folder", &e);
        return std::nullopt;
    }
}

std::optional<StorageFolder> ConfigService::SetExportRootFolder(bool isSubFolder) {
    std::optional<StorageFolder> picked =
        PickOtherThanInbox("Invalid Export Folder", "Please select a different Export Folder.");
    if (!picked) return std::nullopt;
    Access().AddOrReplace(isSubFolder ? kExportSubToken : kExportRootToken, *picked);
    return picked;
}

std::optional<StorageFolder> ConfigService::SetMappedDrivePath() {
    std::optional<StorageFolder> picked = PickFolder();
    if (picked) Access().AddOrReplace(kNetworkDriveRootToken, *picked, PathText(*picked));
    return picked;
}

// With HOME set to /home/scan this gives /home/scan/corlane_imaging. With HOME unset or empty the
// path starts with a literal "~", which the path type does not expand; the dialogs here use the
// result as text to show.
std::filesystem::path ConfigService::SuggestedCorlaneFolder() {
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "~") / "corlane_imaging";
}

std::filesystem::path ConfigService::SuggestedInboxFolder() { return SuggestedCorlaneFolder() / "inbox"; }

std::optional<StorageFolder> ConfigService::GetCorlaneFolder() {
    if (!Access().ContainsItem(kCorlaneRootToken)) return std::nullopt;
    return Access().GetFolderAsync(kCorlaneRootToken);
}

// Returns the stored folder without any dialog when there is one. Otherwise the user first
// confirms and then picks, and declining either step gives nothing.
std::optional<StorageFolder> ConfigService::SetupCorlaneFolder() {
    if (std::optional<StorageFolder> stored = GetCorlaneFolder()) return stored;
    if (!Utils::ShowContinueDialogAsync("Please select the Corlane Folder in the dialog that follows.\n"
                                        "In most cases this should be set to " +
                                            SuggestedCorlaneFolder().string() + ".",
                                        "Corlane Folder Not Set", "Corlane folder choice asked")) {
        return std::nullopt;
    }
    return PickCorlaneFolder();
}

std::optional<StorageFolder> ConfigService::PickCorlaneFolder() {
    for (;;) {
        std::optional<StorageFolder> picked = PickFolder(PickerLocationId::ComputerFolder);
        if (!picked) return std::nullopt;
        std::optional<StorageFolder> inbox = GetInboxRootFolder();
        if (inbox && SameFolder(*inbox, *picked)) {
            Utils::ShowInfoDialogAsync(WatchFolderRefusal(*inbox, "Please select a different Corlane Folder."),
                                     "Invalid Corlane Folder");
            continue;
        }
        Access().AddOrReplace(kCorlaneRootToken, *picked, PathText(*picked));
        return picked;
    }
}

// ---- Inbox sub-folders

std::vector<std::shared_ptr<ImportFolder>> ConfigService::ImportFolders() { return Read(S().importFolders); }

// Rebuilds the whole list from the folders on disk. It takes a generation number first, does the
// slow listing without the lock, and publishes at the end only if its number is still the latest.
void ConfigService::LoadInboxSubFoldersWithExportFolders(const std::optional<StorageFolder>& inbox) {
    uint64_t generation;
    {
        std::lock_guard guard(S().lock);
        generation = ++S().importFoldersGeneration;
        // Earlier additions can be dropped here because this rebuild has yet to list the inbox and
        // will meet those folders on disk. From now on the list collects only what is added while
        // the rebuild runs.
        S().importFoldersAddedDuringRebuild.clear();
    }
    auto publish = [generation](std::vector<std::shared_ptr<ImportFolder>> records) {
        std::lock_guard guard(S().lock);
        // If rebuild A takes number 1 and B then takes 2, A finds 2 when it ends and discards its
        // records, whether it finishes before or after B.
        if (S().importFoldersGeneration != generation) return;
        // A folder added while this rebuild listed the inbox stays, once.
        for (auto& added : S().importFoldersAddedDuringRebuild) {
            // Compared by path, since the rebuild and LoadImportFolder make separate record
            // objects for the same folder. When both have one, the record of the rebuild is kept.
            const bool listed = std::any_of(records.begin(), records.end(),
                                            [&](const auto& r) { return r->Path == added->Path; });
            if (!listed) records.push_back(std::move(added));
        }
        S().importFoldersAddedDuringRebuild.clear();
        S().importFolders = std::move(records);
    };
    // Every record is loaded before the list is replaced, so that no record of this
    // rebuild arrives after it has returned or mixes into the list of another rebuild.
    std::vector<std::shared_ptr<ImportFolder>> records;
    try {
        std::optional<StorageFolder> root = inbox ? inbox : GetInboxRootFolder();
        if (root) {
            for (const StorageFolder& sub : root->GetFoldersAsync()) records.push_back(BuildImportFolder(sub));
        }
    } catch (...) {
        // A failed listing empties the list, apart from folders added meanwhile, rather than
        // leaving records of a former inbox. The exception then goes on to the caller.
        publish({});
        throw;
    }
    publish(std::move(records));
}

// Adds one sub-folder without listing the inbox again. The record goes into the visible list at
// once and also into the list of additions, from which a rebuild already under way takes it over
// when it publishes.
void ConfigService::LoadImportFolder(const StorageFolder& importStorageFolder) {
    // Built before locking, since it opens an entry of the access list and may write to the error
    // log.
    std::shared_ptr<ImportFolder> record = BuildImportFolder(importStorageFolder);
    std::lock_guard guard(S().lock);
    S().importFolders.push_back(record);
    S().importFoldersAddedDuringRebuild.push_back(std::move(record));
}

// The token comes from the folder's name and not its path. SetImportFolderExportFolder stores
// under the same token, which is how a choice survives a rebuild that replaces all records.
std::optional<StorageFolder> ConfigService::LoadCachedExportFolder(const StorageFolder& importStorageFolder) {
    const std::string name = importStorageFolder.Name();
    return OpenEntryOrReport(CacheKeys::IMPORT_FOLDER_EXPORT_PATH(name),
                             "Failed to retrieve associated export folder for import folder " + name);
}

// Gives null both when no record has this path and when the record has no export folder. The list
// is only searched, never loaded, from here.
FolderHandle ConfigService::GetAssociatedExportFolder(const StorageFolder& importStorageFolder) {
    const std::string path = PathText(importStorageFolder);
    std::lock_guard guard(S().lock);
    for (const auto& record : S().importFolders) {
        if (record->Path == path) return record->ExportFolder();
    }
    return nullptr;
}

// Applies one choice in four places: the given record, the stored entry, other records of the same
// path, and the devices through a reload. The record passed in must not be null.
std::optional<StorageFolder> ConfigService::SetImportFolderExportFolder(const std::shared_ptr<ImportFolder>& importFolder) {
    std::optional<StorageFolder> picked =
        PickOtherThanInbox("Invalid Export Folder", "Please select a different Export Folder.");
    if (!picked) return std::nullopt;
    auto handle = std::make_shared<StorageFolder>(*picked);
    const std::string path = PathText(*picked);
    importFolder->ExportFolder(handle);
    importFolder->ExportFolderPath(path);
    Access().AddOrReplace(CacheKeys::IMPORT_FOLDER_EXPORT_PATH(importFolder->Name.value_or("")), *picked);
    // A rebuild may have replaced the caller's record by a new object for the same folder. Such
    // twins are found by path and updated too, because GetAssociatedExportFolder searches the list
    // and not the caller's object.
    std::vector<std::shared_ptr<ImportFolder>> sameFolder;
    std::shared_ptr<IDeviceStore> store;
    {
        std::lock_guard guard(S().lock);
        for (const auto& record : S().importFolders) {
            if (record != importFolder && record->Path == importFolder->Path) sameFolder.push_back(record);
        }
        store = S().deviceStore;
    }
    // Set outside the lock: the change notifications may call back into this class.
    for (const auto& record : sameFolder) {
        record->ExportFolder(handle);
        record->ExportFolderPath(path);
    }
    // The reload resolves every device's folders, so the devices bound to this
    // sub-folder take the new export folder over.
    if (store) store->LoadDevicesAsync(App::aLocationId.Get(), true);
    return picked;
}

// ---- Device bindings

std::optional<StorageFolder> ConfigService::LoadDeviceImportFolder(Device& device) {
    // A folder chosen by hand wins. If its entry is missing or cannot be opened, the device falls
    // back to the inbox sub-folder named after it.
    std::optional<StorageFolder> chosen = OpenEntryOrReport(CacheKeys::DEVICE_IMPORT_FOLDER(device.Id.ToString()),
                                                            "Failed to retrieve device " + DeviceName(device) + " folder");
    if (chosen) {
        device.ImportFolderPath(PathText(*chosen));
        return chosen;
    }
    return SetStandardizedDeviceImportFolder(device);
}

// Derives the sub-folder from the device's name and creates it if needed. Nothing is stored in the
// access list, so the folder is worked out again on each load and follows a changed name or inbox.
// Without a usable name or an inbox the device is left untouched.
std::optional<StorageFolder> ConfigService::SetStandardizedDeviceImportFolder(Device& device) {
    std::optional<std::string> name = DeviceNamesHelper::GetDeviceSubfolderName(device.Name);
    if (!name || name->empty()) return std::nullopt;
    std::optional<StorageFolder> inbox = GetInboxRootFolder();
    if (!inbox) return std::nullopt;
    // OpenIfExists makes repeated loads harmless: the second call for a device opens the folder
    // the first one created.
    StorageFolder folder = inbox->CreateFolderAsync(*name, CreationCollisionOption::OpenIfExists);
    device.ImportFolderPath(PathText(folder));
    device.SubfolderName(folder.Name());
    device.SharedLocalPath(BuildSharedPath(*name));
    return folder;
}

// Stores the choice under the token that LoadDeviceImportFolder tries first, so from then on it
// takes precedence over the standard sub-folder.
std::optional<StorageFolder> ConfigService::SetNewDeviceImportFolder(Device& device) {
    std::optional<StorageFolder> picked = PickOtherThanInbox("Invalid Import Folder", "Please select a different folder.");
    if (!picked) return std::nullopt;
    device.ImportFolderPath(PathText(*picked));
    Access().AddOrReplace(CacheKeys::DEVICE_IMPORT_FOLDER(device.Id.ToString()), *picked);
    return picked;
}

std::optional<StorageFolder> ConfigService::SetNewDeviceExportFolder(Device& device) {
    std::optional<StorageFolder> picked =
        PickOtherThanInbox("Invalid Export Folder", "Please select a different Export Folder.");
    if (!picked) return std::nullopt;
    device.ExportFolder(std::make_shared<StorageFolder>(*picked));
    Access().AddOrReplace(ExportTokenOf(device), *picked);
    return picked;
}

std::optional<StorageFolder> ConfigService::GeDeviceExportFolderFromSetting(Device& device) {
    std::optional<StorageFolder> folder =
        OpenEntryOrReport(ExportTokenOf(device), "Failed to retrieve device " + DeviceName(device) + " export folder");
    if (folder) device.ExportFolder(std::make_shared<StorageFolder>(*folder));
    return folder;
}

void ConfigService::SetDeviceExportFolderFromImportFolder(Device& device) {
    if (std::optional<StorageFolder> importFolder = LoadDeviceImportFolder(device)) {
        // The result may be null, and it is assigned all the same, so a device whose import folder
        // has no export folder loses the one it had. When no import folder can be resolved, the
        // device keeps its current value.
        device.ExportFolder(GetAssociatedExportFolder(*importFolder));
    }
}

void ConfigService::SetAllDeviceExportFolders() {
    std::optional<IDeviceStore::DeviceList> devices = GetDevices();
    if (!devices) return;
    // Threads of their own rather than the pool's: the store calls this from its reload,
    // which may itself run on a pool worker, and waiting there on queued pool work could
    // leave no worker to run it. A location has a handful of devices.
    std::vector<std::future<void>> runs;
    for (const auto& device : *devices) {
        if (!device) continue;
        // The lambda holds its own shared pointer, so the device stays alive until its run ends
        // even if the store replaces its list meanwhile.
        runs.push_back(std::async(std::launch::async, [device] { SetDeviceExportFolderFromImportFolder(*device); }));
    }
    // Every run ends before the first failure is passed on, so none is left writing to a
    // device after this has returned.
    std::exception_ptr failure;
    // With three devices of which the second fails, the third is still waited for before the
    // second's exception is thrown again. Later failures are dropped in favour of the first.
    for (auto& run : runs) {
        try {
            run.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void ConfigService::SetInboxSubFolders() {
    std::optional<IDeviceStore::DeviceList> devices = GetDevices();
    if (!devices) return;
    for (const auto& device : *devices) {
        // The returned folder is not needed; the call is made for the paths it sets on the device
        // and for the sub-folder it may create.
        if (device) LoadDeviceImportFolder(*device);
    }
}

// Nothing means there is no store or the store has no list. An empty list counts as not loaded, so
// it triggers a load for the current location, and the list is then read from the store again.
std::optional<IDeviceStore::DeviceList> ConfigService::GetDevices() {
    std::shared_ptr<IDeviceStore> store = Read(S().deviceStore);
    if (!store) return std::nullopt;
    std::optional<IDeviceStore::DeviceList> devices = store->Devices();
    if (devices && !devices->empty()) return devices;
    DataStoreMethodArgs args;
    args.LocationId = App::aLocationId.Get();
    store->CallLoadDevicesAsync(args);
    return store->Devices();
}

StorageFolder ConfigService::ValidateSubFolderPath(const std::string& text) {
    return StorageFolder::GetFolderFromPathAsync(text);
}

// ---- Tools folder

StorageFolder ConfigService::GetToolsFolder() {
    std::optional<StorageFolder> corlane = SetupCorlaneFolder();
    if (!corlane) throw std::runtime_error("Corlane Folder not set");
    // Any standard exception on opening is taken to mean the folder is not there yet. Creation
    // uses OpenIfExists, so a folder that does exist is opened rather than replaced.
    try {
        return corlane->GetFolderAsync(kToolsFolderName);
    } catch (const std::exception&) {
        return CreateToolsFolder(*corlane, kToolsFolderName);
    }
}

StorageFolder ConfigService::CreateToolsFolder(const StorageFolder& rootFolder, const std::string& subPath) {
    StorageFolder folder = rootFolder.CreateFolderAsync(subPath, CreationCollisionOption::OpenIfExists);
    Utils::ShowInfoDialogAsync("Please see instructions within.", "Tools folder created");
    return folder;
}

// Depends on GetToolsFolder, which throws when the user sets no Corlane folder, so neither script
// nor instructions are written in that case. The inbox may be nothing and is handed to the writer
// as such.
StorageFolder ConfigService::SetupToolsFolder() {
    StorageFolder tools = GetToolsFolder();
    std::optional<StorageFolder> inbox = GetInboxRootFolder();
    std::shared_ptr<IShareScriptWriter> writer = Read(S().shareScriptWriter);
    if (!writer) writer = std::make_shared<ShareFoldersScript>();
    writer->GenerateShareSubFoldersScript(tools, inbox);

    // Lines end in CR LF: the drive-mapping steps are carried out on the devices'
    // computers, where this text travels with the .bat files.
    static constexpr const char* kLines[] = {
        "Instructions",
        "1. Run share-folders.sh as a member of the sambashare group or as root to create network shares "
        "for all sub-folders within the inbox root folder.",
        "2. Within Talvane settings, click 'Create Script' to generate .bat files for mapping the networked "
        "share folder to a drive.",
        "3. Copy the drive-mapping .bat file to computer for source device.",
        "4. Run .bat file to create a mapped drive connection to the target folder for this device.",
    };
    std::string text;
    for (const char* line : kLines) {
        text += line;
        text += "\r\n";
    }
    // ReplaceExisting rewrites the instructions on each run, so text edited in that file by hand
    // does not last.
    auto file = tools.CreateFileAsync(kInstructionsFileName, CreationCollisionOption::ReplaceExisting);
    Platform::Storage::FileIO::WriteTextAsync(file, text);
    return tools;
}

// ---- Host and package

std::string ConfigService::GetHostName() {
    if (std::optional<std::string> known = LocalHostName.Get(); known && !known->empty()) return *known;
    std::optional<std::string> name = Platform::Net::HostInformation::GetHostName();
    std::string found = name && !name->empty() ? *name : "???";
    LocalHostName = found;
    return found;
}

std::string ConfigService::BuildSharedPath(const std::string& folderName) {
    // For host "pc1" and folder "scans" the text given to CleanFileName is \\pc1\scans; the
    // escapes in the literals double each backslash.
    return Utils::CleanFileName("\\\\" + GetHostName() + "\\" + folderName);
}

// Nothing means the host has no internet interface. An interface without addresses gives a result
// with both slots empty, which callers have to tell apart.
std::optional<ConfigService::LocalIpAddresses> ConfigService::GetLocalIpAddresses() {
    const Platform::Net::HostSnapshot host = Platform::Net::HostInformation::Current();
    if (!host.InternetInterface) return std::nullopt;
    LocalIpAddresses found;
    for (const auto& address : host.Addresses) {
        if (address.InterfaceName != *host.InternetInterface) continue;
        auto& slot = address.Family == Platform::Net::HostAddressFamily::IPv4 ? found.Ipv4 : found.Ipv6;
        // The first address of each family is kept, in the order of the snapshot; later ones are
        // ignored.
        if (!slot) slot = address.Address;
    }
    return found;
}

// Takes the first address of the internet interface whatever its family, so the answer can be an
// IPv6 address even where an IPv4 one follows.
std::optional<std::string> ConfigService::GetLocalIpAddress() {
    const Platform::Net::HostSnapshot host = Platform::Net::HostInformation::Current();
    if (!host.InternetInterface) return std::nullopt;
    for (const auto& address : host.Addresses) {
        if (address.InterfaceName == *host.InternetInterface) return address.Address;
    }
    return std::nullopt;
}

std::string ConfigService::GetAppPackageName() { return TALVANE_PACKAGE_NAME; }

// Null stands both for a blank package name and for settings that cannot be opened, so callers
// need a single check and no exception handling.
std::unique_ptr<Platform::Storage::ApplicationDataContainer> ConfigService::TryGetFreshPackageLocalData() {
    if (Platform::Runtime::Text::IsBlank(GetAppPackageName())) return nullptr;
    try {
        return Platform::Storage::ApplicationData::FreshLocalSettings();
    } catch (...) {
        return nullptr;
    }
}

void ConfigService::GetUser() {
    // The lookup can be slow where accounts come from a directory service, so it runs on the pool
    // and this method returns before it is done.
    Platform::Runtime::ThreadPool::Default()->Post([] {
        // The account running the application is the signed-in local user here.
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        // The reentrant call is used because this runs on a worker thread. It returns 0 with a
        // null result when there is no such account, hence both tests. The strings of the entry
        // point into the buffer, which must outlive their use.
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return;
        std::string account = found->pw_name ? found->pw_name : "";
        if (account.empty() && found->pw_gecos) {
            // The full name is the first field of the GECOS text.
            std::string gecos = found->pw_gecos;
            // "Front Desk,Room 4" gives "Front Desk". Without a comma, find returns npos and
            // substr keeps the whole text.
            account = gecos.substr(0, gecos.find(','));
        }
        (void)account; // looked up only; nothing keeps it
    });
}

// ---- Neighbours and state

void ConfigService::SetInboxWatcher(std::shared_ptr<IInboxWatcher> watcher) {
    std::lock_guard guard(S().lock);
    S().watcher = std::move(watcher);
}

void ConfigService::SetDeviceStore(std::shared_ptr<IDeviceStore> store) {
    std::lock_guard guard(S().lock);
    S().deviceStore = std::move(store);
}

void ConfigService::SetShareScriptWriter(std::shared_ptr<IShareScriptWriter> writer) {
    std::lock_guard guard(S().lock);
    S().shareScriptWriter = std::move(writer);
}

void ConfigService::SetNetworkFolderRule(NetworkFolderRule rule) {
    std::lock_guard guard(S().lock);
    S().networkRule = std::move(rule);
}

// Clears what was resolved in this process. The stored entries, the neighbours and the network
// rule stay, so the next call opens the same folders afresh.
void ConfigService::ResetState() {
    {
        std::lock_guard guard(S().lock);
        S().watchFolder.reset();
        S().importFolders.clear();
        S().importFoldersAddedDuringRebuild.clear();
        // Moving the generation on makes a rebuild that is still running discard its records
        // instead of filling the list just cleared.
        ++S().importFoldersGeneration;
    }
    NetworkWatchFolder = false;
    LocalHostName = std::nullopt;
}

} // namespace TalWinRT
