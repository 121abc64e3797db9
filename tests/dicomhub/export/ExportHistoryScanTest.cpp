/*
 * Runs the export history scan against a scripted cloud and checks the counters it returns as well
 * as the ledger it writes. A request is normalised, its time range is loaded from the activity
 * feed, and a window whose answer looks cut off is split in two until it is short enough or deep
 * enough to give up. Patients found in finished windows become candidate rows, and with hydration
 * on their images follow. The result record, the ledger rows, the summary file and the support log
 * describe the same run, so the tests read several of them together. Faults and the feed cap must
 * be set on the cloud before the scan is called.
 */
#include "dicomhub/export/ExportServiceFixture.h"

#include "platform/runtime/Formats.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FileModes.h"
#include "support/PrivateTree.h"

#include <sys/stat.h>

#include <gmock/gmock.h>

namespace ExportTest {
namespace {

using ::testing::ElementsAre;

// Milliseconds since the Unix epoch, equal to 2023-11-14T22:13:20Z. Window bounds and activity
// times below are offsets from it.
constexpr int64_t kStart = 1700000000000;

class ExportHistoryScanTest : public ExportServiceFixture {
protected:
    // Setting the output folder keeps the picker out of the run, and hydration is off so that
    // image requests are made just in the tests that ask for them.
    DryRunRequestPtr Request(int64_t start, int64_t end) {
        auto r = std::make_shared<VirtualDicomCandidateLedgerDryRunRequest>();
        r->OutputRootFolder = Platform::Storage::StorageFolder(destination);
        r->UtcStart = start;
        r->UtcEnd = end;
        r->HydrateImages = false;
        return r;
    }
    // Numbers and booleans come out as their JSON text, so a Sequence of 1 is compared as "1", and
    // a JSON null as "null". The key has to be present in the rows, because reading a missing
    // member of a constant JSON object is not allowed.
    static std::vector<std::string> Column(const std::vector<Json>& rows, const char* key) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r[key].is_null() ? "null" : r[key].is_string() ? r[key].get<std::string>() : r[key].dump());
        return out;
    }
};

TEST_F(ExportHistoryScanTest, NormalisationFillsDefaultsAndTheLast24Hours) {
    App::aLocationId = std::string("loc-1");
    auto r = ExportService::NormalizeCandidateLedgerDryRunRequest(nullptr);
    EXPECT_GT(r->UtcEnd, 0);
    // 24 * 60 * 60 * 1000 = 86400000 ms, the range taken when a null request names none.
    EXPECT_EQ(r->UtcEnd - r->UtcStart, 86400000);
    EXPECT_EQ(r->LocationId, "loc-1");
    EXPECT_EQ(r->ActivityCapThreshold, 1000);
    EXPECT_EQ(r->MinimumWindowMillis, 3600000);
    EXPECT_EQ(r->MaxWindowDepth, 16);
    EXPECT_EQ(r->MaxPatientsToHydrate, 100);

    // With hydration off the limit is forced to 0 whatever was given. With it on, 0 counts as not
    // set and becomes 100, while a negative value is kept as it is.
    struct Case { bool hydrate; int32_t given, expected; } cases[] = {{false, 7, 0}, {true, 0, 100}, {true, -1, -1}, {true, 2, 2}};
    for (const auto& c : cases) {
        auto q = std::make_shared<VirtualDicomCandidateLedgerDryRunRequest>();
        q->HydrateImages = c.hydrate;
        q->MaxPatientsToHydrate = c.given;
        // A start that is not before the end counts as no range: the end stays at 50 and the start
        // moves to 24 hours before it, even though that makes it negative.
        q->UtcStart = 50;
        q->UtcEnd = 50;
        ExportService::NormalizeCandidateLedgerDryRunRequest(q);
        EXPECT_EQ(q->MaxPatientsToHydrate, c.expected) << c.hydrate << " " << c.given;
        EXPECT_EQ(q->UtcStart, 50 - 86400000);
    }
}

