/*
 * Derives the application's folder paths from the local data folder, caches them per thread, and
 * creates the tree with owner-only permissions. PathsUnder only joins paths, and the other two
 * methods build on it. CreateFolderTree works in two passes: it creates what is missing, then
 * closes whatever was already there and open to others.
 */
#include "appcore/AppFolders.h"

#include "platform/storage/ApplicationData.h"
#include "platform/storage/FileModes.h"

#include <string>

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

const AppFolderPaths& AppFolders::PathsOfLocalData() {
    struct Built {
        std::string Under;
        AppFolderPaths Paths;
        bool Valid = false;
    };
    // One cache per thread needs no lock. A rebuild assigns into the same object, so a reference
    // handed out earlier on this thread then shows the new paths.
    thread_local Built built;
    const std::filesystem::path local = Platform::Storage::ApplicationData::LocalFolderPath();
    if (!built.Valid || built.Under != local.native()) {
        built.Paths = PathsUnder(local);
        built.Under = local.native();
        built.Valid = true;
    }
    return built.Paths;
}

AppFolderPaths AppFolders::CreateFolderTree(const std::filesystem::path& localDataFolder) {
    AppFolderPaths p = PathsUnder(localDataFolder);
    // The launch sequence's order: the first sub-folder brings the root into being.
    namespace fs = std::filesystem;
    // Taken before the loop, because creating ImgInbox also creates the root and afterwards a new
    // root could not be told from an old one.
    const bool rootExisted = fs::is_directory(p.Root);
    for (const auto* dir : {&p.ImgInbox, &p.Unsaved, &p.Working, &p.Uploading, &p.Diagnostics,
                            &p.DicomStore, &p.DicomInstances, &p.DicomIndex, &p.DicomQuarantine,
                            &p.DicomTemp}) {
        const bool existed = fs::is_directory(*dir);
        fs::create_directories(*dir);
        // A root that was already there is not changed here; tighten handles it below, so that its
        // earlier mode gets recorded.
        if (!existed && !rootExisted && *dir == p.ImgInbox) fs::permissions(p.Root, fs::perms::owner_all);
        if (!existed) fs::permissions(*dir, fs::perms::owner_all);
    }
    const auto tighten = [&](const fs::path& path) {
        std::error_code ec;
        const auto mode = fs::symlink_status(path, ec).permissions();
        // Mode 0755 has group and other bits (055), so the path is closed and listed with 0755;
        // mode 0700 has none and is left alone.
        if (ec || (mode & (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none) return;
        if (Platform::Storage::FileModes::Tighten(path)) p.Tightened.emplace_back(path, static_cast<unsigned>(mode) & 07777u);
    };
    // The local data folder itself and everything at its top ("temp", "dicom-settings", the
    // settings and journals), then the tree: made open by an older version or by hand, they
    // are closed at every start. Below the tree's folders nothing is reachable by others.
    tighten(localDataFolder);
    std::error_code ec;
    for (auto it = fs::directory_iterator(localDataFolder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path() != p.Root) tighten(it->path());
    }
    for (const auto* dir : {&p.Root, &p.ImgInbox, &p.Unsaved, &p.Working, &p.Uploading, &p.Diagnostics,
                            &p.DicomStore, &p.DicomInstances, &p.DicomIndex, &p.DicomQuarantine,
                            &p.DicomTemp}) {
        tighten(*dir);
    }
    return p;
}

} // namespace TalWinRT
