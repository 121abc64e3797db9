/*
 * Turns an export scope request (a date window, whole history, or a given list of patients) into
 * one DICOM package run. The request is normalized first, because every later step relies on its
 * positive limits and settled flags; then a folder is picked, and patients are either discovered
 * by a ledger scan and hydrated one at a time, or taken from the request. The resulting list goes
 * to ExportPatientsAsDicomPackageCore. A scope record filled along the way carries settings,
 * counts and paths: it is returned itself when the export stops early, and is otherwise copied
 * onto the run's result.
 */
#include "dicomhub/export/ExportService.h"

#include "appcore/App.h"
#include "model/DateTimeUtils.h"
#include "model/Patient.h"
#include "platform/runtime/Text.h"

#include <fstream>
#include <unordered_set>

namespace Dicomhub::Export {

using Platform::Runtime::Guid;
namespace PT = Platform::Runtime;

namespace {

constexpr const char* kCategory = "DicomDirectoryExport";

std::string Flag(bool value) { return value ? "True" : "False"; }
std::string Num(int64_t value) { return std::to_string(value); }

// Equal ids must give equal ToString text, since the sets below drop repeats by this hash.
struct GuidHash {
    size_t operator()(const Guid& g) const { return std::hash<std::string>()(g.ToString()); }
};

} // namespace

// Works in place: the caller's own object is changed and the same pointer comes back, while null
// becomes a fresh default request. The order of the steps matters, because the start is checked
// against an end that must already be settled.
ScopeRequestPtr ExportService::NormalizeDicomExportScopeRequest(ScopeRequestPtr request) {
    if (!request) request = std::make_shared<DicomExportScopeRequest>();
    auto& r = *request;
    if (r.UtcEnd <= 0) r.UtcEnd = TalWinRT::DateTimeUtils::CurrentDateTimeMillis();
    // An unset start, or one not before the end, falls back to 24 hours: an end of 1700000000000
    // gives 1699913600000. Whole history uses 1 rather than 0, because 0 counts as unset; a valid
    // start is kept even then.
    if (r.UtcStart <= 0 || r.UtcStart >= r.UtcEnd) r.UtcStart = r.AllHistory ? 1 : r.UtcEnd - 86400000;
    if (PT::Text::IsBlank(r.CurrentLocationId)) r.CurrentLocationId = TalWinRT::App::aLocationId.Get();
    r.Modalities = MergeSelectedModalities(std::vector<std::string>(), r.Modalities);
    // Zero or less counts as unset for the three scan limits. The window floor of 3600000 ms is
    // one hour.
    if (r.ActivityCapThreshold <= 0) r.ActivityCapThreshold = 1000;
    if (r.MinimumWindowMillis <= 0) r.MinimumWindowMillis = 3600000;
    if (r.MaxWindowDepth <= 0) r.MaxWindowDepth = 16;
    // Without image hydration the limit is forced to 0. With it, exactly 0 becomes 100, and other
    // values, negative ones included, pass through to the scan.
    if (!r.HydrateImages) r.MaxPatientsToHydrate = 0;
    else if (r.MaxPatientsToHydrate == 0) r.MaxPatientsToHydrate = 100;
    // Whole history implies all images, which also keeps the date filter off in
    // ExportDicomScopeAsPackageAsync.
    if (r.AllHistory) r.ExportAllPatientImagesForDiscoveredPatients = true;
    // A null or empty selection widens to all patients, so a caller cannot ask for nobody by
    // passing an empty list.
    if (!r.ExportAllPatients && (!r.SelectedPatients || r.SelectedPatients->empty())) r.ExportAllPatients = true;
    return request;
}

// AllHistory has to be tested before the all-images flag: normalization sets that flag for whole
// history too, so the other order would label such a run date-discovered-patients-all-images. A
// null request counts as selected patients.
std::string ExportService::BuildDicomExportScopeSelectionMode(const DicomExportScopeRequest* request) {
    if (!request || !request->ExportAllPatients) return "selected-patients";
    if (request->AllHistory) return "all-history-patient-candidates";
    if (!request->ExportAllPatientImagesForDiscoveredPatients) return "date-scoped-patient-candidates";
    return "date-discovered-patients-all-images";
}

// Never returns null. Cancelling the picker, or finding candidates of which none could be
// hydrated, returns the scope record without starting a package run; exceptions from the scan or
// the run pass through to the caller.
ExportResultPtr ExportService::ExportDicomScopeAsPackageAsync(ScopeRequestPtr requestIn) {
    const ScopeRequestPtr request = NormalizeDicomExportScopeRequest(std::move(requestIn));
    const DicomExportScopeRequest& r = *request;
    const std::string selectionMode = BuildDicomExportScopeSelectionMode(&r);

    // The window bounds discovery in any case, but is handed to the package run only when both
    // flags are off. That holds for selected patients too: with no dates given, their run gets a
    // filter covering the last 24 hours.
    std::optional<int64_t> filterStart, filterEnd;
    if (!r.AllHistory && !r.ExportAllPatientImagesForDiscoveredPatients) {
        filterStart = r.UtcStart;
        filterEnd = r.UtcEnd;
    }

    // Filled before the picker is shown, so even a cancelled result tells which scope was asked
    // for.
    auto scope = std::make_shared<VirtualDicomDirectoryExportResult>();
    scope->Mode = r.ResumeExistingPackage ? "resume" : "create";
    scope->SelectionMode = selectionMode;
    scope->DateFilterApplied = filterStart.has_value() && filterEnd.has_value();
    scope->UtcStart = r.UtcStart;
    scope->UtcEnd = r.UtcEnd;
    scope->CurrentLocationId = r.CurrentLocationId;
    scope->AllLocations = r.AllLocations;
    scope->AllHistory = r.AllHistory;
    scope->HydrateImages = r.HydrateImages;
    scope->ExportAllPatientImagesForDiscoveredPatients = r.ExportAllPatientImagesForDiscoveredPatients;
    scope->IncludeDicomCompatibilityCopies = r.IncludeDicomCompatibilityCopies;
    scope->IncludePatientInfoInOriginalFilenames = r.IncludePatientInfoInOriginalFilenames;

    // Picked ahead of discovery because the scan takes this folder as its output root.
    const auto folder = PickExportFolder();
    if (!folder) {
        scope->Status = "cancelled";
        return scope;
    }

    PatientList inputs;
    // Stays empty for selected patients, which later tells ApplyDicomExportScopeToRunResult to
    // leave the status alone.
    std::optional<DicomExportScopeDiscoveryResult> discovery;
    if (r.ExportAllPatients) {
        discovery = DiscoverPatientsForDicomExportScopeAsync(r, *folder);
        const auto& d = *discovery;
        inputs = d.Patients;
        if (d.ScanResult) {
            scope->DiscoveryRunId = d.ScanResult->RunId;
            scope->DiscoveryLedgerPath = d.ScanResult->LedgerPath;
            scope->DiscoverySummaryPath = d.ScanResult->SummaryPath;
            scope->DiscoveryCheckpointPath = d.ScanResult->CheckpointPath;
        }
        scope->DiscoveryWindowCount = d.WindowCount;
        scope->DiscoveryCompletedWindowCount = d.CompletedWindowCount;
        scope->DiscoverySplitWindowCount = d.SplitWindowCount;
        scope->DiscoveryIncompleteWindowCount = d.IncompleteWindowCount;
        scope->DiscoveryFailedWindowCount = d.FailedWindowCount;
        scope->DiscoveredPatientCount = d.CandidatePatientCount;
        scope->HydratedPatientCount = static_cast<int32_t>(d.Patients.size());
        scope->PatientHydrationFailedCount = d.PatientHydrationFailedCount;
        const auto patientCount = Num(static_cast<int64_t>(d.Patients.size()));
        // Windows that failed or stayed incomplete are logged but do not stop the export; it goes
        // on with the patients that were found.
        if (d.FailedWindowCount > 0 || d.IncompleteWindowCount > 0) {
            TalWinRT::App::AppendSupportDiagnosticAsync(
                kCategory, "stage=scope-discovery-limitations windowCount=" + Num(d.WindowCount) +
                               " incompleteWindows=" + Num(d.IncompleteWindowCount) +
                               " failedWindows=" + Num(d.FailedWindowCount) + " patientCandidates=" + patientCount);
        }
        // With 12 candidates and none hydrated the export ends here as failed; with one hydrated
        // it goes on. Zero candidates do not stop it either: the package run then gets an empty
        // list. The error text from discovery wins over the general one.
        if (d.CandidatePatientCount > 0 && d.Patients.empty()) {
            scope->Status = "failed";
            scope->BatchFolderPath = folder->Path().string();
            scope->Error = !PT::Text::IsBlank(d.Error)
                               ? d.Error
                               : Text("DICOM export discovery found " + Num(d.CandidatePatientCount) +
                                      " patient candidates, but none became package materializer inputs. No empty "
                                      "package was created.");
            TalWinRT::App::AppendSupportDiagnosticAsync(
                kCategory, "stage=scope-materializer-inputs-missing patientCandidates=" + Num(d.CandidatePatientCount) +
                               " hydratedPatients=" + patientCount +
                               " hydrationFailed=" + Num(d.PatientHydrationFailedCount) +
                               " ledgerReadFailed=" + Flag(d.LedgerReadFailed) +
                               " scanLedger=" + scope->DiscoveryLedgerPath.value_or("") +
                               " scanSummary=" + scope->DiscoverySummaryPath.value_or(""));
            return scope;
        }
    } else {
        // Normalization lets this branch be reached only with a non-empty selection. The patients
        // are used as given, without hydration, so both counts equal the list size.
        if (r.SelectedPatients) inputs = *r.SelectedPatients;
        scope->DiscoveredPatientCount = static_cast<int32_t>(inputs.size());
        scope->HydratedPatientCount = static_cast<int32_t>(inputs.size());
    }

    // The lambda holds this, so the host must not outlive the service.
    const PackageRunHost host{updateStatusAction, [this] { return PickExportFolder(); }};
    ExportResultPtr run = ExportPatientsAsDicomPackageCore(
        host, inputs, r.Modalities, r.IncludeOriginals, r.IncludePatientInfoInOriginalFilenames,
        r.IncludeDicomCompatibilityCopies, r.ResumeExistingPackage, folder, filterStart, filterEnd, selectionMode,
        static_cast<int32_t>(inputs.size()));
    // A null run is replaced so that the scope details still reach the caller.
    if (!run) run = std::make_shared<VirtualDicomDirectoryExportResult>();
    ApplyDicomExportScopeToRunResult(*run, *scope, discovery ? &*discovery : nullptr);
    return run;
}

// Copies scope and discovery fields over whatever the run put there. Mode, the two Include flags,
// BatchFolderPath and Error are left as the run set them. A scope field added later must be copied
// here too, or it shows up only in results that ended early.
void ExportService::ApplyDicomExportScopeToRunResult(VirtualDicomDirectoryExportResult& run,
                                                     const VirtualDicomDirectoryExportResult& scope,
                                                     const DicomExportScopeDiscoveryResult* discovery) {
    run.SelectionMode = scope.SelectionMode;
    run.DateFilterApplied = scope.DateFilterApplied;
    run.UtcStart = scope.UtcStart;
    run.UtcEnd = scope.UtcEnd;
    run.CurrentLocationId = scope.CurrentLocationId;
    run.AllLocations = scope.AllLocations;
    run.AllHistory = scope.AllHistory;
    run.HydrateImages = scope.HydrateImages;
    run.ExportAllPatientImagesForDiscoveredPatients = scope.ExportAllPatientImagesForDiscoveredPatients;
    run.DiscoveryRunId = scope.DiscoveryRunId;
    run.DiscoveryLedgerPath = scope.DiscoveryLedgerPath;
    run.DiscoverySummaryPath = scope.DiscoverySummaryPath;
    run.DiscoveryCheckpointPath = scope.DiscoveryCheckpointPath;
    run.DiscoveredPatientCount = scope.DiscoveredPatientCount;
    run.HydratedPatientCount = scope.HydratedPatientCount;
    run.PatientHydrationFailedCount = scope.PatientHydrationFailedCount;
    run.DiscoveryWindowCount = scope.DiscoveryWindowCount;
    run.DiscoveryCompletedWindowCount = scope.DiscoveryCompletedWindowCount;
    run.DiscoverySplitWindowCount = scope.DiscoverySplitWindowCount;
    run.DiscoveryIncompleteWindowCount = scope.DiscoveryIncompleteWindowCount;
    run.DiscoveryFailedWindowCount = scope.DiscoveryFailedWindowCount;
    if (!discovery) return;
    // Any gap in discovery counts: 40 candidates with one failed hydration turn "completed" into
    // "completed-with-limitations".
    const bool limited = discovery->FailedWindowCount > 0 || discovery->IncompleteWindowCount > 0 ||
                         discovery->PatientHydrationFailedCount > 0 || discovery->LedgerReadFailed;
    // Other statuses stay as they are, so a failed or cancelled run is not relabelled as a
    // completed one.
    if (limited && run.Status && PT::Text::EqualsIgnoreCaseAscii(*run.Status, "completed"))
        run.Status = "completed-with-limitations";
}

// Works in three steps: scan, gather distinct patient ids, hydrate each. Problems are reported
// through LedgerReadFailed, PatientHydrationFailedCount and Error, while an exception from the
// scan itself is not caught here.
DicomExportScopeDiscoveryResult ExportService::DiscoverPatientsForDicomExportScopeAsync(
    const DicomExportScopeRequest& request, const StorageFolder& outputRootFolder) {
    DicomExportScopeDiscoveryResult result;
    auto scan = std::make_shared<VirtualDicomCandidateLedgerDryRunRequest>();
    scan->OutputRootFolder = outputRootFolder;
    scan->LocationId = request.CurrentLocationId;
    scan->AllLocations = request.AllLocations;
    scan->UtcStart = request.UtcStart;
    scan->UtcEnd = request.UtcEnd;
    scan->ActivityCapThreshold = request.ActivityCapThreshold;
    scan->MinimumWindowMillis = request.MinimumWindowMillis;
    scan->MaxWindowDepth = request.MaxWindowDepth;
    scan->MaxPatientsToHydrate = request.MaxPatientsToHydrate;
    scan->HydrateImages = request.HydrateImages;
    result.ScanResult = CreateVirtualDicomCandidateLedgerDryRunAsync(scan);
    if (!result.ScanResult) {
        result.LedgerReadFailed = true;
        result.Error = "Export scope discovery did not return a scan result.";
        return result;
    }
    const auto& s = *result.ScanResult;
    result.WindowCount = s.WindowCount;
    result.CompletedWindowCount = s.CompletedWindowCount;
    result.SplitWindowCount = s.SplitWindowCount;
    result.IncompleteWindowCount = s.IncompleteWindowCount;
    result.FailedWindowCount = s.FailedWindowCount;

    std::vector<Guid> ids;
    std::unordered_set<Guid, GuidHash> seen;
    // Keeps the order of the scan and drops empty and repeated ids: A, empty, A, B gives A, B.
    for (const auto& id : s.CandidatePatientIds) {
        if (!id.IsEmpty() && seen.insert(id).second) ids.push_back(id);
    }
    // The ledger file is read only when the scan result held no usable id. Its outcome then sets
    // both LedgerReadFailed and Error.
    if (ids.empty()) {
        auto read = ReadCandidatePatientIdsFromScanLedgerAsync(&s);
        ids = std::move(read.PatientIds);
        result.LedgerReadFailed = read.ReadFailed;
        result.Error = read.Error;
    }
    // The larger figure wins, so candidates without a readable id still count. If the scan reports
    // 30 and no id was found, this is 30, and the caller sees that inputs are lacking instead of
    // taking the scope as empty.
    result.CandidatePatientCount = std::max(static_cast<int32_t>(ids.size()), s.PatientCandidateCount);
    // Counted patients without a single id are a read failure even when the ledger was read
    // without error. A message the reader already gave is kept, being more exact.
    if (s.PatientCandidateCount > 0 && ids.empty()) {
        result.LedgerReadFailed = true;
        if (PT::Text::IsBlank(result.Error)) {
            result.Error = "Export scope discovery found " + Num(s.PatientCandidateCount) +
                           " patient candidates, but the package worklist could not read any patient IDs from the "
                           "scan result or ledger.";
        }
        return result;
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        if (updateStatusAction)
            updateStatusAction("Hydrating DICOM export patient " + Num(static_cast<int64_t>(i + 1)) + "/" +
                               Num(static_cast<int64_t>(ids.size())));
        // Each patient has its own try block, so one failure does not end the loop. A null
        // patient, an empty id and an exception each add one failure: of three ids where the
        // second throws, two patients remain and the count is 1.
        try {
            auto patient = TryHydrateDicomExportScopePatientAsync(ids[i], request.CurrentLocationId);
            if (patient && !patient->Id().IsEmpty()) result.Patients.push_back(std::move(patient));
            else result.PatientHydrationFailedCount += 1;
        } catch (const std::exception& e) {
            result.PatientHydrationFailedCount += 1;
            TalWinRT::App::AppendSupportDiagnosticAsync(
                kCategory, "stage=scope-patient-hydration-error patientId=" + ids[i].ToString(), &e);
        }
    }
    // Replaces any earlier error; the caller shows this text in its failed result.
    if (!ids.empty() && result.Patients.empty()) {
        result.Error = "Export scope discovery found " + Num(static_cast<int64_t>(ids.size())) +
                       " patient candidates, but patient hydration produced zero package inputs.";
    }
    return result;
}

// Reads the ledger as one JSON record per line and collects distinct patient ids in file order. A
// line that is not JSON ends the reading with ReadFailed set, but ids gathered before it stay in
// the result.
DicomExportScopeLedgerPatientReadResult ExportService::ReadCandidatePatientIdsFromScanLedgerAsync(
    const VirtualDicomCandidateLedgerDryRunResult* scanResult) {
    DicomExportScopeLedgerPatientReadResult result;
    // No path is an error only if the scan counted candidates; otherwise there is nothing to look
    // for.
    if (!scanResult || PT::Text::IsBlank(scanResult->LedgerPath)) {
        if (scanResult && scanResult->PatientCandidateCount > 0) {
            result.ReadFailed = true;
            result.Error = "Export scope discovery did not expose a readable ledger path.";
        }
        return result;
    }
    std::unordered_set<Guid, GuidHash> seen;
    try {
        // Binary mode leaves line ends untouched, which is why a trailing CR is removed by hand
        // below.
        std::ifstream in(*scanResult->LedgerPath, std::ios::binary);
        if (!in) throw std::runtime_error("Cannot open " + *scanResult->LedgerPath);
        std::string line;
        bool first = true;
        while (std::getline(in, line)) {
            // Parse skips such a mark as well, but here it must go before the blank test: a first
            // line holding nothing else would otherwise reach Parse as empty text and fail.
            if (first && std::string_view(line).starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
            first = false;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (PT::Text::IsBlank(line)) continue;
            const Json json = PackageJson::Parse(line);
            if (json.is_null()) continue;
            VirtualDicomCandidateLedgerRecord record;
            RecordJson::FromJson(json, record);
            // Records of other kinds, and candidates with an absent, malformed or empty id, are
            // passed over without setting ReadFailed.
            if (!record.RecordKind || !PT::Text::EqualsIgnoreCaseAscii(*record.RecordKind, "patient-candidate")) continue;
            if (!record.PatientId) continue;
            const auto id = Guid::TryParse(*record.PatientId);
            if (!id || id->IsEmpty()) continue;
            if (seen.insert(*id).second) result.PatientIds.push_back(*id);
        }
        // getline stops the loop both at the end of the file and on a read error; bad() tells them
        // apart, so a cut-off read is not taken for a full one.
        if (in.bad()) throw std::runtime_error("Cannot read " + *scanResult->LedgerPath);
    } catch (const std::exception& e) {
        result.ReadFailed = true;
        result.Error = std::string("Unable to open export scope discovery ledger: ") + e.what();
    }
    return result;
}

// Builds a patient holding just the id and location and lets the bridge fill it. An empty id gives
// null, which the discovery loop counts as a failure.
PatientPtr ExportService::TryHydrateDicomExportScopePatientAsync(const Guid& patientId, const Text& currentLocationId) {
    if (patientId.IsEmpty()) return nullptr;
    auto patient = std::make_shared<TalWinRT::Patient>();
    patient->Id(patientId);
    if (currentLocationId) {
        // A location text that is not a Guid is skipped silently, and hydration goes on without
        // it.
        if (const auto location = Guid::TryParse(PT::Text::Trim(*currentLocationId))) patient->LocationId = *location;
    }
    return IDicomExportBridge::Current()->TryHydratePatientAsync(patient, std::string(kCategory),
                                                                 std::string("scope-patient-metadata-error"));
}

} // namespace Dicomhub::Export
