/*
 * Exercises the ways the image cache is emptied: pruning by size, the one-time and the prompted
 * total clear, and the deletion of unsaved images with their cached files. Tests put sparse files
 * into the inbox folder and .SER records into the unsaved or uploading folder, call the manager,
 * and compare what is left with telemetry, alerts, dialogs and stored settings. A record marks its
 * image as not yet in the cloud, and pruning and the prompted clear then spare the files that
 * carry its id. The manager is a shared instance, so it is reset around each test.
 */
#include "storage/StorageCacheMgr.h"
#include "storage/StorageMgr.h"

#include "platform/storage/ApplicationDataContainer.h"
#include "storage/ImageCacheTestSupport.h"

#include <fstream>

#include <time.h>

using namespace TalWinRT;
using namespace ImageCacheTest;

namespace {

using Platform::Xaml::HeadlessDialogService;

class StorageCacheMgrTest : public ImageCacheFixture {
protected:
    void SetUp() override {
        ImageCacheFixture::SetUp();
        // Done after the base SetUp, so the new instance is created in the environment prepared
        // there.
        StorageCacheMgr::ResetInstanceForTesting();
        mgr = StorageCacheMgr::Instance();
    }
    void TearDown() override {
        StorageCacheMgr::ResetInstanceForTesting();
        // Empties the application-wide setter, so that nothing registered during a test is called
        // in the next one.
        App::SetMaxCacheMbSetter({});
        ImageCacheFixture::TearDown();
    }

    // A file of the given size that takes no disk space. Files made one after another are
    // born in that order, which is the order the prune deletes them in.
    fs::path Sparse(const fs::path& folder, const std::string& name, uint64_t size) {
        const fs::path p = folder / name;
        // The temporary stream closes at the end of this statement and leaves an empty file, which
        // resize_file then extends.
        std::ofstream(p, std::ios::binary).flush();
        fs::resize_file(p, size);
        // The file system stamps files from its coarse clock; the next file must get a
        // later stamp, so wait for that clock to move on.
        const auto born = Platform::Storage::StorageFile(p).GetBasicPropertiesAsync().DateCreated;
        for (;;) {
            timespec now{};
            clock_gettime(CLOCK_REALTIME_COARSE, &now);
            // Seconds and nanoseconds are brought to the system clock's own unit, so that they can
            // be compared with the file's time.
            const auto coarse = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
            // Strictly later: at an equal reading the next file could get the same stamp, and the
            // order of the two would be undecided.
            if (coarse > born) break;
        }
        return p;
    }
    // The folder decides the image's state: a record in unsaved is waiting, one in uploading is
    // being sent or was left behind.
    void Record(const fs::path& folder, const Img& img) {
        std::ofstream(folder / (img.Id.ToString() + ".SER"), std::ios::binary) << img.ToDataContractXml();
    }
    static Img UnsavedImg() {
        Img img;
        img.Id = Utils::GenerateSequentialUuid(Utils::SequentialGuidType::SequentialAtEnd);
        return img;
    }
    static Platform::Storage::ApplicationDataContainer& Settings() { return App::mAppSettings(); }
    bool AlertHas(const std::string& text) {
        for (const auto& a : Alerts()) {
            if (a.find(text) != std::string::npos) return true;
        }
        return false;
    }

