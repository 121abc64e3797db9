/*
 * Checks the file helpers of Utils in two groups. The first feeds tables of names, addresses and
 * sizes to the text and number functions and compares exact results, with a recording sink to show
 * what gets logged. The second probes real files in a temporary directory while a lock, an open
 * descriptor or missing rights make them busy. Waiting runs on a virtual clock that the test moves
 * itself, so pauses of seconds cost no real time and can be counted.
 */
#include "model/Utils.h"

#include "ErrorLogEntryPrinter.h"
#include "platform/storage/ChildProcess.h"

#include "platform/runtime/Clock.h"
#include "platform/runtime/VirtualClock.h"
#include "appcore/App.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

using namespace TalWinRT;
using Platform::Runtime::Clock;
using Platform::Runtime::ScopedClock;
using Platform::Runtime::VirtualClock;

namespace {
class ReportsSeen : public testing::Test {
protected:
    void SetUp() override { Utils::SetErrorLogSink(sink); }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT has left the test early, so the debug flag
        // can't carry over into the next test.
        App::aDebug = false;
        Utils::SetErrorLogSink(nullptr);
    }
    std::shared_ptr<RecordingErrorLogSink> sink = std::make_shared<RecordingErrorLogSink>();
};

using GetFileNamePart = ReportsSeen;
} // namespace

// Keys match in any letter case, the last match wins, and the value runs to the next underscore or
// to the end of the name without its extension. "IMG_FAINT_12_FAINT_15.jpg" with "faint" gives
// "15"; "a.b_EYE_OS.c.jpg" gives "OS.c", because just the last extension is cut. A key with
// nothing behind it gives "".
TEST_F(GetFileNamePart, ValueFollowsItsKey) {
    struct Case {
        const char* name;
        const char* key;
        const char* part;
    };
    const Case cases[] = {
        {"IMG_FATIME_00-35_FAINT.jpg", "fatime", "00-35"},
        {"IMG_FATIME_00-35_FAINT.jpg", "FAINT", ""},
        {"IMG_FAINT_12_FAINT_15.jpg", "faint", "15"},
        {"/srv/inbox/hfa3/Img_FaTime_1-05_x.tif", "FATIME", "1-05"},
        {"C:\\inbox\\hfa3\\IMG_EYE_OD.jpg", "eye", "OD"},
        {"IMG_EYE__X.jpg", "eye", ""},
        {"a.b_EYE_OS.c.jpg", "eye", "OS.c"},
        {"IMG_EYE_OD", "eye", "OD"},
        {"IMG_EYE_OD.jpg", "lat", ""},
        {"", "eye", ""},
        {".jpg", "eye", ""},
        {"   .jpg", "eye", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utils::GetFileNamePart(c.name, c.key), c.part) << c.name << " / " << c.key;
    }
    // A missing key or an empty name is an ordinary "" and writes no report.
    EXPECT_TRUE(sink->Entries().empty());
}

TEST_F(GetFileNamePart, ReportsFailuresAndEveryCallWhileDebugging) {
    // The length 15 keeps the zero byte inside the string: ten characters, the zero, then ".jpg".
    // Built from the literal alone, the name would end at "IMG_EYE_OD" and give "OD".
    EXPECT_EQ(Utils::GetFileNamePart(std::string("IMG_EYE_OD\0.jpg", 15), "eye"), "");
    auto entries = sink->WaitForEntries(1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Category, "FileSystem");
    EXPECT_EQ(entries[0].Exception, "Illegal characters in path.");

    // Empties the sink so that the next wait for one entry can't be met by the failure above.
    sink->Clear();
    App::aDebug = true;
    EXPECT_EQ(Utils::GetFileNamePart("IMG_EYE_OD.jpg", "eye"), "OD");
    EXPECT_EQ(sink->WaitForEntries(1),
              (std::vector<ErrorLogEntry>{{"FileSystem", "",
                                           "GetFileNamePart: extracting parts out of filename received in inbox IMG_EYE_OD.jpg"}}));
}

