/*
 * Drives the worklist sync against a fake cloud and judges it by the returned result, the cached
 * entries, SQL on the database, the requests the cloud received and the log lines.
 * EnsureFreshCacheAsync decides whether a sync is due, loads the patients and the modality table,
 * turns them into entries and replaces the cache. The clock moves when a test advances it, so the
 * freshness limit can be hit to the second. Steps within a test build on the cache, clock and
 * settings left by earlier ones. The last test calls the entry builder directly and needs no cloud
 * data.
 */
#include "dicomhub/services/WorklistFixture.h"

#include "model/Patient.h"
#include "platform/runtime/Guid.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace WorklistTest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;
using TalWinRT::App;
using TestKit::CloudFault;

// The request counts come from the cloud's side, so they prove whether a sync really fetched,
// whatever the result's flags say. They are running totals for the test and never reset between
// steps.
class WorklistSyncTest : public WorklistFixture {
protected:
    size_t TodayRequests() const { return cloud.RequestsTo("GET", "/Patient/today").size(); }
    size_t RecentRequests() const { return cloud.RequestsTo("GET", "/Patient/v2/recent").size(); }
    std::vector<std::string> Lines() const { return LogMessages("DicomMwl"); }
};

// The three patients are spread so that whichever preset and location is active matches exactly
// one: E1 today at the default location, E2 today at the other one and R1 in the recent list. That
// is why the same entry count fits every step.
TEST_F(WorklistSyncTest, RefreshDecisionFollowsFreshnessPresetClearAndLocation) {
    AddToday(Json{{"lastname", "Doe"}, {"firstname", "Jane"}, {"emrid", "E1"}});
    const std::string other = cloud.NextId();
    AddToday(Json{{"lastname", "Roe"}, {"emrid", "E2"}, {"locationid", other}});
    cloud.AddActivity(Json{{"lastname", "Recent"}, {"emrid", "R1"}, {"capturedate", 1}});

    struct Step {
        const char* name;
        std::function<void()> before;
        bool forced;
        bool attempted;
        size_t today, recent; // requests so far
    };
    // The first sync starts the five minutes, and 4:59 later the cache is still fresh. The forced
    // sync at that point starts them again, so the next step advances a full five minutes and
    // shows that the limit itself already counts as stale. The clock then stands still, so the
    // later syncs are due to the preset, the clear or the location alone.
    const Step steps[] = {
        {"no state syncs", [] {}, false, true, 1, 0},
        {"fresh within five minutes", [&] { runtime.AdvanceBy(4min + 59s); }, false, false, 1, 0},
        {"forced always syncs", [] {}, true, true, 2, 0},
        {"five minutes after the success", [&] { runtime.AdvanceBy(5min); }, false, true, 3, 0},
        {"another preset", [] { ASSERT_TRUE(TalWinRT::DicomConfigService::SetActiveDicomMwlPreset("corlane-patient-recent")); },
         false, true, 3, 1},
        {"same preset again is fresh", [] {}, false, false, 3, 1},
        {"back to today's list", [] { ASSERT_TRUE(TalWinRT::DicomConfigService::SetActiveDicomMwlPreset("corlane-patient-today")); },
         false, true, 4, 1},
        {"a clear forces the next sync", [] { LocalDicomModalityWorklistService::Instance()->ClearCacheAsync("test"); },
         false, true, 5, 1},
        {"another location", [&] { App::aLocationId = other; }, false, true, 6, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.before();
        const auto result = Mwl().EnsureFreshCacheAsync("test", step.forced);
        EXPECT_EQ(result.Attempted, step.attempted);
        // Holds for skipped syncs too: a fresh cache reports success, the cached count and the
        // stored state without contacting the cloud.
        EXPECT_TRUE(result.Succeeded);
        EXPECT_EQ(result.EntryCount, 1);
        EXPECT_EQ(TodayRequests(), step.today);
        EXPECT_EQ(RecentRequests(), step.recent);
        ASSERT_TRUE(result.SyncState);
        EXPECT_EQ(result.SyncState->LastResultStatus, "success");
    }
    // The rows are the new location's only, and the state names it.
    const auto entries = Mwl().GetCachedEntriesAsync();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].PatientId, "E2");
    // One row whose smallest location is the new one proves that nothing of the earlier location
    // is left in the table.
    EXPECT_EQ(MwlSql("SELECT COUNT(*), MIN(location_id) FROM mwl_worklist_items;"), "1|" + other + "\n");
    EXPECT_EQ(Mwl().GetSyncStateAsync()->ActiveLocationId, other);
    EXPECT_EQ(Mwl().GetSyncStateAsync()->SourceDetail,
              "source=Patient/today; modalityMap=Modality/dicom; maxEntries=100");

    const auto lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    // On the first sync there is no stored state, so priorStatus is empty; the later lines carry
    // the status of the sync before them.
    EXPECT_EQ(lines[0], "stage=sync-start reason=test locationId=" + cloud.DefaultLocationId() +
                            " preset=corlane-patient-today forceRefresh=False priorStatus=");
    EXPECT_EQ(lines[1], "stage=sync-succeeded entryCount=1 locationId=" + cloud.DefaultLocationId() +
                            " sourceDetail=source=Patient/today; modalityMap=Modality/dicom; maxEntries=100");
    EXPECT_THAT(lines, ::testing::Contains("stage=sync-start reason=test locationId=" + cloud.DefaultLocationId() +
                                           " preset=corlane-patient-today forceRefresh=True priorStatus=success"));
    EXPECT_THAT(lines, ::testing::Contains("stage=sync-start reason=test locationId=" + other +
                                           " preset=corlane-patient-today forceRefresh=False priorStatus=success"));
}

