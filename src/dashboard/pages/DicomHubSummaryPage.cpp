/*
 * Shows the hub's connections, services and activity as cards built in code, and keeps them fresh
 * while the page is on screen. The view model holds the data; its property-changed event leads to
 * RebindList, which rebuilds the one list that changed. Arriving on the page refreshes the model,
 * records a stamp of the support log and starts a timer, and a tick refreshes again only when that
 * stamp differs. Coroutines here may outlast the page, so they hold copies of mAlive and of the
 * view model and test mAlive before they touch members.
 */
#include "dashboard/pages/DicomHubSummaryPage.h"

#include "appcore/App.h"
#include "dashboard/service/ConnectionDashboardService.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Dispatcher.h"
#include "platform/runtime/Text.h"
#include "platform/storage/ApplicationData.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/LayoutLoader.h"
#include "platform/xaml/TextBlock.h"
#include "shell/GlobalHandlers.h"
#include "shell/controls/SharedControls.h"


#include <chrono>
#include <system_error>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;
using RowPtr = DicomHubViewModel::RowPtr;

namespace {

SolidColorBrush Argb(uint32_t argb) { return SolidColorBrush(Color::FromArgb(argb)); }

// The page's own colours where the application's resources have no brush.
SolidColorBrush Or(const DicomHubBrush& brush, uint32_t fallback) { return brush.value_or(Argb(fallback)); }

// A size of 0 or less keeps the default font size, and the margin is zero unless given.
std::shared_ptr<TextBlock> Label(const std::string& text, double size, uint32_t argb, Thickness margin = {}) {
    auto block = std::make_shared<TextBlock>();
    block->Text(text);
    if (size > 0) block->FontSize(size);
    block->Foreground(Argb(argb));
    block->Margin(margin);
    return block;
}

// The background belongs to the border and the foreground to the text inside it; the right margin
// of 4 separates neighbouring chips.
std::shared_ptr<Border> Chip(const std::string& text, uint32_t background, uint32_t foreground) {
    auto chip = std::make_shared<Border>();
    chip->Background(Argb(background));
    chip->CornerRadius(8);
    chip->Padding(3);
    chip->Margin(Thickness{0, 0, 4, 0});
    chip->Child(Label(text, 10, foreground));
    return chip;
}

// Long sentences wrap inside their width instead of running out of their card.
std::shared_ptr<TextBlock> Wrapped(const std::string& text, double size, uint32_t argb, double width) {
    auto block = Label(text, size, argb);
    block->Width(width);
    block->TextWrapping(TextWrapping::Wrap);
    return block;
}

// Widths of the cards in the three flow columns at the page's usual size.
constexpr double kCardWidth = 256;
// What a card leaves for text with a border of 1: 256 - 2 * 8 padding - 2 * 1 border = 238. Change
// it together with the card's width or padding.
constexpr double kCardTextWidth = 238;
constexpr double kServiceWidth = 232;

std::shared_ptr<StackPanel> Row(Orientation orientation = Orientation::Horizontal) {
    auto panel = std::make_shared<StackPanel>();
    panel->Orientation(orientation);
    return panel;
}

} // namespace

DicomHubSummaryPage::DicomHubSummaryPage() : DicomHubSummaryPage(ConnectionDashboardService::Instance()) {}

// The view model must exist before InitializeComponent, which ends by binding the lists to it.
DicomHubSummaryPage::DicomHubSummaryPage(std::shared_ptr<IConnectionDashboardService> service)
    : mViewModel(std::make_shared<DicomHubViewModel>(std::move(service))) {
    InitializeComponent();
    // The context is stored as a pointer to IBindableSource, not to the concrete view model,
    // because a std::any can only be read back as the exact type it was given.
    DataContext(std::any(std::shared_ptr<IBindableSource>(mViewModel)));
    AddUnloaded([this](FrameworkElement&) { DicomHubSummaryPage_Unloaded(); });
}

