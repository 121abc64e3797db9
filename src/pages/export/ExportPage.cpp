/*
 * Runs the page where a user sets up a bulk export: patient scope, image date range, modalities
 * and file options. The constructor builds the layout, connects the events and binds the service
 * calls; ExportPage_Loaded then fills the choices and starts loading the modalities. Handlers
 * recompute enabling and texts from the controls' present values, so the controls themselves hold
 * most of the state. Loading work is started through Start, runs through Background and, once
 * back, looks at the shared mPageAlive flag before it touches the page. Progress lines from the
 * service come in through UpdateStatusText.
 */
#include "pages/export/ExportPage.h"

#include "appcore/App.h"
#include "model/DateTimeUtils.h"
#include "model/Modality.h"
#include "model/Utils.h"
#include "pages/common/ExceptionText.h"
#include "pages/common/PageMoreMenu.h"
#include "pages/common/PageResources.h"
#include "platform/runtime/Dispatcher.h"
#include "platform/runtime/Formats.h"
#include "platform/xaml/Flyout.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/LayoutLoader.h"
#include "shell/GlobalHandlers.h"
#include "shell/flyouts/SettingsFlyouts.h"
#include "storage/StorageMgr.h"


#include <algorithm>
#include <mutex>
#include <set>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;
using Platform::Runtime::DateTimeOffset;

namespace {

// 86,400,000. It is 64-bit so that day counts multiplied by it fit: 90 days already come to
// 7,776,000,000, beyond a 32-bit integer.
constexpr int64_t kDayMillis = 24LL * 60 * 60 * 1000;

// A missing name part leaves its side of the comma empty: a patient with only a first name reads
// ", First". A null pointer gives an empty row.
std::string PatientRowText(const std::shared_ptr<Patient>& p) {
    return p ? p->Lastname.value_or("") + ", " + p->Firstname.value_or("") : std::string();
}

} // namespace

// The order matters: InitializeComponent must have created the elements before isPageInitialized
// lets the handlers act on them, and the service must exist before its pointer is captured for
// mService.
ExportPage::ExportPage() {
    InitializeComponent();
    isPageInitialized = true;
    exportService = std::make_unique<Dicomhub::Export::ExportService>([this, alive = std::weak_ptr<bool>(mPageAlive)](
                                                                          const std::string& status) {
        if (!alive.expired()) UpdateStatusText(status);
    });
    // The calls below hold this bare pointer, not a share in the service, so they work only while
    // exportService keeps this same object. Putting another service into exportService means
    // binding all four calls again.
    auto* service = exportService.get();
    mService.ExportPatients = [service](const PatientList& patients, const std::vector<std::string>& modalities) {
        return service->ExportPatients(patients, modalities);
    };
    mService.ExportDicomScopeAsPackage = [service](Dicomhub::Export::ScopeRequestPtr r) {
        return service->ExportDicomScopeAsPackageAsync(std::move(r));
    };
    mService.PickVirtualDicomPackageReport = [service] { return service->PickVirtualDicomPackageReportAsync(); };
    mService.CreateVirtualDicomCandidateLedgerDryRun = [service](Dicomhub::Export::DryRunRequestPtr r) {
        return service->CreateVirtualDicomCandidateLedgerDryRunAsync(std::move(r));
    };
    AddLoaded([this](FrameworkElement&) { ExportPage_Loaded(); });
}

// The flag drops before the running tasks are cleared, so a coroutine that resumes from here on
// finds the page gone. The loading coroutines hold their own copy of the shared pointer, which
// keeps the flag readable after the page's members are destroyed.
ExportPage::~ExportPage() {
    *mPageAlive = false;
    mRunning.Clear();
}

