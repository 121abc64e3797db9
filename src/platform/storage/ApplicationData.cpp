/*
 * Resolves the application's data folder from the environment and hands out the folders and
 * settings containers that live in it. Shared containers sit in a map keyed by file path, so a
 * changed folder gets a new container while the earlier ones stay alive. The lock guards the map
 * alone: flushing happens after it is released, through pointers that stay valid because no entry
 * is ever erased.
 */
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FileModes.h"

#include "platform/storage/StorageException.h"

#include <cstdlib>
#include <map>
#include <vector>
#include <mutex>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace Platform::Storage {

namespace {
const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset; otherwise an empty XDG_DATA_HOME would give the
    // relative path "talvane" instead of moving on to HOME.
    return (value && *value) ? value : nullptr;
}
} // namespace

std::filesystem::path ApplicationData::LocalFolderPath() {
    if (const char* dir = NonEmptyEnv("TALVANE_DATA_DIR")) {
        return std::filesystem::path(dir);
    }
    if (const char* xdg = NonEmptyEnv("XDG_DATA_HOME")) {
        return std::filesystem::path(xdg) / "talvane";
    }
    const char* home = NonEmptyEnv("HOME");
    if (!home) {
        // Without HOME the password database is asked. The text belongs to the C library and is
        // copied into the returned path below.
        if (const passwd* pw = getpwuid(getuid())) {
            home = pw->pw_dir;
        }
    }
    if (!home) {
        throw std::runtime_error("Cannot find the local data folder: neither TALVANE_DATA_DIR, "
                                 "XDG_DATA_HOME nor HOME is set");
    }
    return std::filesystem::path(home) / ".local" / "share" / "talvane";
}

std::filesystem::path ApplicationData::TemporaryFolderPath() { return LocalFolderPath() / "temp"; }

StorageFolder ApplicationData::TemporaryFolder() {
    std::filesystem::path path = TemporaryFolderPath();
    std::error_code ec;
    // The error_code overload is used so that a failure reaches the caller as a StorageException
    // and not as a filesystem_error.
    std::filesystem::create_directories(path, ec);
    if (ec) {
        throw StorageException::FromErrno(ec.value(), path);
    }
    // Camera photos and copies of picked files wait here under their patients' names.
    FileModes::Tighten(path.parent_path());
    FileModes::Tighten(path);
    return StorageFolder(path);
}

StorageFolder ApplicationData::LocalFolder() {
    std::filesystem::path path = LocalFolderPath();
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        throw StorageException::FromErrno(ec.value(), path);
    }
    return StorageFolder(path);
}

namespace {

std::mutex gContainersLock;
std::map<std::filesystem::path, std::unique_ptr<ApplicationDataContainer>> gContainers;

} // namespace

ApplicationDataContainer& ApplicationData::LocalSettings() {
    std::filesystem::path file = LocalFolderPath() / kLocalSettingsFileName;
    std::lock_guard guard(gContainersLock);
    // The slot is created empty and filled under the same lock, so two threads asking first get
    // one container. If construction throws, the slot stays null and the next call tries again.
    auto& slot = gContainers[file];
    if (!slot) {
        slot = std::make_unique<ApplicationDataContainer>(file, JsonStoreFile::Writes::Behind);
    }
    return *slot;
}

std::unique_ptr<ApplicationDataContainer> ApplicationData::FreshLocalSettings() {
    std::filesystem::path file = LocalFolderPath() / kLocalSettingsFileName;
    ApplicationDataContainer* shared = nullptr;
    {
        std::lock_guard guard(gContainersLock);
        const auto it = gContainers.find(file);
        if (it != gContainers.end()) shared = it->second.get();
    }
    // Done outside the lock, so that other threads asking for their container do not wait for the
    // disk.
    if (shared) shared->Flush();
    // No write mode is given, so this container takes the default and writes its changes through
    // at once.
    return std::make_unique<ApplicationDataContainer>(file);
}

bool ApplicationData::FlushLocalSettings() {
    std::vector<ApplicationDataContainer*> all;
    {
        std::lock_guard guard(gContainersLock);
        for (const auto& [file, container] : gContainers) all.push_back(container.get());
    }
    bool written = true;
    // Flush stands left of && so that it runs for every container; the other way round, one
    // failure would skip the rest.
    for (auto* container : all) written = container->Flush() && written;
    return written;
}

} // namespace Platform::Storage
