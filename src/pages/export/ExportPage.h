/*
 * Holds the state and the contract of the bulk export page: value types for the date choices, a
 * replaceable set of service calls, and the methods that turn control values into scopes, labels
 * and requests. The elements are shared pointers that stay empty until the layout is loaded in the
 * constructor. Work that suspends is kept in mRunning, and mPageAlive tells it whether the page is
 * still there. Scope, dates and modalities are read from the controls when needed, so the fields
 * hold little more than load flags and collections.
 */
#pragma once

#include "dicomhub/export/ExportService.h"
#include "model/Patient.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/UiTask.h"
#include "platform/runtime/UiTaskSet.h"
#include "platform/xaml/AppBarButton.h"
#include "platform/xaml/Controls.h"
#include "platform/xaml/Grid.h"
#include "platform/xaml/ListViewBase.h"
#include "platform/xaml/MultiSelectGridView.h"
#include "platform/xaml/ObservableCollection.h"
#include "platform/xaml/Page.h"
#include "platform/xaml/RangeControls.h"
#include "platform/xaml/Selector.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBlock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Xaml {
// Enough for the unique_ptr member below; the source file that defines the constructor and
// destructor includes the full type.
class Flyout;
}

namespace TalWinRT {

// Bulk export from the cloud: native files per patient or a resumable DICOM package, for
// the whole location or picked patients, over an image date range; also the status of an
// existing package and the preparation report (a dry run). The page builds the requests;
// ExportService does the work on the pool and reports progress lines.
class ExportPage : public Platform::Xaml::Page, public std::enable_shared_from_this<ExportPage> {
public:
    using PatientPtr = std::shared_ptr<Patient>;
    using PatientList = std::vector<PatientPtr>;
    using ExportResultPtr = Dicomhub::Export::ExportResultPtr;
    using DryRunResultPtr = Dicomhub::Export::DryRunResultPtr;
    // The default argument lets a coroutine without a result be written UiTask<>.
    template <class T = void>
    using UiTask = Platform::Runtime::UiTask<T>;

    // The kind decides where the limits come from: AllHistory needs none, LastDays uses DayCount
    // and CustomRange reads the two date pickers.
    enum class ExportDateRangeKind : int32_t { AllHistory = 0, LastDays = 1, CustomRange = 2 };
    struct ExportDateRangeChoice {
        std::string Label;
        ExportDateRangeKind Kind = ExportDateRangeKind::AllHistory;
        // Read only for LastDays; the other kinds leave it at 0.
        int32_t DayCount = 0;
        friend bool operator==(const ExportDateRangeChoice&, const ExportDateRangeChoice&) = default;
    };
    struct ExportDateScope {
        bool AllHistory = true;
        // Milliseconds. For a custom range the end is the last millisecond that counts, not the
        // first one after it. A default scope has its end before its start, so the limits mean
        // nothing until they are filled in.
        int64_t UtcStart = 1, UtcEnd = 0;
    };
    struct ExportHistoryRangeChoice {
        std::string Label;
        // A length in milliseconds, where the export range above counts in days.
        std::chrono::milliseconds Duration{0};
        friend bool operator==(const ExportHistoryRangeChoice&, const ExportHistoryRangeChoice&) = default;
    };

    // What the page asks of the export service; the page's own service unless a test puts
    // another in place. Each runs on the pool and may raise.
    struct ServiceCalls {
        // False when the user cancelled the folder choice.
        std::function<std::optional<Dicomhub::Export::ExportService::PlainExportCounts>(
            const PatientList&, const std::vector<std::string>&)>
            ExportPatients;
        // The request pointer is taken by value, and the page's own binding moves it on into the
        // service.
        std::function<ExportResultPtr(Dicomhub::Export::ScopeRequestPtr)> ExportDicomScopeAsPackage;
        std::function<ExportResultPtr()> PickVirtualDicomPackageReport;
        std::function<DryRunResultPtr(Dicomhub::Export::DryRunRequestPtr)> CreateVirtualDicomCandidateLedgerDryRun;
    };

    ExportPage();
    // Must stay defined in the source file: destroying moreMenu needs the complete Flyout type,
    // which is only declared here.
    ~ExportPage() override;

