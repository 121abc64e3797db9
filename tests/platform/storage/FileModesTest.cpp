/*
 * Checks the permission bits that files and folders get under a restricted process umask. Whatever
 * is made inside the data folder must be private to its owner, while the same operation in a
 * user's folder must give the modes the session's umask would have given. The fixture sets a known
 * umask, restricts the process and undoes both afterwards, since the umask belongs to the whole
 * process. A table of operations then runs once in each place.
 */
#include "platform/storage/AtomicFile.h"
#include "platform/storage/FileModes.h"
#include "platform/storage/StorageFile.h"
#include "platform/storage/StorageFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace fs = std::filesystem;
using Platform::Storage::AtomicFile;
using Platform::Storage::CreationCollisionOption;
using Platform::Storage::FileModes;
using Platform::Storage::NameCollisionOption;
using Platform::Storage::StorageFile;
using Platform::Storage::StorageFolder;

namespace {

// Includes the setuid, setgid and sticky bits, so an unexpected special bit fails a comparison
// too.
mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// A session with umask 022, and the process restricted as the program does at start.
class FileModesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the restriction, which takes the umask in force as the session's; the
        // tests rely on that being 022.
        mBefore = ::umask(022);
        FileModes::RestrictProcessUmask();
        fs::create_directories(Data());
    }
    void TearDown() override {
        // The FileModes state goes back first and the test runner's own umask last, so that the
        // latter is what remains.
        FileModes::RestoreSessionUmaskForTests();
        ::umask(mBefore);
    }
    // The environment variable must be set when this is called, as a null pointer cannot become a
    // path.
    fs::path Data() const { return fs::path(std::getenv("TALVANE_DATA_DIR")) / "corlane-imaging"; }

    TestKit::ScopedDataRoot mRoot;
    TestKit::TempDir mUser{"talvane-user-folder"};
    mode_t mBefore = 0;
};

} // namespace

TEST_F(FileModesTest, TheDataFolderIsPrivateAndTheUsersFoldersGetTheSessionsModes) {
    EXPECT_EQ(FileModes::SessionUmask(), 022u);
    // The ".." cancels "a", so the path still lies in the data folder, although "a" was never
    // created.
    EXPECT_TRUE(FileModes::InDataTree(Data() / "a" / ".." / "b.jpg"));
    // Two levels up from the program's folder is outside the data root itself.
    EXPECT_FALSE(FileModes::InDataTree(Data().parent_path().parent_path() / "elsewhere.jpg"));
    EXPECT_FALSE(FileModes::InDataTree(mUser.Path() / "x.jpg"));

    // The user folder's modes follow from umask 022: 0666 becomes 0644 for files and 0777 becomes
    // 0755 for folders. In the data folder, group and others get nothing.
    struct Case {
        const char* what;
        std::function<fs::path(const fs::path& folder)> make;
        mode_t inData, inUserFolder;
    };
    // The source is made readable for everyone by hand, to show that a copy into the data folder
    // does not inherit that.
    const fs::path source = mUser.Path() / "source.jpg";
    std::ofstream(source) << "x";
    ::chmod(source.c_str(), 0644);
    const fs::path sealed = Data() / "sealed.dcm";
    std::ofstream(sealed) << "x";
    ::chmod(sealed.c_str(), FileModes::kSealedFile);
    const Case cases[] = {
        {"a new file", [](const fs::path& f) { return StorageFolder(f).CreateFileAsync("new.txt", CreationCollisionOption::FailIfExists).Path(); },
         0600, 0644},
        {"a replaced file", [](const fs::path& f) { return StorageFolder(f).CreateFileAsync("new.txt", CreationCollisionOption::ReplaceExisting).Path(); },
         0600, 0644},
        {"a new folder", [](const fs::path& f) { return StorageFolder(f).CreateFolderAsync("sub", CreationCollisionOption::FailIfExists).Path(); },
         0700, 0755},
        {"an atomic write", [](const fs::path& f) { AtomicFile::WriteAll(f / "w.json", "{}"); return f / "w.json"; },
         0600, 0644},
        {"a copy of a user's file", [&](const fs::path& f) { return StorageFile(source).CopyAsync(StorageFolder(f), "c.jpg", NameCollisionOption::FailIfExists).Path(); },
         0600, 0644},
        // A sealed retained copy exports read-only for everyone, as before it was private.
        {"a copy of a sealed file", [&](const fs::path& f) { return StorageFile(sealed).CopyAsync(StorageFolder(f), "s.dcm", NameCollisionOption::FailIfExists).Path(); },
         0400, 0444},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets folders named after itself, so files of the same name from different
        // cases do not meet.
        const fs::path inData = Data() / c.what;
        const fs::path inUser = mUser.Path() / c.what;
        fs::create_directories(inData);
        fs::create_directories(inUser);
        ::chmod(inUser.c_str(), 0755);
        EXPECT_EQ(ModeOf(c.make(inData)), c.inData);
        EXPECT_EQ(ModeOf(c.make(inUser)), c.inUserFolder);
    }
    // A file of the data folder left open by an older version stays private once rewritten.
    const fs::path old = Data() / "old.json";
    std::ofstream(old) << "{}";
    ::chmod(old.c_str(), 0644);
    // Unlike a rewrite in a user's folder, this one must not keep the old 0644.
    AtomicFile::WriteAll(old, "{\"a\":1}");
    EXPECT_EQ(ModeOf(old), 0600u);
}

TEST_F(FileModesTest, TightenTakesOnlyWhatOthersHad) {
    const fs::path f = Data() / "f";
    std::ofstream(f) << "x";
    ::chmod(f.c_str(), 0754);
    // 0754 loses the 5 of the group and the 4 of others and keeps the owner's 7, giving 0700. The
    // result tells whether anything changed, so the second call returns false.
    EXPECT_TRUE(FileModes::Tighten(f));
    EXPECT_EQ(ModeOf(f), 0700u);
    EXPECT_FALSE(FileModes::Tighten(f));
}
