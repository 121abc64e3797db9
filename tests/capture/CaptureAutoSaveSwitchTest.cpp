#include "CapturePipelineFixture.h"

#include <algorithm>

using namespace CaptureTestKit;

namespace {

class CaptureAutoSaveSwitch : public CapturePipelineTest {
protected:
    bool Idle() { return WaitUntil([] { return CaptureMgr::BackgroundRunsInFlight() == 0 && !CaptureMgr::isWatcherWorking.load(); }); }
    bool TowerShows(const std::string& text) {
        return WaitUntil([&] {
            const auto t = Tower();
            return !t.empty() && t.back() == text;
        });
    }
};

// The device folders are autosave's. Switched off, the watch sees the top folder alone and
// the status line counts what waits below it; switched on, what waits is taken at once.
TEST_F(CaptureAutoSaveSwitch, DeviceFolderFilesWaitCountedWhileAutosaveIsOffAndAreTakenWhenItIsOn) {
    fs::create_directories(Inbox() / "cirrus");
    CaptureMgr::mWatchFolder = Inbox();
    CaptureMgr::WatchFolder(true);
    ASSERT_TRUE(Idle());

    App::aAutoSave = false;
    CaptureMgr::AutoSaveSwitched();
    ASSERT_TRUE(Idle());
    Put(Inbox() / "cirrus" / "SMITH_JOHN_19500101.jpg");
    ASSERT_TRUE(TowerShows("-" + CaptureMgr::DeviceFolderWaitingText(1)));
    Put(Inbox() / "cirrus" / "DOE_JANE_19600202.jpg");
    ASSERT_TRUE(TowerShows("-2 files wait in device folders for autosave"));
    // A file at the top is taken as before and is no device folder's.
    Put(Inbox() / "TOP_FILE_19700303.jpg");
    ASSERT_TRUE(WaitUntil([&] { return HandedFiles().size() == 1; }));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Names(Inbox() / "cirrus"), (std::vector<std::string>{"DOE_JANE_19600202.jpg", "SMITH_JOHN_19500101.jpg"}));
    EXPECT_TRUE(TowerShows("-2 files wait in device folders for autosave"));

    App::aAutoSave = true;
    CaptureMgr::AutoSaveSwitched();
    ASSERT_TRUE(WaitUntil([&] { return HandedFiles().size() == 3; }));
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(fs::is_empty(Inbox() / "cirrus"));
    std::vector<std::string> names;
    for (const auto& h : HandedFiles()) names.push_back(h.Name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DOE_JANE_19600202_-cirrus-_.jpg", "SMITH_JOHN_19500101_-cirrus-_.jpg",
                                               "TOP_FILE_19700303.jpg"}));
    // The count left with the files.
    EXPECT_EQ(Tower().back(), "-");
}

} // namespace