void ExportPage::InitializeComponent() {
    // A second pass would build another set of elements and connect the handlers again.
    if (mContentLoaded) return;
    mContentLoaded = true;
    // Element types are registered once for the whole process, however many pages are built. It
    // has to happen before Load, which needs the type to create such an element.
    static std::once_flag registered;
    std::call_once(registered, [] { LayoutLoader::RegisterElementType<MultiSelectGridView>("MultiSelectGridView"); });
    LayoutTable table;
// TAL_FIELD(exportButton) becomes table.Fields["exportButton"] = LayoutTable::Field(exportButton),
// so the member's spelling is also its key in the layout. Renaming a member means renaming its
// element in ExportPage.xml too, and a new element needs its entry here before Load runs.
#define TAL_FIELD(name) table.Fields[#name] = LayoutTable::Field(name)
    TAL_FIELD(exportButton); TAL_FIELD(loadPatientsButton); TAL_FIELD(selectAllPatientsButton);
    TAL_FIELD(clearPatientSelectionButton); TAL_FIELD(loadDicomPackageStatusButton); TAL_FIELD(candidateLedgerDryRunButton);
    TAL_FIELD(backButton); TAL_FIELD(menuActionBarGlobalMoreLogout); TAL_FIELD(menuActionBarGlobalMoreHelp);
    TAL_FIELD(menuActionBarGlobalMoreSettings); TAL_FIELD(menuActionBarGlobalMoreExport);
    TAL_FIELD(dicomPackageModeRadioButton); TAL_FIELD(nativeExportModeRadioButton);
    TAL_FIELD(allCurrentLocationPatientsScopeRadioButton); TAL_FIELD(selectedLoadedPatientsScopeRadioButton);
    TAL_FIELD(exportDateRangeComboBox); TAL_FIELD(candidateLedgerWindowComboBox); TAL_FIELD(candidateLedgerHydrationComboBox);
    TAL_FIELD(customDateRangePanel); TAL_FIELD(selectedPatientPickerPanel); TAL_FIELD(moreMenuPanel);
    TAL_FIELD(customStartDatePicker); TAL_FIELD(customEndDatePicker); TAL_FIELD(modalityList); TAL_FIELD(patientList);
    TAL_FIELD(includeOriginalsCheckBox); TAL_FIELD(includePatientInfoInOriginalFilenamesCheckBox);
    TAL_FIELD(includeDicomCompatibilityCopiesCheckBox); TAL_FIELD(resumeDicomPackageCheckBox);
    TAL_FIELD(selectedPatientPickerHelpTextBlock); TAL_FIELD(allPatientsDiscoveryTextBlock); TAL_FIELD(statusTextBlock);
    TAL_FIELD(exportScopeSummaryTextBlock); TAL_FIELD(patientScopeHelpTextBlock); TAL_FIELD(dicomPackageStatusTextBlock);
    TAL_FIELD(candidateLedgerScopeTextBlock); TAL_FIELD(txtActionBarUsername); TAL_FIELD(pageTitle);
    TAL_FIELD(btnActionBarGlobalPatient); TAL_FIELD(btnActionBarGlobalUnsaved); TAL_FIELD(btnActionBarGlobalMore);
#undef TAL_FIELD
    // The members entered in the table are dereferenced from here on, both below and in
    // ConnectHandlers, so no element may be used above this line.
    Content(LayoutLoader::Load(PageResources::LayoutPath("ExportPage.xml"), table));
    // The image-count choices, by position: patients only, a sample, every image.
    auto hydration = std::make_shared<ObservableCollection<std::string>>(std::vector<std::string>{
        "Patients only", "Sample images for 25 patients", "All images in selected window"});
    candidateLedgerHydrationComboBox->SetItemsSource<std::string>(hydration);
    candidateLedgerHydrationComboBox->SelectedIndex(0);
    // Starts empty and is handed to the grid once; LoadModalities later changes this same
    // collection instead of putting a new one in its place.
    mModalityNames = std::make_shared<ObservableCollection<std::string>>();
    modalityList->SetItemsSource<std::string>(mModalityNames, [](const std::string& name) {
        auto t = std::make_shared<TextBlock>();
        t->Text(name);
        // Every chip takes the size of the first: one wide enough for the longest names
        // ("Visual Field", "Topography"), four to the row.
        t->Width(180);
        t->Margin(Thickness{6, 4, 6, 4});
        return t;
    });
    ConnectHandlers();
}

bool ExportPage::HasWorkRunning() const {
    return mRunning.AnyRunning();
}

// Puts the task into mRunning, which is what HasWorkRunning asks and the destructor clears. A
// coroutine started without going through here would be missing from both.
void ExportPage::Start(UiTask<> task) { mRunning.Start(std::move(task)); }