TEST(Utils, CleanFileName) {
    // Longer than the 255 characters a name may keep. Anything above that is cut to 254, while
    // exactly 255 stays whole. The row of 255 c's plus a hyphen ends at 254, which shows that the
    // cut comes before the outer hyphens are trimmed.
    const std::string allowed300(300, 'a');
    struct Case {
        std::string dirty;
        std::string clean;
    };
    const Case cases[] = {
        {"  My Share v2.0 ", "my-share-v20"},
        {"-abc-", "abc"},
        {"..--x--..", "x"},
        {"C:\\Share_1", "c:\\share_1"},
        {"Ünïcödé Name!", "ncd-name"},
        {"a/../b", "ab"},
        {"tab\there", "tabhere"},
        {allowed300, std::string(254, 'a')},
        {std::string(255, 'b'), std::string(255, 'b')},
        {std::string(255, 'c') + "-", std::string(254, 'c')},
        {"", ""},
        {"   ", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utils::CleanFileName(c.dirty), c.clean) << c.dirty;
    }
}

// The name is what follows the last slash or backslash, cut at the question mark of a query. A
// question mark that opens the segment isn't cut, so ".../imgs/?sig=1" gives "?sig=1". Blank input
// gives "".
TEST(Utils, QuerylessBlobFilename) {
    struct Case {
        const char* url;
        const char* name;
    };
    const Case cases[] = {
        {"https://acct.blob.core.windows.net/imgs/hd_3f2a.png?sv=2020-08-04&sig=abc%2F", "hd_3f2a.png"},
        {"https://acct.blob.core.windows.net/imgs/3f2a.jpg", "3f2a.jpg"},
        {"C:\\Users\\me\\unsaved\\3f2a.jpg", "3f2a.jpg"},
        {"https://host/imgs/?sig=1", "?sig=1"},
        {"https://host/imgs/", ""},
        {"3f2a.pdf", "3f2a.pdf"},
        {"", ""},
        {"  \t", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utils::GetQuerylessBlobFilename(c.url), c.name) << c.url;
    }
}

TEST(Utils, ValidateStringKeepsLettersDigitsBlanksAndHyphens) {
    EXPECT_EQ(Utils::ValidateString(std::string("José Müller-Ñúñez 42")), "José Müller-Ñúñez 42");
    EXPECT_EQ(Utils::ValidateString(std::string("a_b.c/d\\e")), "abcde");
    // Letters and decimal digits of other scripts stay, as does the tab, but the superscript two
    // is no decimal digit and is dropped.
    EXPECT_EQ(Utils::ValidateString(std::string("٣ 李\tx²")), "٣ 李\tx");
    EXPECT_EQ(Utils::ValidateString(std::string()), "");
    EXPECT_EQ(Utils::ValidateString(std::nullopt), std::nullopt);
}

// Both sides are divided by the same power of two, as long as the result still covers the request.
// For 160x160, 4000x3000 is divided by 16: 3000 / 16 = 187 with the fraction dropped, and one more
// halving would give 93. An image smaller than the request keeps its size. A zero request runs
// down to 1x1 and a negative one to 0x0.
TEST(Utils, CalculateSampleSize) {
    struct Case {
        uint32_t w, h;
        int32_t reqW, reqH;
        int32_t outW, outH;
    };
    const Case cases[] = {
        {4000, 3000, 1000, 1000, 2000, 1500},
        {4000, 3000, 160, 160, 250, 187},
        {800, 600, 1000, 1000, 800, 600},
        {1000, 1000, 1000, 1000, 1000, 1000},
        {1000, 500, 1000, 499, 1000, 500},
        {4000, 3000, 0, 0, 1, 1},
        {4000, 3000, -1, -1, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utils::CalculateSampleSize(c.w, c.h, c.reqW, c.reqH), (std::array<int32_t, 2>{c.outW, c.outH}))
            << c.w << "x" << c.h << " for " << c.reqW << "x" << c.reqH;
    }
}

namespace {
// Holds an exclusive lock on a file, as a device program still writing it would.
class Holder {
public:
    // flock belongs to the open file, not to the process, so a second open of the same path in
    // this very process meets the lock. That is what lets one test be both writer and prober.
    explicit Holder(const std::filesystem::path& p) : mFd(::open(p.c_str(), O_RDWR)) { flock(mFd, LOCK_EX); }
    ~Holder() { Release(); }
    // Closing the descriptor drops the lock. Setting it to -1 lets the destructor call this again
    // after an early release without closing a number that may since belong to another file.
    void Release() {
        if (mFd >= 0) ::close(mFd);
        mFd = -1;
    }

private:
    int mFd;
};

class FileProbes : public testing::Test {
protected:
    // Runs fn on another thread and moves the virtual clock on to the end of every pause it
    // starts, recording each pause's length; onPause runs before the clock moves.
    template <class F>
    auto Driven(F fn) {
        // fn has to run on its own thread: it blocks in a virtual pause that ends only when the
        // loop below moves the clock.
        auto result = std::async(std::launch::async, fn);
        while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (const auto due = clock->NextDue()) {
                pauses.push_back(*due - clock->SteadyNow());
                // fn is still paused here, so whatever onPause changes is in place before the next
                // probe.
                if (onPause) onPause();
                clock->AdvanceTo(*due);
            } else {
                std::this_thread::yield();
            }
        }
        // get() also rethrows what fn threw, which is how EXPECT_NO_THROW around Driven can notice
        // a failure.
        return result.get();
    }