TEST_F(ExportHistoryScanTest, ActivityRowsGiveIdsAndSignals) {
    std::vector<TalWinRT::PatientActivityDTO> rows(5);
    const std::string a = "0a1b2c3d-0000-4000-8000-00000000000a", b = "0a1b2c3d-0000-4000-8000-00000000000b";
    rows[0].Id = "not-a-guid"; rows[0].PatientId = a; rows[0].ModalityCount = 4;   // dropped: Id wins
    rows[1].Id = " "; rows[1].PatientId = a; rows[1].ModalityCount = -3;            // blank Id: PatientId
    rows[2].Id = b; rows[2].ModalityCount = 2;
    rows[3].PatientId = a;                                                          // repeat
    rows[4].Id = "00000000-0000-0000-0000-000000000000";
    // IDs come back in the order of first appearance and without repeats. The all-zero GUID of the
    // last row is a valid GUID but names no patient, so it is left out.
    const auto ids = ExportService::ExtractActivityPatientIds(&rows);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0].ToString(), a);
    EXPECT_EQ(ids[1].ToString(), b);
    // 4 + 0 + 2 = 6. The row without a usable ID still counts towards the signal, and a negative
    // count adds nothing instead of lowering the sum.
    EXPECT_EQ(ExportService::SumActivityImageSignalCount(&rows), 6);
    EXPECT_EQ(ExportService::SumActivityImageSignalCount(nullptr), 0);
    EXPECT_EQ(ExportService::FormatCandidateMillis(0), std::nullopt);
    EXPECT_EQ(ExportService::FormatCandidateMillis(kStart + 5), "2023-11-14T22:13:20.0050000Z");

    TalWinRT::Img image;
    image.Id = ids[0];
    // The minimum date and a capture time of 0 both mean "not known" and must give an empty
    // column, not a date in year 1 or in 1970.
    image.CreatedAt = Platform::Runtime::DateTimeOffset::MinValue();
    image.CaptureDate = 0;
    auto row = ExportService::BuildCandidateImageRecord(9, "run", {kStart, kStart + 1, 2}, ids[1], image);
    EXPECT_EQ(row.CreatedAtLocal, std::nullopt);
    EXPECT_EQ(row.CaptureDateLocal, std::nullopt);
    EXPECT_EQ(row.UtcEndLocal, "2023-11-14T22:13:20.0010000Z");
    EXPECT_EQ(row.WindowDepth, 2);
    const auto created = Platform::Runtime::Formats::TryParseRoundTripDateTimeOffset("2024-05-06T07:08:09.5000000+02:00");
    ASSERT_TRUE(created);
    image.CreatedAt = *created;
    row = ExportService::BuildCandidateImageRecord(9, "run", {kStart, kStart + 1, 2}, ids[1], image);
    // The image's own offset is kept. Turning the time into UTC would give the same instant but
    // another text in the ledger.
    EXPECT_EQ(row.CreatedAtLocal, "2024-05-06T07:08:09.5000000+02:00");
}

