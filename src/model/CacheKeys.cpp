#include "model/CacheKeys.h"

#include <QString>

namespace TalWinRT {

std::string CacheKeys::DEVICE_IMPORT_FOLDER(const std::string& deviceId) { return "DeviceImportFolderId_" + deviceId; }

std::string CacheKeys::IMPORT_FOLDER_EXPORT_PATH(const std::string& importFolderName) {
    // Folder names may carry letters beyond ASCII, so upper-case them as Unicode text.
    return "ExportFrom_" + QString::fromStdString(importFolderName).toUpper().toStdString();
}

} // namespace TalWinRT
