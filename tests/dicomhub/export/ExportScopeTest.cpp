/*
 * These tests drive the scope export of ExportService from a date window or a patient selection to
 * a finished package run. A request is normalised, a scan of the cloud's activity feed writes a
 * ledger into the chosen folder, the candidate ids in that ledger become patients, and those
 * patients go through the package run. The scan's counts are then laid over the run's result,
 * where an incomplete discovery can lower its status. The tests enter at different depths: some
 * call the static steps alone, others the whole export. Activity, images and the folder choice
 * come from the fixture and must be set up before the service is called.
 */
#include "dicomhub/export/ExportServiceFixture.h"
#include "platform/imaging/ImagingFixtures.h"

#include <gmock/gmock.h>

namespace ExportTest {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Milliseconds since the epoch. Windows and captures are written as offsets from it, so a reader
// can check by eye whether an instant such as kStart + 100 lies inside a window ending at kStart +
// 1000.
constexpr int64_t kStart = 1700000000000;
const std::string kLocation = "0a1b2c3d-0000-4000-8000-0000000000aa";

class ExportScopeTest : public ExportServiceFixture {
protected:
    // Sets just the window and the location and leaves the other fields at their defaults. The
    // service then treats the request as date-scoped over all patients, so a test for selected
    // patients has to clear ExportAllPatients itself.
    ScopeRequestPtr AllPatients(int64_t start, int64_t end) {
        auto r = std::make_shared<DicomExportScopeRequest>();
        r->UtcStart = start;
        r->UtcEnd = end;
        r->CurrentLocationId = kLocation;
        r->AllLocations = true;
        return r;
    }
};

// A bridge whose patient lookup yields nothing: the one way a candidate becomes no patient.
class NoPatientBridge : public IDicomExportBridge {
public:
    std::shared_ptr<TalWinRT::Patient> TryHydratePatientAsync(std::shared_ptr<TalWinRT::Patient>, const std::optional<std::string>&,
                                                              const std::optional<std::string>&) override {
        return nullptr;
    }
    // The export that uses this bridge stops before it reaches an image, so empty answers are
    // enough here and below.
    DicomExportMaterialization MaterializeImageForDirectoryExportAsync(std::shared_ptr<TalWinRT::Patient>,
                                                                       std::shared_ptr<TalWinRT::Img>) override {
        return {};
    }
    std::optional<std::string> BuildDate(int64_t) override { return std::nullopt; }
    std::optional<std::string> BuildPatientSex(const TalWinRT::Patient*, const TalWinRT::Img*) override { return std::nullopt; }
    std::optional<std::string> BuildPatientAge(const TalWinRT::Patient*, const TalWinRT::Img*) override { return std::nullopt; }
};

TEST_F(ExportScopeTest, NormalisationAndSelectionModes) {
    // A missing request takes its location from the running app, so this has to be set before the
    // first call.
    App::aLocationId = kLocation;
    const auto absent = ExportService::NormalizeDicomExportScopeRequest(nullptr);
    // One day in milliseconds: 24 * 60 * 60 * 1000 = 86400000.
    EXPECT_EQ(absent->UtcEnd - absent->UtcStart, 86400000);
    EXPECT_EQ(absent->CurrentLocationId, kLocation);
    EXPECT_TRUE(absent->ExportAllPatients);
    EXPECT_EQ(absent->MaxPatientsToHydrate, 0);
    EXPECT_EQ(ExportService::BuildDicomExportScopeSelectionMode(absent.get()), "date-scoped-patient-candidates");

    auto history = std::make_shared<DicomExportScopeRequest>();
    history->AllHistory = true;
    // Start lies after end on purpose. With AllHistory the given start is dropped and replaced by
    // 1, while the end of 400 is kept, which leaves a valid window.
    history->UtcStart = 500;
    history->UtcEnd = 400;
    // The blank entry is dropped and "oct" counts as a repeat of "OCT" regardless of case. The
    // first spelling wins and the order stays, so four entries become two.
    history->Modalities = std::vector<std::string>{"OCT", " ", "oct", "Fundus"};
    history->HydrateImages = true;
    history->MaxPatientsToHydrate = -1;
    history->ExportAllPatients = false;  // with nobody selected: all patients
    // The return value can be ignored because normalisation changes the passed object in place;
    // the checks below read that same object.
    ExportService::NormalizeDicomExportScopeRequest(history);
    EXPECT_EQ(history->UtcStart, 1);
    EXPECT_EQ(history->UtcEnd, 400);
    EXPECT_EQ(*history->Modalities, (std::vector<std::string>{"OCT", "Fundus"}));
    // A negative limit passes through unchanged; it is not raised to the 0 that an absent request
    // gets.
    EXPECT_EQ(history->MaxPatientsToHydrate, -1);
    EXPECT_TRUE(history->ExportAllPatientImagesForDiscoveredPatients);
    EXPECT_TRUE(history->ExportAllPatients);

    // Each row pins one step of the choice. Without "all", the selection wins even when both other
    // flags are set; with it, history comes next, and the all-images flag decides between the two
    // date-scoped names.
    struct Case { bool all, history, allImages; const char* mode; } cases[] = {
        {false, true, true, "selected-patients"},
        {true, true, false, "all-history-patient-candidates"},
        {true, false, false, "date-scoped-patient-candidates"},
        {true, false, true, "date-discovered-patients-all-images"},
    };
    for (const auto& c : cases) {
        DicomExportScopeRequest r;
        r.ExportAllPatients = c.all;
        r.AllHistory = c.history;
        r.ExportAllPatientImagesForDiscoveredPatients = c.allImages;
        EXPECT_EQ(ExportService::BuildDicomExportScopeSelectionMode(&r), c.mode);
    }
    // A null request reads as a selection here, whereas normalising null gives a request for all
    // patients. The mode of an absent request therefore depends on normalising it first.
    EXPECT_EQ(ExportService::BuildDicomExportScopeSelectionMode(nullptr), "selected-patients");
}

TEST_F(ExportScopeTest, CancelledPickerReportsTheScopeAndWritesNothing) {
    picker->ScriptCancel();
    auto r = AllPatients(kStart, kStart + 1000);
    // The mode follows the request, so "resume" is reported even though the picker is cancelled
    // before there is a package to resume.
    r->ResumeExistingPackage = true;
    const auto result = service->ExportDicomScopeAsPackageAsync(r);
    EXPECT_EQ(result->Status, "cancelled");
    EXPECT_EQ(result->Mode, "resume");
    EXPECT_EQ(result->SelectionMode, "date-scoped-patient-candidates");
    EXPECT_TRUE(result->DateFilterApplied);
    // The scope fields are filled in although nothing ran, so a caller can still show which window
    // and location were asked for.
    EXPECT_EQ(result->UtcStart, kStart);
    EXPECT_EQ(result->CurrentLocationId, kLocation);
    EXPECT_TRUE(fs::is_empty(destination));
    // The folder is asked for before discovery starts: a cancelled picker must cost no request to
    // the activity feed.
    EXPECT_TRUE(cloud.RequestsTo("GET", "/Patient/v2/recent").empty());
    ASSERT_EQ(picker->Shown().size(), 1u);
    EXPECT_EQ(picker->Shown()[0].FileTypeFilter, std::vector<std::string>{"*"});
    EXPECT_EQ(picker->Shown()[0].SuggestedStartLocation, Platform::Xaml::PickerLocationId::Desktop);
}

// Discovery runs the scan into the chosen folder and turns its candidates into patients;
// a candidate whose cloud lookup fails still comes through with its id and location.
TEST_F(ExportScopeTest, DiscoveryHydratesCandidatesInScanOrder) {
    const std::string known = AddPatient("Known", "Kim", "EMR-1");
    // This id is never added to the cloud, so its lookup fails, while its activity row still makes
    // it a candidate.
    const std::string unknown = "0a1b2c3d-0000-4000-8000-0000000000ff";
    AddActivityAt(known, kStart + 10);
    AddActivityAt(unknown, kStart + 20);
    // A second row for the same patient. Three rows thus give two candidates, and the repeat must
    // not add a third patient.
    AddActivityAt(known, kStart + 30);
    // Discovery is called directly here, below the entry point that takes a raw request, so the
    // test does the normalising itself.
    auto r = ExportService::NormalizeDicomExportScopeRequest(AllPatients(kStart, kStart + 1000));

    const auto d = service->DiscoverPatientsForDicomExportScopeAsync(*r, Platform::Storage::StorageFolder(destination));
    ASSERT_TRUE(d.ScanResult);
    // The scan makes its own folder directly beneath the chosen one rather than writing its files
    // loose into it.
    EXPECT_EQ(fs::path(*d.ScanResult->OutputFolderPath).parent_path(), destination);
    EXPECT_EQ(d.CandidatePatientCount, 2);
    ASSERT_EQ(d.Patients.size(), 2u);
    EXPECT_EQ(d.Patients[0]->Id().ToString(), known);
    EXPECT_EQ(d.Patients[0]->Lastname, "Known");
    EXPECT_EQ(d.Patients[1]->Id().ToString(), unknown);
    // Asserted, not just expected, because the next line dereferences the optional.
    ASSERT_TRUE(d.Patients[1]->LocationId);
    EXPECT_EQ(d.Patients[1]->LocationId->ToString(), kLocation);
    // Falling back to a bare patient with id and location counts as success. The failure count is
    // for candidates that yield no patient whatever.
    EXPECT_EQ(d.PatientHydrationFailedCount, 0);
    EXPECT_FALSE(d.LedgerReadFailed);
    EXPECT_EQ(d.WindowCount, 1);
    EXPECT_THAT(Statuses(), Contains("Hydrating DICOM export patient 2/2"));
}

TEST_F(ExportScopeTest, LedgerReadKeepsIdsBeforeABrokenLine) {
    VirtualDicomCandidateLedgerDryRunResult scan;
    // Three candidates are claimed but no ledger path is set. That contradiction is reported as a
    // failed read, because returning an empty list would look like a scan that found nobody.
    scan.PatientCandidateCount = 3;
    auto none = ExportService::ReadCandidatePatientIdsFromScanLedgerAsync(&scan);
    EXPECT_TRUE(none.ReadFailed);
    EXPECT_EQ(none.Error, "Export scope discovery did not expose a readable ledger path.");
    // No scan result means there is nothing to read, which is not an error.
    EXPECT_FALSE(ExportService::ReadCandidatePatientIdsFromScanLedgerAsync(nullptr).ReadFailed);

    const std::string a = "0a1b2c3d-0000-4000-8000-00000000000a", b = "0a1b2c3d-0000-4000-8000-00000000000b";
    const Platform::Runtime::Guid ga = *Platform::Runtime::Guid::TryParse(a);
    VirtualDicomCandidateWindow w{kStart, kStart + 5, 0};
    // One record per line ended by CRLF, so the reader also has to cope with the carriage return.
    auto row = [&](VirtualDicomCandidateLedgerRecord rec) { return PackageJson::Write(RecordJson::ToJson(rec), false) + "\r\n"; };
    // The rows name a, b and a again, then comes a line that is not JSON, then a once more. The
    // expected list is a, b: repeats collapse onto the first mention, and a row whose status
    // reports failed image hydration still contributes its patient.
    const std::string text =
        row(ExportService::BuildCandidatePatientRecord(1, "run", w, ga, "candidate", "Patient/v2/recent")) +
        row(ExportService::BuildCandidatePatientRecord(2, "run", w, *Platform::Runtime::Guid::TryParse(b),
                                                       "image-hydration-failed", "boom")) +
        row(ExportService::BuildCandidatePatientRecord(3, "run", w, ga, "candidate", "again")) + "{not json\r\n" +
        row(ExportService::BuildCandidatePatientRecord(4, "run", w, ga, "candidate", "after"));
    scan.LedgerPath = out.WriteFile("ledger.ndjson", text).string();
    const auto read = ExportService::ReadCandidatePatientIdsFromScanLedgerAsync(&scan);
    ASSERT_EQ(read.PatientIds.size(), 2u);
    EXPECT_EQ(read.PatientIds[0].ToString(), a);
    EXPECT_EQ(read.PatientIds[1].ToString(), b);
    // Both hold at once: the ids gathered so far are returned together with the failure flag, so a
    // caller has to look at the flag even when the list is not empty.
    EXPECT_TRUE(read.ReadFailed);
    // Just the fixed start of the message is compared, since the rest carries the cause.
    EXPECT_THAT(read.Error.value_or(""), ::testing::StartsWith("Unable to open export scope discovery ledger: "));
}

// Candidates that yield no patient stop the export before the run: no package folder, the
// discovery's own message, one support line.
TEST_F(ExportScopeTest, CandidatesWithoutPatientsFailBeforeThePackage) {
    // Takes the place of the bridge registered in SetUp. TearDown clears the registration, so the
    // replacement does not reach later tests.
    IDicomExportBridge::Register(std::make_shared<NoPatientBridge>());
    const std::string p = AddPatient("Gone", "G", "EMR-9");
    AddActivityAt(p, kStart + 10);
    picker->ScriptFolder(destination);
    const auto result = service->ExportDicomScopeAsPackageAsync(AllPatients(kStart, kStart + 1000));
    EXPECT_EQ(result->Status, "failed");
    EXPECT_EQ(result->Error,
              "Export scope discovery found 1 patient candidates, but patient hydration produced zero package inputs.");
    // With no package folder made, the path reported is the folder the user chose.
    EXPECT_EQ(result->BatchFolderPath, destination.string());
    EXPECT_EQ(result->DiscoveredPatientCount, 1);
    EXPECT_EQ(result->HydratedPatientCount, 0);
    EXPECT_EQ(result->PatientHydrationFailedCount, 1);
    EXPECT_EQ(result->DiscoveryWindowCount, 1);
    ASSERT_TRUE(result->DiscoveryLedgerPath);
    EXPECT_TRUE(fs::exists(*result->DiscoveryLedgerPath));
    // OnlySubfolder returns an empty path unless there is exactly one folder, so this fails as
    // well if a package folder appears next to the scan folder.
    const fs::path only = OnlySubfolder(destination);
    EXPECT_EQ(only.filename().string().rfind("dicom-export-scan-", 0), 0u) << only;
    EXPECT_THAT(SupportLines("DicomDirectoryExport"),
                Contains("stage=scope-materializer-inputs-missing patientCandidates=1 hydratedPatients=0 "
                         "hydrationFailed=1 ledgerReadFailed=False scanLedger=" + *result->DiscoveryLedgerPath +
                         " scanSummary=" + *result->DiscoverySummaryPath));
}

// The whole road: discovery from a capped feed window, the package run with the capture
// window of the scope, and a completed run reported with its limitation; selected
// patients go the same road without discovery but with the same capture window.
TEST_F(ExportScopeTest, ScopeExportsDiscoveredAndSelectedPatientsThroughThePackageRun) {
    // A real encoded picture is needed because the package run turns it into DICOM; arbitrary
    // bytes do only for the plain export.
    const std::string jpeg = CloudBridgeTest::Encoded(ImagingFixtures::Quadrants(8, 8), "jpg");
    const std::string a = AddPatient("Alpha", "A", "EMR-A"), b = AddPatient("Beta", "B", "EMR-B");
    AddActivityAt(a, kStart + 10);
    AddActivityAt(b, kStart + 20);
    // The window runs from kStart to kStart + 1000. Alpha's first image at +100 is inside and her
    // second, dated 0, is outside. Beta's sits exactly on the end and is still exported, so the
    // end is inclusive. That makes 2 exported and 1 skipped.
    AddImage(a, "JPG", Json{{"HdImgUrl", Serve("a1.jpg", jpeg)}, {"CaptureDate", kStart + 100}});
    AddImage(a, "JPG", Json{{"HdImgUrl", Serve("a0.jpg", jpeg)}, {"CaptureDate", 0}});
    AddImage(b, "JPG", Json{{"HdImgUrl", Serve("b1.jpg", jpeg)}, {"CaptureDate", kStart + 1000}});

    auto discovered = AllPatients(kStart, kStart + 1000);
    // Two activity rows against a threshold of 2: reaching the cap is enough to mark the window
    // incomplete, since more rows may exist than were returned.
    discovered->ActivityCapThreshold = 2;  // the one window reaches the cap and is too short to split
    picker->ScriptFolder(destination);
    const auto r = service->ExportDicomScopeAsPackageAsync(discovered);
    EXPECT_EQ(r->Status, "completed-with-limitations") << r->Error.value_or("");
    EXPECT_EQ(r->Mode, "create");
    EXPECT_EQ(r->SelectionMode, "date-scoped-patient-candidates");
    EXPECT_TRUE(r->DateFilterApplied);
    EXPECT_EQ(r->DiscoveredPatientCount, 2);
    EXPECT_EQ(r->HydratedPatientCount, 2);
    EXPECT_EQ(r->DiscoveryIncompleteWindowCount, 1);
    EXPECT_EQ(r->ExportedDicomCount, 2);
    EXPECT_EQ(r->DateFilteredImageSkippedCount, 1);
    ASSERT_TRUE(r->BatchFolderPath && r->DiscoveryLedgerPath);
    EXPECT_EQ(fs::path(*r->BatchFolderPath).parent_path(), destination);
    // The ledger lies two levels below the destination, inside the scan folder, which is a sibling
    // of the package folder.
    EXPECT_EQ(fs::path(*r->DiscoveryLedgerPath).parent_path().parent_path(), destination);
    // Read back from disk to show that the package itself records the scope's selection mode, not
    // just the returned result.
    const auto manifest = ExportService::TryReadManifestAsync(Platform::Storage::StorageFolder(*r->BatchFolderPath));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->SelectionMode, "date-scoped-patient-candidates");
    EXPECT_THAT(SupportLines("DicomDirectoryExport"),
                Contains("stage=scope-discovery-limitations windowCount=1 incompleteWindows=1 failedWindows=0 "
                         "patientCandidates=2"));

