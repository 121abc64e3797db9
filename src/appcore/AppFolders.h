#pragma once

#include <filesystem>

namespace TalWinRT {

// The application's folder tree under the local data folder.
struct AppFolderPaths {
    std::filesystem::path Root;            // "corlane-imaging"
    std::filesystem::path ImgInbox;        // "imginbox"
    std::filesystem::path Working;         // "working"
    std::filesystem::path Unsaved;         // "unsaved"
    std::filesystem::path Uploading;       // "uploading"
    std::filesystem::path Diagnostics;     // "diagnostics"
    std::filesystem::path DicomStore;      // "dicom-store"
    std::filesystem::path DicomInstances;  // "dicom-store/instances"
    std::filesystem::path DicomIndex;      // "dicom-store/index"
    std::filesystem::path DicomQuarantine; // "dicom-store/quarantine"
    std::filesystem::path DicomTemp;       // "dicom-store/temp"
};

class AppFolders {
public:
    // Paths of the tree below localDataFolder; touches nothing on disk.
    static AppFolderPaths PathsUnder(const std::filesystem::path& localDataFolder);

    // Creates every folder of the tree that is missing (existing ones are kept as they
    // are) and returns their paths. Throws std::filesystem::filesystem_error when a
    // folder cannot be created.
    static AppFolderPaths CreateFolderTree(const std::filesystem::path& localDataFolder);
};

} // namespace TalWinRT
