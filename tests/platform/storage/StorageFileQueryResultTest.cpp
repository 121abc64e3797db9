/*
 * Runs file queries over temporary folders, first for what they list and then for when they report
 * a change. The listing tests compare filter, depth, order, paging and the combined count with
 * each other. The event tests attach an EventCounter, change the folder from a child process or
 * through the storage layer, and wait for the count to pass a value noted earlier. Handlers run on
 * another thread, so the counter's lock guards what they share with the test.
 */
#include "ChildProcess.h"

#include "platform/runtime/ThreadPool.h"
#include "platform/storage/StorageFileQueryResult.h"
#include "platform/storage/StorageFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Platform::Storage;
using StorageTests::ChildProcess;
namespace fs = std::filesystem;

namespace {

// The types are in lower case, while the tests also write names such as "b.JPG" and "x.DCM" and
// expect them to match.
const std::vector<std::string> kInboxTypes{".prn", ".jpg", ".jpeg", ".png", ".bmp", ".pdf", ".tif", ".tiff", ".nikon",
                                           ".canon", ".xml", ".imageinfo", ".dcm", ".pre", ".jps", ".avi", ".mp4"};

// Counts contents-changed events and lets a test wait for the next one.
class EventCounter {
public:
    void Attach(StorageFileQueryResult& query) {
        mToken = query.AddContentsChanged([this] {
            std::lock_guard lock(mLock);
            ++mCount;
            // Asked inside the handler, because the answer concerns the calling thread; the test's
            // own thread could not find it out later.
            mOnPool = Platform::Runtime::ThreadPool::Default()->IsWorkerThread();
            mChanged.notify_all();
        });
    }
    // Waits (bounded, so a missing event fails instead of hanging) until count > seen.
    bool WaitBeyond(int seen) {
        std::unique_lock lock(mLock);
        // The condition is checked before sleeping, so an event that came between the change and
        // this call still counts.
        return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mCount > seen; });
    }
    int Count() {
        std::lock_guard lock(mLock);
        return mCount;
    }
    // Whether the latest event ran on a worker of ThreadPool::Default().
    bool OnPool() {
        std::lock_guard lock(mLock);
        return mOnPool;
    }
    StorageFileQueryResult::EventToken Token() const { return mToken; }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    int mCount = 0;
    bool mOnPool = false;
    StorageFileQueryResult::EventToken mToken = 0;
};

// Works on the path text alone, so a link is shown under its own name and not its target's.
std::vector<std::string> Relative(const std::vector<StorageFile>& files, const fs::path& root) {
    std::vector<std::string> out;
    for (const StorageFile& f : files) {
        out.push_back(f.Path().lexically_relative(root).string());
    }
    return out;
}

} // namespace

TEST(StorageFileQuery, FilterDepthPagingAndOrder) {
    TestKit::TempDir dir;
    for (const char* n : {"b.JPG", "a.Pdf", "notes.txt", "noext", "cirrus/SCAN.jpg", "cirrus/deep/x.DCM", "Z.tiff"}) {
        dir.WriteFile(n, "x");
    }
    StorageFolder inbox(dir.Path());

    auto shallow = inbox.CreateFileQueryWithOptions(QueryOptions(kInboxTypes, FolderDepth::Shallow));
    // The order ignores case: by byte value "Z.tiff" would come before "a.Pdf". "notes.txt" and
    // "noext" fall to the filter, and the files under "cirrus" to the depth.
    EXPECT_EQ(Relative(shallow->GetFilesAsync(), dir.Path()), (std::vector<std::string>{"a.Pdf", "b.JPG", "Z.tiff"}));

    auto deep = inbox.CreateFileQueryWithOptions(QueryOptions(kInboxTypes, FolderDepth::Deep));
    // The relative path is what gets ordered, again without case: "deep" sorts before "SCAN"
    // inside "cirrus", and both before "Z.tiff".
    std::vector<std::string> all{"a.Pdf", "b.JPG", "cirrus/deep/x.DCM", "cirrus/SCAN.jpg", "Z.tiff"};
    EXPECT_EQ(Relative(deep->GetFilesAsync(), dir.Path()), all);
    EXPECT_EQ(deep->GetItemCountAsync(), 5u);
    EXPECT_EQ(Relative(deep->GetFilesAsync(0, 1), dir.Path()), (std::vector<std::string>{"a.Pdf"}));
    // Starting at 3 of five files leaves two, although 20 are asked for. A start beyond the end,
    // as 9 is, gives an empty list and no error.
    EXPECT_EQ(Relative(deep->GetFilesAsync(3, 20), dir.Path()), (std::vector<std::string>{"cirrus/SCAN.jpg", "Z.tiff"}));
    EXPECT_TRUE(deep->GetFilesAsync(9, 1).empty());

    // The default query lists every file of the folder itself.
    EXPECT_EQ(inbox.CreateFileQuery()->GetItemCountAsync(), 5u);
}