void ExportPage::ConnectHandlers() {
    exportButton->Click.Add([this](Button&, const RoutedEventArgs&) { Start(ExportButton_Click()); });
    // A radio button is checked before its partner lets go: the page looks again when the
    // partner is unchecked, so the rules see the settled pair.
    for (auto* radio : {dicomPackageModeRadioButton.get(), nativeExportModeRadioButton.get()}) {
        // Choosing native mode runs the handler twice: on the native radio's check, when the
        // package radio may still be checked, and on the package radio's uncheck. The second run
        // is the one that clears the compatibility copies option.
        for (auto* event : {&radio->Checked, &radio->Unchecked}) {
            event->Add([this](ToggleButton&, const RoutedEventArgs&) {
                if (!isPageInitialized) return;
                SetExportActionsEnabled(true);
                UpdateExportScopeSummary();
            });
        }
    }
    for (const auto& event : {&includeOriginalsCheckBox->Checked, &includeOriginalsCheckBox->Unchecked}) {
        event->Add([this](ToggleButton&, const RoutedEventArgs&) {
            if (!isPageInitialized) return;
            SetExportActionsEnabled(true);
            UpdateExportScopeSummary();
        });
    }
    for (auto* radio : {allCurrentLocationPatientsScopeRadioButton.get(), selectedLoadedPatientsScopeRadioButton.get()}) {
        // Going from picked patients to the whole location first checks the location radio while
        // its partner is still checked. Acting at that moment would have IsSpecificPatientsScope
        // answer true and write the specific-patient status. If the partner was not checked, this
        // handler does the work itself.
        radio->Checked.Add([this](ToggleButton& b, const RoutedEventArgs&) {
            // The partner's uncheck follows; it settles the pair.
            if (b.IsChecked() && allCurrentLocationPatientsScopeRadioButton->IsChecked() &&
                selectedLoadedPatientsScopeRadioButton->IsChecked()) {
                return;
            }
            PatientScopeRadioButton_Checked();
        });
        radio->Unchecked.Add([this](ToggleButton&, const RoutedEventArgs&) { PatientScopeRadioButton_Checked(); });
    }
    exportDateRangeComboBox->SelectionChanged.Add([this](Selector&, const SelectionChangedEventArgs&) {
        UpdateCustomDateRangeVisibility();
        UpdateExportScopeSummary();
        UpdateStatusTextForDateScopeChange();
    });
    for (auto* picker : {customStartDatePicker.get(), customEndDatePicker.get()}) {
        picker->DateChanged.Add([this](DatePicker&, const DatePickerValueChangedEventArgs&) { UpdateExportScopeSummary(); });
    }
    modalityList->SelectionChanged.Add([this](Selector&, const SelectionChangedEventArgs&) { UpdateExportScopeSummary(); });
    patientList->SelectionChanged.Add([this](Selector&, const SelectionChangedEventArgs&) { UpdateExportScopeSummary(); });
    loadPatientsButton->Click.Add([this](Button&, const RoutedEventArgs&) { Start(LoadPatientsAsync()); });
    selectAllPatientsButton->Click.Add([this](Button&, const RoutedEventArgs&) { SelectAllPatientsButton_Click(); });
    clearPatientSelectionButton->Click.Add([this](Button&, const RoutedEventArgs&) { ClearPatientSelectionButton_Click(); });
    candidateLedgerWindowComboBox->SelectionChanged.Add(
        [this](Selector&, const SelectionChangedEventArgs&) { UpdateCandidateLedgerScopeText(); });
    candidateLedgerHydrationComboBox->SelectionChanged.Add(
        [this](Selector&, const SelectionChangedEventArgs&) { UpdateCandidateLedgerScopeText(); });
    loadDicomPackageStatusButton->Click.Add([this](Button&, const RoutedEventArgs&) { Start(LoadDicomPackageStatusButton_Click()); });
    candidateLedgerDryRunButton->Click.Add([this](Button&, const RoutedEventArgs&) { Start(CandidateLedgerDryRunButton_Click()); });
    backButton->Click.Add([this](Button&, const RoutedEventArgs&) {
        // Does nothing when the page sits in no frame or the frame has nothing to go back to.
        if (auto* f = Frame(); f && f->CanGoBack()) f->GoBack();
    });
    btnActionBarGlobalPatient->Click.Add([this](Button&, const RoutedEventArgs&) {
        if (auto* f = Frame()) GlobalHandlers::GlobalSearchButtonHandler(*f);
    });
    btnActionBarGlobalUnsaved->Click.Add([this](Button&, const RoutedEventArgs&) {
        if (auto* f = Frame()) GlobalHandlers::NavToManageImgsPage(*f, PageTypes::ManageImgsPage, false, false);
    });
    // This runs inside the constructor, so the menu is given a function that looks the frame up
    // when asked, not a frame taken now. The result is kept in moreMenu because the page owns the
    // menu.
    moreMenu = PageMoreMenu{moreMenuPanel, btnActionBarGlobalMore.get(), menuActionBarGlobalMoreLogout.get(),
                            menuActionBarGlobalMoreHelp.get(), menuActionBarGlobalMoreSettings.get(), menuActionBarGlobalMoreExport.get()}
                   .Wire([this] { return Frame(); });
}

