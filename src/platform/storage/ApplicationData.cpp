#include "platform/storage/ApplicationData.h"

#include "platform/storage/StorageException.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace Platform::Storage {

namespace {
const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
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
    std::filesystem::create_directories(path, ec);
    if (ec) {
        throw StorageException::FromErrno(ec.value(), path);
    }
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

ApplicationDataContainer& ApplicationData::LocalSettings() {
    static std::mutex lock;
    static std::map<std::filesystem::path, std::unique_ptr<ApplicationDataContainer>> containers;
    std::filesystem::path file = LocalFolderPath() / kLocalSettingsFileName;
    std::lock_guard guard(lock);
    auto& slot = containers[file];
    if (!slot) {
        slot = std::make_unique<ApplicationDataContainer>(file);
    }
    return *slot;
}

std::unique_ptr<ApplicationDataContainer> ApplicationData::FreshLocalSettings() {
    return std::make_unique<ApplicationDataContainer>(LocalFolderPath() / kLocalSettingsFileName);
}

} // namespace Platform::Storage