// Clears the shared flag first, so that coroutines and callbacks still holding it see that the
// page is gone. Removing the handler matters because a running coroutine can keep the view model
// alive longer than the page.
DicomHubSummaryPage::~DicomHubSummaryPage() {
    *mAlive = false;
    if (mViewModelToken) mViewModel->RemovePropertyChangedHandler(mViewModelToken);
    if (mActivityRefreshTimer) mActivityRefreshTimer->Stop();
}

void DicomHubSummaryPage::InitializeComponent() {
    // The table connects names in the layout to members and handlers of this class. A renamed
    // member or method can keep its string, but a name changed in the layout has to change here
    // too.
    LayoutTable table;
    table.Fields = {
        {"inboundCards", LayoutTable::Field(inboundCards)},
        {"outboundCards", LayoutTable::Field(outboundCards)},
        {"workstationPills", LayoutTable::Field(workstationPills)},
        {"workstationServices", LayoutTable::Field(workstationServices)},
        {"activityList", LayoutTable::Field(activityList)},
        {"setupRows", LayoutTable::Field(setupRows)},
    };
    // Adapts a plain method to the handler signature and drops the sender, which these methods do
    // not need.
    auto handler = [this](void (DicomHubSummaryPage::*method)()) {
        return [this, method](FrameworkElement&) { (this->*method)(); };
    };
    // The same for methods that are coroutines; their task goes to Start, which holds on to it
    // until it is done.
    auto task = [this](UiTask<> (DicomHubSummaryPage::*method)()) {
        return [this, method](FrameworkElement&) { Start((this->*method)()); };
    };
    table.Handlers = {
        {"BackButton_Click", handler(&DicomHubSummaryPage::BackButton_Click)},
        {"RefreshButton_Click", task(&DicomHubSummaryPage::RefreshButton_Click)},
        {"AddConnectionButton_Click", handler(&DicomHubSummaryPage::AddConnectionButton_Click)},
        {"FlowModeButton_Click", handler(&DicomHubSummaryPage::FlowModeButton_Click)},
        {"SetupModeButton_Click", handler(&DicomHubSummaryPage::SetupModeButton_Click)},
        {"ConnectionsSetupButton_Click", handler(&DicomHubSummaryPage::ConnectionsSetupButton_Click)},
        {"ClearActivityFilterButton_Click", handler(&DicomHubSummaryPage::ClearActivityFilterButton_Click)},
        {"VerifySelectedConnectionButton_Click", task(&DicomHubSummaryPage::VerifySelectedConnectionButton_Click)},
        {"SelectedConnectionSettingsButton_Click", handler(&DicomHubSummaryPage::SelectedConnectionSettingsButton_Click)},
        {"ViewAllConnectionsButton_Click", handler(&DicomHubSummaryPage::ViewAllConnectionsButton_Click)},
        {"AddOutboundConnectionButton_Click", handler(&DicomHubSummaryPage::AddOutboundConnectionButton_Click)},
        {"AddInboundConnectionButton_Click", handler(&DicomHubSummaryPage::AddInboundConnectionButton_Click)},
        {"WorkstationCard_Tapped", handler(&DicomHubSummaryPage::WorkstationCard_Tapped)},
        {"ConnectionsNav_Tapped", handler(&DicomHubSummaryPage::ConnectionsNav_Tapped)},
        {"RulesNav_Tapped", handler(&DicomHubSummaryPage::RulesNav_Tapped)},
        {"WorklistNav_Tapped", handler(&DicomHubSummaryPage::WorklistNav_Tapped)},
    };
    // Without a configured application folder the layout is looked up below the current directory.
    const auto appFolder = App::aAppFolder.Get().value_or(std::filesystem::current_path());
    Content(LayoutLoader::Load(appFolder / "layouts" / LayoutFile, table));
    // Follows the load, because the list members are filled from the layout and RebindList skips
    // those that are null.
    BindLists();
}

// ---- Lists: rebuilt whenever the view model replaces one

