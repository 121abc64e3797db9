#include "pages/export/ExportPage.h"

#include "appcore/App.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

#include <fmt/format.h>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;
using Platform::Runtime::Formats;
using Dicomhub::Export::VirtualDicomDirectoryExportResult;

namespace {

std::string Count(int64_t n) { return std::to_string(n); }

bool IsCancelled(const std::optional<std::string>& status) {
    return status && Platform::Runtime::Text::EqualsIgnoreCase(*status, "cancelled");
}

} // namespace

Platform::Runtime::UiTask<> ExportPage::ExportButton_Click() {
    auto alive = mPageAlive;
    // Each failed check ends the click.
    const bool validRange = co_await TryValidateSelectedDateRangeAsync();
    if (!validRange) co_return;
    const auto modalities = SelectedModalities();
    if (modalities.empty()) {
        co_await ShowDialog("Select at least 1 modality.", "Invalid Request");
        co_return;
    }
    const bool package = dicomPackageModeRadioButton->IsChecked();
    const bool specific = IsSpecificPatientsScope();
    if (!package && !specific) {
        co_await ShowDialog("All-patient export is available for DICOM package export only. Use selected loaded patients "
                            "for native file export.",
                            "DICOM Package Required");
        co_return;
    }
    if (specific && !patientsLoaded) {
        co_await LoadPatientsAsync();
        if (!*alive) co_return;
        co_await ShowDialog("Select patients and modalities, then export.", "Patients Loaded");
        co_return;
    }
    const auto patients = GetPatientsForCurrentScope();
    if (specific && patients.empty()) {
        co_await ShowDialog("Select at least 1 patient.", "Invalid Request");
        co_return;
    }
    if (package) {
        const bool confirmed = co_await TryConfirmDicomExportScopeAsync();
        if (!confirmed) {
            statusTextBlock->Text("DICOM export cancelled.");
            co_return;
        }
    }
    // What the service raises ends here, not in the process: the page reports it and
    // comes back.
    SetExportActionsEnabled(false);
    std::exception_ptr failure;
    try {
        if (package) {
            statusTextBlock->Text("Starting DICOM export. Scope: " + GetPatientScopeLabel() + "; Dates: " +
                                  GetSelectedDateRangeLabel() + ".");
            const bool originals = includeOriginalsCheckBox->IsChecked();
            auto request = BuildDicomExportScopeRequest(patients, modalities, originals,
                                                        originals && includePatientInfoInOriginalFilenamesCheckBox->IsChecked(),
                                                        includeDicomCompatibilityCopiesCheckBox->IsChecked(),
                                                        resumeDicomPackageCheckBox->IsChecked());
            auto run = [call = mService.ExportDicomScopeAsPackage, request] { return call(request); };
            const auto result = co_await Background(std::move(run));
            if (!*alive) co_return;
            if (result) {
                UpdateDicomPackageStatus(result);
                if (!IsCancelled(result->Status)) {
                    const std::string message =
                        BuildDicomExportCompletionMessage(*result, GetPatientScopeLabel(), GetSelectedDateRangeLabel());
                    co_await ShowDialog(message, "DICOM Export");
                }
            }
        } else {
            auto run = [call = mService.ExportPatients, patients, modalities] { return call(patients, modalities); };
            const auto counts = co_await Background(std::move(run));
            if (!*alive) co_return;
            if (!counts) {
                statusTextBlock->Text("Native file export cancelled: no folder was chosen, nothing was exported.");
            } else if (counts->Exported == counts->Tried) {
                statusTextBlock->Text("Native file export completed.");
            } else {
                // Each image not written has its line in the support log.
                const std::string tried = std::to_string(counts->Tried) + (counts->Tried == 1 ? " image" : " images");
                const bool none = counts->Exported == 0;
                const std::string text =
                    none ? (counts->Tried == 1 ? std::string("Export failed: the image could not be exported.")
                                               : "Export failed: none of the " + tried + " could be exported.")
                         : "Native file export incomplete: " + std::to_string(counts->Exported) + " of " + tried +
                               " exported.";
                statusTextBlock->Text(text);
                // The lost connection was told already; one dialog a run.
                if (!counts->ToldOffline) {
                    co_await ShowDialog(text + "\n\nCheck LocalState\\corlane-imaging\\diagnostics\\support.log "
                                               "for the images that were not exported.",
                                        none ? "Export Failed" : "Export Incomplete");
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (failure) {
        const auto message = ErrorMessage(failure);
        statusTextBlock->Text("Export failed: " + message);
        co_await ShowDialog(message, "Export Failed");
    }
    SetExportActionsEnabled(true);
    UpdateExportScopeSummary();
}

Platform::Runtime::UiTask<bool> ExportPage::TryConfirmDicomExportScopeAsync() {
    if (IsSpecificPatientsScope()) co_return true;
    std::string content = "Export all patients in the current location as a DICOM package?\n\nDates: " +
                          GetSelectedDateRangeLabel() + "\n";
    if (includeDicomCompatibilityCopiesCheckBox->IsChecked()) {
        content += "Reader .dcm copies: yes. This duplicates exported DICOM payload files and increases package size.\n";
    }
    content += "This can take a long time. The export writes manifest, checkpoint, and ledger files so support can check "
               "status and resume the package if needed.";
    const bool answer = co_await ShowContinue(content, "Start DICOM Export");
    co_return answer;
}

Dicomhub::Export::ScopeRequestPtr ExportPage::BuildDicomExportScopeRequest(
    const PatientList& patients, const std::vector<std::string>& modalities, bool includeOriginals,
    bool includePatientInfoInOriginalFilenames, bool includeDicomCompatibilityCopies, bool resumeExistingPackage) const {
    auto request = std::make_shared<Dicomhub::Export::DicomExportScopeRequest>();
    const auto scope = GetSelectedDateScope();
    request->CurrentLocationId = App::aLocationId.Get();
    request->AllLocations = false;
    request->AllHistory = scope.AllHistory;
    request->UtcStart = scope.UtcStart;
    request->UtcEnd = scope.UtcEnd;
    request->Modalities = modalities;
    request->IncludeOriginals = includeOriginals;
    request->IncludePatientInfoInOriginalFilenames = includePatientInfoInOriginalFilenames;
    request->IncludeDicomCompatibilityCopies = includeDicomCompatibilityCopies;
    request->ResumeExistingPackage = resumeExistingPackage;
    request->ExportAllPatients = !IsSpecificPatientsScope();
    request->SelectedPatients = IsSpecificPatientsScope() ? patients : PatientList();
    request->HydrateImages = false;
    request->ExportAllPatientImagesForDiscoveredPatients = scope.AllHistory;
    request->ActivityCapThreshold = 1000;
    request->MinimumWindowMillis = 3600000;
    request->MaxWindowDepth = 18;
    return request;
}

bool ExportPage::HasDiscoveredPatientsWithNoDicomWritten(const VirtualDicomDirectoryExportResult& r) {
    return r.DiscoveryWindowCount > 0 && r.DiscoveredPatientCount > 0 && r.TotalEntries == 0 &&
           r.ExportedDicomCount == 0 && r.ReusedDicomCount == 0;
}

std::string ExportPage::BuildDicomExportCompletionMessage(const VirtualDicomDirectoryExportResult& r,
                                                          const std::string& scopeLabel, const std::string& dateLabel) {
    const std::string discovery =
        r.DiscoveryWindowCount > 0
            ? fmt::format("\nPatients found: {}\nPatients ready: {}\nDiscovery windows: {} checked, {} split, {} incomplete, {} failed",
                          r.DiscoveredPatientCount, r.HydratedPatientCount, r.DiscoveryWindowCount,
                          r.DiscoverySplitWindowCount, r.DiscoveryIncompleteWindowCount, r.DiscoveryFailedWindowCount)
            : std::string();
    const std::string dates = r.DateFilteredImageSkippedCount > 0
                                  ? "\nImages outside selected dates skipped: " + Count(r.DateFilteredImageSkippedCount)
                                  : std::string();
    std::string meter = BuildDicomPackageMeterText(&r, "\n");
    if (r.IncludePatientInfoInOriginalFilenames) meter += "\nOriginal filename mode: patient info";
    if (r.IncludeDicomCompatibilityCopies) meter += "\nReader .dcm copies: included";
    const std::string error = Platform::Runtime::Text::IsBlank(r.Error) ? std::string() : "\n\n" + *r.Error;
    const std::string status = r.Status.value_or("");
    const std::string mode = r.Mode.value_or("");
    const std::string folder = r.BatchFolderPath.value_or("");
    if (HasDiscoveredPatientsWithNoDicomWritten(r)) {
        return fmt::format("DICOM export {0} with no DICOM written.\n\nPatients: {1}\nDates: {2}\nMode: {3}{4}\nPackage "
                           "entries: {5}\nDICOM written: {6}\nDICOM reused: {7}\nFailed: {8}\nSkipped: {9}{10}{11}\n\nThe "
                           "export found patients, but no DICOM entries were materialized. Check the package folder, "
                           "manifest, checkpoint, and ledger.\n\n{12}{13}",
                           status, scopeLabel, dateLabel, mode, discovery, r.TotalEntries, r.ExportedDicomCount,
                           r.ReusedDicomCount, r.FailedCount, r.SkippedCount, dates, meter, folder, error);
    }
    return fmt::format("DICOM export {0}.\n\nPatients: {1}\nDates: {2}\nMode: {3}{4}\nDICOM written: {5}\nDICOM reused: "
                       "{6}\nOriginals: {7}\nFailed: {8}\nSkipped: {9}\nDuplicate SOP conflicts: {10}{11}{12}\n\n{13}{14}",
                       status, scopeLabel, dateLabel, mode, discovery, r.ExportedDicomCount, r.ReusedDicomCount,
                       r.ExportedOriginalCount, r.FailedCount, r.SkippedCount, r.DuplicateSopConflictCount, dates, meter,
                       folder, error);
}

std::string ExportPage::BuildDicomPackageMeterText(const VirtualDicomDirectoryExportResult* r, std::string separator) {
    if (!r) return {};
    if (separator.empty()) separator = "\n";
    std::vector<std::string> lines = {
        "Package size written: " + FormatByteCount(r->PackageBytesWritten),
        "Unique package files: " + Count(r->UniquePackageFileCount),
        "Source bytes read: " + FormatByteCount(r->SourceBytesRead),
        "Source images converted/wrapped to DICOM: " + Count(r->ConvertedToDicomCount),
        "Native DICOM files preserved: " + Count(r->NativeDicomPassThroughCount),
        "Reader .dcm compatibility copies: " + Count(r->UniqueCompatibilityDicomCopyFileCount) + " (" +
            FormatByteCount(r->PackageCompatibilityDicomBytesWritten) + ")",
        "DICOMDIR: " + NormalizeDisplayValue(r->DicomDirStatus) + " (" + Count(r->DicomDirReferencedFileCount) + " files)",
        "Estimated export service charge: " + FormatCurrency(r->EstimatedCustomerChargeUsd, r->CostCurrency),
    };
    if (r->MaterializationFailureDetailCount > 0) {
        lines.push_back("Materialization failure details: " + Count(r->MaterializationFailureDetailCount));
    }
    std::string text;
    for (const auto& line : lines) text += separator + line;
    return text;
}

std::string ExportPage::FormatByteCount(uint64_t bytes) {
    if (bytes == 0) return "0 bytes";
    static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    const std::string number = unit > 0 ? Formats::N2(value) : Formats::N0(bytes);
    return number + " " + units[unit] + " (" + Formats::N0(bytes) + " bytes)";
}

std::string ExportPage::FormatCurrency(const Dicomhub::Export::Decimal& value, const std::optional<std::string>& code) {
    const std::string normalized =
        Platform::Runtime::Text::IsBlank(code) ? "USD" : Platform::Runtime::Text::ToUpper(Platform::Runtime::Text::Trim(*code));
    const std::string money = Formats::C2(value.ToString());
    return Platform::Runtime::Text::EqualsIgnoreCase(normalized, "USD") ? money : money + " " + normalized;
}

std::string ExportPage::NormalizeDisplayValue(const std::optional<std::string>& value) {
    return Platform::Runtime::Text::IsBlank(value) ? "unknown" : *value;
}

} // namespace TalWinRT
