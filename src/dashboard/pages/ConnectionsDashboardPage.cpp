#include "dashboard/pages/ConnectionsDashboardPage.h"

#include "appcore/App.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/UnhandledExceptions.h"
#include "platform/storage/StorageFolder.h"
#include "platform/xaml/Application.h"
#include "platform/xaml/FolderPickerRequest.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/IFolderPicker.h"
#include "platform/xaml/LayoutLoader.h"
#include "platform/xaml/LayoutTable.h"
#include "platform/xaml/Style.h"
#include "shell/GlobalHandlers.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

namespace TalWinRT {

using namespace Platform::Xaml;
using Txt = Platform::Runtime::Text;
using Platform::Runtime::Background;

namespace {

std::function<std::shared_ptr<ConnectionsDashboardPage::ViewModelType>()>& ViewModelFactory() {
    static std::function<std::shared_ptr<ConnectionsDashboardPage::ViewModelType>()> factory;
    return factory;
}

std::shared_ptr<ConnectionsDashboardPage::ViewModelType> MakeViewModel() {
    if (const auto& factory = ViewModelFactory()) return factory();
    return std::make_shared<ConnectionsDashboardPage::ViewModelType>();
}

} // namespace

void ConnectionsDashboardPage::SetViewModelFactory(std::function<std::shared_ptr<ViewModelType>()> factory) {
    ViewModelFactory() = std::move(factory);
}

ConnectionsDashboardPage::ConnectionsDashboardPage() : ConnectionsDashboardPage(MakeViewModel()) {}

ConnectionsDashboardPage::ConnectionsDashboardPage(std::shared_ptr<ViewModelType> viewModel) {
    mAddConnectionStep = 1;
    mViewModel = std::move(viewModel);
    InitializeComponent();
    DataContext(std::any(std::shared_ptr<IBindableSource>(mViewModel)));
    mViewModelToken = mViewModel->PropertyChanged.Add(
        [this](ViewModelType&, const std::string& name) { ViewModel_PropertyChanged(name); });
    ApplyVerifyBannerVisualState();
    ApplySideNavSelection();
    ApplyBadges();
    ShowAddConnectionStep(1);
}

ConnectionsDashboardPage::~ConnectionsDashboardPage() {
    StopListenerStartupRefreshTimer();
    // The view model may outlive the page (a command still running): it no longer calls back.
    mViewModel->PropertyChanged.Remove(mViewModelToken);
    mRunning.Clear();
}

void ConnectionsDashboardPage::InitializeComponent() {
    if (mContentLoaded) return;
    mContentLoaded = true;
    LayoutTable table;
#define TAL_FIELD(name) table.Fields[#name] = LayoutTable::Field(name)
    TAL_FIELD(RootGrid); TAL_FIELD(AddConnectionOverlay); TAL_FIELD(FlowNavItem); TAL_FIELD(ConnectionsNavItem);
    TAL_FIELD(WorklistNavItem); TAL_FIELD(RulesNavItem); TAL_FIELD(VerifyStatusBanner); TAL_FIELD(FlowNavText);
    TAL_FIELD(ConnectionsNavText); TAL_FIELD(WorklistNavText); TAL_FIELD(RulesNavText); TAL_FIELD(VerifyStatusTextBlock);
    TAL_FIELD(AddConnectionTitleText); TAL_FIELD(AddConnectionSubtitleText); TAL_FIELD(AddConnectionStatusText);
    TAL_FIELD(ConnectionsList); TAL_FIELD(WorklistList); TAL_FIELD(RulesList); TAL_FIELD(RecentActivityList);
    TAL_FIELD(ProfilesList); TAL_FIELD(OperationsList); TAL_FIELD(MwlPresetComboBox); TAL_FIELD(AddConnectionDirectionComboBox);
    TAL_FIELD(OverallStatusBadge); TAL_FIELD(SelectedDetailStatusBadge); TAL_FIELD(VerifyBannerBadge);
    TAL_FIELD(WorklistStatusBadge); TAL_FIELD(RulesStatusBadge); TAL_FIELD(AddConnectionStepOneBadge);
    TAL_FIELD(AddConnectionStepTwoBadge); TAL_FIELD(AddConnectionStepVerifyBadge); TAL_FIELD(AddConnectionRolePanel);
    TAL_FIELD(AddConnectionIdentityPanel); TAL_FIELD(AddModalityRoleButton); TAL_FIELD(AddPacsRoleButton);
    TAL_FIELD(AddPeerRoleButton); TAL_FIELD(AddConnectionVerifyButton); TAL_FIELD(AddConnectionNextButton);
    TAL_FIELD(AddConnectionBackButton); TAL_FIELD(AddConnectionNameTextBox); TAL_FIELD(AddConnectionAeTitleTextBox);
    TAL_FIELD(AddConnectionHostTextBox); TAL_FIELD(AddConnectionPortTextBox); TAL_FIELD(AddConnectionRoleTextBox);
    TAL_FIELD(AddConnectionNotesTextBox); TAL_FIELD(AddConnectionRemoteQueryCheckBox);
    TAL_FIELD(AddConnectionRemoteRetrieveCheckBox); TAL_FIELD(AddConnectionMoveDestinationCheckBox);
    TAL_FIELD(AddConnectionStorageCommitmentCheckBox);
#undef TAL_FIELD
    const auto async = [this](UiTask<> (ConnectionsDashboardPage::*handler)()) {
        return [this, handler](FrameworkElement&) { Start((this->*handler)()); };
    };
    const auto sync = [this](void (ConnectionsDashboardPage::*handler)()) {
        return [this, handler](FrameworkElement&) { (this->*handler)(); };
    };
#define TAL_ASYNC(name) table.Handlers[#name] = async(&ConnectionsDashboardPage::name)
#define TAL_SYNC(name) table.Handlers[#name] = sync(&ConnectionsDashboardPage::name)
    TAL_ASYNC(VerifyAllButton_Click); TAL_ASYNC(VerifyButton_Click); TAL_ASYNC(SaveSelectedDetailButton_Click);
    TAL_SYNC(CancelSelectedDetailButton_Click); TAL_SYNC(DismissVerifyBannerButton_Click);
    TAL_ASYNC(WorklistRefreshButton_Click); TAL_ASYNC(WorklistApplyPresetButton_Click); TAL_ASYNC(WorklistReloadButton_Click);
    TAL_ASYNC(WorklistTestQueryButton_Click); TAL_ASYNC(WorklistClearButton_Click);
    TAL_ASYNC(WorklistRemoveSelectedButton_Click); TAL_ASYNC(RulesRunManualButton_Click);
    TAL_ASYNC(RulesRunSelectedButton_Click); TAL_ASYNC(RulesRunDueButton_Click); TAL_ASYNC(ApplyPullRuleButton_Click);
    TAL_ASYNC(ApplyRecentPollRuleButton_Click); TAL_ASYNC(Hfa3MigrationRunSummaryButton_Click);
    TAL_ASYNC(ImportDicomFolderButton_Click); TAL_SYNC(BackButton_Click); TAL_SYNC(AdvancedDicomSettingsButton_Click);
    TAL_SYNC(AddConnectionButton_Click); TAL_SYNC(OpenSelectedSetupButton_Click); TAL_SYNC(FlowNav_Tapped);
    TAL_SYNC(ConnectionsNav_Tapped); TAL_SYNC(WorklistNav_Tapped); TAL_SYNC(RulesNav_Tapped);
    TAL_ASYNC(AddConnectionNextButton_Click); TAL_SYNC(AddConnectionBackButton_Click);
    TAL_ASYNC(AddConnectionVerifyButton_Click); TAL_SYNC(CancelAddConnectionButton_Click);
#undef TAL_ASYNC
#undef TAL_SYNC
    table.Handlers["AddConnectionRoleButton_Click"] = [this](FrameworkElement& sender) { AddConnectionRoleButton_Click(sender); };
    const auto appFolder = App::aAppFolder.Get().value_or(std::filesystem::current_path());
    Content(LayoutLoader::Load(appFolder / "layouts" / "ConnectionsDashboardPage.xml", table));
    mDirections = std::make_shared<ObservableCollection<std::string>>(
        std::vector<std::string>{"Inbound", "Outbound", "Bidirectional"});
    if (AddConnectionDirectionComboBox) {
        AddConnectionDirectionComboBox->SetItemsSource<std::string>(mDirections);
        AddConnectionDirectionComboBox->SelectedIndex(0);
    }
    BindLists();
    ConnectSelections();
}

void ConnectionsDashboardPage::ConnectSelections() {
    using VM = ViewModelType;
    const auto follow = [this](const std::shared_ptr<Selector>& list, auto apply) {
        if (!list) return;
        list->SelectionChanged.Add([this, apply](Selector& sender, const SelectionChangedEventArgs&) {
            if (mSyncingSelection) return;
            apply(sender.SelectedItem());
        });
    };
    follow(ConnectionsList, [this](const std::any& item) {
        if (const auto* row = std::any_cast<VM::RowPtr>(&item)) mViewModel->SelectedConnection(*row);
    });
    follow(WorklistList, [this](const std::any& item) {
        const auto* row = std::any_cast<VM::WorklistRowPtr>(&item);
        mViewModel->SelectedWorklistRow(row ? *row : nullptr);
    });
    follow(RulesList, [this](const std::any& item) {
        const auto* row = std::any_cast<VM::RuleRowPtr>(&item);
        mViewModel->SelectedAutomationRuleRow(row ? *row : nullptr);
    });
    follow(MwlPresetComboBox, [this](const std::any& item) {
        const auto* row = std::any_cast<VM::PresetPtr>(&item);
        mViewModel->SelectedMwlPreset(row ? *row : nullptr);
    });
}

void ConnectionsDashboardPage::ShowSelections() {
    mSyncingSelection = true;
    if (ConnectionsList) ConnectionsList->SelectedItem(std::any(mViewModel->SelectedConnection()));
    if (WorklistList) WorklistList->SelectedItem(std::any(mViewModel->SelectedWorklistRow()));
    if (RulesList) RulesList->SelectedItem(std::any(mViewModel->SelectedAutomationRuleRow()));
    if (MwlPresetComboBox) MwlPresetComboBox->SelectedItem(std::any(mViewModel->SelectedMwlPreset()));
    mSyncingSelection = false;
}

bool ConnectionsDashboardPage::HasWorkRunning() const {
    if (mPendingArrival.IsValid() && !mPendingArrival.IsDone()) return true;
    if (mIsListenerStartupRefreshRunning) return true;
    return mRunning.AnyRunning();
}

void ConnectionsDashboardPage::Start(UiTask<> task) {
    try {
        mRunning.Start(std::move(task));
    } catch (...) {
        Platform::Runtime::UnhandledExceptions::Report(std::current_exception(), "ConnectionsDashboardPage");
    }
}

void ConnectionsDashboardPage::NavigateFrame(const char* pageType) {
    if (auto* frame = Frame()) frame->Navigate(pageType);
}

// ---- Navigation

bool ConnectionsDashboardPage::ApplyNavigationParameter(const std::any& parameter) {
    const std::string* text = std::any_cast<std::string>(&parameter);
    std::optional<std::string> optionalText;
    if (!text) {
        if (const auto* o = std::any_cast<std::optional<std::string>>(&parameter); o && *o) {
            optionalText = **o;
            text = &*optionalText;
        }
    }
    if (!text || Txt::IsBlank(*text)) return false;
    const std::string keyword = Txt::ToLower(Txt::Trim(*text));
    if (keyword == "flow") {
        NavigateFrame(PageTypes::DicomHubSummaryPage);
        return false;
    }
    if (keyword == "connections" || keyword == "worklist" || keyword == "rules") {
        mViewModel->SetActiveSection(keyword);
        return false;
    }
    const auto startsWith = [text](const std::string& prefix) {
        return text->size() >= prefix.size() && Txt::EqualsIgnoreCase(text->substr(0, prefix.size()), prefix);
    };
    if (startsWith(NavigationSetupPrefix)) {
        mSkipVerifyAllOnNavigation = true;
        mViewModel->SelectSourceAETitle(text->substr(std::string(NavigationSetupPrefix).size()));
        return true;
    }
    if (startsWith(NavigationAddPrefix)) {
        mSkipVerifyAllOnNavigation = true;
        mPendingAddConnectionRoleKind = text->substr(std::string(NavigationAddPrefix).size());
        return false;
    }
    mViewModel->SelectSourceAETitle(*text);
    return false;
}

void ConnectionsDashboardPage::OnNavigatedTo(const NavigationEventArgs& e) {
    Page::OnNavigatedTo(e);
    mIsActive = true;
    const uint64_t arrival = ++mArrivalCount;
    mPendingArrival = RunArrival(e.Parameter, arrival);
}

Platform::Runtime::UiTask<> ConnectionsDashboardPage::RunArrival(std::any parameter, uint64_t arrival) {
    auto self = shared_from_this();
    // "flow" has left already; the steps below stop at the first check.
    const bool openSetup = ApplyNavigationParameter(parameter);
    const bool skipVerifyAll = mSkipVerifyAllOnNavigation;
    mSkipVerifyAllOnNavigation = false;
    // Once the user has left, the sequence stops at its next step: no C-ECHO to every
    // remote and no re-armed timer for a page nobody sees.
    if (!IsCurrentArrival(arrival)) co_return;
    co_await mViewModel->RefreshAsync();
    if (!IsCurrentArrival(arrival)) co_return;
    ApplyVerifyBannerVisualState();
    ScheduleListenerStartupRefreshIfNeeded(true);
    if (!skipVerifyAll) {
        co_await mViewModel->VerifyAllAsync();
        if (!IsCurrentArrival(arrival)) co_return;
        ApplyVerifyBannerVisualState();
        ScheduleListenerStartupRefreshIfNeeded(true);
    }
    if (openSetup) {
        OpenSelectedConnectionSetup();
    } else if (!Txt::IsBlank(mPendingAddConnectionRoleKind)) {
        const Text role = mPendingAddConnectionRoleKind;
        mPendingAddConnectionRoleKind.reset();
        OpenAddConnectionSetup(role);
    }
}

void ConnectionsDashboardPage::OnNavigatedFrom(const NavigationEventArgs& e) {
    mIsActive = false;
    StopListenerStartupRefreshTimer();
    Page::OnNavigatedFrom(e);
}

// ---- Side navigation

void ConnectionsDashboardPage::ApplySideNavSelection() {
    ApplySideNavItem(ConnectionsNavItem.get(), ConnectionsNavText.get(), mViewModel->IsActiveSection(std::string("connections")));
    ApplySideNavItem(WorklistNavItem.get(), WorklistNavText.get(), mViewModel->IsActiveSection(std::string("worklist")));
    ApplySideNavItem(RulesNavItem.get(), RulesNavText.get(), mViewModel->IsActiveSection(std::string("rules")));
}

void ConnectionsDashboardPage::ApplySideNavItem(Border* item, TextBlock* text, bool isSelected) {
    // The application's styles, else the page's own of the same key.
    const auto find = [this](const std::string& key) -> std::shared_ptr<const Platform::Xaml::Style> {
        if (auto style = Application::Current().Resources().TryLookup<std::shared_ptr<const Platform::Xaml::Style>>(key)) return *style;
        if (RootGrid) {
            if (auto style = RootGrid->Resources().TryLookup<std::shared_ptr<const Platform::Xaml::Style>>(key)) return *style;
        }
        return nullptr;
    };
    const auto restyle = [](FrameworkElement& element, const std::shared_ptr<const Platform::Xaml::Style>& style) {
        if (style) element.Style(style);
    };
    if (item) restyle(*item, find(isSelected ? "SideNavSelectedItemStyle" : "SideNavItemStyle"));
    if (text) restyle(*text, find(isSelected ? "SideNavSelectedItemText" : "SideNavItemText"));
}

void ConnectionsDashboardPage::FlowNav_Tapped() { NavigateFrame(PageTypes::DicomHubSummaryPage); }

void ConnectionsDashboardPage::ConnectionsNav_Tapped() {
    mViewModel->SetActiveSection(std::string("connections"));
    ApplySideNavSelection();
}

void ConnectionsDashboardPage::WorklistNav_Tapped() {
    mViewModel->SetActiveSection(std::string("worklist"));
    ApplySideNavSelection();
}

void ConnectionsDashboardPage::RulesNav_Tapped() {
    mViewModel->SetActiveSection(std::string("rules"));
    ApplySideNavSelection();
}

void ConnectionsDashboardPage::ApplyBadges() {
    const auto set = [](const std::shared_ptr<StatusBadge>& badge, StatusKind kind, const Text& label) {
        if (!badge) return;
        badge->Kind(kind);
        badge->Label(label);
    };
    const auto& vm = *mViewModel;
    set(OverallStatusBadge, vm.OverallStatusKind(), vm.OverallStatusLabel());
    set(SelectedDetailStatusBadge, vm.SelectedDetailStatusKind(), vm.SelectedDetailStatusLabel());
    set(VerifyBannerBadge, vm.VerifyBannerKind(), vm.VerifyBannerLabel());
    set(WorklistStatusBadge, vm.WorklistStatusKind(), vm.WorklistStatusLabel());
    set(RulesStatusBadge, vm.RulesStatusKind(), vm.RulesStatusLabel());
}

void ConnectionsDashboardPage::ViewModel_PropertyChanged(const std::string& name) {
    static const std::set<std::string> badgeNames{"OverallStatusKind", "OverallStatusLabel", "SelectedDetailStatusKind",
                                                  "SelectedDetailStatusLabel", "VerifyBannerKind", "VerifyBannerLabel",
                                                  "WorklistStatusKind", "WorklistStatusLabel", "RulesStatusKind",
                                                  "RulesStatusLabel"};
    if (badgeNames.contains(name)) ApplyBadges();
    if (name == "VerifyBannerKind" || name == "VerifyBannerVisibility" || name == "VerifyActionDetail") {
        ApplyVerifyBannerVisualState();
    }
    if (name == "ActiveSection") ApplySideNavSelection();
    if (name == "Connections" || name == "WorklistRows" || name == "AutomationRuleRows" || name == "RecentActivity" ||
        name == "Operations" || name == "Profiles" || name == "MwlPresets") {
        mSyncingSelection = true;
        BindLists();
        mSyncingSelection = false;
    }
    if (name == "SelectedConnection" || name == "SelectedWorklistRow" || name == "SelectedAutomationRuleRow" ||
        name == "SelectedMwlPreset") {
        ShowSelections();
    }
}

// ---- Banner colours

SolidColorBrush ConnectionsDashboardPage::ResolveBrush(const std::string& resourceKey, uint32_t fallbackArgb) {
    try {
        if (auto brush = Application::Current().Resources().TryLookup<SolidColorBrush>(resourceKey)) return *brush;
    } catch (...) {
        // A failing lookup falls back like a missing key.
    }
    return StatusBadge::BrushFromArgb(fallbackArgb);
}

void ConnectionsDashboardPage::ApplyVerifyBannerVisualState() {
    if (!VerifyStatusBanner || !VerifyStatusTextBlock) return;
    SolidColorBrush background, border, text;
    switch (mViewModel->VerifyBannerKind()) {
    case StatusKind::Ok:
        background = ResolveBrush("OkSoftBrush", 0x1A4ED397);
        border = ResolveBrush("OkBrush", 0xFF4ED397);
        text = ResolveBrush("OkBrush", 0xFF4ED397);
        break;
    case StatusKind::Err:
        background = ResolveBrush("ErrSoftBrush", 0x1AE16464);
        border = ResolveBrush("ErrBrush", 0xFFE16464);
        text = ResolveBrush("ErrBrush", 0xFFE16464);
        break;
    default:
        background = ResolveBrush("BgSunkenBrush", 0xFF050507);
        border = ResolveBrush("Bd1Brush", 0xFF26262C);
        text = ResolveBrush("Fg2Brush", 0xFFB8B8BE);
        break;
    }
    VerifyStatusBanner->Background(background);
    VerifyStatusBanner->BorderBrush(border);
    VerifyStatusTextBlock->Foreground(text);
}

// ---- Listener start-up re-poll

bool ConnectionsDashboardPage::HasStartingLocalListener() const {
    for (const auto& row : mViewModel->Connections()->Snapshot()) {
        if (row->Kind && Txt::EqualsIgnoreCase(*row->Kind, "local-listener") && row->StatusLabel &&
            Txt::EqualsIgnoreCase(*row->StatusLabel, "Starting")) {
            return true;
        }
    }
    return false;
}

bool ConnectionsDashboardPage::IsListenerStartupRefreshTimerRunning() const {
    return mListenerStartupRefreshTimer && mListenerStartupRefreshTimer->IsEnabled();
}

void ConnectionsDashboardPage::ScheduleListenerStartupRefreshIfNeeded(bool resetAttempts) {
    if (!HasStartingLocalListener()) {
        StopListenerStartupRefreshTimer();
        return;
    }
    // A page that was left re-arms nothing until it is shown again.
    if (!mIsActive) return;
    if (resetAttempts) mListenerStartupRefreshAttempts = 0;
    if (!mListenerStartupRefreshTimer) {
        mListenerStartupRefreshTimer = std::make_unique<Platform::Runtime::DispatcherTimer>();
        mListenerStartupRefreshTimer->Interval(std::chrono::seconds(1));
        mListenerStartupRefreshTimer->Tick([this](Platform::Runtime::DispatcherTimer&) { Start(ListenerStartupRefreshTimer_Tick()); });
    }
    if (!mListenerStartupRefreshTimer->IsEnabled()) mListenerStartupRefreshTimer->Start();
}

Platform::Runtime::UiTask<> ConnectionsDashboardPage::ListenerStartupRefreshTimer_Tick() {
    // (a)
    if (mIsListenerStartupRefreshRunning) co_return;
    // (b)
    if (mListenerStartupRefreshAttempts >= ListenerStartupRefreshMaxAttempts) {
        StopListenerStartupRefreshTimer();
        co_return;
    }
    auto self = shared_from_this();
    // (c)
    mIsListenerStartupRefreshRunning = true;
    ++mListenerStartupRefreshAttempts;
    // (d) The view model catches the refresh's failure itself.
    co_await mViewModel->RefreshAsync();
    ApplyVerifyBannerVisualState();
    mIsListenerStartupRefreshRunning = false;
    // (e)
    if (HasStartingLocalListener()) {
        ScheduleListenerStartupRefreshIfNeeded(false);
    } else {
        StopListenerStartupRefreshTimer();
    }
}

void ConnectionsDashboardPage::StopListenerStartupRefreshTimer() {
    if (mListenerStartupRefreshTimer) mListenerStartupRefreshTimer->Stop();
}

// ---- Buttons

Platform::Runtime::UiTask<> ConnectionsDashboardPage::VerifyAllButton_Click() {
    auto self = shared_from_this();
    co_await mViewModel->VerifyAllAsync();
    ApplyVerifyBannerVisualState();
    ScheduleListenerStartupRefreshIfNeeded(true);
}

Platform::Runtime::UiTask<> ConnectionsDashboardPage::VerifyButton_Click() {
    auto self = shared_from_this();
    co_await mViewModel->VerifySelectedAsync();
    ApplyVerifyBannerVisualState();
}

Platform::Runtime::UiTask<> ConnectionsDashboardPage::SaveSelectedDetailButton_Click() {
    auto self = shared_from_this();
    co_await mViewModel->SaveSelectedDetailAsync();
    ApplyVerifyBannerVisualState();
    ScheduleListenerStartupRefreshIfNeeded(true);
}

void ConnectionsDashboardPage::CancelSelectedDetailButton_Click() { mViewModel->CancelSelectedDetailEdit(); }

void ConnectionsDashboardPage::DismissVerifyBannerButton_Click() {
    mViewModel->DismissVerifyBanner();
    ApplyVerifyBannerVisualState();
}

Platform::Runtime::UiTask<> ConnectionsDashboardPage::WorklistRefreshButton_Click() {
    auto vm = mViewModel;
    co_await vm->RefreshWorklistFromSourceAsync();
}
Platform::Runtime::UiTask<> ConnectionsDashboardPage::WorklistApplyPresetButton_Click() {
    auto vm = mViewModel;
    co_await vm->ApplySelectedMwlPresetAsync();
}
Platform::Runtime::UiTask<> ConnectionsDashboardPage::WorklistReloadButton_Click() {
    auto vm = mViewModel;
    co_await vm->ReloadWorklistRowsAsync();
}
Platform::Runtime::UiTask<> ConnectionsDashboardPage::WorklistTestQueryButton_Click() {
    auto vm = mViewModel;
    co_await vm->TestWorklistQueryAsync();
}
Platform::Runtime::UiTask<> ConnectionsDashboardPage::WorklistClearButton_Click() {
    auto vm = mViewModel;
    co_await vm->ClearWorklistCacheAsync();
}
Platform::Runtime::UiTask<> ConnectionsDashboardPage::WorklistRemoveSelectedButton_Click() {
    auto vm = mViewModel;
    co_await vm->RemoveSelectedWorklistRowAsync();
}
Platform::Runtime::UiTask<> ConnectionsDashboardPage::RulesRunManualButton_Click() {
    auto vm = mViewModel;
    co_await vm->RunManualAutomationRulesAsync();
}
Platform::Runtime::UiTask<> ConnectionsDashboardPage::RulesRunSelectedButton_Click() {
    auto vm = mViewModel;
    co_await vm->RunSelectedAutomationRuleAsync();
}
Platform::Runtime::UiTask<> ConnectionsDashboardPage::RulesRunDueButton_Click() {
    auto vm = mViewModel;
    co_await vm->RunDueAutomationRulesAsync();
}
Platform::Runtime::UiTask<> ConnectionsDashboardPage::ApplyPullRuleButton_Click() {
    auto vm = mViewModel;
    ConnectionDashboardPullRuleActionResult ignored = co_await vm->ApplySelectedPullRuleAsync();
    (void)ignored;
}
Platform::Runtime::UiTask<> ConnectionsDashboardPage::ApplyRecentPollRuleButton_Click() {
    auto vm = mViewModel;
    ConnectionDashboardRecentPollRuleActionResult ignored = co_await vm->ApplySelectedRecentPollRuleAsync();
    (void)ignored;
}
Platform::Runtime::UiTask<> ConnectionsDashboardPage::Hfa3MigrationRunSummaryButton_Click() {
    auto vm = mViewModel;
    co_await vm->WriteHfa3MigrationRunSummaryAsync();
}

Platform::Runtime::UiTask<> ConnectionsDashboardPage::ImportDicomFolderButton_Click() {
    auto self = shared_from_this();
    FolderPickerRequest request;
    request.FileTypeFilter = {"*"};
    request.SuggestedStartLocation = PickerLocationId::ComputerFolder;
    auto picker = IFolderPicker::Instance();
    // A picker that cannot be shown counts as a cancel; its failure goes to the log.
    auto pick = [picker, request]() -> std::optional<Platform::Storage::StorageFolder> {
        try {
            return picker->PickSingleFolderAsync(request);
        } catch (...) {
            Platform::Runtime::UnhandledExceptions::Report(std::current_exception(), "ConnectionsDashboardPage.folder-picker");
            return std::nullopt;
        }
    };
    std::optional<Platform::Storage::StorageFolder> folder = co_await Background(std::move(pick));
    if (!folder) co_return;
    std::optional<std::filesystem::path> path = folder->Path();
    LocalDicomFilesystemImportResult ignored = co_await mViewModel->ImportLooseDicomFolderAsync(path);
    (void)ignored;
}

Platform::Runtime::UiTask<> ConnectionsDashboardPage::ProfilePrimaryActionButton_Click(FrameworkElement& sender) {
    auto self = shared_from_this();
    std::optional<ConnectionDashboardProfileRow> profile;
    const std::any context = sender.DataContext();
    if (const auto* row = std::any_cast<std::shared_ptr<ConnectionDashboardProfileRow>>(&context); row && *row) {
        profile = **row;
    }
    Text templateId = profile ? profile->TemplateId : std::nullopt;
    if (Txt::IsBlank(templateId)) {
        const std::any tag = sender.Tag();
        if (const auto* s = std::any_cast<std::string>(&tag)) templateId = *s;
    }
    co_await mViewModel->EnsureProfileAsync(templateId);
    if (profile && !Txt::IsBlank(profile->SetupRoleKind)) OpenProfileConnectionSetup(*profile);
}

void ConnectionsDashboardPage::BackButton_Click() {
    if (auto* frame = Frame(); frame && frame->CanGoBack()) frame->GoBack();
}

void ConnectionsDashboardPage::AdvancedDicomSettingsButton_Click() { NavigateFrame(PageTypes::ConfigPage); }

} // namespace TalWinRT