void ExportPage::ExportPage_Loaded() {
    if (const auto user = App::aAuth0User.Get()) {
        const auto it = user->Profile.find("name");
        // The claim is JSON and need not be a string. get<std::string>() throws on other types,
        // while dump() would put quotes around a string, so each kind gets its own call.
        if (it != user->Profile.end()) txtActionBarUsername->Text(it->is_string() ? it->get<std::string>() : it->dump());
    }
    // The summary written further down may count the modalities before their names have arrived;
    // LoadModalities writes it again at its end.
    Start(LoadModalities());
    // Both sets of choices must have a selection before the texts below are built from them.
    // Running this again also puts the range back to "All history".
    InitializeExportDateRangeChoices();
    InitializeCandidateLedgerWindowChoices();
    SetExportActionsEnabled(true);
    UpdateExportScopeSummary();
    UpdateCandidateLedgerScopeText();
    dicomPackageStatusTextBlock->Text(kNoExportLoaded);
}

// Ends with every modality selected, so a repeated load drops the user's own choice. A failed load
// is logged and the method goes on with whatever list StorageMgr holds; with none, the grid stays
// empty.
Platform::Runtime::UiTask<> ExportPage::LoadModalities() {
    // This copy lives in the coroutine frame. Reading mPageAlive through the page after the await
    // could touch a destroyed object.
    auto alive = mPageAlive;
    auto load = [] { StorageMgr::Instance()->LoadModalitiesAsync(App::aLocationId.Get()); };
    try {
        co_await Background(std::move(load));
    } catch (const std::exception& ex) {
        App::LogTelemetry("ExportPage.LoadModalities() failed", &ex);
    }
    if (!*alive) co_return;
    std::vector<std::string> names;
    if (const auto modalities = StorageMgr::Instance()->Modalities()) {
        for (const auto& m : modalities->Snapshot()) {
            // Entries without a name are dropped and a repeated one keeps its first place: A, B, A
            // gives A, B. The names have to be unique because items are selected and read back by
            // their text.
            if (m && m->Name && std::find(names.begin(), names.end(), *m->Name) == names.end()) names.push_back(*m->Name);
        }
    }
    // Clearing first keeps a second load from listing the names twice. The selection waits for its
    // own loop, after all the items are in.
    mModalityNames->Clear();
    for (const auto& n : names) mModalityNames->Append(n);
    for (const auto& n : names) modalityList->SelectItem(std::any(n));
    UpdateExportScopeSummary();
}

