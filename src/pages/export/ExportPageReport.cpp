#include "pages/export/ExportPage.h"

#include "appcore/App.h"
#include "model/DateTimeUtils.h"
#include "platform/runtime/Text.h"

#include <fmt/format.h>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;
using Dicomhub::Export::VirtualDicomDirectoryExportResult;

namespace {

constexpr int64_t kDayMillis = 24LL * 60 * 60 * 1000;

struct HydrationChoice {
    bool HydrateImages;
    int32_t MaxPatientsToHydrate;
    const char* Description;
};

HydrationChoice HydrationAt(int index) {
    switch (index) {
        case 0: return {false, 0, "patients only"};
        case 1: return {true, 25, "sample images for 25 patients"};
        case 2: return {true, -1, "all images in selected window"};
        default: return {true, 0, "patients only"};
    }
}

std::string Lower(const std::string& s) { return Platform::Runtime::Text::ToLower(s); }

} // namespace

void ExportPage::InitializeCandidateLedgerWindowChoices() {
    using std::chrono::milliseconds;
    const auto days = [](int64_t n) { return milliseconds(n * kDayMillis); };
    candidateLedgerWindowChoices =
        std::make_shared<ObservableCollection<ExportHistoryRangeChoice>>(std::vector<ExportHistoryRangeChoice>{
            {"Last 24 hours", days(1)},
            {"Last 7 days", days(7)},
            {"Last 30 days", days(30)},
            {"Last 90 days", days(90)},
            {"Last 6 months", days(182)},
            {"Last 1 year", days(365)},
            {"Last 5 years", days(1825)},
            {"Last 10 years", days(3650)},
        });
    candidateLedgerWindowComboBox->SetItemsSource<ExportHistoryRangeChoice>(
        candidateLedgerWindowChoices, [](const ExportHistoryRangeChoice& c) { return c.Label; });
    candidateLedgerWindowComboBox->SelectedIndex(0);
}

std::string ExportPage::GetCandidateLedgerWindowLabel() const {
    const auto item = candidateLedgerWindowComboBox->SelectedItem();
    if (const auto* c = std::any_cast<ExportHistoryRangeChoice>(&item)) return c->Label;
    return "Last 24 hours";
}

std::chrono::milliseconds ExportPage::GetCandidateLedgerWindow() const {
    const auto item = candidateLedgerWindowComboBox->SelectedItem();
    if (const auto* c = std::any_cast<ExportHistoryRangeChoice>(&item)) return c->Duration;
    return std::chrono::milliseconds(kDayMillis);
}

std::string ExportPage::GetCandidateLedgerHydrationLabel() const {
    const int index = candidateLedgerHydrationComboBox->SelectedIndex();
    if (index < 0) return "Patients only";
    return candidateLedgerHydrationComboBox->DisplayTextAt(static_cast<size_t>(index));
}

void ExportPage::UpdateCandidateLedgerScopeText() {
    if (!candidateLedgerScopeTextBlock) return;
    candidateLedgerScopeTextBlock->Text("Current location, " + Lower(GetCandidateLedgerWindowLabel()) + ", " +
                                        HydrationAt(candidateLedgerHydrationComboBox->SelectedIndex()).Description);
}

std::string ExportPage::BuildDicomPackageStatusText(const VirtualDicomDirectoryExportResult& r) {
    std::string text = fmt::format(
        "Status: {0}; Mode: {1}; Entries: {2}; DICOM written: {3}; Reused: {4}; Originals: {5}; Reader .dcm copies: {6} "
        "({7}); Converted/wrapped: {8}; Native DICOM: {9}; DICOMDIR: {10} ({11} files); Original filename mode: {12}; "
        "Failed: {13}; Skipped: {14}; Duplicate SOP conflicts: {15}; Package size: {16}; Unique files: {17}; Source read: "
        "{18}; Estimated export service charge: {19}; Materialization failure details: {20}; Discovered patients: {21}; "
        "Patients ready: {22}; Ledger replayed: {23}; Folder: {24}",
        r.Status.value_or(""), NormalizeDisplayValue(r.Mode), r.TotalEntries, r.ExportedDicomCount, r.ReusedDicomCount,
        r.ExportedOriginalCount, r.UniqueCompatibilityDicomCopyFileCount,
        FormatByteCount(r.PackageCompatibilityDicomBytesWritten), r.ConvertedToDicomCount, r.NativeDicomPassThroughCount,
        NormalizeDisplayValue(r.DicomDirStatus), r.DicomDirReferencedFileCount,
        r.IncludePatientInfoInOriginalFilenames ? "patient info" : "image id", r.FailedCount, r.SkippedCount,
        r.DuplicateSopConflictCount, FormatByteCount(r.PackageBytesWritten), r.UniquePackageFileCount,
        FormatByteCount(r.SourceBytesRead), FormatCurrency(r.EstimatedCustomerChargeUsd, r.CostCurrency),
        r.MaterializationFailureDetailCount, r.DiscoveredPatientCount, r.HydratedPatientCount, r.LedgerReplayAppliedCount,
        r.BatchFolderPath.value_or(""));
    if (HasDiscoveredPatientsWithNoDicomWritten(r)) text += "; No DICOM written after discovery";
    return text;
}

void ExportPage::UpdateDicomPackageStatus(const ExportResultPtr& result) {
    if (!dicomPackageStatusTextBlock) return;
    dicomPackageStatusTextBlock->Text(result ? BuildDicomPackageStatusText(*result) : std::string(kNoExportLoaded));
}

