/*
 * Rebuilds the result of an earlier export or scan from the files left in its folder, without
 * exporting anything. One reader starts from the package manifest, the other from the scan summary
 * or its checkpoint, and both return null when there is no folder or no report to read. The two
 * Pick methods ask the user for the folder and hand it on, so a cancelled choice also ends in
 * null.
 */
#include "dicomhub/export/ExportService.h"

#include "platform/runtime/Text.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace Dicomhub::Export {

namespace PT = Platform::Runtime;
namespace fs = std::filesystem;

ExportResultPtr ExportService::TryReadVirtualDicomPackageReportAsync(const std::optional<StorageFolder>& folder) {
    if (!folder) return nullptr;
    const ManifestPtr manifest = TryReadManifestAsync(folder);
    if (!manifest) return nullptr;
    // Has to come before the fields are read: it fills in missing lists and settings and builds
    // the summary anew from the entries. The change is made to the manifest in memory.
    NormalizeManifestForResume(manifest.get());
    const VirtualDicomDirectoryManifestSummary summary =
        manifest->Summary ? *manifest->Summary : BuildSummary(manifest->Entries ? &*manifest->Entries : nullptr);
    RunSummaryPtr lastRun;
    // Runs are appended to the history, so the last one is the newest.
    if (manifest->RunHistory && !manifest->RunHistory->empty()) lastRun = manifest->RunHistory->back();

    auto r = std::make_shared<VirtualDicomDirectoryExportResult>();
    const fs::path root = folder->Path();
    r->BatchId = manifest->BatchId;
    r->RunId = lastRun ? lastRun->RunId : manifest->ActiveRunId;
    if (lastRun) r->Mode = lastRun->Mode;
    r->Status = manifest->Status;
    r->BatchFolderPath = root.string();
    r->ManifestPath = (root / PackageManifestFileName).string();
    r->CheckpointPath = (root / PackageCheckpointFileName).string();
    r->LedgerPath = (root / PackageLedgerFileName).string();
    r->ManifestFlushInterval = manifest->ManifestFlushInterval;
    r->LedgerReplayAppliedCount = manifest->LedgerReplayAppliedCount;
    r->IncludePatientInfoInOriginalFilenames = manifest->IncludePatientInfoInOriginalFilenames;
    r->IncludeDicomCompatibilityCopies = manifest->IncludeDicomCompatibilityCopies;
    // These figures come from the summary over the package's entries. A run's own result differs
    // here: it takes its exported, failed and skipped counts from that run alone.
    r->TotalEntries = summary.TotalEntries;
    r->ExportedDicomCount = summary.ExportedDicomCount;
    r->ExportedOriginalCount = summary.ExportedOriginalCount;
    r->ExportedCompatibilityDicomCopyCount = summary.ExportedCompatibilityDicomCopyCount;
    r->FailedCount = summary.FailedCount;
    r->SkippedCount = summary.SkippedCount;
    r->DuplicateSopConflictCount = summary.DuplicateSopConflictCount;
    r->PackageBytesWritten = summary.PackageBytesWritten;
    r->PackageDicomBytesWritten = summary.PackageDicomBytesWritten;
    r->PackageOriginalBytesWritten = summary.PackageOriginalBytesWritten;
    r->PackageCompatibilityDicomBytesWritten = summary.PackageCompatibilityDicomBytesWritten;
    r->UniquePackageFileCount = summary.UniquePackageFileCount;
    r->UniqueDicomFileCount = summary.UniqueDicomFileCount;
    r->UniqueOriginalFileCount = summary.UniqueOriginalFileCount;
    r->UniqueCompatibilityDicomCopyFileCount = summary.UniqueCompatibilityDicomCopyFileCount;
    r->SourceBytesRead = summary.SourceBytesRead;
    r->MaterializationFailureDetailCount = summary.MaterializationFailureDetailCount;
    r->NativeDicomPassThroughCount = summary.NativeDicomPassThroughCount;
    r->ConvertedToDicomCount = summary.ConvertedToDicomCount;
    // Reuse is counted per run, so it is taken from the last one and is 0 without a history.
    r->ReusedDicomCount = lastRun ? lastRun->ReusedDicomCount : 0;
    r->DicomDirStatus = manifest->DicomDirStatus;
    r->DicomDirDetail = manifest->DicomDirDetail;
    r->DicomDirReferencedFileCount = manifest->DicomDirReferencedFileCount;
    r->DicomDirFileLength = manifest->DicomDirFileLength;
    ApplyCostEstimateToResult(r.get(), manifest.get());
    return r;
}

DryRunResultPtr ExportService::TryReadVirtualDicomExportScanReportAsync(const std::optional<StorageFolder>& folder) {
    if (!folder) return nullptr;
    const fs::path root = folder->Path();
    std::ifstream in;
    // The summary goes first; the checkpoint is read only when the summary is missing or cannot be
    // opened. The break leaves the stream open on the file found.
    for (const char* name : {ScanSummaryFileName, ScanCheckpointFileName}) {
        const fs::path file = root / name;
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) continue;
        in.open(file, std::ios::binary);
        if (in) break;
        // A failed open leaves the stream's fail flag set; it is cleared before the next name is
        // tried.
        in.clear();
    }
    if (!in.is_open()) return nullptr;
    std::ostringstream text;
    text << in.rdbuf();
    // A read error is thrown, so a report cut off by it is not parsed as if it were whole.
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), "Cannot read the export scan report");
    const Json json = PackageJson::Parse(text.str());
    if (json.is_null()) return nullptr;
    auto result = std::make_shared<VirtualDicomCandidateLedgerDryRunResult>();
    RecordJson::FromJson(json, *result);
    // Fills in blank paths only. A path recorded in the report is kept, even when it names another
    // place than the folder just opened.
    auto fill = [](Text& path, const fs::path& value) {
        if (PT::Text::IsBlank(path)) path = value.string();
    };
    fill(result->OutputFolderPath, root);
    fill(result->SummaryPath, root / ScanSummaryFileName);
    fill(result->CheckpointPath, root / ScanCheckpointFileName);
    fill(result->LedgerPath, root / ScanLedgerFileName);
    return result;
}

ExportResultPtr ExportService::PickVirtualDicomPackageReportAsync() {
    return TryReadVirtualDicomPackageReportAsync(PickExportFolder());
}

DryRunResultPtr ExportService::PickVirtualDicomExportScanReportAsync() {
    return TryReadVirtualDicomExportScanReportAsync(PickExportFolder());
}

} // namespace Dicomhub::Export