void ExportPage::InitializeExportDateRangeChoices() {
    // DayCount counts only for LastDays. A year is taken as 365 days with no leap days, so 5 years
    // are 1825 and 10 years are 3650.
    exportDateRangeChoices = std::make_shared<ObservableCollection<ExportDateRangeChoice>>(std::vector<ExportDateRangeChoice>{
        {"All history", ExportDateRangeKind::AllHistory, 0},
        {"Last 90 days", ExportDateRangeKind::LastDays, 90},
        {"Last 1 year", ExportDateRangeKind::LastDays, 365},
        {"Last 5 years", ExportDateRangeKind::LastDays, 1825},
        {"Last 10 years", ExportDateRangeKind::LastDays, 3650},
        {"Custom range", ExportDateRangeKind::CustomRange, 0},
    });
    exportDateRangeComboBox->SetItemsSource<ExportDateRangeChoice>(exportDateRangeChoices,
                                                                    [](const ExportDateRangeChoice& c) { return c.Label; });
    exportDateRangeComboBox->SelectedIndex(0);
    // Local time, so the pickers open on the user's own calendar days: today, and 90 days before
    // it.
    const auto now = DateTimeOffset(DateTimeUtils::ConvertMillisToDateTime(DateTimeUtils::CurrentDateTimeMillis()).ToLocalTime());
    customStartDatePicker->Date(now.AddMilliseconds(-90.0 * kDayMillis));
    customEndDatePicker->Date(now);
    UpdateCustomDateRangeVisibility();
}

// Returns nothing when no item is selected or the item is of another type, since the pointer form
// of any_cast gives null instead of throwing. The scope and the label both take that as all
// history.
std::optional<ExportPage::ExportDateRangeChoice> ExportPage::GetSelectedDateRangeChoice() const {
    const auto item = exportDateRangeComboBox->SelectedItem();
    if (const auto* c = std::any_cast<ExportDateRangeChoice>(&item)) return *c;
    return std::nullopt;
}

// LastDays reaches back from this very instant, not from midnight: with now at 10,000,000,000 and
// 90 days, the start is 10,000,000,000 - 7,776,000,000 = 2,224,000,000. Only a custom range is cut
// to whole days. The clock is read on each call, so two calls can give slightly different ends.
ExportPage::ExportDateScope ExportPage::GetSelectedDateScope() const {
    const int64_t now = DateTimeUtils::CurrentDateTimeMillis();
    const auto choice = GetSelectedDateRangeChoice();
    if (!choice || choice->Kind == ExportDateRangeKind::AllHistory) return {true, 1, now};
    if (choice->Kind == ExportDateRangeKind::LastDays) return {false, now - choice->DayCount * kDayMillis, now};
    // Date() drops the time of day. With the same day in both pickers the range runs from its
    // first millisecond to 86,399,999 later, so a one-day range is not empty.
    const auto start = customStartDatePicker->Date().ClockDateTime().Date();
    const auto end = customEndDatePicker->Date().ClockDateTime().Date();
    // The end date counts whole, up to its last millisecond.
    return {false, DateTimeUtils::ConvertDateTimeToMillis(start), DateTimeUtils::ConvertDateTimeToMillis(end) + kDayMillis - 1};
}

std::string ExportPage::GetSelectedDateRangeLabel() const {
    const auto choice = GetSelectedDateRangeChoice();
    if (!choice) return "All history";
    // The days are spelled out here because the choice's own label says only "Custom range", which
    // would leave the summary without the actual limits.
    if (choice->Kind == ExportDateRangeKind::CustomRange) {
        const auto shortDate = [](const DateTimeOffset& d) { return Platform::Runtime::Formats::Format(d, "M/d/yyyy"); };
        return "Custom range (" + shortDate(customStartDatePicker->Date()) + " to " + shortDate(customEndDatePicker->Date()) + ")";
    }
    return choice->Label;
}

void ExportPage::UpdateCustomDateRangeVisibility() {
    const auto choice = GetSelectedDateRangeChoice();
    customDateRangePanel->Visibility(choice && choice->Kind == ExportDateRangeKind::CustomRange ? Visibility::Visible
                                                                                                : Visibility::Collapsed);
}

// Only a custom range can have its ends the wrong way round; the other kinds pass at once. By the
// time this gives false, the status line and a dialog have told the user why, so a caller has only
// to stop.
Platform::Runtime::UiTask<bool> ExportPage::TryValidateSelectedDateRangeAsync() {
    const auto choice = GetSelectedDateRangeChoice();
    if (!choice || choice->Kind != ExportDateRangeKind::CustomRange) co_return true;
    // Whole days are compared, so a start at 15:00 and an end at 09:00 on the same day are
    // accepted.
    if (customStartDatePicker->Date().ClockDateTime().Date() <= customEndDatePicker->Date().ClockDateTime().Date()) {
        co_return true;
    }
    statusTextBlock->Text("Custom date range is invalid.");
    co_await ShowDialog("Custom start date must be on or before custom end date.", "Invalid Date Range");
    co_return false;
}