Platform::Runtime::UiTask<> ExportPage::LoadDicomPackageStatusButton_Click() {
    auto alive = mPageAlive;
    SetExportActionsEnabled(false);
    statusTextBlock->Text("Choose an existing DICOM export folder...");
    std::exception_ptr failure;
    try {
        auto pick = [call = mService.PickVirtualDicomPackageReport] { return call(); };
        const auto result = co_await Background(std::move(pick));
        if (!*alive) co_return;
        if (!result) {
            statusTextBlock->Text("No DICOM export loaded.");
            UpdateDicomPackageStatus(nullptr);
        } else {
            UpdateDicomPackageStatus(result);
            statusTextBlock->Text("DICOM export status loaded.");
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (failure) {
        const auto message = ErrorMessage(failure);
        statusTextBlock->Text("DICOM export status load failed: " + message);
        co_await ShowDialog(message, "DICOM Export Status Load Failed");
    }
    SetExportActionsEnabled(true);
}

Platform::Runtime::UiTask<> ExportPage::CandidateLedgerDryRunButton_Click() {
    auto alive = mPageAlive;
    SetExportActionsEnabled(false);
    statusTextBlock->Text("Bulk export preparation pending confirmation...");
    const std::string windowLabel = GetCandidateLedgerWindowLabel();
    const auto window = GetCandidateLedgerWindow();
    const std::string countLabel = GetCandidateLedgerHydrationLabel();
    const auto choice = HydrationAt(candidateLedgerHydrationComboBox->SelectedIndex());
    std::exception_ptr failure;
    try {
        const std::string question = "Find exportable patients/images in the current location from the " +
                                     Lower(windowLabel) + "? Image count: " + Lower(countLabel) +
                                     ". This does not write DICOM files; it prepares an export report.";
        bool go = co_await ShowContinue(question, "Prepare Bulk DICOM Export");
        if (go && choice.HydrateImages && choice.MaxPatientsToHydrate < 0 && window >= std::chrono::milliseconds(365 * kDayMillis)) {
            const bool countAll = co_await ShowContinue("Counting all images can make one image-history request for every discovered "
                                       "patient and may run for a long time. Run patients only first unless you already "
                                       "have a recent preparation report. Continue with all-image counting?",
                                       "Count All Images");
            go = countAll;
        }
        if (!*alive) co_return;
        if (!go) {
            statusTextBlock->Text("Bulk export preparation cancelled.");
        } else {
            statusTextBlock->Text("Choose a folder for the bulk export preparation report...");
            auto request = std::make_shared<Dicomhub::Export::VirtualDicomCandidateLedgerDryRunRequest>();
            request->UtcEnd = DateTimeUtils::CurrentDateTimeMillis();
            request->UtcStart = request->UtcEnd - window.count();
            request->LocationId = App::aLocationId.Get();
            request->AllLocations = false;
            request->ActivityCapThreshold = 1000;
            request->MinimumWindowMillis = 3600000;
            request->MaxWindowDepth = 18;
            request->MaxPatientsToHydrate = choice.MaxPatientsToHydrate;
            request->HydrateImages = choice.HydrateImages;
            auto run = [call = mService.CreateVirtualDicomCandidateLedgerDryRun, request] { return call(request); };
            const auto result = co_await Background(std::move(run));
            if (!*alive) co_return;
            if (!result || (result->Status && Platform::Runtime::Text::EqualsIgnoreCase(*result->Status, "cancelled"))) {
                statusTextBlock->Text("Bulk export preparation cancelled.");
            } else {
                const auto& r = *result;
                const char* limit = r.HydrationLimitReached ? "True" : "False";
                statusTextBlock->Text(fmt::format(
                    "Bulk export preparation {0}. Range: {1}; Image count: {2}; Windows checked: {3}; Patients found: {4}; "
                    "Images in range: {5}; Report rows: {6}; Incomplete windows: {7}; Image count limit reached: {8}; "
                    "Images outside range skipped: {9}; Images without dates skipped: {10}. Folder: {11}",
                    r.Status.value_or(""), windowLabel, countLabel, r.WindowCount, r.PatientCandidateCount,
                    r.ImageCandidateCount, r.LedgerRowCount, r.IncompleteWindowCount, limit,
                    r.ImageOutsideWindowSkippedCount, r.ImageUnknownDateSkippedCount, r.OutputFolderPath.value_or("")));
                const std::string report = fmt::format("Bulk export preparation {0}.\n\nRange: {1}\nImage count: {2}\nWindows checked: {3}\n"
                                "Patients found: {4}\nImages in range: {5}\nReport rows: {6}\nIncomplete windows: {7}\n"
                                "Image count limit reached: {8}\nImages outside range skipped: {9}\nImages without dates "
                                "skipped: {10}\n\n{11}",
                                r.Status.value_or(""), windowLabel, countLabel, r.WindowCount, r.PatientCandidateCount,
                                r.ImageCandidateCount, r.LedgerRowCount, r.IncompleteWindowCount, limit,
                                r.ImageOutsideWindowSkippedCount, r.ImageUnknownDateSkippedCount,
                                r.OutputFolderPath.value_or(""));
                co_await ShowDialog(report, "Bulk DICOM Export Preparation");
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (failure) {
        const auto message = ErrorMessage(failure);
        statusTextBlock->Text("Bulk export preparation failed: " + message);
        co_await ShowDialog(message, "Bulk Export Preparation Failed");
    }
    SetExportActionsEnabled(true);
}

} // namespace TalWinRT