    void ExportPage_Loaded();
    bool HasWorkRunning() const;
    // Returns the live set, so a replaced call is used from the next request on. The constructor
    // fills it, so replace calls after construction.
    ServiceCalls& Service() { return mService; }

    // ---- Date range, enabling, texts
    void InitializeExportDateRangeChoices();
    std::optional<ExportDateRangeChoice> GetSelectedDateRangeChoice() const;
    // Take the scope once and pass it along: each call reads the clock anew.
    ExportDateScope GetSelectedDateScope() const;
    std::string GetSelectedDateRangeLabel() const;
    void UpdateCustomDateRangeVisibility();
    // True means go on. False means the user has already been told.
    UiTask<bool> TryValidateSelectedDateRangeAsync();
    void SetExportActionsEnabled(bool enabled);
    void UpdateExportScopeSummary();
    std::string BuildExportScopeSummaryText(const std::string& modalityLabel) const;
    void UpdatePatientScopeHelpText();
    void UpdateStatusTextForDateScopeChange();
    void UpdateStatusTextForPatientScopeChange();
    std::string GetPatientScopeLabel() const;
    bool IsSpecificPatientsScope() const;
    void UpdateStatusText(const std::string& status);

    // ---- Patients and modalities
    UiTask<> LoadModalities();
    UiTask<> LoadPatientsAsync();
    // Empty for the whole location as well as for no picks.
    PatientList GetPatientsForCurrentScope() const;
    std::vector<std::string> SelectedModalities() const;
    void SelectAllPatientsButton_Click();
    void ClearPatientSelectionButton_Click();
    void PatientScopeRadioButton_Checked();

    // ---- Export
    UiTask<> ExportButton_Click();
    // The answer comes through the awaited bool, so the caller must await it before acting on it.
    UiTask<bool> TryConfirmDicomExportScopeAsync();
    // The four flags share one type, so swapped arguments still compile. Keep the order:
    // originals, patient info in names, compatibility copies, resume.
    Dicomhub::Export::ScopeRequestPtr BuildDicomExportScopeRequest(const PatientList& patients,
                                                                  const std::vector<std::string>& modalities,
                                                                  bool includeOriginals,
                                                                  bool includePatientInfoInOriginalFilenames,
                                                                  bool includeDicomCompatibilityCopies,
                                                                  bool resumeExistingPackage) const;
    // This and the helpers down to NormalizeDisplayValue are static: they work from their
    // arguments alone and cannot read the controls. Both labels are plain strings, so mind their
    // order.
    static std::string BuildDicomExportCompletionMessage(const Dicomhub::Export::VirtualDicomDirectoryExportResult& r,
                                                         const std::string& scopeLabel, const std::string& dateLabel);
    static bool HasDiscoveredPatientsWithNoDicomWritten(const Dicomhub::Export::VirtualDicomDirectoryExportResult& r);
    static std::string BuildDicomPackageMeterText(const Dicomhub::Export::VirtualDicomDirectoryExportResult* r,
                                                  std::string separator);
    static std::string FormatByteCount(uint64_t bytes);
    static std::string FormatCurrency(const Dicomhub::Export::Decimal& value, const std::optional<std::string>& code);
    static std::string NormalizeDisplayValue(const std::optional<std::string>& value);

    // ---- Package status and preparation report
    void InitializeCandidateLedgerWindowChoices();
    void UpdateCandidateLedgerScopeText();
    std::string GetCandidateLedgerWindowLabel() const;
    std::chrono::milliseconds GetCandidateLedgerWindow() const;
    std::string GetCandidateLedgerHydrationLabel() const;
    void UpdateDicomPackageStatus(const ExportResultPtr& result);
    static std::string BuildDicomPackageStatusText(const Dicomhub::Export::VirtualDicomDirectoryExportResult& r);
    UiTask<> LoadDicomPackageStatusButton_Click();
    UiTask<> CandidateLedgerDryRunButton_Click();

    // Written on each load of the page, replacing any package status shown before.
    static constexpr const char* kNoExportLoaded =
        "No export loaded. Start an export or load an existing export folder to check manifest/checkpoint status.";