void DicomHubSummaryPage::BindLists() {
    // Fills the lists once by hand, since the handler below hears only of later changes. The names
    // must be spelled exactly as RebindList compares them.
    for (const char* name : {"VisibleInboundConnections", "VisibleOutboundConnections", "WorkstationPills",
                             "WorkstationServices", "ActivityEvents", "SetupRows"}) {
        RebindList(name);
    }
    // The handler captures the page as a bare pointer, so it also carries a weak reference to the
    // flag and does nothing once the flag is gone or false.
    std::weak_ptr<bool> alive = mAlive;
    mViewModelToken = mViewModel->AddPropertyChangedHandler([this, alive](const std::string& name) {
        if (alive.lock() && *alive.lock()) RebindList(name);
    });
}

// Hands the changed collection to its list along with the method that builds one element. Property
// names that belong to no list, and lists that are absent from the layout, are ignored.
void DicomHubSummaryPage::RebindList(const std::string& property) {
    if (property == "VisibleInboundConnections" && inboundCards) {
        inboundCards->SetItemsSource<DicomHubViewModel::CardPtr>(mViewModel->VisibleInboundConnections(),
                                                                 [this](const auto& card) { return MakeConnectionCard(card); });
    } else if (property == "VisibleOutboundConnections" && outboundCards) {
        outboundCards->SetItemsSource<DicomHubViewModel::CardPtr>(mViewModel->VisibleOutboundConnections(),
                                                                  [this](const auto& card) { return MakeConnectionCard(card); });
    } else if (property == "WorkstationPills" && workstationPills) {
        workstationPills->SetItemsSource<DicomHubViewModel::ServicePtr>(mViewModel->WorkstationPills(),
                                                                        [this](const auto& pill) { return MakePill(pill); });
    } else if (property == "WorkstationServices" && workstationServices) {
        workstationServices->SetItemsSource<DicomHubViewModel::ServicePtr>(
            mViewModel->WorkstationServices(), [this](const auto& card) { return MakeServiceCard(card); });
    } else if (property == "ActivityEvents" && activityList) {
        activityList->SetItemsSource<DicomHubViewModel::ActivityPtr>(mViewModel->ActivityEvents(),
                                                                     [this](const auto& row) { return MakeActivityRow(row); });
    } else if (property == "SetupRows" && setupRows) {
        setupRows->SetItemsSource<RowPtr>(mViewModel->SetupRows(), [this](const auto& row) { return MakeSetupRow(row); });
    }
}

// Builds a card from the values at this moment. Nothing in it is updated later, so a change of
// selection or status becomes visible when the list is rebuilt.
std::shared_ptr<FrameworkElement> DicomHubSummaryPage::MakeConnectionCard(const DicomHubViewModel::CardPtr& card) {
    const bool selected = card->SelectedVisibility == Visibility::Visible;
    auto border = std::make_shared<Border>();
    border->Background(Argb(selected ? 0xFFEFF6FF : 0xFFFFFFFF));
    // Selection takes precedence over the connector's own colour; the grey fallback applies only
    // to an unselected card without a brush.
    border->BorderBrush(selected ? Argb(0xFF2B6CB0) : Or(card->ConnectorLineBrush, 0xFFCBD5E0));
    border->BorderThickness(selected ? 2 : 1);
    border->CornerRadius(8);
    border->Padding(8);
    border->Margin(Thickness{0, 0, 0, 8});
    border->Width(kCardWidth);
    auto body = Row(Orientation::Vertical);
    auto head = Row();
    head->Append(Label(card->Name, 13, 0xFF1F2A37, Thickness{0, 0, 8, 0}));
    auto badge = std::make_shared<StatusBadge>();
    badge->Kind(card->StatusKind);
    badge->Label(card->StatusLabel);
    head->Append(badge);
    body->Append(head);
    body->Append(Wrapped(card->AeEndpointLine, 11, 0xFF4A5568, kCardTextWidth));
    body->Append(Label(card->RoleTagText + " - " + card->ConnectorStatusLabel, 11, 0xFF4A5568));
    auto chips = Row();
    chips->Append(Chip(card->PrimaryCapabilityLabel, 0xFFE2E8F0, 0xFF1F2A37));
    // The second and third capability are optional, and the view model says through their
    // visibility whether there is a chip to show.
    if (card->SecondaryCapabilityVisibility == Visibility::Visible) {
        chips->Append(Chip(card->SecondaryCapabilityLabel, 0xFFE2E8F0, 0xFF1F2A37));
    }
    if (card->TertiaryCapabilityVisibility == Visibility::Visible) {
        chips->Append(Chip(card->TertiaryCapabilityLabel, 0xFFE2E8F0, 0xFF1F2A37));
    }
    body->Append(chips);
    body->Append(Wrapped(card->RecentActivityText, 11, 0xFF4A5568, kCardTextWidth));
    body->Append(Label("Last seen " + card->LastSeenText, 11, 0xFF718096));
    if (card->ActivityPointsVisibility == Visibility::Visible) {
        auto spark = std::make_shared<Sparkline>();
        spark->Height(24);
        spark->Width(kCardTextWidth);
        spark->Points(card->ActivityPoints);
        body->Append(spark);
    }
    border->Child(body);
    // The tap passes the card's border as sender, and GetConnectionRow finds the connection
    // through that element's data context.
    border->Tapped.Add([this](FrameworkElement& sender, TappedRoutedEventArgs&) { ConnectionCard_Tapped(sender); });
    return border;
}