// A missing radio button counts as specific patients, the narrower scope, so its absence does not
// widen an export to the whole location.
bool ExportPage::IsSpecificPatientsScope() const {
    return !selectedLoadedPatientsScopeRadioButton || selectedLoadedPatientsScopeRadioButton->IsChecked();
}

// Sets the enabling and visibility that depend on scope, mode and load state, all in one place.
// Passing true allows controls, it does not force them on: with specific patients and no list
// loaded yet, the load button is enabled while select all, clear and the list stay off. Passing
// false still updates visibility and unticks options that no longer apply. Call it again after
// changing patientsLoading or patientsLoaded.
void ExportPage::SetExportActionsEnabled(bool enabled) {
    if (!isPageInitialized) return;
    const bool s = IsSpecificPatientsScope();
    selectedPatientPickerPanel->Visibility(s ? Visibility::Visible : Visibility::Collapsed);
    allPatientsDiscoveryTextBlock->Visibility(s ? Visibility::Collapsed : Visibility::Visible);
    exportButton->IsEnabled(enabled);
    // Off during a load, and off for good once the list is in, because LoadPatientsAsync would
    // return at once anyway.
    loadPatientsButton->IsEnabled(enabled && s && !patientsLoading && !patientsLoaded);
    selectAllPatientsButton->IsEnabled(enabled && s && patientsLoaded);
    clearPatientSelectionButton->IsEnabled(enabled && s && patientsLoaded);
    patientList->Widget()->setEnabled(enabled && s && patientsLoaded);
    for (auto* b : {static_cast<Button*>(allCurrentLocationPatientsScopeRadioButton.get()),
                    static_cast<Button*>(selectedLoadedPatientsScopeRadioButton.get()), static_cast<Button*>(candidateLedgerDryRunButton.get()),
                    static_cast<Button*>(includeOriginalsCheckBox.get()), static_cast<Button*>(resumeDicomPackageCheckBox.get()),
                    loadDicomPackageStatusButton.get()}) {
        b->IsEnabled(enabled);
    }
    for (auto* w : {exportDateRangeComboBox->Widget(), customStartDatePicker->Widget(), customEndDatePicker->Widget(),
                    candidateLedgerWindowComboBox->Widget(), candidateLedgerHydrationComboBox->Widget()}) {
        w->setEnabled(enabled);
    }
    const bool originals = includeOriginalsCheckBox->IsChecked();
    // An option that depends on another is unticked, not just disabled, so that reading IsChecked
    // later cannot give a leftover true. Ticking originals again does not bring it back.
    if (!originals) includePatientInfoInOriginalFilenamesCheckBox->IsChecked(false);
    includePatientInfoInOriginalFilenamesCheckBox->IsEnabled(enabled && originals);
    const bool package = dicomPackageModeRadioButton->IsChecked();
    // The same rule for compatibility copies, which go with package mode only.
    if (!package) includeDicomCompatibilityCopiesCheckBox->IsChecked(false);
    includeDicomCompatibilityCopiesCheckBox->IsEnabled(enabled && package);
}

void ExportPage::UpdateExportScopeSummary() {
    if (!exportScopeSummaryTextBlock) return;
    const size_t count = modalityList->SelectedItems().size();
    // Zero takes the plural: "0 modalities".
    const std::string label = count == 1 ? "1 modality" : std::to_string(count) + " modalities";
    exportScopeSummaryTextBlock->Text(BuildExportScopeSummaryText(label));
    UpdatePatientScopeHelpText();
}

// With 3 of 120 loaded patients picked and two modalities this reads "Will export Last 90 days
// images for 3 selected patient(s) from 120 loaded; 2 modalities." Before the list is loaded, the
// "from ... loaded" part is left out.
std::string ExportPage::BuildExportScopeSummaryText(const std::string& modalityLabel) const {
    if (!IsSpecificPatientsScope()) {
        return "Will export the entire current location using " + GetSelectedDateRangeLabel() + "; " + modalityLabel + ".";
    }
    std::string text = "Will export " + GetSelectedDateRangeLabel() + " images for " +
                       std::to_string(patientList->SelectedItems().size()) + " selected patient(s)";
    if (patientsLoaded) text += " from " + std::to_string(patientList->ItemCount()) + " loaded";
    return text + "; " + modalityLabel + ".";
}