    // ---- Fields (the Parts' names)
    std::unique_ptr<Dicomhub::Export::ExportService> exportService;
    // Turns true once the picker has its items; a failed load leaves it false.
    bool patientsLoaded = false;
    // True from the start of a patient load until its outcome has been shown; it blocks a second
    // load meanwhile.
    bool patientsLoading = false;
    std::shared_ptr<Platform::Xaml::ObservableCollection<ExportDateRangeChoice>> exportDateRangeChoices;
    std::shared_ptr<Platform::Xaml::ObservableCollection<ExportHistoryRangeChoice>> candidateLedgerWindowChoices;
    // Handlers that check this do nothing until the layout is complete.
    bool isPageInitialized = false;

    // Layout elements.
    std::shared_ptr<Platform::Xaml::Button> exportButton, loadPatientsButton, selectAllPatientsButton,
        clearPatientSelectionButton, loadDicomPackageStatusButton, candidateLedgerDryRunButton, backButton,
        menuActionBarGlobalMoreLogout, menuActionBarGlobalMoreHelp, menuActionBarGlobalMoreSettings,
        menuActionBarGlobalMoreExport;
    // Two pairs, mode and scope. While the user switches, both buttons of a pair can be checked
    // for a moment, so handlers must not trust the first event.
    std::shared_ptr<Platform::Xaml::RadioButton> dicomPackageModeRadioButton, nativeExportModeRadioButton,
        allCurrentLocationPatientsScopeRadioButton, selectedLoadedPatientsScopeRadioButton;
    std::shared_ptr<Platform::Xaml::ComboBox> exportDateRangeComboBox, candidateLedgerWindowComboBox,
        candidateLedgerHydrationComboBox;
    std::shared_ptr<Platform::Xaml::StackPanel> customDateRangePanel, selectedPatientPickerPanel, moreMenuPanel;
    std::shared_ptr<Platform::Xaml::DatePicker> customStartDatePicker, customEndDatePicker;
    // The items are std::string in the first and PatientPtr in the second. The selection readers
    // cast to exactly these types, so changing an item type makes the selection come back empty
    // without an error.
    std::shared_ptr<Platform::Xaml::MultiSelectGridView> modalityList, patientList;
    // The second depends on the first and the third on package mode; SetExportActionsEnabled
    // unticks them when that condition fails.
    std::shared_ptr<Platform::Xaml::CheckBox> includeOriginalsCheckBox, includePatientInfoInOriginalFilenamesCheckBox,
        includeDicomCompatibilityCopiesCheckBox, resumeDicomPackageCheckBox;
    // statusTextBlock is shared by the page's own messages and the service's progress lines, and
    // the latest one stays.
    std::shared_ptr<Platform::Xaml::TextBlock> selectedPatientPickerHelpTextBlock, allPatientsDiscoveryTextBlock,
        statusTextBlock, exportScopeSummaryTextBlock, patientScopeHelpTextBlock, dicomPackageStatusTextBlock,
        candidateLedgerScopeTextBlock, txtActionBarUsername, pageTitle;
    std::shared_ptr<Platform::Xaml::AppBarButton> btnActionBarGlobalPatient, btnActionBarGlobalUnsaved,
        btnActionBarGlobalMore;
    std::unique_ptr<Platform::Xaml::Flyout> moreMenu;

private:
    void InitializeComponent();
    void ConnectHandlers();
    // Asynchronous handlers go through here so that HasWorkRunning knows of them.
    void Start(UiTask<> task);
    UiTask<> ShowDialog(std::string content, std::string title);
    UiTask<bool> ShowContinue(std::string content, std::string title);
    static std::string ErrorMessage(std::exception_ptr e);

    ServiceCalls mService;
    // Changed in place on each load, while mPickerPatients is replaced whole when the picker is
    // filled.
    std::shared_ptr<Platform::Xaml::ObservableCollection<std::string>> mModalityNames;
    std::shared_ptr<Platform::Xaml::ObservableCollection<PatientPtr>> mPickerPatients;
    bool mContentLoaded = false;
    // False once the page is gone: work that ends later leaves the page alone.
    std::shared_ptr<bool> mPageAlive = std::make_shared<bool>(true);
    // Declared last, so it is destroyed first, while the elements, the flag and the service still
    // exist.
    Platform::Runtime::UiTaskSet mRunning;
};

} // namespace TalWinRT