    TestKit::TempDir dir;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    // Declared after clock because members are built in order and this one takes the finished
    // clock; it is also torn down first.
    ScopedClock useClock{clock};
    std::vector<Clock::Duration> pauses;
    std::function<void()> onPause;
};
} // namespace

TEST_F(FileProbes, InUseWhileAnotherProcessWritesWithoutALock) {
    const auto file = dir.WriteFile("inbox/fundus/scan.jpg", "");
    // A device writing over a share takes no lock: it only keeps the file open.
    StorageTests::ChildProcess device("exec 3>>\"$1\"; echo partial >&3; echo open; read line; echo rest >&3",
                                      {file.string()});
    // Waits until the child has the file open; probing earlier could find it free.
    ASSERT_EQ(device.ReadLine(), "open");
    EXPECT_TRUE(Utils::IsFileOpenAsync(file));
    // End of input releases the child's read, so it writes "rest" and exits. Wait then makes sure
    // its descriptor is gone before the file is probed again.
    device.CloseStdin();
    device.Wait();
    EXPECT_FALSE(Utils::IsFileOpenAsync(file));
    // Both lines are intact, so probing neither truncated nor wrote to the file.
    EXPECT_EQ(TestKit::ReadFile(file), "partial\nrest\n");
}

TEST_F(FileProbes, InUseWhileLockedOrUnwritable) {
    const auto file = dir.WriteFile("inbox/scan.tif", "data");
    EXPECT_FALSE(Utils::IsFileOpenAsync(file));
    EXPECT_FALSE(Utils::IsFileOpenAsync(dir / "inbox/gone.tif"));
    {
        Holder holder(file);
        EXPECT_TRUE(Utils::IsFileOpenAsync(file));
    }
    EXPECT_FALSE(Utils::IsFileOpenAsync(file));
    // Root may write whatever the permission bits say, so the read-only check would fail there.
    if (geteuid() != 0) {
        std::filesystem::permissions(file, std::filesystem::perms::owner_read);
        EXPECT_TRUE(Utils::IsFileOpenAsync(file));
    }
}

TEST_F(FileProbes, WaitPausesASecondBetweenProbes) {
    const auto file = dir.WriteFile("scan.tif", "data");
    Holder holder(file);
    // Three tries make three pauses: the last failed probe is followed by a pause too. With zero
    // tries the answer is false at once.
    EXPECT_FALSE(Driven([&] { return Utils::WaitForFileAsync(file, 3); }));
    EXPECT_EQ(pauses, std::vector<Clock::Duration>(3, std::chrono::seconds(1)));

    pauses.clear();
    EXPECT_FALSE(Driven([&] { return Utils::WaitForFileAsync(file, 0); }));
    EXPECT_TRUE(pauses.empty());

    // The writer finishes during the second pause: the third probe finds the file free.
    onPause = [&] {
        if (pauses.size() == 2) holder.Release();
    };
    EXPECT_TRUE(Driven([&] { return Utils::WaitForFileAsync(file, 10); }));
    EXPECT_EQ(pauses.size(), 2u);
}

TEST_F(FileProbes, TryDeleteMovesToTheTrashAfterWaiting) {
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    // Copies the text before the variable is changed, since the pointer from getenv need not
    // survive setenv.
    const std::string savedXdg = oldXdg ? oldXdg : "";
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);

    const auto file = dir.WriteFile("scan.tif", "data");
    {
        Holder holder(file);
        Driven([&] { Utils::TryDeleteAsync(file); });
    }
    // The lock is held throughout, so the wait uses up its five pauses and the file is moved all
    // the same; flock is advisory and doesn't stop a rename.
    EXPECT_EQ(pauses.size(), 5u);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(TestKit::ReadFile(dir / "xdg/Trash/files/scan.tif"), "data");
    // The file is already gone, and a second delete must pass quietly.
    EXPECT_NO_THROW(Driven([&] { Utils::TryDeleteAsync(file); }));

    if (oldXdg) {
        ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}