// The first sync leaves two rows. A failure with a known location may change the status, the
// detail and the attempt time, but neither those rows nor the time of the last success.
TEST_F(WorklistSyncTest, AFailureKeepsTheLastSuccessAndTheActiveLocationsRows) {
    AddToday(Json{{"lastname", "Doe"}, {"emrid", "E1"}});
    AddToday(Json{{"lastname", "Poe"}, {"emrid", "E2"}});
    const auto first = Mwl().EnsureFreshCacheAsync("test", false);
    ASSERT_TRUE(first.Succeeded);
    const auto lastSuccess = first.SyncState->LastSuccessUtc;

    // The patient list fails three minutes later (a forced refresh, as the dashboard's).
    runtime.AdvanceBy(3min);
    cloud.InjectFault("GET", "/Patient/today", CloudFault::WithStatus(503, "down"));
    // Three minutes after a success the cache is still fresh, so without forcing, the call would
    // be skipped and never meet the fault.
    const auto failed = Mwl().EnsureFreshCacheAsync("ConnectionsDashboard.worklist-refresh", true);
    EXPECT_TRUE(failed.Attempted);
    EXPECT_FALSE(failed.Succeeded);
    EXPECT_EQ(failed.FailureDetail, "load-mwl-preset-patients-failed:Unable to load today's patients");
    // The count reported with a failure is that of the rows kept, not of the rows fetched.
    EXPECT_EQ(failed.EntryCount, 2);
    ASSERT_TRUE(failed.SyncState);
    EXPECT_EQ(failed.SyncState->LastResultStatus, "failed");
    EXPECT_EQ(failed.SyncState->LastSuccessUtc, lastSuccess);
    EXPECT_EQ(failed.SyncState->LastAttemptUtc, NowText());
    EXPECT_EQ(Mwl().GetCachedEntriesAsync().size(), 2u);
    EXPECT_EQ(Lines().back(),
              "stage=sync-failed detail=load-mwl-preset-patients-failed:Unable to load today's patients "
              "preservedEntryCount=2");
    EXPECT_THAT(HubTest::ReadFile(SupportLog()), HasSubstr("exceptionType="));

    // Unforced requests wait for five minutes after the last success, not after the failure.
    runtime.AdvanceBy(1min);
    // Four minutes after the success (3 + 1) nothing is attempted. One more minute makes five, and
    // the sync runs although the failure is only two minutes old. The fault is still in place, so
    // that attempt fails as well.
    EXPECT_FALSE(Mwl().EnsureFreshCacheAsync("test", false).Attempted);
    runtime.AdvanceBy(1min);
    const auto retried = Mwl().EnsureFreshCacheAsync("test", false);
    EXPECT_TRUE(retried.Attempted);
    EXPECT_FALSE(retried.Succeeded);

    // No token: recorded as such, the rows stay.
    cloud.ClearFaults();
    App::aApiToken = std::string("  ");
    const auto noToken = Mwl().EnsureFreshCacheAsync("test", true);
    EXPECT_EQ(noToken.FailureDetail, "missing-api-token");
    EXPECT_EQ(noToken.EntryCount, 2);
    EXPECT_EQ(noToken.SyncState->LastFailureDetail, "missing-api-token");
    // Put back so that the next calls get past the token check and reach the choice of location.
    App::aApiToken = std::string("fake-access-token");

    // Without a current location the state's is served (the cloud client then has no
    // location to convert patients for, so the list comes back empty).
    App::aLocationId = std::nullopt;
    const auto fromState = Mwl().EnsureFreshCacheAsync("test", true);
    EXPECT_TRUE(fromState.Succeeded);
    EXPECT_EQ(fromState.SyncState->ActiveLocationId, cloud.DefaultLocationId());
    // The empty query value shows that the request is built from the app's current location, while
    // the stored state supplies the location under which the result is saved.
    EXPECT_EQ(cloud.RequestsTo("GET", "/Patient/today").back().Query, "locationid=");

    // With neither, the sync fails and empties the cache, which then names no location.
    LocalDicomModalityWorklistEntry stray;
    // Written straight to the store without a location, so the state names none and the service
    // has nothing to fall back on. No success time is stored either, which makes the unforced call
    // below attempt a sync. The row is there to prove that the cache is emptied.
    stray.WorklistItemId = "corlane-patient-today:x";
    stray.LocationId = "loc-x";
    Store().ReplaceEntriesAsync(std::nullopt, "corlane-authoritative-hub", "x", {stray}, std::nullopt, std::nullopt,
                                std::nullopt, "success", std::nullopt);
    const auto nowhere = Mwl().EnsureFreshCacheAsync("test", false);
    EXPECT_EQ(nowhere.FailureDetail, "missing-active-location");
    EXPECT_EQ(nowhere.EntryCount, 0);
    EXPECT_EQ(nowhere.SyncState->ActiveLocationId, std::nullopt);
    EXPECT_EQ(MwlSql("SELECT COUNT(*) FROM mwl_worklist_items;"), "0\n");
}

