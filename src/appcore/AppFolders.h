#pragma once

#include <filesystem>
#include <utility>
#include <vector>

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
    // CreateFolderTree: the folders that were there open to other users and were closed
    // (mode 0700), each with the mode it had.
    std::vector<std::pair<std::filesystem::path, unsigned>> Tightened;
};

class AppFolders {
public:
    // Paths of the tree below localDataFolder; touches nothing on disk.
    static AppFolderPaths PathsUnder(const std::filesystem::path& localDataFolder);

    // PathsUnder the local data folder in use, built again only when that folder changes.
    // The intake asks for these paths several times per received instance; building them
    // each time cost a tenth of a duplicate's handling. Kept per thread: the reference
    // holds until the same thread asks again after the data folder has changed.
    static const AppFolderPaths& PathsOfLocalData();

    // Creates every folder of the tree that is missing and returns their paths. The tree
    // holds patients' data, so every folder of it is the owner's alone (0700) whatever the
    // umask: new ones are made so, existing ones that others could enter are closed and
    // listed in Tightened. Throws std::filesystem::filesystem_error when a folder cannot be
    // created or closed.
    static AppFolderPaths CreateFolderTree(const std::filesystem::path& localDataFolder);
};

} // namespace TalWinRT