// A capped root window longer than the minimum is split breadth first; a capped half that
// is too short is recorded as incomplete, its patients as coming from a capped window.
TEST_F(ExportHistoryScanTest, CappedWindowsSplitAtTheMinimumSpan) {
    // The feed hands out at most 3 rows, and the requests below use 3 as threshold too. A response
    // with 3 rows may therefore have lost some, which is all the scan can know.
    cloud.SetActivityFeedCap(3);
    std::vector<std::string> left;
    for (int i = 0; i < 3; ++i) {
        left.push_back(cloud.AddPatient(Json{{"lastname", "L" + std::to_string(i)}})["id"]);
        AddActivityAt(left.back(), kStart + 10 + i);
    }
    const std::string right = cloud.AddPatient(Json{{"lastname", "R"}})["id"];
    // This activity lies on the last millisecond of the longer range, so finding it also proves
    // that the end bound is inclusive.
    AddActivityAt(right, kStart + 3600001);

    // A span equal to the minimum of 3600000 is not split; one millisecond more is. The longer
    // range gives the root and two halves. The left half still returns 3 rows but is now too short
    // to split, and the right half returns one row and is complete.
    struct Case { int64_t span; int32_t windows, split, incomplete, completed; } cases[] = {
        {3600000, 1, 0, 1, 0}, {3600001, 3, 1, 1, 1}};
    for (const auto& c : cases) {
        auto r = Request(kStart, kStart + c.span);
        r->ActivityCapThreshold = 3;
        const auto result = service->CreateVirtualDicomCandidateLedgerDryRunAsync(r);
        EXPECT_EQ(result->Status, "completed-with-limitations");
        EXPECT_EQ(result->WindowCount, c.windows);
        EXPECT_EQ(result->SplitWindowCount, c.split);
        EXPECT_EQ(result->IncompleteWindowCount, c.incomplete);
        EXPECT_EQ(result->CompletedWindowCount, c.completed);
        const auto rows = ReadLedger(*result->LedgerPath);
        EXPECT_EQ(result->LedgerRowCount, static_cast<int64_t>(rows.size()));
        if (c.split == 0) {
            EXPECT_THAT(Column(rows, "Status"), ElementsAre("incomplete-window-capped", "candidate-from-capped-window",
                                                            "candidate-from-capped-window", "candidate-from-capped-window"));
            // Clears the first run's output so that the ledgers of the two cases stay apart.
            fs::remove_all(result->OutputFolderPath.value());
            continue;
        }
        EXPECT_THAT(Column(rows, "Status"),
                    ElementsAre("split-cap-suspect", "incomplete-window-capped", "candidate-from-capped-window",
                                "candidate-from-capped-window", "candidate-from-capped-window", "complete-window",
                                "candidate"));
        // The order shows the breadth-first walk: the split root writes its own row and no
        // candidates, then each half writes its window row followed by the patients found in it.
        // Candidates carry the depth of that window.
        EXPECT_THAT(Column(rows, "Sequence"), ElementsAre("1", "2", "3", "4", "5", "6", "7"));
        EXPECT_THAT(Column(rows, "WindowDepth"), ElementsAre("0", "1", "1", "1", "1", "1", "1"));
        EXPECT_EQ(rows[1]["UtcEnd"], kStart + 1800000);
        // Both bounds of a window are inclusive, so the right half starts one millisecond after
        // the left one ends. A shared bound would load an activity on it twice, and a wider gap
        // would lose it.
        EXPECT_EQ(rows[5]["UtcStart"], kStart + 1800001);
        EXPECT_EQ(rows[0]["Split"], true);
        EXPECT_EQ(rows[0]["ResponseItemCount"], 3);
        EXPECT_EQ(rows[6]["PatientId"], right);
        EXPECT_EQ(rows[6]["Detail"], "Patient/v2/recent");
        // Pins the number of ledger columns; a column added to or taken from the record has to be
        // changed here as well.
        EXPECT_EQ(rows[0].size(), 29u);
        EXPECT_EQ(result->PatientCandidateCount, 4);
        ASSERT_EQ(result->CandidatePatientIds.size(), 4u);
        EXPECT_EQ(result->CandidatePatientIds[3].ToString(), right);
    }
}

TEST_F(ExportHistoryScanTest, DepthLimitStopsSplitting) {
    const std::string p = cloud.AddPatient(Json{{"lastname", "Deep"}})["id"];
    for (int i = 0; i < 8; ++i) AddActivityAt(p, kStart + i * 1000000);
    auto r = Request(kStart, kStart + 8000000);
    // With a threshold of 1, one row is enough to make a window suspect, and the minimum of 1 ms
    // keeps the span from ending the splitting. The depth limit is what stops it.
    r->ActivityCapThreshold = 1;
    r->MinimumWindowMillis = 1;
    r->MaxWindowDepth = 2;
    const auto result = service->CreateVirtualDicomCandidateLedgerDryRunAsync(r);
    // One window at depth 0, two at depth 1 and four at depth 2 make 7. The first three are split,
    // and the four quarters each hold at least one of the eight activities, so they end as
    // incomplete. The patient appears in all of them but is a candidate once.
    EXPECT_EQ(result->WindowCount, 7);
    EXPECT_EQ(result->SplitWindowCount, 3);
    EXPECT_EQ(result->IncompleteWindowCount, 4);
    EXPECT_EQ(result->PatientCandidateCount, 1);
    // Each loaded window must end in exactly one of the four states, so the counters have to add
    // up.
    EXPECT_EQ(result->WindowCount, result->CompletedWindowCount + result->SplitWindowCount +
                                       result->IncompleteWindowCount + result->FailedWindowCount);
}