void ExportPage::UpdatePatientScopeHelpText() {
    patientScopeHelpTextBlock->Text(
        IsSpecificPatientsScope()
            ? "Choose specific patients for a subset export. The image date range filters exported images, not the picker list."
            : "Export the entire current location using the selected image date range.");
    selectedPatientPickerHelpTextBlock->Text(
        patientsLoaded
            ? "Loaded picker list is unchanged by image date. Change the date range to filter images exported for selected patients."
            : "This list is not filtered by image date. The date range filters which images are exported for the selected patients.");
}

// With specific patients and no list loaded, neither branch applies and the status line keeps its
// text.
void ExportPage::UpdateStatusTextForDateScopeChange() {
    if (!isPageInitialized) return;
    const std::string label = GetSelectedDateRangeLabel();
    if (!IsSpecificPatientsScope()) {
        statusTextBlock->Text("Image date range set to " + label + ". Entire-location export will use this range.");
    } else if (patientsLoaded) {
        statusTextBlock->Text("Image date range set to " + label +
                              ". Loaded picker list is unchanged; export will filter images for selected patients by this range.");
    }
}

void ExportPage::UpdateStatusTextForPatientScopeChange() {
    if (!isPageInitialized) return;
    statusTextBlock->Text(IsSpecificPatientsScope()
                              ? "Specific-patient export selected. Load the picker list to choose patients; image date range "
                                "filters exported images."
                              : "Entire current location selected. The export uses the selected image date range.");
}

std::string ExportPage::GetPatientScopeLabel() const {
    if (!IsSpecificPatientsScope()) return "Entire current location";
    // The bracket is closed last because the loaded count goes inside it: "Specific loaded
    // patients (3 selected from 120 loaded)".
    std::string label = "Specific loaded patients (" + std::to_string(patientList->SelectedItems().size()) + " selected";
    if (patientsLoaded) label += " from " + std::to_string(patientList->ItemCount()) + " loaded";
    return label + ")";
}

void ExportPage::UpdateStatusText(const std::string& status) {
    // The service reports from any thread: the line is set on the page's dispatcher.
    auto dispatcher = Platform::Runtime::Dispatcher::Ui();
    // The text is copied into the function because it may run after this call has returned and the
    // caller's string is gone.
    auto set = [alive = std::weak_ptr<bool>(mPageAlive), this, status] {
        // The test is made when the line is set, not when it is queued. Both halves are needed: a
        // suspended coroutine can keep the flag allocated after the page is gone, and then only
        // its value tells.
        if (auto a = alive.lock(); a && *a) statusTextBlock->Text(status);
    };
    if (dispatcher) {
        dispatcher->RunAsync(set);
    } else {
        set();
    }
}

// Also called when a radio is unchecked, which is the usual moment at which the pair has settled.
void ExportPage::PatientScopeRadioButton_Checked() {
    if (!isPageInitialized) return;
    // Cleared before the summary is rebuilt. Coming back to specific patients therefore starts
    // with nobody picked, though the loaded list is still there.
    if (!IsSpecificPatientsScope()) patientList->ClearSelection();
    SetExportActionsEnabled(true);
    UpdateExportScopeSummary();
    UpdateStatusTextForPatientScopeChange();
}

