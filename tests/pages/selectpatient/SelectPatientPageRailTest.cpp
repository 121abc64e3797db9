// Today's counts, the device list and its cache, the device filter and the activity feed.
#include "SelectPatientPageFixture.h"

#include "cloud/api/ApiService.h"
#include "fakes/FakeBlobStore.h"
#include "model/DateTimeUtils.h"
#include "model/Img.h"
#include "platform/runtime/Formats.h"
#include "storage/StorageMgr.h"
#include "support/ScopedTimeZone.h"

#include <chrono>
#include <fstream>

namespace SelectPatientTest {
namespace {

using namespace std::chrono_literals;
using Answer = Platform::Xaml::HeadlessDialogService::Answer;
using Platform::Runtime::DateTimeOffset;

class SelectPatientPageRailTest : public PageFixture {
protected:
    // An absent time becomes MinValue, which falls on no current day, so such a row stands for one
    // whose save time was never set. The count goes into ModalityCount, the number that the saved
    // total adds up.
    static SelectPatientPage::PatientPtr Activity(const std::string& id, std::optional<DateTimeOffset> created, int count) {
        auto p = std::make_shared<Patient>();
        p->id = id;
        p->LastCreated = created.value_or(DateTimeOffset::MinValue());
        p->ModalityCount = count;
        return p;
    }
    // Now on the test's clock, as a local time with its offset.
    static DateTimeOffset LocalAt(int dayOffset, int hour, int minute) {
        const auto today = SelectPatientPage::ClockLocalNow().Date();
        // Counts from local midnight, so (-1, 23, 30) is yesterday at 23:30. The Local kind
        // matters: DateTimeOffset takes the offset of the local zone from it.
        const auto local = Platform::Runtime::DateTime(today.Ticks(), Platform::Runtime::DateTimeKind::Local)
                               .AddDays(dayOffset)
                               .AddHours(hour)
                               .AddMinutes(minute);
        return DateTimeOffset(local);
    }
    // Each file gets a new Guid as its name, so repeated calls add files and do not overwrite. The
    // content is a bare stub.
    void WriteUnsavedFiles(int count) {
        for (int i = 0; i < count; ++i) std::ofstream(folders.Unsaved / (Guid::NewGuid().ToString() + ".SER")) << "<Img/>";
    }
    Json AddImage(const std::string& patientId, const std::string& deviceId, const std::string& created, int64_t capture,
                  const std::string& modality, bool hidden = false) {
        return cloud.AddImage({{"PatientId", patientId}, {"DeviceId", deviceId}, {"CreatedAt", created},
                               {"CaptureDate", capture}, {"ModalityName", modality}, {"IsHidden", hidden}});
    }
};

TEST_F(SelectPatientPageRailTest, TodaysCountsComeFromTodaysRowsAndTheUnsavedCount) {
    // POSIX zone strings count westward, so EET-2 is two hours ahead of UTC. Today 00:10 here is
    // 22:10 of the previous date in UTC, so counting by UTC dates would put that row on the wrong
    // day. The zone is set before the page opens.
    TestKit::ScopedTimeZone tz("EET-2");
    auto page = Open();
    const std::string a = Guid::NewGuid().ToString(), b = Guid::NewGuid().ToString();
    struct Case {
        const char* what;
        std::vector<SelectPatientPage::PatientPtr> rows;
        int unsaved;
        std::vector<std::string> counts; // patients, saved, captured, unsaved
    };
    // Patients are distinct ids, but a row whose id is blank or unparsable counts by itself, so
    // two blank ids make two patients. A row with a count of 0 still adds one saved image.
    // Captured is saved plus unsaved: the two rows of one patient give 2 + 5 = 7 saved, and one
    // unsaved image makes 8.
    const std::vector<Case> cases = {
        {"no rows", {}, 2, {"0", "0", "2", "2"}},
        {"ids missing or unparsable count as rows",
         {Activity("", LocalAt(0, 9, 0), 0), Activity("not-a-guid", LocalAt(0, 9, 0), 0), Activity("", LocalAt(0, 10, 0), 0)},
         0, {"3", "3", "3", "0"}},
        {"two rows of one patient",
         {Activity(a, LocalAt(0, 9, 0), 2), Activity(a, LocalAt(0, 10, 0), 5)}, 1, {"1", "7", "8", "1"}},
        {"yesterday 23:30 and an unset time do not count, today 00:10 does",
         {Activity(a, LocalAt(-1, 23, 30), 4), Activity(b, std::nullopt, 4), Activity(b, LocalAt(0, 0, 10), 0)}, 0,
         {"1", "1", "1", "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows and unsaved count are put on the page directly, so the arithmetic is tested without
        // the loads that normally fill them.
        page->mRecentActivity = std::make_shared<SelectPatientPage::PatientCollection>(c.rows);
        page->mUnsavedCount = c.unsaved;
        page->UpdateTodayStats();
        EXPECT_EQ((std::vector<std::string>{page->txtTodayPatientsStat->Text(), page->txtTodaySavedStat->Text(),
                                            page->txtTodayCapturedStat->Text(), page->txtTodayUnsavedStat->Text()}),
                  c.counts);
    }
}

TEST_F(SelectPatientPageRailTest, TheUnsavedCountShowsTheButtonsAndReportsTenOrMore) {
    auto page = Open();
    struct Case {
        int files;
        Visibility shown;
        std::string label;
        size_t reports;
    };
    // The order matters. With no files the buttons are hidden and their label is not rewritten, so
    // the last case still reads the "10 Unsaved Images" left by the case before it. Ten files is
    // the first count that is reported.
    const std::vector<Case> cases = {
        {1, Visibility::Visible, "1 Unsaved Image", 0},
        {10, Visibility::Visible, "10 Unsaved Images", 1},
        {0, Visibility::Collapsed, "10 Unsaved Images", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        // Empties the folder first; otherwise the second case would count 1 + 10 = 11 files.
        std::filesystem::remove_all(folders.Unsaved);
        std::filesystem::create_directories(folders.Unsaved);
        WriteUnsavedFiles(c.files);
        errors->Clear();
        Run(*page, page->CountUnsavedImgs());
        // Error logs are written in the background, so the entries are read only after the started
        // ones have finished.
        Utils::WaitForStartedErrorLogs();
        EXPECT_EQ(page->btnUnsaved->Visibility(), c.shown);
        EXPECT_EQ(page->btnActionBarGlobalUnsaved->Visibility(), c.shown);
        EXPECT_EQ(page->Panel1->Visibility(), c.shown);
        EXPECT_EQ(page->txtBtnUnsaved->Text(), c.label);
        EXPECT_EQ(page->txtTodayUnsavedStat->Text(), std::to_string(c.files));
        const auto entries = errors->Entries();
        ASSERT_EQ(entries.size(), c.reports);
        if (c.reports) {
            EXPECT_EQ(entries[0], (ErrorLogEntry{"Image", "10 unsaved images", "Multiple unsaved images: 10"}));
        }
    }
}

TEST_F(SelectPatientPageRailTest, TheDeviceListIsCachedFifteenMinutesAndAFailedReloadKeepsTheCache) {
    cloud.AddDevice({{"name", "Cirrus"}, {"imagecount", 3}});
    cloud.AddDevice({{"name", "Everywhere"}, {"imagecount", 0}, {"locationid", ""}});
    // This device has a location of its own that is not the current one, so it must be missing
    // from the lists below.
    cloud.AddDevice({{"name", "Elsewhere"}, {"imagecount", 1}, {"locationid", cloud.NextId()}});
    const auto deviceLoads = [&] { return CountRequests("GET", "/Device"); };
    // Joins name and count label into one string per row; a device with an image count of 0 shows
    // "-" for it.
    const auto shown = [](SelectPatientPage& page) {
        std::vector<std::string> names;
        for (const auto& d : page.statsImages->Snapshot()) names.push_back(d->Name.value_or("") + " " + d->ImageCountLabel());
        return names;
    };
    auto page = Open();
    EXPECT_EQ(deviceLoads(), 1u);
    const std::vector<std::string> both{"Cirrus 3", "Everywhere -"};
    EXPECT_EQ(shown(*page), both) << "a blank location belongs everywhere";

    // Again within 15 minutes: the cache, no cloud call; the bound rows are copies.
    rt.AdvanceBy(14min);
    page = Open();
    EXPECT_EQ(deviceLoads(), 1u);
    EXPECT_EQ(shown(*page), both);
    // Pointers are compared here, not contents. The page must bind objects of its own, so that a
    // change to a shown row reaches neither the shared cache nor the store's devices.
    EXPECT_NE(page->statsImages->GetAt(0), SelectPatientPage::DeviceStatsCacheForTesting()->GetAt(0));
    EXPECT_NE(page->statsImages->GetAt(0), store->Devices()->GetAt(0));

    // After 15 minutes a reload; one that fails keeps the old list and the old stamp.
    rt.AdvanceBy(2min);
    cloud.InjectFault("GET", "/Device", TestKit::CloudFault::WithStatus(500));
    page = Open();
    EXPECT_EQ(deviceLoads(), 2u);
    EXPECT_EQ(shown(*page), both);
    cloud.ClearFaults();
    // No time passes here, so the third request can only come from the old stamp: had the failed
    // reload renewed it, this visit would have used the cache.
    page = Open();
    EXPECT_EQ(deviceLoads(), 3u) << "the stale cache makes the next load retry";
    EXPECT_EQ(shown(*page), both);

    // A header tap always reloads.
    cloud.AddDevice({{"name", "HFA3"}, {"imagecount", 7}});
    // The visit just before renewed the cache, so a fourth request shows that the tap goes round
    // it. Three rows are Cirrus, Everywhere and the new HFA3; Elsewhere stays out.
    Run(*page, page->txtDeviceStats_Click());
    EXPECT_EQ(deviceLoads(), 4u);
    EXPECT_EQ(shown(*page).size(), 3u);
}

// A save of this workstation's own changes the counts the cloud gives: the next visit of the
// page reloads them, though the cache's fifteen minutes are not up.
TEST_F(SelectPatientPageRailTest, TheDeviceListIsReloadedAfterASaveOfThisWorkstation) {
    TestKit::FakeBlobStore blobs;
    cloud.SetBlobStore(&blobs);
    cloud.AddDevice({{"name", "Cirrus"}, {"imagecount", 3}});
    const auto deviceLoads = [&] { return CountRequests("GET", "/Device"); };
    // The first visit fills the cache and the second uses it, which sets the baseline: a later
    // request must have another cause than a plain revisit.
    Open();
    EXPECT_EQ(deviceLoads(), 1u);
    auto page = Open();
    EXPECT_EQ(deviceLoads(), 1u) << "within fifteen minutes and no save: the cache";

    // A new image of a patient saved through the store, as the save pages and the autosave do.
    const Json patient = cloud.AddPatient({{"lastname", "Doe"}, {"firstname", "Jane"}});
    auto img = std::make_shared<Img>();
    img->Id = Guid::NewGuid();
    img->PatientId = *Guid::TryParse(patient["id"].get<std::string>());
    // The image is set up as a new unsaved one: marked dirty, with a real file behind HdImgUrl,
    // and serialized before the upsert is asked for.
    img->IsDirty = true;
    img->FileType = std::string("JPG");
    img->Eye = std::string("OD");
    img->HdImgUrl = (folders.ImgInbox / ("HD_" + img->Id.ToString() + ".JPG")).string();
    std::ofstream(*img->HdImgUrl, std::ios::binary) << std::string(3000, 'h');
    ASSERT_TRUE(store->SerializeUnsavedImgAsync(*img));
    DataStoreMethodArgs args;
    args.Img = img;
    ASSERT_TRUE(Call(DataStoreMethod::UpsertImgAsync, args).Succeeded());
    // The cleared flag shows that the save went through, so what follows tests a completed save
    // and not a failed one.
    ASSERT_FALSE(img->IsDirty);

    // One minute is far below the cache's limit, so the reload below is owed to the save and not
    // to age.
    rt.AdvanceBy(1min);
    Open();
    EXPECT_EQ(deviceLoads(), 2u);
    page = Open();
    EXPECT_EQ(deviceLoads(), 2u) << "the reload is the cache again";

    // On screen, the page follows the store's word after a save as its feed does.
    OffUi([&] { store->RefreshDisplayedActivity(); });
    Settle(*page);
    EXPECT_EQ(deviceLoads(), 2u) << "no save since the reload";
    // Copies the saved image but gives it a new id, its own file and the dirty flag, so the store
    // sees a second new image and not a repeat of the first.
    const auto again = std::make_shared<Img>(*img);
    again->Id = Guid::NewGuid();
    again->IsDirty = true;
    again->HdImgUrl = (folders.ImgInbox / ("HD_" + again->Id.ToString() + ".JPG")).string();
    std::ofstream(*again->HdImgUrl, std::ios::binary) << std::string(3000, 'h');
    ASSERT_TRUE(store->SerializeUnsavedImgAsync(*again));
    args.Img = again;
    ASSERT_TRUE(Call(DataStoreMethod::UpsertImgAsync, args).Succeeded());
    OffUi([&] { store->RefreshDisplayedActivity(); });
    Settle(*page);
    EXPECT_EQ(deviceLoads(), 3u);
    // The cloud holds a plain pointer to blobs, a local of this test, so it is taken away before
    // blobs is destroyed.
    cloud.SetBlobStore(nullptr);
}

TEST_F(SelectPatientPageRailTest, DeviceLocationRuleAndCacheKey) {
    const auto device = [](std::optional<std::string> location) {
        Device d;
        d.locationid = std::move(location);
        return d;
    };
    struct Case {
        std::optional<std::string> deviceLocation, current;
        bool belongs;
    };
    // With no current location, or a blank one, a device belongs whatever its own location is; a
    // device without a location belongs everywhere. Otherwise the two are compared trimmed and
    // without regard to case: " AbC " matches "abc ", while "abd" does not match "abc".
    const std::vector<Case> cases = {
        {"ABC", std::nullopt, true}, {"ABC", "  ", true},       {std::nullopt, "abc", true},
        {" ", "abc", true},          {" AbC ", "abc ", true},   {"abd", "abc", false},
    };
    for (const auto& c : cases) {
        const Device d = device(c.deviceLocation);
        EXPECT_EQ(SelectPatientPage::DeviceBelongsToLocation(&d, c.current), c.belongs)
            << c.deviceLocation.value_or("(none)") << " / " << c.current.value_or("(none)");
    }
    // A null device belongs nowhere, even with no current location, where a real device would be
    // accepted.
    EXPECT_FALSE(SelectPatientPage::DeviceBelongsToLocation(nullptr, std::nullopt));
    auto devices = std::make_shared<SelectPatientPage::DeviceCollection>();
    devices->Append(std::make_shared<Device>(device("Loc-A")));
    // The cache is static, so it can be filled and asked without a page. Its key follows a
    // stricter rule than the location check above: "loc-a" and "LOC-A" are one location there but
    // two keys here.
    SelectPatientPage::UpdateDeviceStatsCache(std::string("loc-a"), devices);
    EXPECT_TRUE(SelectPatientPage::IsDeviceStatsCacheFresh(std::string("loc-a")));
    EXPECT_FALSE(SelectPatientPage::IsDeviceStatsCacheFresh(std::string("LOC-A"))) << "the cache key matches exactly";
}

TEST_F(SelectPatientPageRailTest, TheDeviceFilterLooksUpEachCandidateOnceAndScansAllPatientsLast) {
    const Json device = cloud.AddDevice({{"name", "Cirrus"}, {"imagecount", 4}, {"modalityname", "OCT"}});
    const std::string deviceId = device["id"];
    const Json recent = AddPatient("Recent", "Rita", {{"emrid", "R1"}}, true);
    const Json far = AddPatient("Far", "Fred", {{"emrid", "F1"}});
    const Json hidden = AddPatient("Hidden", "Hal", {{"emrid", "H1"}});
    // This image comes from another device, so Recent is looked up as a candidate but must not
    // match.
    AddImage(recent["id"], Guid::NewGuid().ToString(), "2026-01-02T10:00:00.000+00:00", 1000, "Fundus");
    // Both images have the same save time and no modality. They differ only in capture time, 2000
    // and 3000, which settles what the row must show as its last capture.
    AddImage(far["id"], deviceId, "2026-01-03T10:00:00.000+00:00", 2000, "");
    AddImage(far["id"], deviceId, "2026-01-03T10:00:00.000+00:00", 3000, "");
    // Hidden's only image from this device is a hidden one, so the scan must pass that patient
    // over.
    AddImage(hidden["id"], deviceId, "2026-01-04T10:00:00.000+00:00", 4000, "OCT", true);
    auto page = Open();
    ASSERT_EQ(Names(*page), std::vector<std::string>{"Recent,Rita"});
    // Counts image requests for one patient, which shows whether the filter asks again for
    // somebody it has already looked up.
    const auto lookups = [&](const Json& p) {
        size_t n = 0;
        for (const auto& r : cloud.RequestsTo("GET", "/Image")) {
            if (r.QueryValue("patientid") == p["id"].get<std::string>()) ++n;
        }
        return n;
    };
    // Taken after the load, which may have asked for this patient's images itself.
    const size_t recentBefore = lookups(recent);
    ASSERT_EQ(page->listStatsImagesPerDevice->ItemCount(), 1u);
    page->listStatsImagesPerDevice->PerformItemClick(0);
    Settle(*page);
    // Once in the scoped pass (it is in the roster and in the list), once in the scan.
    EXPECT_EQ(lookups(recent), recentBefore + 2);
    // Far is neither in the roster nor in the list, so the scoped pass skips that patient and the
    // single lookup comes from the scan.
    EXPECT_EQ(lookups(far), 1u);
    EXPECT_EQ(Names(*page), std::vector<std::string>{"Far,Fred"}) << "found by the scan of all patients";
    const auto& row = page->mPatients->GetAt(0);
    EXPECT_EQ(row->ModalityCount, 2);
    EXPECT_EQ(row->ModalityName, "OCT") << "the device's modality for an image without one";
    EXPECT_EQ(row->LastCaptureDate, 3000) << "the later capture of two saved at the same time";
    EXPECT_EQ(page->txtListViewResultsHeader->Text(), "Cirrus Patients");
    EXPECT_EQ(page->resultsHeaderIcon->Visibility(), Visibility::Visible);
    // A device filter is not one of the scopes, so no scope may stay marked as active.
    EXPECT_FALSE(page->mActiveScope);
}

TEST_F(SelectPatientPageRailTest, AMissWritesTheSupportLogLineAndADeviceWithoutImagesScansNothing) {
    const Json withImages = cloud.AddDevice({{"name", "HFA3"}, {"imagecount", 2}});
    cloud.AddDevice({{"name", "Idle"}, {"imagecount", 0}});
    AddPatient("Only", "One", {{"emrid", "O1"}});
    auto page = Open();
    ASSERT_EQ(page->listStatsImagesPerDevice->ItemCount(), 2u);
    const size_t allLoadsBefore = CountRequests("POST", "/Patient/search");
    // The order of the device rows is not assumed: with two rows, the index of the other device is
    // 1 - idle.
    const int idle = page->statsImages->GetAt(0)->Name == "Idle" ? 0 : 1;
    page->listStatsImagesPerDevice->PerformItemClick(static_cast<size_t>(idle));
    Settle(*page);
    EXPECT_EQ(page->txtListViewResultsHeader->Text(), "No Idle Patients Found");
    // Idle has an image count of 0, so a miss in the scoped pass is final and the costly load of
    // all patients is spared.
    EXPECT_EQ(CountRequests("POST", "/Patient/search"), allLoadsBefore) << "no scan for a device without images";
    page->listStatsImagesPerDevice->PerformItemClick(static_cast<size_t>(1 - idle));
    Settle(*page);
    EXPECT_EQ(page->txtListViewResultsHeader->Text(), "No HFA3 Patients Found");
    std::vector<std::string> lines;
    for (const auto& l : SupportLog()) {
        if (l.category == "SelectPatient") lines.push_back(l.message);
    }
    // Two misses but one line: the device without images writes none, so the line belongs to HFA3.
    ASSERT_EQ(lines.size(), 1u);
    // The line holds both sides of the mismatch: the device claims 2 images, no scoped candidate
    // was there to check, and the scan saw 1 patient, Only, who has no image of this device.
    EXPECT_EQ(lines[0], "source=DeviceFilter stage=no-matching-patients deviceId=" + withImages["id"].get<std::string>() +
                            " deviceName=HFA3 deviceLocationId=" + withImages["locationid"].get<std::string>() +
                            " appLocationId=" + cloud.DefaultLocationId() +
                            " imageCount=2 scopedCandidateCount=0 allCurrentLocationPatientCount=1 note=Device.ImageCount "
                            "comes from Device?locationid, but click filtering uses current-location Patient/search rows "
                            "plus per-patient Image?patientid rows with exact DeviceId match.");
}

TEST_F(SelectPatientPageRailTest, TheFeedCompletesItsRowsAndAFailedImageCallLeavesThePageUsable) {
    const Json ann = AddPatient("Ann", "Ash", {{"emrid", "A1"}});
    // Taken from the test's clock, so that the images count as saved today.
    const std::string today = Platform::Runtime::Formats::RoundTrip(DateTimeOffset(SelectPatientPage::ClockUtcNow()));
    // The same patient is entered twice on purpose: the feed and the Today scope keep both rows,
    // while the Recent scope folds them into one.
    cloud.AddActivity({{"id", ann["id"]}, {"locationid", cloud.DefaultLocationId()}, {"firstname", "Ash"}, {"lastname", "Ann"}});
    cloud.AddActivity({{"id", ann["id"]}, {"locationid", cloud.DefaultLocationId()}, {"firstname", "Ash"}, {"lastname", "Ann"}});
    AddImage(ann["id"], Guid::NewGuid().ToString(), today, 5000, "OCT");
    // The hidden image has the later capture time. If it were counted, the rows would show 6000
    // and 2 where 5000 and 1 are expected.
    AddImage(ann["id"], Guid::NewGuid().ToString(), today, 6000, "OCT", true);
    auto page = Open();
    ASSERT_TRUE(page->mRecentActivity);
    ASSERT_EQ(page->mRecentActivity->Size(), 2u);
    for (const auto& row : page->mRecentActivity->Snapshot()) {
        EXPECT_EQ(row->LastCaptureDate, 5000) << "the hidden image does not count";
        EXPECT_EQ(row->ModalityCount, 1);
    }
    EXPECT_EQ(page->txtActivityFeedHeader->Text(), "Activity Today");
    page->scopeToday->PerformTap();
    Settle(*page);
    EXPECT_EQ(page->listViewResults->ItemCount(), 2u) << "one row per today's feed row";
    page->scopeRecent->PerformTap();
    Settle(*page);
    EXPECT_EQ(Names(*page), std::vector<std::string>{"Ann,Ash"}) << "one row per patient";

    // The image records answer 500: the feed load and the filter stop, the page stays usable.
    expectHandlerFailures = true;
    cloud.AddActivity({{"id", Guid::NewGuid().ToString()}, {"locationid", cloud.DefaultLocationId()}, {"firstname", "New"}});
    cloud.InjectFault("GET", "/Image", TestKit::CloudFault::WithStatus(500));
    page->txtActivityFeedHeader->PerformTap();
    Settle(*page);
    // The header must be enabled again after the failed load; left disabled, it could not be
    // tapped for another try.
    EXPECT_TRUE(page->mActivityFeedHeaderEnabled);
    cloud.AddDevice({{"name", "Cirrus"}, {"imagecount", 1}});
    Run(*page, page->txtDeviceStats_Click());
    // The answer is scripted before the click because the failing filter raises its dialog during
    // the run.
    dialogs->Script(Answer::Click("OK"));
    page->listStatsImagesPerDevice->PerformItemClick(0);
    Settle(*page);
    EXPECT_EQ(Names(*page), std::vector<std::string>{"Ann,Ash"}) << "the list shown before stays";
    EXPECT_EQ(page->progressRing->Visibility(), Visibility::Collapsed);
    EXPECT_EQ(dialogs->Shown().back().Title, "Patient list not updated");
    cloud.ClearFaults();
    // With the fault gone, another scope loads normally, so the failure has left nothing blocked.
    page->scopeAll->PerformTap();
    Settle(*page);
    EXPECT_EQ(page->txtListViewResultsHeader->Text(), "All Patients");
}

TEST_F(SelectPatientPageRailTest, AFeedRowWithoutAFirstNameOpensTheWebPageAndAnotherOpensThePatient) {
    const Json ann = AddPatient("Ann", "Ash", {{"emrid", "A1"}}, true);
    cloud.AddActivity({{"id", ann["id"]}, {"locationid", cloud.DefaultLocationId()}, {"firstname", "Ash"}, {"lastname", "Ann"},
                       {"modalityname", "OCT"}, {"capturedate", 5}, {"lastcreated", "2026-01-02T10:00:00.000+00:00"}});
    // The same row without a name: the missing first name is what sends the click to the browser
    // and not to the gallery.
    cloud.AddActivity({{"id", Guid::NewGuid().ToString()}, {"locationid", cloud.DefaultLocationId()}, {"modalityname", "OCT"},
                       {"capturedate", 5}, {"lastcreated", "2026-01-02T10:00:00.000+00:00"}});
    auto page = Open();
    ASSERT_EQ(page->listRecentActivity->ItemCount(), 2u);
    // The rows are found by their first name because their order is not assumed. This row goes
    // first, since it leaves the page in place; the other click navigates away, and arrivals must
    // still be empty until then.
    for (size_t i = 0; i < 2; ++i) {
        const auto row = page->listRecentActivity->ItemAt<SelectPatientPage::PatientPtr>(i);
        if (row->Firstname) continue;
        page->listRecentActivity->PerformItemClick(i);
        Settle(*page);
    }
    EXPECT_EQ(launched, std::vector<std::string>{"https://web.example.test/#/patients/unsaved/gallery"});
    EXPECT_TRUE(arrivals.empty());
    for (size_t i = 0; i < 2; ++i) {
        if (!page->listRecentActivity->ItemAt<SelectPatientPage::PatientPtr>(i)->Firstname) continue;
        page->listRecentActivity->PerformItemClick(i);
        Settle(*page);
    }
    EXPECT_EQ(arrivals, std::vector<std::string>{"GalleryGridPage"});
    EXPECT_EQ(store->CurrentPatient()->Lastname, "Ann");
}

TEST_F(SelectPatientPageRailTest, TheDataStoreReloadsTheFeedOfThePageOnScreen) {
    auto page = Open();
    // The feed may be read from either of two endpoints, so their sum is compared and the test
    // does not depend on which one is used.
    const size_t before = CountRequests("GET", "/Patient/fullrecent") + CountRequests("GET", "/Patient/v2/recent");
    store->RefreshDisplayedActivity();
    Settle(*page);
    EXPECT_GT(CountRequests("GET", "/Patient/fullrecent") + CountRequests("GET", "/Patient/v2/recent"), before);
}

// A save the cloud took reaches the rail as the store reloads the feed of the page on screen:
// today's counts follow it at once. The device counts keep their 15-minute cache for an
// insert the store did not upload itself, and follow at the next reload.
TEST_F(SelectPatientPageRailTest, TodaysCountsFollowASaveAndTheDeviceCountsFollowTheirCache) {
    cloud.FollowSaves(true);
    const Json cirrus = cloud.AddDevice({{"name", "Cirrus"}, {"modalityname", "OCT"}});
    const Json doe = AddPatient("Doe", "Jane");
    const int64_t now = DateTimeUtils::CurrentDateTimeMillis();
    // Gives the device its starting count of 1 without touching today's numbers, as it was saved
    // on an earlier date. The LL suffix keeps the product in 64 bits: 86,400,000 * 30 =
    // 2,592,000,000 is more than a 32-bit int can hold.
    AddImage(doe["id"].get<std::string>(), cirrus["id"].get<std::string>(), "2024-12-01T10:00:00.000+00:00", now - 86400000LL * 30, "OCT");
    const auto rail = [](SelectPatientPage& page) {
        std::vector<std::string> shown{page.txtTodayPatientsStat->Text(), page.txtTodaySavedStat->Text(),
                                       page.txtTodayCapturedStat->Text()};
        for (const auto& d : page.statsImages->Snapshot()) shown.push_back(d->Name.value_or("") + " " + d->ImageCountLabel());
        return shown;
    };
    auto page = Open();
    EXPECT_EQ(rail(*page), (std::vector<std::string>{"0", "0", "0", "Cirrus 1"}));

    // The autosave's road: the image reaches the cloud, then the store reloads the feed.
    for (int i = 0; i < 2; ++i) {
        Img img;
        img.Id = Guid::NewGuid();
        img.PatientId = *Guid::TryParse(doe["id"].get<std::string>());
        img.DeviceId = *Guid::TryParse(cirrus["id"].get<std::string>());
        img.ModalityName = std::string("OCT");
        img.CaptureDate = now;
        img.FileType = std::string("JPG");
        // Inserts through the API service and not through the store, so the store records no save
        // of its own and the device cache stays valid.
        OffUi([&] { ApiService::Instance()->InsertImgAsync(img); });
        OffUi([&] { store->RefreshDisplayedActivity(); });
        Settle(*page);
    }
    // Both images belong to Doe: one patient, two saved, and with no unsaved files also two
    // captured. Cirrus still shows the cached 1.
    EXPECT_EQ(rail(*page), (std::vector<std::string>{"1", "2", "2", "Cirrus 1"}));
    ASSERT_EQ(page->listRecentActivity->ItemCount(), 2u);

    // Sixteen minutes put the cache past its limit, so this visit reloads: the one seeded image
    // and the two inserted make 3.
    rt.AdvanceBy(16min);
    page = Open();
    EXPECT_EQ(rail(*page), (std::vector<std::string>{"1", "2", "2", "Cirrus 3"}));
}

} // namespace
} // namespace SelectPatientTest