// An expired session is renewed by the client, which then asks for a retry: the window is
// loaded again once. A window that keeps failing is recorded and the scan goes on.
TEST_F(ExportHistoryScanTest, SessionRefreshRetriesOnceAndFailuresAreRecorded) {
    const std::string p = cloud.AddPatient(Json{{"lastname", "Retry"}})["id"];
    AddActivityAt(p, kStart + 5);
    cloud.ExpireToken();
    cloud.ScriptRefresh(true);
    auto first = service->CreateVirtualDicomCandidateLedgerDryRunAsync(Request(kStart, kStart + 1000));
    EXPECT_EQ(first->Status, "completed");
    EXPECT_EQ(first->PatientCandidateCount, 1);
    EXPECT_THAT(SupportLines("ExportHistoryScan"),
                ::testing::Contains("stage=retry-after-session-refresh endpoint=Patient/v2/recent utcStart=" +
                                    std::to_string(kStart) + " utcEnd=" + std::to_string(kStart + 1000)));

    cloud.InjectFault("GET", "/Patient/v2/recent", TestKit::CloudFault::WithStatus(500));
    fs::remove_all(*first->OutputFolderPath);
    auto failed = service->CreateVirtualDicomCandidateLedgerDryRunAsync(Request(kStart, kStart + 1000));
    EXPECT_EQ(failed->Status, "completed-with-limitations");
    EXPECT_EQ(failed->FailedWindowCount, 1);
    const auto rows = ReadLedger(*failed->LedgerPath);
    // A failed window leaves one row with its error and no candidates, and it is not marked as cap
    // suspect because there was no answer whose rows could be counted.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["Status"], "failed");
    EXPECT_TRUE(rows[0]["Error"].is_string());
    EXPECT_EQ(rows[0]["CapSuspect"], false);

    // A patient whose images cannot be loaded is recorded once and does not change the status.
    cloud.ClearFaults();
    cloud.InjectFault("GET", "/Image", TestKit::CloudFault::WithStatus(500));
    fs::remove_all(*failed->OutputFolderPath);
    auto hydrate = Request(kStart, kStart + 1000);
    hydrate->HydrateImages = true;
    const auto imagesFailed = service->CreateVirtualDicomCandidateLedgerDryRunAsync(hydrate);
    // The status speaks of how completely the time range was covered. An image list that could not
    // be loaded is seen in the hydration counters and in its own row instead.
    EXPECT_EQ(imagesFailed->Status, "completed");
    EXPECT_EQ(imagesFailed->ImageHydrationAttemptCount, 1);
    EXPECT_EQ(imagesFailed->ImageHydrationFailedCount, 1);
    EXPECT_THAT(Column(ReadLedger(*imagesFailed->LedgerPath), "Status"),
                ElementsAre("complete-window", "candidate", "image-hydration-failed"));
}

TEST_F(ExportHistoryScanTest, HydrationListsImagesOfTheRangeUpToTheLimit) {
    const int64_t end = kStart + 100000;
    std::vector<std::string> patients;
    for (int i = 0; i < 3; ++i) {
        patients.push_back(cloud.AddPatient(Json{{"lastname", "H" + std::to_string(i)}})["id"]);
        AddActivityAt(patients.back(), kStart + 10 + i);
    }
    // The capture range includes both ends: an image at the end and one at kStart are listed, one
    // at end + 1 is counted as outside, and one with date 0 is counted as unknown. The third
    // patient is past the limit of 2, so that image is neither listed nor counted as skipped.
    AddImage(patients[0], "JPG", Json{{"CaptureDate", end}, {"Name", "at-end"}});
    AddImage(patients[0], "JPG", Json{{"CaptureDate", end + 1}});
    AddImage(patients[0], "JPG", Json{{"CaptureDate", 0}});
    AddImage(patients[1], "PDF", Json{{"CaptureDate", kStart}, {"Name", "at-start"}});
    AddImage(patients[2], "JPG", Json{{"CaptureDate", kStart + 1}});

    auto r = Request(kStart, end);
    r->HydrateImages = true;
    r->MaxPatientsToHydrate = 2;
    const auto result = service->CreateVirtualDicomCandidateLedgerDryRunAsync(r);
    EXPECT_EQ(result->Status, "completed");
    EXPECT_EQ(result->ImageHydrationAttemptCount, 2);
    EXPECT_TRUE(result->HydrationLimitReached);
    EXPECT_EQ(result->ImageCandidateCount, 2);
    EXPECT_EQ(result->ImageOutsideWindowSkippedCount, 1);
    EXPECT_EQ(result->ImageUnknownDateSkippedCount, 1);
    const auto rows = ReadLedger(*result->LedgerPath);
    // A patient's images follow that patient's row directly. The third patient still becomes a
    // candidate after the limit is reached, which leaves 1 window, 3 patient and 2 image rows, six
    // in all.
    EXPECT_THAT(Column(rows, "RecordKind"), ElementsAre("activity-window", "patient-candidate", "image-candidate",
                                                        "patient-candidate", "image-candidate", "patient-candidate"));
    EXPECT_EQ(rows[2]["ImageName"], "at-end");
    EXPECT_EQ(rows[2]["CaptureDate"], end);
    EXPECT_EQ(rows[2]["ModalityName"], "Fundus Photo");

    // The files carry the record without the in-memory id list; the checkpoint equals the summary.
    const std::string summary = CloudBridgeTest::ReadText(*result->SummaryPath);
    EXPECT_EQ(summary, CloudBridgeTest::ReadText(*result->CheckpointPath));
    EXPECT_EQ(summary.find("CandidatePatientIds"), std::string::npos);
    const Json json = Json::parse(summary);
    EXPECT_EQ(json.begin().key(), "SchemaVersion");
    EXPECT_EQ(json["SchemaVersion"], "taluwp-export-history-scan-result-v1");
    EXPECT_EQ(json["LedgerRowCount"], 6);
    EXPECT_TRUE(result->RunId->starts_with("dicom-export-scan-"));
    EXPECT_EQ(fs::path(*result->OutputFolderPath).parent_path(), destination);
    const auto lines = SupportLines("ExportHistoryScan");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines.front().starts_with("stage=started runId=" + *result->RunId + " locationId="));
    EXPECT_TRUE(lines.back().starts_with("stage=completed runId=" + *result->RunId + " status=completed windows=1"));
    // The last status sent is empty, so no progress text is left standing after the scan.
    EXPECT_EQ(Statuses().back(), "");
}