// Fills the picker at most once per page. patientsLoading is set before the first await, so a
// second click during the load returns at the top. A failure leaves patientsLoaded false, and the
// user can try again.
Platform::Runtime::UiTask<> ExportPage::LoadPatientsAsync() {
    if (patientsLoaded || patientsLoading) co_return;
    auto alive = mPageAlive;
    patientsLoading = true;
    SetExportActionsEnabled(false);
    statusTextBlock->Text("Loading patients...");
    // co_await is not allowed inside a catch handler, so the exception is kept here and its dialog
    // is awaited after the try block.
    std::exception_ptr failure;
    auto load = [] { StorageMgr::Instance()->LoadAllPatientsAsync(App::aLocationId.Get()); };
    try {
        co_await Background(std::move(load));
        if (!*alive) co_return;
        const auto patients = StorageMgr::Instance()->Patients();
        // With no patient list in storage the picker gets an empty collection and still counts as
        // loaded, showing 0 patients.
        mPickerPatients = std::make_shared<ObservableCollection<PatientPtr>>(patients ? patients->Snapshot() : PatientList());
        patientList->SetItemsSource<PatientPtr>(mPickerPatients, [](const PatientPtr& p) {
            auto t = std::make_shared<TextBlock>();
            t->Text(PatientRowText(p));
            t->Margin(Thickness{6, 2, 6, 2});
            return t;
        });
        // Set only after the list has its items, since it opens the selection buttons and adds the
        // loaded count to the texts.
        patientsLoaded = true;
        statusTextBlock->Text("Patient picker loaded: " + std::to_string(patients ? patients->Size() : 0) +
                              ". This picker is not filtered by image date; the date range filters exported images.");
    } catch (...) {
        failure = std::current_exception();
    }
    // The check inside the try is skipped when the load throws, so the failure path needs this one
    // before it writes to the page.
    if (!*alive) co_return;
    if (failure) {
        const auto message = ErrorMessage(failure);
        statusTextBlock->Text("Patient load failed: " + message);
        co_await ShowDialog(message, "Patient Load Failed");
    }
    // Must be reset before the next call, which keeps the load button off while this is true;
    // after a failure there would be no way to try again.
    patientsLoading = false;
    SetExportActionsEnabled(true);
    UpdateExportScopeSummary();
}

// An empty result has two meanings: the whole location is in scope, or nobody is picked. Ask
// IsSpecificPatientsScope to tell them apart. Null entries are left out.
ExportPage::PatientList ExportPage::GetPatientsForCurrentScope() const {
    PatientList patients;
    if (!IsSpecificPatientsScope()) return patients;
    for (const auto& item : patientList->SelectedItems()) {
        if (const auto* p = std::any_cast<PatientPtr>(&item); p && *p) patients.push_back(*p);
    }
    return patients;
}

std::vector<std::string> ExportPage::SelectedModalities() const {
    std::vector<std::string> names;
    for (const auto& item : modalityList->SelectedItems()) {
        // The cast must name the exact type stored by LoadModalities. An item of any other type
        // would be skipped without an error.
        if (const auto* n = std::any_cast<std::string>(&item)) names.push_back(*n);
    }
    return names;
}

void ExportPage::SelectAllPatientsButton_Click() {
    for (size_t i = 0; i < patientList->ItemCount(); ++i) patientList->SelectItem(patientList->ItemAt(i));
    // The count is read back from the list after the loop, so it reports what is really selected.
    statusTextBlock->Text("Selected all " + std::to_string(patientList->SelectedItems().size()) +
                          " loaded patients. Image date range filters exported images, not this picker list.");
    UpdateExportScopeSummary();
}

void ExportPage::ClearPatientSelectionButton_Click() {
    patientList->ClearSelection();
    statusTextBlock->Text("Patient selection cleared.");
    UpdateExportScopeSummary();
}

// The strings are taken by value because a coroutine can outlive its caller's arguments. The
// dialog call runs through Background, and the caller goes on only after it returns.
Platform::Runtime::UiTask<> ExportPage::ShowDialog(std::string content, std::string title) {
    auto show = [content, title] { Utils::ShowInfoDialogAsync(content, title); };
    co_await Background(std::move(show));
}

// Works like ShowDialog but hands the user's answer back to the awaiting caller.
Platform::Runtime::UiTask<bool> ExportPage::ShowContinue(std::string content, std::string title) {
    auto ask = [content, title] { return Utils::ShowContinueDialogAsync(content, title, "DICOM export question asked"); };
    const bool answer = co_await Background(std::move(ask));
    co_return answer;
}

// Takes an exception_ptr so that it can be used after the catch block has ended, as
// LoadPatientsAsync does.
std::string ExportPage::ErrorMessage(std::exception_ptr e) { return ExceptionText(e); }

} // namespace TalWinRT
