#include "platform/storage/ApplicationData.h"

#include <cstdlib>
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

} // namespace Platform::Storage