// Under a wide umask of the desktop session, with the process's own set as the program
// does at start, a dry run leaves nothing in the data folder that others can read, while
// its ledger, in the folder the user chose, has the mode the user's session gives.
TEST_F(ExportHistoryScanTest, ADryRunLeavesNothingInTheDataFolderThatOthersCanRead) {
    const std::string patient = cloud.AddPatient(Json{{"lastname", "H0"}})["id"];
    AddActivityAt(patient, kStart + 10);
    AddImage(patient, "JPG", Json{{"CaptureDate", kStart + 20}});
    // The umask belongs to the whole process. The wide one is set before the restriction, so that
    // it is the session's umask for this run, and the earlier one is kept to be put back.
    const mode_t before = ::umask(022);
    Platform::Storage::FileModes::RestrictProcessUmask();
    // The launch closes the data folder and the tree it makes.
    const fs::path data = Platform::Storage::ApplicationData::LocalFolderPath();
    // These folders were made before the umask was narrowed, and a umask has no effect on what
    // already exists, so their modes are closed by hand.
    for (const auto& p : {data, data / "corlane-imaging", inbox}) Platform::Storage::FileModes::Tighten(p);
    auto r = Request(kStart, kStart + 100000);
    r->HydrateImages = true;
    const auto result = service->CreateVirtualDicomCandidateLedgerDryRunAsync(r);
    Platform::Storage::FileModes::RestoreSessionUmaskForTests();
    ::umask(before);
    // Checked after both umasks are back, because a failing ASSERT leaves the test at once and
    // would otherwise pass a changed umask on to the tests that follow.
    ASSERT_EQ(result->Status, "completed");

    const auto modes = TestKit::WalkForOpenModes(data);
    for (const auto& open : modes.Open) ADD_FAILURE() << open;
    // Makes sure that the walk met files at all; over an empty tree the check for open modes would
    // pass without proving anything.
    EXPECT_GE(modes.Files, 1);
    struct stat st {};
    ASSERT_EQ(::stat(result->LedgerPath->c_str(), &st), 0);
    // A file asked for with 0666 under the session's umask of 022 gets 0644. Under the narrowed
    // umask the user's own export would be closed to others.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ExportHistoryScanTest, CancelledPickerWritesNothing) {
    picker->ScriptCancel();
    auto r = Request(kStart, kStart + 1000);
    // Without an output folder the scan has to ask the picker. A cancelled choice must end the run
    // before the feed is asked, so no patient data is loaded for nothing.
    r->OutputRootFolder.reset();
    const auto result = service->CreateVirtualDicomCandidateLedgerDryRunAsync(r);
    EXPECT_EQ(result->Status, "cancelled");
    EXPECT_TRUE(fs::is_empty(destination));
    EXPECT_TRUE(cloud.RequestsTo("GET", "/Patient/v2/recent").empty());
}

} // namespace
} // namespace ExportTest