// The one-reading count and first files agree with the full listing whatever the folder
// holds: names in mixed case, a folder named like a file, links to a file and to nothing.
TEST(StorageFileQuery, CountAndFirstFilesAgreeWithTheListing) {
    TestKit::TempDir dir;
    for (int i = 0; i < 40; ++i) {
        // 7 and 40 share no factor, so (i * 7) % 40 gives each number from 0 to 39 once and no
        // file overwrites another. Every fourth file is ".TXT", which leaves 30 ".jpg" files.
        dir.WriteFile((i % 3 ? "Scan" : "scan") + std::to_string((i * 7) % 40) + (i % 4 ? ".jpg" : ".TXT"), "x");
    }
    for (const char* twin : {"SCAN3.jpg", "scan3.jpg", "\xC3\x84rger.jpg", "\xC3\xA4rger.jpg", "Z.jpg", "zz.jpg"}) {
        dir.WriteFile(twin, "x"); // names that differ in case only, and outside ASCII
    }
    dir.WriteFile("sub.jpg/inner.jpg", "x");
    // The loop's first round made "scan0.TXT", so this link has a real target; its own name, not
    // the target's, passes the type filter.
    fs::create_symlink(dir.Path() / "scan0.TXT", dir.Path() / "link.jpg");
    fs::create_symlink(dir.Path() / "gone", dir.Path() / "dangling.jpg");
    StorageFolder folder(dir.Path());
    for (const auto& options : {QueryOptions(kInboxTypes, FolderDepth::Shallow), QueryOptions(kInboxTypes, FolderDepth::Deep),
                                QueryOptions()}) {
        auto query = folder.CreateFileQueryWithOptions(options);
        // 0 asks for the count alone, 1 to 10 cut the list short, and 100 is more than the folder
        // holds.
        for (uint32_t max : {0u, 1u, 3u, 10u, 100u}) {
            const auto got = query->GetItemCountAndFirstFilesAsync(max);
            EXPECT_EQ(got.Count, query->GetItemCountAsync()) << max;
            EXPECT_EQ(Relative(got.First, dir.Path()), Relative(query->GetFilesAsync(0, max), dir.Path())) << max;
        }
    }
    // 30 files from the loop, the six extra names and "link.jpg" make 37. The folder "sub.jpg",
    // the file inside it and the dangling link are not counted.
    EXPECT_EQ(folder.CreateFileQueryWithOptions(QueryOptions(kInboxTypes, FolderDepth::Shallow))
                  ->GetItemCountAndFirstFilesAsync(3)
                  .Count,
              37u); // the ".jpg" files and the link to a file
}

TEST(StorageFileQuery, ContentsChangedForAFileWrittenByAnotherProcess) {
    Platform::Runtime::ScopedThreadPool pool(std::make_shared<Platform::Runtime::ThreadPool>(2));
    TestKit::TempDir dir;
    fs::create_directories(dir / "inbox/hfa3");
    auto query = StorageFolder(dir / "inbox").CreateFileQueryWithOptions(QueryOptions(kInboxTypes, FolderDepth::Deep));
    ASSERT_TRUE(query->GetFilesAsync(0, 1).empty());
    EventCounter events;
    events.Attach(*query);

    // The path goes in as the script's "$1", so the shell never parses it as code.
    ChildProcess device("printf report > \"$1\"", {(dir / "inbox/hfa3/REPORT.pdf").string()});
    device.Wait();
    ASSERT_TRUE(events.WaitBeyond(0));
    EXPECT_TRUE(events.OnPool());
    EXPECT_EQ(query->GetItemCountAsync(), 1u);

    // A folder made after the query started is watched too.
    fs::create_directories(dir / "inbox/new-device");
    int seen = events.Count();
    ASSERT_TRUE(events.WaitBeyond(seen)); // a folder brought in may carry files
    // Noted again so that the next wait needs an event beyond the one for the new folder.
    seen = events.Count();
    ChildProcess second("printf x > \"$1\"", {(dir / "inbox/new-device/img.jpg").string()});
    second.Wait();
    ASSERT_TRUE(events.WaitBeyond(seen));
}

