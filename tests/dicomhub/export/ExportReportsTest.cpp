/*
 * Checks how export reports are read back from a folder on disk. Package reports are rebuilt from
 * a manifest, and scan reports from a summary file or, without one, a checkpoint. Three tests
 * write these files themselves and call the static readers directly, so each stored value is known
 * in advance. The last test runs a real scan and then goes through the service's picker methods,
 * whose answers are scripted beforehand.
 */
#include "dicomhub/export/ExportServiceFixture.h"

#include <gmock/gmock.h>

namespace ExportTest {
namespace {

using Platform::Storage::StorageFolder;

class ExportReportsTest : public ExportServiceFixture {
protected:
    // A package as an interrupted run left it: status "running", one exported entry and
    // one failed entry, its run history as given.
    ManifestPtr WritePackage(const fs::path& folder, bool withRun, const char* schema = nullptr) {
        fs::create_directories(folder);
        auto m = ExportService::CreateNewManifest(std::string("vde-20260101-101010"),
                                                  Platform::Runtime::DateTimeOffset::Now(), false, false, false,
                                                  std::vector<std::string>{"OCT"});
        // A null schema keeps the version that CreateNewManifest set; a test passes its own string
        // to see whether the reader accepts it.
        if (schema) m->SchemaVersion = schema;
        // Differs on purpose from the run id in the history below, so a test can tell which of the
        // two the report took: the history's when there is a run, this one when there is none.
        m->ActiveRunId = "run-20260101-101010";
        // Zero is stored here, yet the report is expected to show 25, so the reader must replace
        // it.
        m->ManifestFlushInterval = 0;
        auto exported = std::make_shared<VirtualDicomDirectoryManifestEntry>();
        exported->Status = "exported";
        exported->ImageId = "img-1";
        exported->Dicom = VirtualDicomDirectoryDicomEntry{};
        exported->Dicom->RelativePath = "DICOM/P0000001/I0000001";
        // The two byte counts differ so that a mix-up of package bytes and source bytes would
        // show. The failed entry has no Dicom part, so the totals stay at 4000 and 2500.
        exported->Dicom->FileLength = 4000;
        exported->Dicom->SourceBytesRead = 2500;
        exported->Dicom->MaterializationType = "virtual-generated-dicom";
        auto failed = std::make_shared<VirtualDicomDirectoryManifestEntry>();
        failed->Status = "failed";
        failed->ImageId = "img-2";
        m->Entries->push_back(exported);
        m->Entries->push_back(failed);
        if (withRun) {
            auto run = std::make_shared<VirtualDicomDirectoryRunSummary>();
            run->RunId = "run-20260102-090000";
            run->Mode = "resume";
            run->Status = "running";
            // Three is more than the two entries in the manifest, so this number can only reach
            // the report from the run history, not from counting entries.
            run->ReusedDicomCount = 3;
            m->RunHistory->push_back(run);
        }
        // With no stored summary, the report's totals have to be worked out from the entries: 2 in
        // all, 1 exported, 1 failed.
        m->Summary.reset();
        ExportService::WriteJsonFileAsync(StorageFolder(folder), ExportService::PackageManifestFileName, *m);
        return m;
    }
};

// A package copied elsewhere and left by an interrupted run reads back with the paths of
// the picked folder and the status it last held; nothing in the folder changes.
TEST_F(ExportReportsTest, PackageReportOfACopiedInterruptedPackage) {
    WritePackage(out / "written", true);
    const fs::path copy = out / "copied";
    fs::copy(out / "written", copy, fs::copy_options::recursive);
    // Raw text taken before the read, compared again at the end to show that the reader did not
    // rewrite the manifest.
    const std::string before = CloudBridgeTest::ReadText(copy / "manifest.json");

    const auto r = ExportService::TryReadVirtualDicomPackageReportAsync(StorageFolder(copy));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->BatchId, "vde-20260101-101010");
    EXPECT_EQ(r->RunId, "run-20260102-090000");
    EXPECT_EQ(r->Mode, "resume");
    EXPECT_EQ(r->Status, "running");
    EXPECT_EQ(r->ReusedDicomCount, 3);
    EXPECT_EQ(r->BatchFolderPath, copy.string());
    EXPECT_EQ(r->ManifestPath, (copy / "manifest.json").string());
    // The path is reported although no checkpoint file exists; the last check confirms that
    // reading did not create one.
    EXPECT_EQ(r->CheckpointPath, (copy / "checkpoint.json").string());
    EXPECT_EQ(r->LedgerPath, (copy / "ledger.ndjson").string());
    EXPECT_EQ(r->ManifestFlushInterval, 25);
    EXPECT_EQ(r->TotalEntries, 2);
    EXPECT_EQ(r->ExportedDicomCount, 1);
    EXPECT_EQ(r->FailedCount, 1);
    EXPECT_EQ(r->PackageDicomBytesWritten, 4000u);
    EXPECT_EQ(r->SourceBytesRead, 2500u);
    EXPECT_EQ(r->ConvertedToDicomCount, 1);
    EXPECT_EQ(r->DicomDirStatus, "pending");
    EXPECT_EQ(r->CostPolicyVersion, ExportService::DicomExportCostPolicyVersion);
    // Values that were never set come back as nullopt, not as empty strings.
    EXPECT_TRUE(r->Error == std::nullopt && r->SelectionMode == std::nullopt && r->DiscoveryRunId == std::nullopt);
    EXPECT_EQ(CloudBridgeTest::ReadText(copy / "manifest.json"), before);
    EXPECT_FALSE(fs::exists(copy / "checkpoint.json"));
}

TEST_F(ExportReportsTest, PackageReportWithoutRunHistoryAndUnacceptableManifests) {
    // The v1 schema name in different letter case is still accepted, so the match must ignore
    // case.
    WritePackage(out / "norun", false, "TALUWP-Virtual-DICOM-Directory-Export-V1");
    const auto r = ExportService::TryReadVirtualDicomPackageReportAsync(StorageFolder(out / "norun"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->RunId, "run-20260101-101010");
    // Mode and the reused count have no source but the run history, so without a run they fall
    // back to nullopt and 0.
    EXPECT_EQ(r->Mode, std::nullopt);
    EXPECT_EQ(r->ReusedDicomCount, 0);

    // Complete and well formed apart from its v2 schema, so the version alone makes the reader
    // refuse it.
    WritePackage(out / "foreign", true, "taluwp-virtual-dicom-directory-export-v2");
    fs::create_directories(out / "empty");
    // The JSON breaks off inside a property name. The package reader answers with no report here,
    // whereas the scan reader throws on a cut file.
    out.WriteFile("cut/manifest.json", "{\"SchemaVersion\": \"taluwp-virtual-dicom-directory-export-v1\", \"Entr");
    for (const char* name : {"foreign", "empty", "cut"})
        EXPECT_FALSE(ExportService::TryReadVirtualDicomPackageReportAsync(StorageFolder(out / name))) << name;
    EXPECT_FALSE(ExportService::TryReadVirtualDicomPackageReportAsync(std::nullopt));
}

TEST_F(ExportReportsTest, ScanReportPrefersTheSummaryAndFillsOnlyBlankPaths) {
    VirtualDicomCandidateLedgerDryRunResult summary;
    summary.SchemaVersion = ExportService::ScanResultSchemaVersion;
    summary.RunId = "dicom-export-scan-20260101-000000";
    summary.Status = "completed";
    summary.OutputFolderPath = "/elsewhere/dicom-export-scan-20260101-000000";
    summary.PatientCandidateCount = 4;
    // Copied before the two changes below, so the files differ only in status and output path, and
    // the status shows which one was read.
    VirtualDicomCandidateLedgerDryRunResult checkpoint = summary;
    checkpoint.Status = "running";
    checkpoint.OutputFolderPath.reset();
    const fs::path both = out / "both";
    fs::create_directories(both);
    ExportService::WriteJsonFileAsync(StorageFolder(both), ExportService::ScanSummaryFileName, summary);
    ExportService::WriteJsonFileAsync(StorageFolder(both), ExportService::ScanCheckpointFileName, checkpoint);

    const auto r = ExportService::TryReadVirtualDicomExportScanReportAsync(StorageFolder(both));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, "completed");
    EXPECT_EQ(r->PatientCandidateCount, 4);
    // A path stored in the file is kept even though the folder now lies elsewhere; only the unset
    // ledger and summary paths are filled from the picked folder.
    EXPECT_EQ(r->OutputFolderPath, "/elsewhere/dicom-export-scan-20260101-000000");
    EXPECT_EQ(r->LedgerPath, (both / "export-scan-ledger.ndjson").string());
    EXPECT_EQ(r->SummaryPath, (both / "export-scan-summary.json").string());

    // Without the summary the reader falls back to the checkpoint, whose blank output path is then
    // filled with the folder itself.
    fs::remove(both / "export-scan-summary.json");
    const auto fromCheckpoint = ExportService::TryReadVirtualDicomExportScanReportAsync(StorageFolder(both));
    ASSERT_TRUE(fromCheckpoint);
    EXPECT_EQ(fromCheckpoint->Status, "running");
    EXPECT_EQ(fromCheckpoint->OutputFolderPath, both.string());

    // A literal null parses as valid JSON but holds no result, so it gives no report instead of an
    // exception.
    out.WriteFile("null/export-scan-summary.json", "null");
    EXPECT_FALSE(ExportService::TryReadVirtualDicomExportScanReportAsync(StorageFolder(out / "null")));
    fs::create_directories(out / "none");
    EXPECT_FALSE(ExportService::TryReadVirtualDicomExportScanReportAsync(StorageFolder(out / "none")));
    out.WriteFile("cut/export-scan-summary.json", "{\"SchemaVersion\": \"taluwp-export-history-scan-result-v1\", \"Run");
    EXPECT_THROW(ExportService::TryReadVirtualDicomExportScanReportAsync(StorageFolder(out / "cut")), std::exception);
}

// The report of a scan the service ran itself, through the picker.
TEST_F(ExportReportsTest, PickersReadTheChosenFolder) {
    const std::string p = AddPatient("Scan", "S", "EMR-2");
    // Ten milliseconds after UtcStart and well inside the one-second window requested below, so
    // the scan finds exactly one candidate.
    AddActivityAt(p, 1700000000010);
    auto request = std::make_shared<VirtualDicomCandidateLedgerDryRunRequest>();
    request->OutputRootFolder = StorageFolder(destination);
    request->UtcStart = 1700000000000;
    request->UtcEnd = 1700000001000;
    request->HydrateImages = false;
    const auto scan = service->CreateVirtualDicomCandidateLedgerDryRunAsync(request);

    // Answers are used up in the order scripted: the scan pick gets the folder, and the package
    // pick at the end gets the cancel and so returns no report.
    picker->ScriptFolder(*scan->OutputFolderPath);
    picker->ScriptCancel();
    const auto report = service->PickVirtualDicomExportScanReportAsync();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->RunId, scan->RunId);
    EXPECT_EQ(report->PatientCandidateCount, 1);
    EXPECT_EQ(report->StartedAtLocal, scan->StartedAtLocal);
    // The candidate is counted, but the report read from disk lists no patient ids.
    EXPECT_TRUE(report->CandidatePatientIds.empty());
    EXPECT_FALSE(service->PickVirtualDicomPackageReportAsync());
}

} // namespace
} // namespace ExportTest