    auto selected = AllPatients(kStart, kStart + 1000);
    selected->ExportAllPatients = false;
    // The selected patient carries nothing but an id; that is enough for the run to find her
    // images.
    auto alpha = std::make_shared<TalWinRT::Patient>();
    alpha->Id(*Platform::Runtime::Guid::TryParse(a));
    selected->SelectedPatients = PatientList{alpha};
    // A fresh destination, so that the check for a single subfolder is not disturbed by the
    // folders of the first export.
    const fs::path second = out / "second";
    fs::create_directories(second);
    picker->ScriptFolder(second);
    const auto s = service->ExportDicomScopeAsPackageAsync(selected);
    EXPECT_EQ(s->Status, "completed") << s->Error.value_or("");
    EXPECT_EQ(s->SelectionMode, "selected-patients");
    // Selected patients are counted as discovered even though no scan ran; the missing run id is
    // what tells the two cases apart.
    EXPECT_EQ(s->DiscoveredPatientCount, 1);
    EXPECT_EQ(s->DiscoveryRunId, std::nullopt);
    EXPECT_EQ(s->ExportedDicomCount, 1);
    // The window still applies to a selection: Alpha's undated image is skipped and the one at
    // +100 is exported.
    EXPECT_EQ(s->DateFilteredImageSkippedCount, 1);
    EXPECT_EQ(OnlySubfolder(second).filename().string().rfind("dicom-export-vde-", 0), 0u);
}

