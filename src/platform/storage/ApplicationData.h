#pragma once

#include "platform/storage/ApplicationDataContainer.h"
#include "platform/storage/StorageFolder.h"

#include <filesystem>
#include <memory>

namespace Platform::Storage {

// The application's local data folder: $TALVANE_DATA_DIR when set, else
// $XDG_DATA_HOME/talvane, else ~/.local/share/talvane. Read on every call so that tests
// can point it elsewhere; the settings container follows the folder.
class ApplicationData {
public:
    static constexpr const char* kLocalSettingsFileName = "local-settings.json";
    static constexpr const char* kFutureAccessListFileName = "future-access-list.json";

    static std::filesystem::path LocalFolderPath();
    // The folder, created when missing.
    static StorageFolder LocalFolder();
    // The application's own temporary folder ("temp" in the local data folder, created when
    // missing), on the same file system as the data so that files move out of it by rename.
    static std::filesystem::path TemporaryFolderPath();
    static StorageFolder TemporaryFolder();
    // The process-wide container of the current local data folder. It writes behind on the
    // pool, so that the UI thread never waits on the folder lock and the file's syncs.
    static ApplicationDataContainer& LocalSettings();
    // A container of its own that has just read the file: what another process of the
    // application stored is seen without relying on the shared container's cache. The
    // shared container's pending changes are written first.
    static std::unique_ptr<ApplicationDataContainer> FreshLocalSettings();
    // Waits until the changes of every shared container are on disk (suspension, exit);
    // false when a write failed (it was reported).
    static bool FlushLocalSettings();
};

} // namespace Platform::Storage