TEST(StorageFileQuery, ContentsChangedForTheLayersOwnRenameAndCopy) {
    TestKit::TempDir dir;
    dir.WriteFile("working/X_-ISERIES-_.XML", "x");
    fs::create_directories(dir / "inbox");
    StorageFolder working(dir / "working");
    auto query = working.CreateFileQueryWithOptions(QueryOptions(kInboxTypes));
    EventCounter events;
    events.Attach(*query);

    // The file was written as "X_-ISERIES-_.XML": the lookup by name ignores case as well.
    StorageFile sidecar = working.GetFileAsync("x_-iseries-_.xml");
    // The new name ends in ".err", so the file leaves the query's results; that must raise an
    // event just as an arrival does.
    sidecar.RenameAsync("UNSUP_" + sidecar.Name() + ".err", NameCollisionOption::ReplaceExisting);
    ASSERT_TRUE(events.WaitBeyond(0));
    EXPECT_EQ(query->GetItemCountAsync(), 0u); // ".err" is not in the filter

    int seen = events.Count();
    StorageFile(dir.WriteFile("inbox/a.jpg", "a")).CopyAsync(working, "a_-cirrus-_.jpg", NameCollisionOption::GenerateUniqueName);
    ASSERT_TRUE(events.WaitBeyond(seen));
    EXPECT_EQ(query->GetItemCountAsync(), 1u);

    // After removal the handler is not called again.
    query->RemoveContentsChanged(events.Token());
    seen = events.Count();
    // The second counter on the same query shows when the change has been reported. Without it, an
    // unchanged first count could just mean that the event was still on its way.
    EventCounter later;
    later.Attach(*query);
    dir.WriteFile("working/b.png", "b");
    ASSERT_TRUE(later.WaitBeyond(0));
    EXPECT_EQ(events.Count(), seen);
}

TEST(StorageFileQuery, ABurstOfFilesIsReportedTogether) {
    TestKit::TempDir dir;
    fs::create_directories(dir / "inbox");
    auto query = StorageFolder(dir / "inbox").CreateFileQueryWithOptions(QueryOptions(kInboxTypes));
    EventCounter events;
    events.Attach(*query);
    // The ":" is built into the shell, so each turn makes an empty file without starting a process
    // and the 200 files follow closely on each other.
    ChildProcess device("i=0; while [ $i -lt 200 ]; do : > \"$1/f$i.jpg\"; i=$((i+1)); done", {(dir / "inbox").string()});
    device.Wait();
    ASSERT_TRUE(events.WaitBeyond(0));
    // Not one event per file: the burst is coalesced (a slow machine may split it).
    EXPECT_LT(events.Count(), 20);
}

TEST(StorageFileQuery, PollingFallbackReportsChanges) {
    // Polling is forced before the query is made and reset once the handler is attached, so later
    // tests are not affected. The query made in between must go on reporting after the reset.
    StorageFileQueryResult::ForcePollingForTesting(std::chrono::milliseconds(20));
    TestKit::TempDir dir;
    fs::create_directories(dir / "share");
    auto query = StorageFolder(dir / "share").CreateFileQueryWithOptions(QueryOptions({".jpg"}, FolderDepth::Deep));
    EventCounter events;
    events.Attach(*query);
    StorageFileQueryResult::ForcePollingForTesting(std::nullopt);

    // One file tests two things: it lies in a subfolder made after the start, and its type differs
    // in case from the filter's ".jpg".
    dir.WriteFile("share/dev/a.JPG", "a");
    ASSERT_TRUE(events.WaitBeyond(0));
    int seen = events.Count();
    // A removal has to be noticed too, not only a new file.
    fs::remove(dir / "share/dev/a.JPG");
    ASSERT_TRUE(events.WaitBeyond(seen));
}
