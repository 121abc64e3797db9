#include "appcore/AppFolders.h"

namespace TalWinRT {

AppFolderPaths AppFolders::PathsUnder(const std::filesystem::path& localDataFolder) {
    AppFolderPaths p;
    p.Root = localDataFolder / "corlane-imaging";
    p.ImgInbox = p.Root / "imginbox";
    p.Working = p.Root / "working";
    p.Unsaved = p.Root / "unsaved";
    p.Uploading = p.Root / "uploading";
    p.Diagnostics = p.Root / "diagnostics";
    p.DicomStore = p.Root / "dicom-store";
    p.DicomInstances = p.DicomStore / "instances";
    p.DicomIndex = p.DicomStore / "index";
    p.DicomQuarantine = p.DicomStore / "quarantine";
    p.DicomTemp = p.DicomStore / "temp";
    return p;
}

AppFolderPaths AppFolders::CreateFolderTree(const std::filesystem::path& localDataFolder) {
    AppFolderPaths p = PathsUnder(localDataFolder);
    // The launch sequence's order: the first sub-folder brings the root into being.
    for (const auto* dir : {&p.ImgInbox, &p.Unsaved, &p.Working, &p.Uploading, &p.Diagnostics,
                            &p.DicomStore, &p.DicomInstances, &p.DicomIndex, &p.DicomQuarantine,
                            &p.DicomTemp}) {
        std::filesystem::create_directories(*dir);
    }
    return p;
}

} // namespace TalWinRT