TEST_F(ExportScopeTest, IncompleteDiscoveryDowngradesOnlyACompletedRun) {
    // Stands for what the scope export knows before the run; its values are expected to show up in
    // the run's result.
    VirtualDicomDirectoryExportResult scope;
    scope.SelectionMode = "all-history-patient-candidates";
    scope.DiscoveryRunId = "dicom-export-scan-20260101-000000";
    scope.DiscoveryIncompleteWindowCount = 1;
    scope.HydratedPatientCount = 4;
    // Each of the three flawed discoveries has a single defect, so every reason for the downgrade
    // is proved separately.
    DicomExportScopeDiscoveryResult clean, incomplete, hydrationFailed, ledgerFailed;
    incomplete.IncompleteWindowCount = 1;
    hydrationFailed.PatientHydrationFailedCount = 1;
    ledgerFailed.LedgerReadFailed = true;
    // The status is matched without regard to case, as the "Completed" row shows. A run that
    // already failed or had errors keeps its status, because a limitation must not hide the worse
    // outcome. Without a discovery there is nothing to downgrade for.
    struct Case { const char* runStatus; const DicomExportScopeDiscoveryResult* discovery; const char* expected; } cases[] = {
        {"completed", &incomplete, "completed-with-limitations"},
        {"Completed", &hydrationFailed, "completed-with-limitations"},
        {"completed", &ledgerFailed, "completed-with-limitations"},
        {"completed", &clean, "completed"},
        {"completed", nullptr, "completed"},
        {"failed", &incomplete, "failed"},
        {"completed-with-errors", &incomplete, "completed-with-errors"},
    };
    for (const auto& c : cases) {
        VirtualDicomDirectoryExportResult run;
        run.Status = c.runStatus;
        run.Mode = "create";
        // The run sees its input as a plain patient list, so its own selection mode has to give
        // way to that of the scope, while Mode stays as the run set it.
        run.SelectionMode = "selected-patients";
        ExportService::ApplyDicomExportScopeToRunResult(run, scope, c.discovery);
        EXPECT_EQ(run.Status, c.expected) << c.runStatus;
        EXPECT_EQ(run.Mode, "create");
        EXPECT_EQ(run.SelectionMode, "all-history-patient-candidates");
        EXPECT_EQ(run.DiscoveryRunId, scope.DiscoveryRunId);
        EXPECT_EQ(run.DiscoveryIncompleteWindowCount, 1);
        EXPECT_EQ(run.HydratedPatientCount, 4);
    }
}

} // namespace
} // namespace ExportTest
