#pragma once

#include <filesystem>

namespace Platform::Storage {

// The application's local data folder: $TALVANE_DATA_DIR when set, else
// $XDG_DATA_HOME/talvane, else ~/.local/share/talvane. Read on every call so that tests
// can point it elsewhere.
class ApplicationData {
public:
    static std::filesystem::path LocalFolderPath();
};

} // namespace Platform::Storage