std::shared_ptr<FrameworkElement> DicomHubSummaryPage::MakePill(const DicomHubViewModel::ServicePtr& pill) {
    auto badge = std::make_shared<StatusBadge>();
    badge->Kind(pill->StatusKind);
    badge->Tone(pill->BadgeTone);
    badge->Label(pill->BadgeText);
    badge->ShowDot(pill->BadgeShowDot);
    badge->Margin(Thickness{0, 0, 6, 0});
    return badge;
}

std::shared_ptr<FrameworkElement> DicomHubSummaryPage::MakeServiceCard(const DicomHubViewModel::ServicePtr& card) {
    auto border = std::make_shared<Border>();
    border->Background(Argb(0xFFF7FAFC));
    border->BorderBrush(Or(card->StatusBrush, 0xFFCBD5E0));
    border->BorderThickness(1);
    border->CornerRadius(6);
    border->Padding(6);
    border->Margin(Thickness{0, 0, 0, 6});
    border->Width(kServiceWidth);
    auto body = Row(Orientation::Vertical);
    auto head = Row();
    head->Append(Label(card->Name, 12, 0xFF1F2A37, Thickness{0, 0, 8, 0}));
    auto badge = std::make_shared<StatusBadge>();
    badge->Kind(card->StatusKind);
    badge->Label(card->StatusLabel);
    head->Append(badge);
    body->Append(head);
    body->Append(Label(card->ServiceCode, 10, 0xFF718096));
    // 14 is the space the border takes up: 2 * 6 padding + 2 * 1 line. That leaves 232 - 14 = 218
    // for the text.
    body->Append(Wrapped(card->Detail, 11, 0xFF4A5568, kServiceWidth - 14));
    border->Child(body);
    return border;
}

std::shared_ptr<FrameworkElement> DicomHubSummaryPage::MakeActivityRow(const DicomHubViewModel::ActivityPtr& row) {
    auto line = Row(Orientation::Vertical);
    line->Margin(Thickness{0, 0, 0, 6});
    auto head = Row();
    auto direction = Label(row->DirectionLabel, 11, 0xFF2F855A, Thickness{0, 0, 6, 0});
    // Replaces the green given to Label above. The row's own brush wins; without one "ERR" is red,
    // "OUT" is blue and any other label is green.
    direction->Foreground(Or(row->DirectionForegroundBrush, row->DirectionLabel == "ERR"   ? 0xFFC53030
                                                            : row->DirectionLabel == "OUT" ? 0xFF2B6CB0
                                                                                           : 0xFF2F855A));
    head->Append(direction);
    head->Append(Label(row->TimeText, 11, 0xFF718096, Thickness{0, 0, 6, 0}));
    head->Append(Wrapped(row->Summary, 12, 0xFF1F2A37, 200));
    line->Append(head);
    // An empty context adds no block, so that the entry takes no extra line.
    if (!row->Context.empty()) line->Append(Wrapped(row->Context, 10, 0xFF718096, 300));
    return line;
}

