#pragma once

#include <string>

namespace TalWinRT {

// Keys under which the settings service remembers folders the user picked.
class CacheKeys {
public:
    // The import folder chosen for a device; the id text is used as given.
    static std::string DEVICE_IMPORT_FOLDER(const std::string& deviceId);
    // The export folder chosen for an import folder; folder names differing only in case
    // share one key.
    static std::string IMPORT_FOLDER_EXPORT_PATH(const std::string& importFolderName);
};

} // namespace TalWinRT