// Five patients are added and three items come out. The repeated one collapses into one item, and
// the one with neither a usable id nor an EMR id is dropped.
TEST_F(WorklistSyncTest, PatientsBecomeItemsWithNamesIdentifiersModalitiesAndLocalTimes) {
    TalWinRT::ConfigService::LocalHostName = std::string("WORKSTATION-ABCDEFGH");
    // Modality names are matched ignoring case and the abbreviation is stored in capitals: the
    // patient's "optical coherence tomography" finds this row and its "opt" becomes "OPT".
    cloud.AddModalityType(Json{{"id", cloud.NextId()}, {"name", "Optical Coherence Tomography"}, {"abbreviation", "opt"}});
    const std::string p1 = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    // The birth date is in milliseconds since 1970: 318124800000 is 3682 days, which is
    // 1980-01-31. The blanks around the last name and the missing first name test how the DICOM
    // name is put together.
    const Json doe{{"id", p1},
                   {"lastname", " Doe "},
                   {"middleinitial", "Q"},
                   {"emrid", "EMR-0001-ABCDEFGHIJKL"},
                   {"dob", 318124800000},
                   {"gender", true},
                   {"modalityname", "optical coherence tomography"},
                   {"lastcreated", "2025-03-10T07:30:00.000+00:00"}};
    AddToday(doe);
    AddToday(doe); // the same cloud patient twice: one item
    AddToday(Json{{"firstname", "Jo"},
                  {"gender", false},
                  {"modalityname", "Fundus Photography"},
                  {"createdat", "2025-03-09T23:30:00.000+00:00"}});
    // An empty GUID counts as no id. Nobody has no EMR id to use instead and yields no item, while
    // the next patient is identified by E5.
    AddToday(Json{{"id", "00000000-0000-0000-0000-000000000000"}, {"lastname", "Nobody"}});
    AddToday(Json{{"id", "00000000-0000-0000-0000-000000000000"}, {"lastname", "Emr"}, {"emrid", "E5"},
                  {"modalityname", "oct"}});

    const auto result = Mwl().EnsureFreshCacheAsync("test", false);
    ASSERT_TRUE(result.Succeeded);
    const auto items = Mwl().GetCachedEntriesAsync();
    ASSERT_EQ(items.size(), 3u);

    // Scheduled order: the zero-id patient's default creation (2024), then Jo (00:30 local),
    // then Doe (08:30 local, UTC+1).
    const auto& emr = items[0];
    EXPECT_EQ(emr.WorklistItemId, "corlane-patient-today:E5");
    EXPECT_EQ(emr.SourceItemId, "E5");
    EXPECT_EQ(emr.PatientId, "E5");
    EXPECT_EQ(emr.RequestedProcedureId, "RPE5");
    EXPECT_EQ(emr.ScheduledProcedureStepId, "SPSE5");
    // "oct" is not in the modality table, but it is short enough to pass as a code itself and is
    // stored in capitals.
    EXPECT_EQ(emr.Modality, "OCT");
    EXPECT_EQ(emr.ScheduledStartDate, "20240506");
    EXPECT_EQ(emr.ScheduledStartTime, "090809"); // 07:08:09 UTC in summer time

    const auto& jo = items[1];
    // A missing part of the name keeps its caret, so later parts stay in their places: "^Jo" has
    // no family name and "Doe^^Q" below no given name. Empty parts at the end are left off.
    EXPECT_EQ(jo.PatientName, "^Jo");
    EXPECT_EQ(jo.PatientSex, "F");
    EXPECT_EQ(jo.PatientBirthDate, std::nullopt);
    EXPECT_EQ(jo.AccessionNumber, std::nullopt);
    EXPECT_EQ(jo.Modality, std::nullopt) << "a name of more than 8 letters and digits is no code";
    EXPECT_EQ(jo.PatientId, jo.SourceItemId) << "no EMR id: the cloud id";
    // The UTC field keeps the instant, while date and time are local: 23:30 on the 9th in UTC is
    // 00:30 on the 10th at UTC+1, so the scheduled date is a day later than the UTC text.
    EXPECT_EQ(jo.ScheduledStartUtc, "2025-03-09T23:30:00.0000000+00:00");
    EXPECT_EQ(jo.ScheduledStartDate, "20250310");
    EXPECT_EQ(jo.ScheduledStartTime, "003000");
    // The descriptions use the full modality name even though it gave no modality code.
    EXPECT_EQ(jo.RequestedProcedureDescription, "Fundus Photography recent patient");
    EXPECT_EQ(jo.ScheduledProcedureStepDescription, "Fundus Photography acquisition");

    const auto& d = items[2];
    // The id is the preset's id, a colon and the cloud id without hyphens, so a patient has the
    // same id at each sync of that preset.
    EXPECT_EQ(d.WorklistItemId, "corlane-patient-today:0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d");
    EXPECT_EQ(d.LocationId, cloud.DefaultLocationId());
    EXPECT_EQ(d.PatientId, "EMR-0001-ABCDEFGHIJKL");
    EXPECT_EQ(d.PatientName, "Doe^^Q");
    EXPECT_EQ(d.PatientBirthDate, "19800131");
    EXPECT_EQ(d.PatientSex, "M");
    // Cut to 16 characters, while the patient id above keeps all 21.
    EXPECT_EQ(d.AccessionNumber, "EMR-0001-ABCDEFG");
    // These ids also stay within 16 characters but keep the end of the source id: "RP" plus its
    // last 14, and "SPS" plus its last 13.
    EXPECT_EQ(d.RequestedProcedureId, "RP7D9E0F1A2B3C4D");
    EXPECT_EQ(d.ScheduledProcedureStepId, "SPSD9E0F1A2B3C4D");
    EXPECT_EQ(d.Modality, "OPT");
    EXPECT_EQ(d.ScheduledStationName, "WORKSTATION-ABCD");
    EXPECT_EQ(d.ScheduledStationAETitle, std::nullopt);
    EXPECT_EQ(d.ScheduledPerformingPhysicianName, std::nullopt);
    EXPECT_EQ(d.ScheduledStartUtc, "2025-03-10T07:30:00.0000000+00:00");
    EXPECT_EQ(d.ScheduledStartDate, "20250310");
    EXPECT_EQ(d.ScheduledStartTime, "083000");
    EXPECT_EQ(d.SourceKind, "corlane-patient-today");
    EXPECT_EQ(d.LastSyncedUtc, NowText());
    ASSERT_TRUE(d.SourcePayloadJson);
    const auto payload = Json::parse(*d.SourcePayloadJson);
    EXPECT_EQ(payload["id"], p1);
    // The payload keeps the name as the cloud sent it, blanks included; only the DICOM name is
    // trimmed.
    EXPECT_EQ(payload["lastname"], " Doe ");
    EXPECT_EQ(d.SourcePayloadJson->find('\n'), std::string::npos) << "compact";
}