std::shared_ptr<FrameworkElement> DicomHubSummaryPage::MakeSetupRow(const RowPtr& row) {
    auto line = Row();
    line->Margin(Thickness{0, 0, 0, 4});
    // The first column is never blank while there is an AE title: a null name is replaced by it,
    // and the title then appears in both columns.
    line->Append(Label(row->Name.value_or(row->SourceAETitle.value_or("")), 12, 0xFF1F2A37, Thickness{0, 0, 12, 0}));
    line->Append(Label(row->SourceAETitle.value_or(""), 12, 0xFF4A5568, Thickness{0, 0, 12, 0}));
    line->Append(Label(row->Endpoint.value_or(""), 12, 0xFF4A5568, Thickness{0, 0, 12, 0}));
    line->Append(Label(row->StatusLabel.value_or(""), 12, 0xFF4A5568));
    return line;
}

// ---- Lifecycle

void DicomHubSummaryPage::OnNavigatedTo(const NavigationEventArgs& e) {
    // The page is marked active before the arrival starts, because ArriveAsync gives up after a
    // wait when it finds the flag false. The task is kept in mArrival, apart from those in
    // mRunning.
    Page::OnNavigatedTo(e);
    mIsPageActive = true;
    mArrival = ArriveAsync();
}

// The flag falls before the timer stops, so an arrival still waiting for its refresh will not
// start the timer again on a page that was left.
void DicomHubSummaryPage::OnNavigatedFrom(const NavigationEventArgs& e) {
    mIsPageActive = false;
    StopActivityRefreshTimer();
    Page::OnNavigatedFrom(e);
}

// Covers a page that is taken off screen by other means than navigation. Running after
// OnNavigatedFrom does no harm, as both steps can be repeated.
void DicomHubSummaryPage::DicomHubSummaryPage_Unloaded() {
    mIsPageActive = false;
    StopActivityRefreshTimer();
}

// Loads the data, then takes the log stamp as the baseline for later ticks, and only then starts
// the timer.
Platform::Runtime::UiTask<> DicomHubSummaryPage::ArriveAsync() {
    auto alive = mAlive;
    auto vm = mViewModel;
    auto refresh = vm->RefreshAsync();
    co_await refresh;
    // The order of the two tests matters: mIsPageActive is a member and may be read only once the
    // flag has shown that the page still exists. The check is repeated after the next wait for the
    // same reason.
    if (!*alive || !mIsPageActive) co_return;
    auto read = GetActivityLogStampAsync();
    const std::string stamp = co_await read;
    if (!*alive || !mIsPageActive) co_return;
    mLastActivityLogStamp = stamp;
    StartActivityRefreshTimer();
}

// The timer is created on the first call and kept, so its tick handler is attached once however
// often the page is visited. A timer that already runs is not restarted.
void DicomHubSummaryPage::StartActivityRefreshTimer() {
    if (!mActivityRefreshTimer) {
        mActivityRefreshTimer = std::make_unique<Platform::Runtime::DispatcherTimer>(Platform::Runtime::Dispatcher::Ui());
        mActivityRefreshTimer->Interval(std::chrono::seconds(ActivityRefreshIntervalSeconds));
        mActivityRefreshTimer->Tick([this](Platform::Runtime::DispatcherTimer&) { Start(ActivityRefreshTimer_Tick()); });
    }
    if (!mActivityRefreshTimer->IsEnabled()) mActivityRefreshTimer->Start();
}

void DicomHubSummaryPage::StopActivityRefreshTimer() {
    if (mActivityRefreshTimer) mActivityRefreshTimer->Stop();
}

