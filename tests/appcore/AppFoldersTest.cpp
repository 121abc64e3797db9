#include "platform/storage/ApplicationData.h"
#include "appcore/AppFolders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

TEST(AppFolders, CreatesTheWholeTreeAndKeepsWhatExists) {
    TestKit::TempDir dir;
    // A file left by an earlier run must survive a second creation.
    fs::create_directories(dir / "corlane-imaging" / "unsaved");
    std::ofstream(dir / "corlane-imaging" / "unsaved" / "keep.SER") << "x";

    auto p = TalWinRT::AppFolders::CreateFolderTree(dir.Path());

    for (const char* rel : {"imginbox", "working", "unsaved", "uploading", "diagnostics",
                            "dicom-store", "dicom-store/instances", "dicom-store/index",
                            "dicom-store/quarantine", "dicom-store/temp"}) {
        EXPECT_TRUE(fs::is_directory(dir / "corlane-imaging" / rel)) << rel;
    }
    EXPECT_EQ(p.DicomQuarantine, dir / "corlane-imaging" / "dicom-store" / "quarantine");
    EXPECT_TRUE(fs::exists(dir / "corlane-imaging" / "unsaved" / "keep.SER"));
    EXPECT_NO_THROW(TalWinRT::AppFolders::CreateFolderTree(dir.Path()));
}

TEST(AppFolders, BlockedRootFails) {
    // A file where the root folder belongs stops the tree at its first step (this also
    // holds when the tests run as root, where folder permissions would not).
    TestKit::TempDir dir;
    dir.WriteFile("corlane-imaging", "not a folder");
    EXPECT_THROW(TalWinRT::AppFolders::CreateFolderTree(dir.Path()), fs::filesystem_error);
}

TEST(ApplicationData, LocalFolderFollowsTheEnvironment) {
    TestKit::ScopedDataRoot root;
    EXPECT_EQ(Platform::Storage::ApplicationData::LocalFolderPath(), root.Path() / "data");

    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    unsetenv("TALVANE_DATA_DIR");
    setenv("XDG_DATA_HOME", "/srv/xdg", 1);
    EXPECT_EQ(Platform::Storage::ApplicationData::LocalFolderPath(), fs::path("/srv/xdg/talvane"));
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(Platform::Storage::ApplicationData::LocalFolderPath(),
              fs::path("/home/someone/.local/share/talvane"));
    if (oldHome) {
        setenv("HOME", savedHome.c_str(), 1);
    }
}

TEST(AppFolders, KeptPathsFollowEachChangeOfTheDataFolder) {
    // The kept tree must never outlive a change of the data folder: a stale one would file
    // a new data folder's instances into the old one's index and repository.
    TestKit::ScopedDataRoot root;
    const fs::path first = root.Path() / "first";
    const fs::path second = root.Path() / "second";
    for (const fs::path& folder : {first, second, first, root.Path() / "data"}) {
        setenv("TALVANE_DATA_DIR", folder.c_str(), 1);
        const auto& kept = TalWinRT::AppFolders::PathsOfLocalData();
        const auto built = TalWinRT::AppFolders::PathsUnder(folder);
        EXPECT_EQ(kept.Working, built.Working) << folder;
        EXPECT_EQ(kept.DicomIndex, built.DicomIndex) << folder;
        EXPECT_EQ(kept.DicomInstances, built.DicomInstances) << folder;
    }
}