TEST_F(WorklistSyncTest, AFailedModalityTableOnlyCostsTheNameMapping) {
    cloud.AddModalityType(Json{{"name", "Optical Coherence Tomography"}, {"abbreviation", "OPT"}});
    AddToday(Json{{"lastname", "A"}, {"emrid", "E1"}, {"modalityname", "Optical Coherence Tomography"}});
    AddToday(Json{{"lastname", "B"}, {"emrid", "E2"}, {"modalityname", " op "}});
    // Status 200 with a broken body makes the reading of the table fail, not the request. The sync
    // still succeeds: the long name has no mapping and stays null, while " op " is trimmed and
    // passes as a code without the table.
    cloud.InjectFault("GET", "/Modality/dicom", CloudFault::WithStatus(200, "{not json"));
    const auto result = Mwl().EnsureFreshCacheAsync("test", false);
    ASSERT_TRUE(result.Succeeded);
    const auto items = Mwl().GetCachedEntriesAsync();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Modality, std::nullopt);
    EXPECT_EQ(items[1].Modality, "OP");
    EXPECT_THAT(Lines(), ::testing::Contains("stage=sync-modality-map-warning detail=load-dicom-modality-types-failed"));
}

TEST_F(WorklistSyncTest, PatientLimitAndStationName) {
    using Preset = LocalDicomModalityWorklistService::Preset;
    const auto preset = [](int32_t max) {
        Preset p;
        p.MaxEntries = max;
        return std::optional<Preset>(p);
    };
    // More patients than the highest limit, so the limit and not the length of the list decides
    // each count.
    std::vector<TalWinRT::Patient> patients(600);
    // The limit is applied before patients without an id are skipped. With a limit of 7 the first
    // seven are taken, this one is dropped and six entries remain.
    patients[0].Id(Platform::Runtime::Guid::Empty()); // skipped, still counted
    // No preset, zero and a negative maximum all mean 100, and anything above 500 is cut to 500.
    struct Case {
        std::optional<Preset> preset;
        int32_t limit;
        size_t entries;
    } cases[] = {{std::nullopt, 100, 99}, {preset(0), 100, 99}, {preset(-3), 100, 99},
                 {preset(7), 7, 6},       {preset(500), 500, 499}, {preset(1000), 500, 499}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(LocalDicomModalityWorklistService::ResolvePatientLimit(c.preset), c.limit);
        EXPECT_EQ(LocalDicomModalityWorklistService::BuildEntries("loc", patients, {}, c.preset).size(), c.entries);
    }
    const std::vector<TalWinRT::Patient> one(1);
    // The station name is cut at 16 characters, not bytes: each É takes two bytes in UTF-8, yet 16
    // whole characters remain. A blank host name gives a fixed name instead.
    for (const auto& [host, station] : std::vector<std::pair<std::string, std::string>>{
             {"WORKSTATION-ABCDEFGH", "WORKSTATION-ABCD"}, {"  ", "Talvane"}, {"ÉCLAIR-ÉCLAIR-ÉCLAIR", "ÉCLAIR-ÉCLAIR-ÉC"}}) {
        TalWinRT::ConfigService::LocalHostName = host;
        EXPECT_EQ(LocalDicomModalityWorklistService::BuildEntries("loc", one, {}, std::nullopt)[0].ScheduledStationName,
                  station);
    }
}

} // namespace
} // namespace WorklistTest