// Refreshes only when the log changed. A tick is skipped while the page is inactive, while the
// previous tick is still working or while the view model is loading, so refreshes do not pile up
// when one takes longer than the interval.
Platform::Runtime::UiTask<> DicomHubSummaryPage::ActivityRefreshTimer_Tick() {
    if (!mIsPageActive || mIsActivityRefreshRunning || mViewModel->IsLoading()) co_return;
    mIsActivityRefreshRunning = true;
    auto alive = mAlive;
    auto vm = mViewModel;
    try {
        auto read = GetActivityLogStampAsync();
        const std::string stamp = co_await read;
        // A baseline that was never set is null and therefore differs from every stamp, which
        // leads to a refresh.
        if (*alive && mIsPageActive && std::optional<std::string>(stamp) != mLastActivityLogStamp) {
            auto refresh = vm->RefreshAsync();
            co_await refresh;
            // A refresh that failed keeps the old stamp, so that the next tick tries again
            // instead of waiting for the log to change once more.
            if (Platform::Runtime::Text::IsBlank(vm->LoadError())) {
                // The stamp is read anew rather than reusing the one that triggered the refresh.
                // If the log went from "100:1" to "140:2" and reached "150:3" during the refresh,
                // "150:3" is kept and the next tick does not reload for it.
                auto again = GetActivityLogStampAsync();
                const std::string second = co_await again;
                if (*alive) mLastActivityLogStamp = second;
            }
        }
    } catch (...) {
        // The next tick tries again; the page keeps what it shows.
    }
    // Tests only whether the page exists, not whether it is active. If the page was left during
    // the wait the flag must still fall, or every tick after a return would be skipped.
    if (*alive) mIsActivityRefreshRunning = false;
}

std::filesystem::path DicomHubSummaryPage::SupportLogPath() {
    return Platform::Storage::ApplicationData::LocalFolderPath() / App::aAppDataRootPath / App::aDiagnosticsPath /
           "support.log";
}

// Condenses the file's state to text that is only compared for equality, in the form size:ticks.
// Failures give fixed words instead of an exception, so a file that stays missing or unreadable
// yields the same stamp each time and causes no repeated refresh.
std::string DicomHubSummaryPage::ReadActivityLogStamp(const std::filesystem::path& file) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // A file that does not exist can show up with or without an error code, so this line and the
    // next both answer "missing".
    if (ec) return status.type() == std::filesystem::file_type::not_found ? "missing" : "unavailable";
    if (!std::filesystem::exists(status)) return "missing";
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return "unavailable";
    const auto written = std::filesystem::last_write_time(file, ec);
    if (ec) return "unavailable";
    const auto sinceEpoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
    // Converts the time since the Unix epoch to units of 100 nanoseconds and adds the ticks that
    // lie before that epoch. A file written one second after the epoch gets UnixEpochTicks +
    // 10,000,000.
    const int64_t ticks = Platform::Runtime::DateTime::UnixEpochTicks +
                          std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>>(sinceEpoch).count();
    return std::to_string(size) + ":" + std::to_string(ticks);
}

// Reads the file in the background, so that a slow disk does not hold up the page. The lambda
// captures nothing and thus cannot touch a page that has gone.
Platform::Runtime::UiTask<std::string> DicomHubSummaryPage::GetActivityLogStampAsync() {
    auto work = [] {
        try {
            return ReadActivityLogStamp(SupportLogPath());
        } catch (...) {
            return std::string("unavailable");
        }
    };
    std::string stamp = co_await Background(std::move(work));
    co_return stamp;
}

// Holds the tasks that are still running. Finished ones are removed at the next call, not when
// they end, so mRunning can contain tasks that are done.
void DicomHubSummaryPage::Start(UiTask<> task) {
    std::erase_if(mRunning, [](const UiTask<>& t) { return t.IsDone(); });
    if (!task.IsDone()) mRunning.push_back(std::move(task));
}

// The arrival is checked separately because it is not in mRunning, and IsValid covers a page that
// was never navigated to. Finished tasks that still wait to be removed do not count.
bool DicomHubSummaryPage::HasWorkRunning() const {
    if (mArrival.IsValid() && !mArrival.IsDone()) return true;
    return std::any_of(mRunning.begin(), mRunning.end(), [](const UiTask<>& t) { return !t.IsDone(); });
}