    std::shared_ptr<StorageCacheMgr> mgr;
};

// Decimal megabytes: a limit of 800 means 800,000,000 bytes, not 838,860,800.
constexpr uint64_t MB = 1'000'000;

TEST_F(StorageCacheMgrTest, PrunesOnlyAtTheLimitInWholeMegabytes) {
    struct Case {
        uint64_t total;
        bool prunes;
    };
    // The total is cut to whole megabytes before it is compared: 799,999,999 bytes count as 799
    // and stay below the limit of 800, while 800,000,000 bytes reach it, and reaching it is
    // enough.
    for (const Case c : {Case{799'999'999, false}, Case{800'000'000, true}}) {
        SCOPED_TRACE(c.total);
        // The folder is made anew, so that a survivor of the previous case does not add to this
        // one's total.
        fs::remove_all(inbox);
        fs::create_directory(inbox);
        // The names sort against the order of creation, so a prune that went by name would delete
        // the wrong file.
        Sparse(inbox, "z-older.jpg", c.total / 2);
        // Takes the remainder, so an odd total is not cut by the division: 399,999,999 +
        // 400,000,000 = 799,999,999.
        Sparse(inbox, "a-newer.jpg", c.total - c.total / 2);
        const size_t telemetryBefore = Telemetry().size();
        mgr->PruneCachedSavedImgsAsync();
        if (c.prunes) {
            EXPECT_EQ(Entries(inbox), std::vector<std::string>{"a-newer.jpg"});
            ASSERT_EQ(Telemetry().size(), telemetryBefore + 1);
            EXPECT_EQ(Telemetry().back(), "Deleted cached files to keep under max set size: files=1 maxMb=800");
        } else {
            EXPECT_EQ(Entries(inbox).size(), 2u);
            EXPECT_EQ(Telemetry().size(), telemetryBefore);
        }
    }
    // One saved file over the limit: nothing to select, and still the message.
    fs::remove_all(inbox);
    fs::create_directory(inbox);
    Sparse(inbox, "only.jpg", 900 * MB);
    mgr->PruneCachedSavedImgsAsync();
    EXPECT_EQ(Entries(inbox), std::vector<std::string>{"only.jpg"});
    EXPECT_EQ(Telemetry().back(), "Deleted cached files to keep under max set size: files=0 maxMb=800");
}

TEST_F(StorageCacheMgrTest, SevenSavedFilesLoseTheThreeOldestAndUnsentImagesKeepTheirs) {
    const Img unsent = UnsavedImg(), sending = UnsavedImg();
    Record(unsaved, unsent);
    Record(uploading, sending);
    // The oldest and largest files belong to images that are not in the cloud yet.
    Sparse(inbox, "HD" + unsent.Id.ToString() + ".jpg", 2000 * MB);
    Sparse(inbox, "thumbnail_" + sending.Id.ToString() + ".jpg", 2000 * MB);
    // Created from g to a, which makes g the oldest although it sorts last by name.
    for (const char* name : {"g", "f", "e", "d", "c", "b", "a"}) Sparse(inbox, std::string(name) + ".jpg", MB);

    // The 4000 MB of the two unsent images do not count towards the limit; with them the total
    // would be far above 8 MB.
    mgr->MaxCacheMb(8);
    mgr->PruneCachedSavedImgsAsync();
    EXPECT_EQ(Entries(inbox).size(), 9u) << "7 MB of saved files stay under 8 MB";

    mgr->MaxCacheMb(7);
    mgr->PruneCachedSavedImgsAsync();
    // The listing is in name order, with capitals before small letters, so HD comes first and
    // thumbnail_ after d.
    EXPECT_EQ(Entries(inbox), (std::vector<std::string>{"HD" + unsent.Id.ToString() + ".jpg", "a.jpg", "b.jpg", "c.jpg",
                                                        "d.jpg", "thumbnail_" + sending.Id.ToString() + ".jpg"}));
    // Half of the saved files go, rounded down: 7 / 2 gives 3, which are g, f and e. The unsent
    // images' two files are not part of the seven.
    EXPECT_EQ(Telemetry().back(), "Deleted cached files to keep under max set size: files=3 maxMb=7");
}

TEST_F(StorageCacheMgrTest, OnlyTheExactWordFalseStopsThePrune) {
    struct Case {
        std::optional<std::string> setting;
        bool prunes;
    };
    for (const Case& c : {Case{"false", false}, Case{"False", true}, Case{std::nullopt, true}}) {
        SCOPED_TRACE(c.setting.value_or("(absent)"));
        if (c.setting) {
            Settings().Insert("autoclearcacheenabled", *c.setting);
        } else {
            Settings().Remove("autoclearcacheenabled");
        }
        Sparse(inbox, "old.jpg", 1);
        Sparse(inbox, "new.jpg", 1);
        // A limit of 0 is reached by any total, even these two bytes, so the setting alone decides
        // whether the prune runs.
        mgr->MaxCacheMb(0);
        mgr->PruneCachedSavedImgsAsync();
        EXPECT_EQ(Entries(inbox).size(), c.prunes ? 1u : 2u);
        fs::remove_all(inbox);
        fs::create_directory(inbox);
    }
}

TEST_F(StorageCacheMgrTest, AFailedPruneTurnsAutoClearingOffAndTellsTheUser) {
    // The cache's place is taken by a file, so it cannot be listed.
    fs::remove_all(inbox);
    std::ofstream(inbox) << "not a folder";
    // The failure is shown in a dialog, and the headless service needs an answer scripted
    // beforehand.
    dialogs->Script(HeadlessDialogService::Answer::Click("OK"));
    mgr->PruneCachedSavedImgsAsync();

    // Switched off both in memory and in the stored settings, where the text is the exact word
    // that stops the prune.
    EXPECT_FALSE(App::aAutoClearCacheEnabled.load());
    EXPECT_EQ(Settings().LookupString("autoclearcacheenabled"), std::optional<std::string>("false"));
    EXPECT_EQ(DialogTitles(), std::vector<std::string>{"Image cache too large"});
    EXPECT_EQ(Telemetry().front(), "Failed to Auto-Clear Cache");
    EXPECT_TRUE(AlertHas("> Failed to Auto-Clear Cache"));
    EXPECT_TRUE(AlertHas("> *Disabled auto-clear cache*\r\n> Auto-clearing of cached images has been disabled."));
}

TEST_F(StorageCacheMgrTest, OneTimeClearWaitsForUnsavedAndUploadingImages) {
    Sparse(inbox, "a.jpg", 10);
    const Img pending = UnsavedImg();
    // Each folder must hold back the clear on its own. The record is removed at the end of the
    // pass, so the second pass tests the uploading folder alone.
    for (const fs::path& folder : {unsaved, uploading}) {
        SCOPED_TRACE(folder.filename().string());
        Record(folder, pending);
        mgr->ClearTotalCacheNoUnsaved();
        EXPECT_EQ(Entries(inbox).size(), 1u);
        // The mark is not stored when the clear is put off, so a later call can still do it.
        EXPECT_FALSE(Settings().ContainsKey("totalcachecleared"));
        fs::remove(folder / (pending.Id.ToString() + ".SER"));
    }
    mgr->ClearTotalCacheNoUnsaved();
    EXPECT_TRUE(Entries(inbox).empty());
    EXPECT_EQ(Settings().LookupString("totalcachecleared"), std::optional<std::string>("true"));
    EXPECT_TRUE(AlertHas("> *Total cache cleared*\r\n> Total cache cleared with none unsaved"));

    Sparse(inbox, "b.jpg", 10);
    mgr->ClearTotalCacheNoUnsaved();
    EXPECT_EQ(Entries(inbox), std::vector<std::string>{"b.jpg"}) << "it runs once only";
}

TEST_F(StorageCacheMgrTest, PromptedClearKeepsUnsentImagesAndCountsWhatItDeletes) {
    const Img unsent = UnsavedImg(), sending = UnsavedImg();
    Record(unsaved, unsent);
    Record(uploading, sending);
    // One name has a prefix and the other has none, and the extensions differ: the id within the
    // name is what protects a file.
    const std::vector<std::string> kept = {"HD" + unsent.Id.ToString() + ".jpg", sending.Id.ToString() + ".png"};
    for (const auto& name : kept) Sparse(inbox, name, 10);
    Sparse(inbox, "HDsaved.jpg", 10);
    Sparse(inbox, "thumbnail_saved.jpg", 10);

    dialogs->Script(HeadlessDialogService::Answer::Click("Cancel"));
    StorageCacheMgr::ClearTotalCachePrompted();
    EXPECT_EQ(Entries(inbox).size(), 4u);
    ASSERT_EQ(dialogs->Shown().size(), 1u);
    // Four files lie in the cache, but the question leaves out the two that belong to unsent
    // images: 4 - 2 = 2.
    EXPECT_EQ(dialogs->Shown()[0].Content, "Are you sure you want to delete 2 cached images?");
    EXPECT_EQ(dialogs->Shown()[0].Title, "Delete 2 images?");

    dialogs->Script(HeadlessDialogService::Answer::Click("Continue"));
    StorageCacheMgr::ClearTotalCachePrompted();
    auto expected = kept;
    // Sorted because Entries lists by name, while kept is in the order the files were made.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(inbox), expected);
    EXPECT_EQ(Entries(unsaved).size(), 1u);
    EXPECT_EQ(Entries(uploading).size(), 1u);
    // The file's name may carry the patient's: telemetry names it by its keyed reference.
    ASSERT_EQ(Telemetry().size(), 1u);
    EXPECT_TRUE(Telemetry()[0].starts_with("Deleting cached HD + thumbnail + converted images for fileRef="))
        << Telemetry()[0];
    EXPECT_TRUE(
        AlertHas("> *Cache manually cleared*\r\n> Deleted cached files (HD + thumnbail + converted images): files=2"));
}

TEST_F(StorageCacheMgrTest, UnsavedClearAlertsFromTwentyFiveImages) {
    for (int count : {24, 25}) {
        SCOPED_TRACE(count);
        // Alerts pile up over both passes, so each is measured from its own start: 24 images add
        // none, 25 add one.
        const size_t alertsBefore = Alerts().size();
        for (int i = 0; i < count; ++i) Record(unsaved, UnsavedImg());
        mgr->ClearUnsavedImgsAsync();
        EXPECT_TRUE(Entries(unsaved).empty());
        EXPECT_EQ(Alerts().size(), alertsBefore + (count == 25 ? 1 : 0));
    }
    EXPECT_TRUE(AlertHas("> *Unsaved images manually cleared*\r\n> Deleted Unsaved Images: images=25"));
    EXPECT_TRUE(Reports("FileSystem").empty()) << "no failure, no debug logging";
}

TEST_F(StorageCacheMgrTest, UnsavedClearTakesTheRecordsLeftInUploadingButNotAnUploadUnderWay) {
    const Img left = UnsavedImg(), sending = UnsavedImg();
    Record(uploading, left);
    Record(uploading, sending);
    // Held in a named object until the test ends, so the claim is still in force while the clear
    // runs.
    const TalWinRT::StorageMgr::UploadClaim claim(sending.Id);
    mgr->ClearUnsavedImgsAsync();
    EXPECT_EQ(Entries(uploading), std::vector<std::string>{sending.Id.ToString() + ".SER"});
}

TEST_F(StorageCacheMgrTest, UnsavedClearDeletesOnlyCacheFilesWhateverTheRecordSays) {
    // The same file name exists outside and inside the cache, which shows whether a deletion
    // follows the record's full path or only looks for the name in the cache folder.
    const fs::path victim = scratch / "victim.jpg";
    std::ofstream(victim) << "a file outside the cache";
    Sparse(inbox, "victim.jpg", 1);
    Sparse(inbox, "thumb.jpg", 1);
    Sparse(inbox, "other.jpg", 1);

    Img hostile = UnsavedImg();
    hostile.HdImgUrl = victim.string();                               // outside: only the cache's namesake goes
    hostile.ThumbnailUrl = (inbox / "thumb.jpg").string();
    hostile.ImgUrl = (inbox / ".." / ".." / "unsaved").string() + "/..";  // names no file
    Record(unsaved, hostile);
    Img missing = UnsavedImg();
    // Points into the cache at a file that was never created; its absence must not keep the record
    // alive.
    missing.HdImgUrl = (inbox / "gone.jpg").string();
    Record(unsaved, missing);

    // Debug mode is what adds the single FileSystem report expected below; a clear without
    // failures reports nothing otherwise.
    App::aDebug = true;
    mgr->ClearUnsavedImgsAsync();
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_EQ(Entries(inbox), std::vector<std::string>{"other.jpg"});
    EXPECT_TRUE(Entries(unsaved).empty()) << "a record whose files are gone is deleted too";
    // One line for each of the two records, including the one whose file is missing.
    EXPECT_EQ(Telemetry().size(), 2u);
    EXPECT_EQ(Telemetry()[0].rfind("Deleting unsaved image ", 0), 0u);
    const auto reports = Reports("FileSystem");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (ErrorLogEntry{"FileSystem", "", "ClearInternalCacheAsync:"}));
}

TEST_F(StorageCacheMgrTest, LimitIsStoredWhenItChangesAndRestoredAtStart) {
    // 800 is the limit already in force, so there is no change and the key stays absent.
    mgr->MaxCacheMb(800);
    EXPECT_FALSE(Settings().ContainsKey("MaxCacheMb"));
    mgr->MaxCacheMb(1'000'000);
    EXPECT_EQ(Settings().LookupString("MaxCacheMb"), std::optional<std::string>("1000000"));

    // Acts out a new start: a fresh instance does not know the limit, so it registers with App
    // first and receives the stored value when the settings are loaded. Loading before registering
    // would leave nobody to hand it to.
    StorageCacheMgr::ResetInstanceForTesting();
    StorageCacheMgr::RegisterWithApp();
    App::LoadCachedSettings();
    EXPECT_EQ(StorageCacheMgr::Instance()->MaxCacheMb(), 1'000'000u);
}

} // namespace