// ---- Handlers

void DicomHubSummaryPage::ConnectionCard_Tapped(FrameworkElement& sender) {
    // A card without a connection behind it leaves the selection unchanged.
    if (auto row = GetConnectionRow(sender)) mViewModel->SelectConnection(row);
}

void DicomHubSummaryPage::BackButton_Click() {
    if (auto* frame = Frame(); frame && frame->CanGoBack()) frame->GoBack();
}

Platform::Runtime::UiTask<> DicomHubSummaryPage::RefreshButton_Click() {
    auto alive = mAlive;
    auto vm = mViewModel;
    auto refresh = vm->RefreshAsync();
    co_await refresh;
    auto read = GetActivityLogStampAsync();
    const std::string stamp = co_await read;
    // Records the log as it is after the refresh, so the next tick does not reload for changes
    // that came before this point.
    if (*alive) mLastActivityLogStamp = stamp;
}

// Takes the stamp after the verification, so that anything written to the log meanwhile counts as
// seen and does not set off a timer refresh.
Platform::Runtime::UiTask<> DicomHubSummaryPage::VerifySelectedConnectionButton_Click() {
    auto alive = mAlive;
    auto vm = mViewModel;
    auto verify = vm->VerifySelectedConnectionAsync();
    co_await verify;
    auto read = GetActivityLogStampAsync();
    const std::string stamp = co_await read;
    if (*alive) mLastActivityLogStamp = stamp;
}

// The local listener is configured on its own page; other connections open in the connections
// setup.
void DicomHubSummaryPage::SelectedConnectionSettingsButton_Click() {
    const auto& selected = mViewModel->SelectedConnection();
    if (DicomHubViewModel::IsLocalListener(selected.get())) {
        if (auto* frame = Frame()) frame->Navigate(PageTypes::ConfigPage);
        return;
    }
    // A null selection that gets here passes a null title, and the setup page then opens without a
    // parameter.
    NavigateToConnectionsSetup(selected ? selected->SourceAETitle : std::nullopt);
}

// Accepts a card or a bare row as the element's context and returns null for anything else. A card
// without a Source also gives null, because the context holds only one type and the second cast
// then fails.
RowPtr DicomHubSummaryPage::GetConnectionRow(const FrameworkElement& sender) {
    const std::any context = sender.DataContext();
    if (const auto* card = std::any_cast<DicomHubViewModel::CardPtr>(&context); card && *card && (*card)->Source) {
        return (*card)->Source;
    }
    if (const auto* row = std::any_cast<RowPtr>(&context); row && *row) return *row;
    return nullptr;
}

// ---- Navigation

void DicomHubSummaryPage::NavigateToConnections(std::any parameter) {
    // An empty parameter opens the page with no request; otherwise it is a std::string with an
    // "add:" or "setup:" prefix.
    if (auto* frame = Frame()) frame->Navigate(PageTypes::ConnectionsDashboardPage, std::move(parameter));
}

// " pacs " is sent as "add:pacs". A blank role sends no parameter at all, so the receiver never
// gets a prefix with nothing after it.
void DicomHubSummaryPage::NavigateToConnectionsAdd(const std::optional<std::string>& roleKind) {
    if (Platform::Runtime::Text::IsBlank(roleKind)) return NavigateToConnections({});
    NavigateToConnections(std::string("add:") + Platform::Runtime::Text::Trim(*roleKind));
}

// Works like the method above, with the AE title after the prefix: "STOREER" becomes
// "setup:STOREER".
void DicomHubSummaryPage::NavigateToConnectionsSetup(const std::optional<std::string>& aeTitle) {
    if (Platform::Runtime::Text::IsBlank(aeTitle)) return NavigateToConnections({});
    NavigateToConnections(std::string("setup:") + Platform::Runtime::Text::Trim(*aeTitle));
}

} // namespace TalWinRT
