/*
 * Turns dashboard snapshots into the bindable state of the DICOM hub page: stat tiles, connection
 * lists, service cards and the selected connection. RefreshAsync fetches a snapshot in the
 * background and ApplySnapshot spreads it over the members in a fixed order, finishing with the
 * selection, which is matched to the new rows by identity and not by pointer. Setters announce a
 * change by name, and the layout reads the value back through GetPropertyValue, so a property's
 * derived names must be raised along with it. Verification runs a C-ECHO for the selected
 * endpoint, refreshes, and then writes its outcome over the refreshed state.
 */
#include "dashboard/viewmodels/DicomHubViewModel.h"

#include "dashboard/service/ConnectionDashboardService.h"
#include "platform/runtime/Text.h"
#include "platform/xaml/Application.h"

#include <algorithm>
#include <stdexcept>

namespace TalWinRT {

using Platform::Runtime::Background;
using Platform::Runtime::Text;
using Platform::Xaml::SolidColorBrush;

namespace {

Platform::Xaml::Visibility VisibleWhen(bool value) {
    return value ? Platform::Xaml::Visibility::Visible : Platform::Xaml::Visibility::Collapsed;
}

// Names of the tile and card members the layout binds as "Tile.Member".
const char* const kTileMembers[] = {"Title", "Value", "Detail", "DetailBrush", "StatusKind", "StatusLabel"};
// OnPropertyChanged walks these two lists to announce nested paths, while TileMember and
// ServiceMember answer them. A member added to a tile or card has to go into both its list and its
// lookup, or bindings to it are either not told of a change or read an empty value.
const char* const kServiceMembers[] = {"Name", "PillLabel", "ServiceCode", "StatusKind", "StatusBrush", "StatusLabel",
                                       "Detail", "CountText", "BadgeText", "BadgeTone", "MetricText"};

// Stores the brush itself and not the pointer to it. A null brush gives an empty any, which avoids
// dereferencing it.
std::any BrushValue(const DicomHubBrush& brush) { return brush ? std::any(*brush) : std::any(); }

// A missing tile and an unknown member both give an empty any, so a caller must test for a value
// before casting. The comparison is case-sensitive.
std::any TileMember(const std::shared_ptr<DicomHubStatTile>& tile, const std::string& member) {
    if (!tile) return {};
    if (member == "Title") return tile->Title;
    if (member == "Value") return tile->Value;
    if (member == "Detail") return tile->Detail;
    if (member == "DetailBrush") return BrushValue(tile->DetailBrush);
    if (member == "StatusKind") return tile->StatusKind;
    if (member == "StatusLabel") return tile->StatusLabel;
    return {};
}

// A null card is an ordinary case here: ApplySnapshot leaves the primary service null when a
// snapshot produces no service cards.
std::any ServiceMember(const std::shared_ptr<DicomHubServiceCard>& card, const std::string& member) {
    if (!card) return {};
    if (member == "Name") return card->Name;
    if (member == "PillLabel") return card->PillLabel;
    if (member == "ServiceCode") return card->ServiceCode;
    if (member == "StatusKind") return card->StatusKind;
    if (member == "StatusBrush") return BrushValue(card->StatusBrush);
    if (member == "StatusLabel") return card->StatusLabel;
    if (member == "Detail") return card->Detail;
    if (member == "CountText") return card->CountText;
    if (member == "BadgeText") return card->BadgeText;
    if (member == "BadgeTone") return card->BadgeTone;
    if (member == "MetricText") return card->MetricText;
    return {};
}

} // namespace

// Fills the four tiles with placeholders, so nested bindings have something to read before the
// first snapshot. Building them looks up brushes in the application resources, so the application
// object must exist by then. A null service is refused with invalid_argument, which lets the other
// methods use the member without testing it.
DicomHubViewModel::DicomHubViewModel(std::shared_ptr<IConnectionDashboardService> connectionDashboardService) {
    mReceivedTodayStat = BuildEmptyStat("STUDIES IN - RECENT");
    mSentTodayStat = BuildEmptyStat("STUDIES OUT - RECENT");
    mInQueueStat = BuildEmptyStat("NEEDS REVIEW");
    mConnectionsHealthyStat = BuildEmptyStat("CONNECTIONS HEALTHY");
    if (!connectionDashboardService) throw std::invalid_argument("connectionDashboardService");
    mConnectionDashboardService = std::move(connectionDashboardService);
}

DicomHubViewModel::DicomHubViewModel() : DicomHubViewModel(ConnectionDashboardService::Instance()) {}

// ---- Change notification

std::any DicomHubViewModel::GetPropertyValue(const std::string& name) const {
    // A dotted name is split at its first dot. "InQueueStat.Value" gives the owner "InQueueStat"
    // and the member "Value", which TileMember then looks up on the queue tile.
    const auto dot = name.find('.');
    if (dot != std::string::npos) {
        const std::string owner = name.substr(0, dot);
        const std::string member = name.substr(dot + 1);
        if (owner == "ReceivedTodayStat") return TileMember(mReceivedTodayStat, member);
        if (owner == "SentTodayStat") return TileMember(mSentTodayStat, member);
        if (owner == "InQueueStat") return TileMember(mInQueueStat, member);
        if (owner == "ConnectionsHealthyStat") return TileMember(mConnectionsHealthyStat, member);
        if (owner == "PrimaryService") return ServiceMember(mPrimaryService, member);
        return {};
    }
    // The table is built once, on the first call, and shared by all instances, which is why the
    // lambdas take the view model as a parameter and capture nothing. Optional texts are turned
    // into empty strings, so a binding gets a string either way.
    static const std::map<std::string, std::function<std::any(const DicomHubViewModel&)>> properties = {
        {"IsLoading", [](const auto& vm) { return std::any(vm.IsLoading()); }},
        {"LoadError", [](const auto& vm) { return std::any(vm.LoadError().value_or("")); }},
        {"LoadErrorVisibility", [](const auto& vm) { return std::any(vm.LoadErrorVisibility()); }},
        {"FlowModeVisibility", [](const auto& vm) { return std::any(vm.FlowModeVisibility()); }},
        {"SetupModeVisibility", [](const auto& vm) { return std::any(vm.SetupModeVisibility()); }},
        {"CanSwitchToFlow", [](const auto& vm) { return std::any(vm.CanSwitchToFlow()); }},
        {"CanSwitchToSetup", [](const auto& vm) { return std::any(vm.CanSwitchToSetup()); }},
        {"ModeStatusText", [](const auto& vm) { return std::any(vm.ModeStatusText()); }},
        {"RefreshStatusText", [](const auto& vm) { return std::any(vm.RefreshStatusText()); }},
        {"OverallStatusKind", [](const auto& vm) { return std::any(vm.OverallStatusKind()); }},
        {"OverallStatusLabel", [](const auto& vm) { return std::any(vm.OverallStatusLabel()); }},
        {"Summary", [](const auto& vm) { return std::any(vm.Summary()); }},
        {"LastRefreshedText", [](const auto& vm) { return std::any(vm.LastRefreshedText()); }},
        {"HubContextLine", [](const auto& vm) { return std::any(vm.HubContextLine()); }},
        {"InboundConnectionCountText", [](const auto& vm) { return std::any(vm.InboundConnectionCountText()); }},
        {"OutboundConnectionCountText", [](const auto& vm) { return std::any(vm.OutboundConnectionCountText()); }},
        {"InboundOverflowText", [](const auto& vm) { return std::any(vm.InboundOverflowText().value_or("")); }},
        {"OutboundOverflowText", [](const auto& vm) { return std::any(vm.OutboundOverflowText().value_or("")); }},
        {"InboundViewAllText", [](const auto& vm) { return std::any(vm.InboundViewAllText()); }},
        {"OutboundViewAllText", [](const auto& vm) { return std::any(vm.OutboundViewAllText()); }},
        {"InboundOverflowVisibility", [](const auto& vm) { return std::any(vm.InboundOverflowVisibility()); }},
        {"OutboundOverflowVisibility", [](const auto& vm) { return std::any(vm.OutboundOverflowVisibility()); }},
        {"WorkstationEndpointLine", [](const auto& vm) { return std::any(vm.WorkstationEndpointLine()); }},
        {"IsSelectedWorkstation", [](const auto& vm) { return std::any(vm.IsSelectedWorkstation()); }},
        {"WorkstationSelectedVisibility", [](const auto& vm) { return std::any(vm.WorkstationSelectedVisibility()); }},
        {"SelectedConnectionDetailVisibility", [](const auto& vm) { return std::any(vm.SelectedConnectionDetailVisibility()); }},
        {"SelectedConnectionEmptyVisibility", [](const auto& vm) { return std::any(vm.SelectedConnectionEmptyVisibility()); }},
        {"SelectedConnectionTitle", [](const auto& vm) { return std::any(vm.SelectedConnectionTitle()); }},
        {"SelectedConnectionSubtitle", [](const auto& vm) { return std::any(vm.SelectedConnectionSubtitle()); }},
        {"SelectedConnectionAeTitle", [](const auto& vm) { return std::any(vm.SelectedConnectionAeTitle()); }},
        {"SelectedConnectionEndpointText", [](const auto& vm) { return std::any(vm.SelectedConnectionEndpointText()); }},
        {"SelectedConnectionLastActivityText", [](const auto& vm) { return std::any(vm.SelectedConnectionLastActivityText()); }},
        {"SelectedConnectionMetricText", [](const auto& vm) { return std::any(vm.SelectedConnectionMetricText()); }},
        {"SelectedConnectionDisplayStatusKind", [](const auto& vm) { return std::any(vm.SelectedConnectionDisplayStatusKind()); }},
        {"SelectedConnectionDisplayStatusLabel",
         [](const auto& vm) { return std::any(vm.SelectedConnectionDisplayStatusLabel()); }},
        {"CanVerifySelectedConnection", [](const auto& vm) { return std::any(vm.CanVerifySelectedConnection()); }},
        {"CanOpenSelectedConnectionSettings", [](const auto& vm) { return std::any(vm.CanOpenSelectedConnectionSettings()); }},
        {"IsVerifyingSelected", [](const auto& vm) { return std::any(vm.IsVerifyingSelected()); }},
        {"SelectedVerifyButtonLabel", [](const auto& vm) { return std::any(vm.SelectedVerifyButtonLabel()); }},
        {"SelectedVerifyStatusKind", [](const auto& vm) { return std::any(vm.SelectedVerifyStatusKind()); }},
        {"SelectedVerifyStatusLabel",
         [](const auto& vm) { return std::any(vm.SelectedVerifyStatusLabel()); }},
        {"SelectedVerifyDetail", [](const auto& vm) { return std::any(vm.SelectedVerifyDetail()); }},
        {"InboundPipeStatusText", [](const auto& vm) { return std::any(vm.InboundPipeStatusText()); }},
        {"OutboundPipeStatusText", [](const auto& vm) { return std::any(vm.OutboundPipeStatusText()); }},
        {"CommitPipeStatusText", [](const auto& vm) { return std::any(vm.CommitPipeStatusText()); }},
        {"ActivityTitle", [](const auto& vm) { return std::any(vm.ActivityTitle()); }},
        {"ActivityDetail", [](const auto& vm) { return std::any(vm.ActivityDetail()); }},
        {"ActivityEmptyText", [](const auto& vm) { return std::any(vm.ActivityEmptyText()); }},
        {"ActivityEmptyVisibility", [](const auto& vm) { return std::any(vm.ActivityEmptyVisibility()); }},
        {"ActivityFilterVisibility", [](const auto& vm) { return std::any(vm.ActivityFilterVisibility()); }},
        {"ActivityFilterChipText", [](const auto& vm) { return std::any(vm.ActivityFilterChipText().value_or("")); }},
    };
    // A name that isn't in the table gives an empty any and no error, so a mistyped binding name
    // shows up as a missing value.
    const auto it = properties.find(name);
    return it == properties.end() ? std::any() : it->second(*this);
}

DicomHubViewModel::Token DicomHubViewModel::AddPropertyChangedHandler(ChangedHandler handler) {
    std::lock_guard guard(mHandlersLock);
    // The counter is raised under the same lock as the insert, so two threads that subscribe
    // together get different tokens. The caller needs the token to unsubscribe.
    mHandlers.emplace(++mLastToken, std::move(handler));
    return mLastToken;
}

void DicomHubViewModel::RemovePropertyChangedHandler(Token token) {
    std::lock_guard guard(mHandlersLock);
    // Erasing a token that is not registered has no effect, so removing a handler twice does no
    // harm.
    mHandlers.erase(token);
}

void DicomHubViewModel::OnPropertyChanged(const std::string& name) const {
    // The handlers are copied under the lock and called after it is released, so a handler may add
    // or remove handlers without running into a lock held by its own caller. The price is that a
    // handler removed during a notification can still be called once more by it.
    std::vector<ChangedHandler> handlers;
    {
        std::lock_guard guard(mHandlersLock);
        if (mHandlers.empty()) return;
        for (const auto& entry : mHandlers) handlers.push_back(entry.second);
    }
    for (const auto& handler : handlers) handler(name);
    // A replaced tile or card also changes what the layout binds of its members.
    const bool tile = name == "ReceivedTodayStat" || name == "SentTodayStat" || name == "InQueueStat" ||
                      name == "ConnectionsHealthyStat";
    // A replaced tile sends each handler seven names, its own and six member paths such as
    // "InQueueStat.Value". The primary service sends twelve, its own and eleven paths.
    if (tile) {
        for (const char* member : kTileMembers) {
            for (const auto& handler : handlers) handler(name + "." + member);
        }
    } else if (name == "PrimaryService") {
        for (const char* member : kServiceMembers) {
            for (const auto& handler : handlers) handler(name + "." + member);
        }
    }
}

// ---- Setters and what they announce

void DicomHubViewModel::SetIsLoading(bool value) {
    // The early return keeps an unchanged flag silent. The names below are raised because the
    // refresh text and the verify condition read this flag.
    if (!SetProperty(mIsLoading, value, "IsLoading")) return;
    OnPropertyChanged("RefreshStatusText");
    OnPropertyChanged("CanVerifySelectedConnection");
    OnPropertyChanged("SelectedVerifyButtonLabel");
}

void DicomHubViewModel::SetLoadError(MaybeText value) {
    if (SetProperty(mLoadError, std::move(value), "LoadError")) OnPropertyChanged("LoadErrorVisibility");
}

void DicomHubViewModel::SetMode(DicomHubMode value) {
    if (!SetProperty(mMode, value, "Mode")) return;
    for (const char* name : {"FlowModeVisibility", "SetupModeVisibility", "CanSwitchToFlow", "CanSwitchToSetup",
                             "ModeStatusText"}) {
        OnPropertyChanged(name);
    }
}

void DicomHubViewModel::SetLastRefreshedText(std::string value) {
    // ApplySnapshot calls this while loading is still on, when RefreshStatusText answers
    // "Refreshing". The new text becomes visible when SetIsLoading(false) raises the same name
    // again.
    if (SetProperty(mLastRefreshedText, std::move(value), "LastRefreshedText")) OnPropertyChanged("RefreshStatusText");
}

void DicomHubViewModel::SetInboundConnections(std::shared_ptr<RowCollection> value) {
    // Just the count text is raised here. The overflow and view-all names for both directions are
    // raised by ApplySnapshot, after both collections have been replaced.
    if (SetProperty(mInboundConnections, std::move(value), "InboundConnections")) {
        OnPropertyChanged("InboundConnectionCountText");
    }
}

void DicomHubViewModel::SetOutboundConnections(std::shared_ptr<RowCollection> value) {
    if (SetProperty(mOutboundConnections, std::move(value), "OutboundConnections")) {
        OnPropertyChanged("OutboundConnectionCountText");
    }
}

void DicomHubViewModel::SetIsVerifyingSelected(bool value) {
    if (!SetProperty(mIsVerifyingSelected, value, "IsVerifyingSelected")) return;
    OnPropertyChanged("CanVerifySelectedConnection");
    OnPropertyChanged("SelectedVerifyButtonLabel");
}

void DicomHubViewModel::SetSelectedVerifyStatusKind(StatusKind value) {
    if (!SetProperty(mSelectedVerifyStatusKind, value, "SelectedVerifyStatusKind")) return;
    OnPropertyChanged("SelectedConnectionDisplayStatusKind");
    OnPropertyChanged("SelectedConnectionDisplayStatusLabel");
}

void DicomHubViewModel::SetSelectedVerifyStatusLabel(std::string value) {
    if (SetProperty(mSelectedVerifyStatusLabel, std::move(value), "SelectedVerifyStatusLabel")) {
        OnPropertyChanged("SelectedConnectionDisplayStatusLabel");
    }
}

void DicomHubViewModel::SelectedService(ServicePtr value) { SetProperty(mSelectedService, std::move(value), "SelectedService"); }

void DicomHubViewModel::SetSelectedConnection(RowPtr value) {
    // This compares pointers, while ApplySnapshot builds new row objects each time. The same
    // connection after a refresh therefore passes this test and goes through the full update, so
    // its new values reach the page.
    if (mSelectedConnection == value) return;
    // The old row is held by a shared pointer, because the comparison below still reads it after
    // the member has been overwritten.
    const RowPtr previous = mSelectedConnection;
    mSelectedConnection = std::move(value);
    OnPropertyChanged("SelectedConnection");
    // The verify state is reset when the connection is really another one, not when a refresh has
    // merely replaced the row object. A result for "PACS1" thus survives a reload of "PACS1".
    // Going to or from no selection counts as a change, as IsSameConnection is false for null.
    if (!IsSameConnection(previous.get(), mSelectedConnection.get())) ResetSelectedVerifyState();
    RefreshVisibleConnectionCards();
    RefreshActivityEvents();
    RaiseSelectedConnectionPropertiesChanged();
}

// Raises the names that are derived from the selected row or its verify state. A new property
// computed from the selection has to be added here, or it keeps its old value on screen when the
// selection changes.
void DicomHubViewModel::RaiseSelectedConnectionPropertiesChanged() {
    for (const char* name :
         {"ActivityTitle", "ActivityFilterVisibility", "ActivityFilterChipText", "IsSelectedWorkstation",
          "WorkstationSelectedVisibility", "SelectedConnectionDetailVisibility", "SelectedConnectionEmptyVisibility",
          "SelectedConnectionTitle", "SelectedConnectionSubtitle", "SelectedConnectionAeTitle",
          "SelectedConnectionEndpointText", "SelectedConnectionLastActivityText", "SelectedConnectionMetricText",
          "SelectedConnectionDisplayStatusKind", "SelectedConnectionDisplayStatusLabel", "CanVerifySelectedConnection",
          "CanOpenSelectedConnectionSettings", "SelectedVerifyButtonLabel"}) {
        OnPropertyChanged(name);
    }
}

// ---- Derived properties

Platform::Xaml::Visibility DicomHubViewModel::LoadErrorVisibility() const { return VisibleWhen(!Text::IsBlank(mLoadError)); }
Platform::Xaml::Visibility DicomHubViewModel::FlowModeVisibility() const { return VisibleWhen(mMode == DicomHubMode::Flow); }
Platform::Xaml::Visibility DicomHubViewModel::SetupModeVisibility() const { return VisibleWhen(mMode == DicomHubMode::Setup); }
std::string DicomHubViewModel::ModeStatusText() const { return mMode == DicomHubMode::Flow ? "Flow mode" : "Setup mode"; }
// Loading takes priority over the stored text, so this depends on two members, and the setters of
// both raise its name.
std::string DicomHubViewModel::RefreshStatusText() const { return mIsLoading ? "Refreshing" : mLastRefreshedText; }
std::string DicomHubViewModel::InboundConnectionCountText() const { return std::to_string(CountOf(mInboundConnections)); }
std::string DicomHubViewModel::OutboundConnectionCountText() const { return std::to_string(CountOf(mOutboundConnections)); }
DicomHubViewModel::MaybeText DicomHubViewModel::InboundOverflowText() const { return BuildOverflowText(CountOf(mInboundConnections)); }
DicomHubViewModel::MaybeText DicomHubViewModel::OutboundOverflowText() const { return BuildOverflowText(CountOf(mOutboundConnections)); }
std::string DicomHubViewModel::InboundViewAllText() const {
    return BuildViewAllText(std::string("source"), CountOf(mInboundConnections));
}
std::string DicomHubViewModel::OutboundViewAllText() const {
    return BuildViewAllText(std::string("destination"), CountOf(mOutboundConnections));
}
Platform::Xaml::Visibility DicomHubViewModel::InboundOverflowVisibility() const {
    // The test is strict: a list exactly as long as the limit shows no overflow, one row more
    // does.
    return VisibleWhen(CountOf(mInboundConnections) > VisibleFlowConnectionLimit);
}
Platform::Xaml::Visibility DicomHubViewModel::OutboundOverflowVisibility() const {
    return VisibleWhen(CountOf(mOutboundConnections) > VisibleFlowConnectionLimit);
}
// The workstation counts as selected by the kind of the selected row, so there is no separate flag
// to keep in step. With nothing selected the answer is false.
bool DicomHubViewModel::IsSelectedWorkstation() const { return IsLocalListener(mSelectedConnection.get()); }
Platform::Xaml::Visibility DicomHubViewModel::WorkstationSelectedVisibility() const { return VisibleWhen(IsSelectedWorkstation()); }
Platform::Xaml::Visibility DicomHubViewModel::SelectedConnectionDetailVisibility() const {
    return VisibleWhen(mSelectedConnection != nullptr);
}
Platform::Xaml::Visibility DicomHubViewModel::SelectedConnectionEmptyVisibility() const {
    return VisibleWhen(mSelectedConnection == nullptr);
}

// Prefers the name, then the AE title, then a fixed text. The pointer is tested in each condition,
// so no selection and a row with both fields blank end in the same text.
std::string DicomHubViewModel::SelectedConnectionTitle() const {
    const Row* s = mSelectedConnection.get();
    if (s && !Text::IsBlank(s->Name)) return *s->Name;
    if (s && !Text::IsBlank(s->SourceAETitle)) return *s->SourceAETitle;
    return "No server selected";
}

std::string DicomHubViewModel::SelectedConnectionSubtitle() const {
    const Row* s = mSelectedConnection.get();
    // Blank parts are left out together with their separator: role "Archive" and direction
    // "Outbound" give "Archive - Outbound", and role "Archive" alone gives "Archive". An empty
    // result stands for no selection or two blank fields.
    const std::string joined = s ? JoinParts(" - ", {s->Role, s->Direction}) : std::string();
    return joined.empty() ? "Select a server." : joined;
}

std::string DicomHubViewModel::SelectedConnectionAeTitle() const {
    // No selection is turned into an empty optional, so a missing row and a blank field take the
    // same path to the fallback. The three getters that follow work the same way.
    return Trimmed(mSelectedConnection ? mSelectedConnection->SourceAETitle : MaybeText(), "Not loaded");
}
std::string DicomHubViewModel::SelectedConnectionEndpointText() const {
    return Trimmed(mSelectedConnection ? mSelectedConnection->Endpoint : MaybeText(), "Endpoint not loaded");
}
std::string DicomHubViewModel::SelectedConnectionLastActivityText() const {
    return Trimmed(mSelectedConnection ? mSelectedConnection->LastActivityText : MaybeText(), "No recent activity");
}
std::string DicomHubViewModel::SelectedConnectionMetricText() const {
    return Trimmed(mSelectedConnection ? mSelectedConnection->MetricText : MaybeText(), "No recent activity for this endpoint.");
}
StatusKind DicomHubViewModel::SelectedConnectionDisplayStatusKind() const {
    return BuildConnectionCardDisplayStatusKind(mSelectedConnection.get());
}
std::string DicomHubViewModel::SelectedConnectionDisplayStatusLabel() const {
    return BuildConnectionCardStatusLabel(mSelectedConnection.get());
}

bool DicomHubViewModel::CanVerifySelectedConnection() const {
    const Row* s = mSelectedConnection.get();
    // VerifySelectedConnectionAsync relies on this check before it dereferences the selection. The
    // AE title must not be blank because it is what identifies the endpoint in the service call.
    return !mIsLoading && !mIsVerifyingSelected && s && s->IsRemoteSource && !Text::IsBlank(s->SourceAETitle);
}

bool DicomHubViewModel::CanOpenSelectedConnectionSettings() const {
    const Row* s = mSelectedConnection.get();
    // Unlike verification, this stays true during a refresh or a running check, and it also
    // accepts the local listener, for which no AE title is required.
    return IsLocalListener(s) || (s && s->IsRemoteSource && !Text::IsBlank(s->SourceAETitle));
}

std::string DicomHubViewModel::SelectedVerifyButtonLabel() const {
    return mIsVerifyingSelected ? "Verifying" : "Verify (C-ECHO)";
}

// ---- Refresh and the order a snapshot is applied in

Platform::Runtime::UiTask<> DicomHubViewModel::RefreshAsync() {
    // A second call while one is running returns at once and does not wait for the first to
    // finish, so a caller can't take its return as proof of new data.
    if (mIsLoading) co_return;
    SetIsLoading(true);
    SetLoadError(std::nullopt);
    try {
        // The work captures its own shared pointer to the service and not the view model, so the
        // service stays alive for as long as the background call needs it.
        auto service = mConnectionDashboardService;
        auto work = [service] { return std::optional<ConnectionDashboardSnapshot>(service->GetSnapshotAsync()); };
        const std::optional<ConnectionDashboardSnapshot> snapshot = co_await Background(std::move(work));
        // Reached only when the fetch has succeeded. If the fetch throws, the rows and tiles of
        // the earlier snapshot stay as they were and just the load error changes.
        ApplySnapshot(snapshot);
    } catch (const std::exception& e) {
        SetLoadError(std::string(e.what()));
    } catch (...) {
        SetLoadError(std::string("The DICOM Hub snapshot could not be loaded."));
    }
    // Both handlers swallow their exception, so this line runs after success and failure alike.
    // Without it the guard at the top would turn away each later refresh.
    SetIsLoading(false);
}

// Applies one snapshot in an order that matters: remember the selection, compute the tiles from
// the traffic, build the lists and cards, then choose the selection from the new rows. A missing
// snapshot is treated as a default one, and missing texts get fallbacks.
void DicomHubViewModel::ApplySnapshot(const std::optional<ConnectionDashboardSnapshot>& given) {
    const ConnectionDashboardSnapshot snapshot = given.value_or(ConnectionDashboardSnapshot());
    std::vector<RowPtr> connections;
    connections.reserve(snapshot.Connections.size());
    // Each row becomes one shared object, and the setup list, the direction lists and the
    // selection all point at that same object. This is what lets later code compare rows by
    // pointer within one snapshot.
    for (const auto& row : snapshot.Connections) connections.push_back(std::make_shared<Row>(row));
    RowPtr workstation;
    // The first local listener wins and later ones are ignored as workstation. Without one the
    // pointer stays null, and SelectWorkstation then does nothing.
    for (const auto& row : connections) {
        if (IsLocalListener(row.get())) {
            workstation = row;
            break;
        }
    }
    // What identifies the old selection is copied now, because the rows it belonged to are about
    // to be replaced. The search further down uses these copies and not the old row.
    const MaybeText rememberedAe = mSelectedConnection ? mSelectedConnection->SourceAETitle : MaybeText();
    const MaybeText rememberedName = mSelectedConnection ? mSelectedConnection->Name : MaybeText();
    const bool rememberedWorkstation = IsLocalListener(mSelectedConnection.get());
    mWorkstationConnection = workstation;
    SetProperty(mOverallStatusKind, snapshot.OverallStatusKind, "OverallStatusKind");
    SetProperty(mOverallStatusLabel, snapshot.OverallStatusLabel.value_or(""), "OverallStatusLabel");
    SetProperty(mSummary,
                snapshot.Summary.value_or("DICOM Hub status is available from the shared DICOM settings and service snapshot."),
                "Summary");
    SetLastRefreshedText(snapshot.LastRefreshedText.value_or("Not refreshed"));
    SetProperty(mHubContextLine, BuildHubContextLine(workstation.get()), "HubContextLine");
    SetProperty(mWorkstationEndpointLine, BuildWorkstationEndpointLine(workstation.get()), "WorkstationEndpointLine");
    mTrafficEvents = snapshot.TrafficEvents;
    // Retrieve counts as inbound, and commit counts as outbound for the tile. With 4 Inbound, 2
    // Retrieve, 3 Outbound and 1 Commit events, the tiles show 6 and 4, while the three pipes are
    // given 6, 3 and 1.
    const int inbound = CountTrafficByDirection(mTrafficEvents, "Inbound") + CountTrafficByDirection(mTrafficEvents, "Retrieve");
    const int outboundOnly = CountTrafficByDirection(mTrafficEvents, "Outbound");
    const int commit = CountTrafficByDirection(mTrafficEvents, "Commit");
    const int outbound = outboundOnly + commit;
    SetProperty(mReceivedTodayStat, BuildTrafficStat("STUDIES IN - RECENT", inbound, BuildParsedLogDetail(inbound)),
                "ReceivedTodayStat");
    SetProperty(mSentTodayStat, BuildTrafficStat("STUDIES OUT - RECENT", outbound, BuildParsedLogDetail(outbound)),
                "SentTodayStat");
    SetProperty(mInboundPipeStatusText, BuildPipeStatusText(inbound), "InboundPipeStatusText");
    // The outbound pipe gets the count without commits, since those have a pipe of their own and
    // would otherwise appear twice.
    SetProperty(mOutboundPipeStatusText, BuildPipeStatusText(outboundOnly), "OutboundPipeStatusText");
    SetProperty(mCommitPipeStatusText, BuildPipeStatusText(commit), "CommitPipeStatusText");
    SetProperty(mInQueueStat, BuildQueueStat(snapshot.AttentionCount), "InQueueStat");
    // Disabled endpoints are passed separately and are part of neither the healthy nor the active
    // count, so an endpoint switched off on purpose doesn't lower the ratio.
    SetProperty(mConnectionsHealthyStat,
                BuildConnectionsHealthyStat(CountHealthyRemoteConnections(connections),
                                            CountActiveRemoteConnections(connections),
                                            CountDisabledRemoteConnections(connections),
                                            CalculateRecentEchoRoundTripMs(mTrafficEvents)),
                "ConnectionsHealthyStat");
    ApplyHubConnectionCardCopy(connections);
    // Names are compared in lower case, and a missing name counts as empty, so unnamed rows come
    // first. The sort is stable, so "PACS" and "pacs" keep the order they had in the snapshot.
    auto byName = [](const RowPtr& a, const RowPtr& b) {
        return Text::ToLower(a->Name.value_or("")) < Text::ToLower(b->Name.value_or(""));
    };
    std::vector<RowPtr> inboundRows;
    std::vector<RowPtr> outboundRows;
    // Rows that are not remote, such as the local listener, enter neither list. They still appear
    // in the setup rows below, which take all connections.
    for (const auto& row : connections) {
        if (IsInboundConnection(row.get())) inboundRows.push_back(row);
        else if (IsOutboundConnection(row.get())) outboundRows.push_back(row);
    }
    std::stable_sort(inboundRows.begin(), inboundRows.end(), byName);
    std::stable_sort(outboundRows.begin(), outboundRows.end(), byName);
    SetInboundConnections(std::make_shared<RowCollection>(inboundRows));
    SetOutboundConnections(std::make_shared<RowCollection>(outboundRows));
    RefreshVisibleConnectionCards();
    // These texts and visibilities are computed from the two collections, whose setters do not
    // announce them, so they are raised here once both are in place.
    for (const char* name : {"InboundOverflowText", "OutboundOverflowText", "InboundViewAllText", "OutboundViewAllText",
                             "InboundOverflowVisibility", "OutboundOverflowVisibility"}) {
        OnPropertyChanged(name);
    }
    SetProperty(mSetupRows, std::make_shared<RowCollection>(connections), "SetupRows");
    const auto services = BuildServiceCards(connections, snapshot.Operations);
    SetProperty(mWorkstationServices, std::make_shared<ServiceCollection>(services), "WorkstationServices");
    // The C-STORE card is the primary one, whatever its position. Without it the first card takes
    // the role, and with no cards at all the primary service is null.
    ServicePtr primary;
    for (const auto& card : services) {
        if (Text::EqualsIgnoreCase(card->Name, "C-STORE")) {
            primary = card;
            break;
        }
    }
    if (!primary && !services.empty()) primary = services.front();
    SetProperty(mPrimaryService, primary, "PrimaryService");
    std::vector<ServicePtr> supporting;
    for (const auto& card : services) {
        // This compares pointers, so exactly the chosen object is left out. A second card with the
        // same name would still be listed as supporting.
        if (card != primary) supporting.push_back(card);
    }
    SetProperty(mSupportingServices, std::make_shared<ServiceCollection>(supporting), "SupportingServices");
    // The pills are built from the queue tile as well as the cards, so this must come after the
    // tile has been replaced above, or they would be made from the previous snapshot's tile.
    SetProperty(mWorkstationPills, std::make_shared<ServiceCollection>(BuildWorkstationPills(primary, supporting, mInQueueStat)),
                "WorkstationPills");
    RowPtr candidate;
    if (Text::IsBlank(rememberedAe) && Text::IsBlank(rememberedName)) {
        // nothing was selected by title or name
    } else if (rememberedWorkstation) {
        // The workstation is found again by its kind, so the selection survives even when its name
        // or AE title has been changed. If the new snapshot has no listener, no candidate results.
        candidate = workstation;
    } else {
        auto first = [](const std::vector<RowPtr>& rows, auto&& pred) -> RowPtr {
            for (const auto& row : rows) {
                if (pred(*row)) return row;
            }
            return nullptr;
        };
        // The same AE title, not one that contains it: "PACS" must not re-select "PACS2".
        auto byAe = [&](const Row& r) { return SameAeTitle(r.SourceAETitle, rememberedAe); };
        auto sameName = [&](const Row& r) {
            return !Text::IsBlank(r.Name) && !Text::IsBlank(rememberedName) &&
                   Text::EqualsIgnoreCase(*r.Name, *rememberedName);
        };
        // The AE title is tried in both lists before the name is tried in either. A renamed
        // connection is therefore still found by its AE title, and one with a changed AE title by
        // its name. Trying names earlier could pick another row that happens to share the name.
        candidate = first(inboundRows, byAe);
        if (!candidate) candidate = first(outboundRows, byAe);
        if (!candidate) candidate = first(inboundRows, sameName);
        if (!candidate) candidate = first(outboundRows, sameName);
    }
    // The default is the first inbound row by name, then the first outbound one. It is skipped
    // when the user has cleared the filter or chosen the workstation, so a refresh doesn't force a
    // remote row on them.
    if (!candidate && !mSelectionClearedByUser) {
        candidate = !inboundRows.empty() ? inboundRows.front() : (!outboundRows.empty() ? outboundRows.front() : nullptr);
    }
    SetSelectedConnection(candidate);
    ServicePtr selectedService;
    // Cards are new objects after each snapshot too, so the selected service is found again by
    // name. If it has gone, or none was selected, the first card is taken.
    if (mSelectedService) {
        for (const auto& card : services) {
            if (Text::EqualsIgnoreCase(card->Name, mSelectedService->Name)) {
                selectedService = card;
                break;
            }
        }
    }
    if (!selectedService && !services.empty()) selectedService = services.front();
    SelectedService(selectedService);
    // SetSelectedConnection returns early when the pointer is unchanged, for instance when nothing
    // was selected before or after. The traffic events are new even then, so the activity list has
    // to be refreshed here as well.
    RefreshActivityEvents();
}

// ---- Connection classes

bool DicomHubViewModel::IsLocalListener(const Row* row) {
    // The kind is optional, so it is tested before it is read. A null row or a row without a kind
    // is no listener, which lets callers pass an empty selection.
    return row && row->Kind && Text::EqualsIgnoreCase(*row->Kind, "local-listener");
}
bool DicomHubViewModel::IsRemoteConnection(const Row* row) {
    return row && row->Kind && Text::EqualsIgnoreCase(*row->Kind, "remote-source");
}
bool DicomHubViewModel::IsInboundConnection(const Row* row) {
    if (!IsRemoteConnection(row)) return false;
    // Either condition is enough, so a modality counts as inbound even if its direction says
    // "Outbound".
    return (row->RoleKind && Text::EqualsIgnoreCase(*row->RoleKind, "modality")) ||
           (row->Direction && Text::EqualsIgnoreCase(*row->Direction, "Inbound"));
}
// Defined as the rest of the remote rows, so each remote row falls into exactly one of the two
// lists. One with neither a known role nor a direction ends up here.
bool DicomHubViewModel::IsOutboundConnection(const Row* row) { return IsRemoteConnection(row) && !IsInboundConnection(row); }
// A row is disabled if its label equals "Disabled" or its detail contains that word anywhere, in
// either case ignoring case. It does not look at the kind, so callers that want remote rows test
// that themselves.
bool DicomHubViewModel::IsDisabledRemoteConnection(const Row* row) {
    if (!row) return false;
    const auto label = NormalizeText(row->StatusLabel);
    return (label && Text::EqualsIgnoreCase(*label, "Disabled")) || Contains(NormalizeText(row->Detail), std::string("Disabled"));
}

// Together with CountDisabledRemoteConnections this covers each remote row once. Of 5 remote rows
// with 1 disabled, 4 are active, and if 3 of those have the status Ok the tile reads "3 / 4".
int DicomHubViewModel::CountActiveRemoteConnections(const std::vector<RowPtr>& rows) {
    return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const RowPtr& r) {
        return IsRemoteConnection(r.get()) && !IsDisabledRemoteConnection(r.get());
    }));
}
int DicomHubViewModel::CountHealthyRemoteConnections(const std::vector<RowPtr>& rows) {
    return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const RowPtr& r) {
        // The disabled test is repeated here, so the healthy count is a subset of the active one
        // and can't exceed it, even if a disabled row carries the status Ok.
        return IsRemoteConnection(r.get()) && !IsDisabledRemoteConnection(r.get()) && r->StatusKind == StatusKind::Ok;
    }));
}
int DicomHubViewModel::CountDisabledRemoteConnections(const std::vector<RowPtr>& rows) {
    return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const RowPtr& r) {
        return IsRemoteConnection(r.get()) && IsDisabledRemoteConnection(r.get());
    }));
}

// Decides whether two row objects stand for the same connection. A matching AE title is enough,
// otherwise a matching name is, so a connection whose AE title was edited but whose name stayed is
// still the same one. Two nulls are not the same.
bool DicomHubViewModel::IsSameConnection(const Row* a, const Row* b) {
    if (!a || !b) return false;
    const auto aeA = NormalizeText(a->SourceAETitle);
    const auto aeB = NormalizeText(b->SourceAETitle);
    // Both values must be present: two rows without an AE title don't match on that account and go
    // on to the name.
    if (aeA && aeB && Text::EqualsIgnoreCase(*aeA, *aeB)) return true;
    const auto nameA = NormalizeText(a->Name);
    const auto nameB = NormalizeText(b->Name);
    return nameA && nameB && Text::EqualsIgnoreCase(*nameA, *nameB);
}

// ---- Stat tiles

std::shared_ptr<DicomHubStatTile> DicomHubViewModel::BuildEmptyStat(const std::string& title) {
    auto tile = std::make_shared<DicomHubStatTile>();
    tile->Title = title;
    // The dashes tell "not loaded" apart from a real count, as a loaded tile with nothing to count
    // shows "0".
    tile->Value = "--";
    tile->Detail = "Load the DICOM Hub snapshot to populate this tile.";
    tile->DetailBrush = ResolveBrush("Fg3Brush");
    tile->StatusKind = StatusKind::Idle;
    tile->StatusLabel = "Not loaded";
    return tile;
}

// A zero count is shown as Idle and "No events", not as a warning, because an absence of traffic
// is not treated as a problem.
std::shared_ptr<DicomHubStatTile> DicomHubViewModel::BuildTrafficStat(const std::string& title, int n,
                                                                      const std::string& detail) {
    auto tile = std::make_shared<DicomHubStatTile>();
    tile->Title = title;
    tile->Value = std::to_string(n);
    tile->Detail = detail;
    tile->DetailBrush = ResolveBrush(n > 0 ? "OkBrush" : "Fg3Brush");
    tile->StatusKind = n > 0 ? StatusKind::Ok : StatusKind::Idle;
    tile->StatusLabel = n > 0 ? "Observed" : "No events";
    return tile;
}

// Zero means something different here than on the traffic tiles: an empty queue is the good state,
// so it is shown as Ok and "clear".
std::shared_ptr<DicomHubStatTile> DicomHubViewModel::BuildQueueStat(int n) {
    auto tile = std::make_shared<DicomHubStatTile>();
    tile->Title = "NEEDS REVIEW";
    tile->Value = std::to_string(n);
    tile->Detail = n > 0 ? std::to_string(n) + " item(s) need review" : "clear";
    tile->DetailBrush = ResolveBrush(n > 0 ? "WarnBrush" : "OkBrush");
    tile->StatusKind = n > 0 ? StatusKind::Warn : StatusKind::Ok;
    tile->StatusLabel = n > 0 ? "Review" : "Clear";
    return tile;
}

// Takes the healthy, active and disabled counts and an optional C-ECHO time. With 3, 4, 1 and 12
// the value is "3 / 4" and the detail "1 active endpoint(s) need attention; C-ECHO 12 ms; 1
// disabled".
std::shared_ptr<DicomHubStatTile> DicomHubViewModel::BuildConnectionsHealthyStat(int h, int a, int d,
                                                                                 std::optional<int64_t> echo) {
    auto tile = std::make_shared<DicomHubStatTile>();
    tile->Title = "ACTIVE CONNECTIONS HEALTHY";
    tile->Value = std::to_string(h) + " / " + std::to_string(a);
    const std::string disabledSuffix = d > 0 ? "; " + std::to_string(d) + " disabled" : "";
    std::string brush;
    // The zero test is needed because 0 healthy of 0 active would otherwise compare equal and be
    // shown as healthy. That case goes to the last branch, which tells "all disabled" apart from
    // "none configured".
    if (a != 0 && h == a) {
        tile->Detail = (echo ? "C-ECHO " + std::to_string(*echo) + " ms" : "all active endpoints healthy") + disabledSuffix;
        brush = "OkBrush";
        tile->StatusKind = StatusKind::Ok;
        tile->StatusLabel = "Healthy";
    } else if (a != 0) {
        tile->Detail = std::to_string(a - h) + " active endpoint(s) need attention" +
                       (echo ? "; C-ECHO " + std::to_string(*echo) + " ms" : "") + disabledSuffix;
        brush = "WarnBrush";
        tile->StatusKind = StatusKind::Warn;
        tile->StatusLabel = "Partial";
    } else {
        tile->Detail = d > 0 ? "no active endpoints; " + std::to_string(d) + " disabled" : "no endpoints configured";
        brush = "Fg3Brush";
        tile->StatusKind = StatusKind::Idle;
        tile->StatusLabel = "No active";
    }
    tile->DetailBrush = ResolveBrush(brush);
    return tile;
}

// ---- Selection

void DicomHubViewModel::SelectConnection(const RowPtr& row) {
    // A null row is ignored and does not clear the selection. Deselecting goes through
    // ClearActivityFilter, which also records that the user wanted it.
    if (!row) return;
    mSelectionClearedByUser = false;
    SetSelectedConnection(row);
}

void DicomHubViewModel::SelectWorkstation() {
    if (!mWorkstationConnection) return;
    // The flag is set although something is selected: if a later snapshot has no listener,
    // ApplySnapshot then leaves the selection empty and doesn't jump to a remote row.
    mSelectionClearedByUser = true;
    SetSelectedConnection(mWorkstationConnection);
}

void DicomHubViewModel::ClearActivityFilter() {
    // Without the flag the next snapshot would select the first row again and undo the clearing.
    // It stays set until SelectConnection is given a row.
    mSelectionClearedByUser = true;
    SetSelectedConnection(nullptr);
}

// Sets the verify kind, label and detail to their resting values for the current selection. A
// remote row supplies its own capability texts, with fallbacks where they are blank. The other
// cases stay Idle and differ in the hint they show.
void DicomHubViewModel::ResetSelectedVerifyState() {
    const Row* s = mSelectedConnection.get();
    StatusKind kind = StatusKind::Idle;
    std::string label = "C-ECHO";
    std::string detail;
    if (s && s->IsRemoteSource) {
        kind = s->VerificationCapabilityKind;
        label = Text::IsBlank(s->VerificationCapabilityLabel) ? "C-ECHO" : *s->VerificationCapabilityLabel;
        detail = Trimmed(s->VerificationCapabilityText,
                         "Run C-ECHO from this hub. Results update the same Remote SCU verification state used by setup.");
    } else if (IsLocalListener(s)) {
        label = "Listener";
        detail = "Open workstation settings to review the local DICOM listener AE, port, and service options.";
    } else if (s) {
        detail = "C-ECHO is available for configured remote endpoints.";
    } else {
        detail = "Select a configured endpoint to run C-ECHO.";
    }
    SetSelectedVerifyStatusKind(kind);
    SetSelectedVerifyStatusLabel(label);
    SetProperty(mSelectedVerifyDetail, detail, "SelectedVerifyDetail");
}

// ---- Verification

Platform::Runtime::UiTask<> DicomHubViewModel::VerifySelectedConnectionAsync() {
    if (!CanVerifySelectedConnection()) co_return;
    // The AE title is copied and trimmed before the first suspension, since the selected row can
    // be replaced during the call. The copy is what the background work captures.
    const std::string ae = Text::Trim(mSelectedConnection->SourceAETitle.value_or(""));
    SetIsVerifyingSelected(true);
    SetSelectedVerifyStatusKind(StatusKind::Pending);
    SetSelectedVerifyStatusLabel("Checking");
    SetProperty(mSelectedVerifyDetail, "Contacting " + ae + " with C-ECHO.", std::string("SelectedVerifyDetail"));
    // The outcome starts as a failure and is raised to Ok only by a successful result. A missing
    // result and an unsuccessful one thus need no branch of their own.
    StatusKind kind = StatusKind::Err;
    std::string label = "Issue";
    std::string detail;
    try {
        auto service = mConnectionDashboardService;
        auto work = [service, ae] {
            return std::optional<ConnectionDashboardVerifyResult>(service->VerifyRemoteSourceAsync(ae));
        };
        const std::optional<ConnectionDashboardVerifyResult> result = co_await Background(std::move(work));
        // The refresh has to finish before the outcome is written. Its selection step can reset
        // the verify state, which would wipe out an outcome stored earlier.
        auto refresh = RefreshAsync();
        co_await refresh;
        if (result && result->Succeeded) {
            kind = StatusKind::Ok;
            label = "Verified";
        }
        // The detail is built for successful and unsuccessful results alike. Exceptions bypass it
        // and put their own text in the handlers below.
        detail = BuildVerifyActionDetail(result);
    } catch (const std::exception& e) {
        kind = StatusKind::Err;
        label = "Issue";
        detail = std::string("C-ECHO failed before a result was recorded: ") + e.what();
    } catch (...) {
        kind = StatusKind::Err;
        label = "Issue";
        detail = "C-ECHO failed before a result was recorded: unknown error";
    }
    SetSelectedVerifyStatusKind(kind);
    SetSelectedVerifyStatusLabel(label);
    SetProperty(mSelectedVerifyDetail, detail, std::string("SelectedVerifyDetail"));
    // The flag is cleared before the final round of notifications, so a handler that reads the
    // verify condition or the button label there no longer sees a running check.
    SetIsVerifyingSelected(false);
    // The verify setters announce names but do not rebuild the cards, so that is done here once
    // the final state is in place.
    RefreshVisibleConnectionCards();
    RaiseSelectedConnectionPropertiesChanged();
}

// Joins outcome, detail and audit path, leaving out blank ones. A failed result with status
// "Timeout", no detail and the path "run7" gives "C-ECHO Timeout | Audit: run7". A blank status
// reads "C-ECHO unknown".
std::string DicomHubViewModel::BuildVerifyActionDetail(const std::optional<ConnectionDashboardVerifyResult>& result) {
    if (!result) return "C-ECHO finished without a dashboard result. Refresh and check setup diagnostics.";
    const MaybeText outcome = result->Succeeded ? MaybeText("C-ECHO verified")
                                           : MaybeText("C-ECHO " + Trimmed(result->Status, "unknown"));
    const MaybeText audit = Text::IsBlank(result->AuditFolderPath) ? MaybeText() : MaybeText("Audit: " + *result->AuditFolderPath);
    return JoinParts(" | ", {outcome, result->Detail, audit});
}

// ---- Brushes

DicomHubBrush DicomHubViewModel::ResolveBrush(const std::string& key) {
    const auto& resources = Platform::Xaml::Application::Current().Resources();
    if (!Text::IsBlank(key)) {
        // An unknown or blank key falls through to the default foreground brush. If that isn't in
        // the resources either, the result can be null, which BrushValue allows for.
        if (auto brush = resources.TryLookup<SolidColorBrush>(key)) return brush;
    }
    return resources.TryLookup<SolidColorBrush>("Fg3Brush");
}

DicomHubBrush DicomHubViewModel::ResolveStatusBrush(StatusKind kind) {
    switch (kind) {
    case StatusKind::Ok: return ResolveBrush("OkBrush");
    case StatusKind::Warn: return ResolveBrush("WarnBrush");
    case StatusKind::Err: return ResolveBrush("ErrBrush");
    case StatusKind::Pending: return ResolveBrush("PendingBrush");
    // Idle has no case of its own and is handled here, as is a status kind added later until it
    // gets its own case.
    default: return ResolveBrush("IdleBrush");
    }
}

// ---- MaybeText

DicomHubViewModel::MaybeText DicomHubViewModel::NormalizeText(const MaybeText& value) {
    if (Platform::Runtime::Text::IsBlank(value)) return std::nullopt;
    return Platform::Runtime::Text::Trim(*value);
}

std::string DicomHubViewModel::Trimmed(const MaybeText& value, const std::string& fallback) {
    // The fallback is returned exactly as given, and it is used for blank text as well as for a
    // missing value.
    return NormalizeText(value).value_or(fallback);
}

bool DicomHubViewModel::Contains(const MaybeText& text, const MaybeText& value) {
    // Without this test a blank search text could count as contained in everything. Here blank on
    // either side means no match.
    if (Platform::Runtime::Text::IsBlank(text) || Platform::Runtime::Text::IsBlank(value)) return false;
    return Platform::Runtime::Text::ContainsIgnoreCase(*text, *value);
}

// Compares whole titles after trimming and ignoring case: " pacs " equals "PACS". Two blank titles
// do not match, so rows without a title are not taken for each other.
bool DicomHubViewModel::SameAeTitle(const MaybeText& text, const MaybeText& value) {
    if (Platform::Runtime::Text::IsBlank(text) || Platform::Runtime::Text::IsBlank(value)) return false;
    return Platform::Runtime::Text::EqualsIgnoreCase(Platform::Runtime::Text::Trim(*text),
                                                     Platform::Runtime::Text::Trim(*value));
}

std::string DicomHubViewModel::JoinParts(const std::string& separator, const std::vector<MaybeText>& parts) {
    // An empty separator is replaced by a space, so the parts never run together.
    const std::string sep = separator.empty() ? " " : separator;
    std::string joined;
    bool any = false;
    for (const auto& part : parts) {
        const auto normal = NormalizeText(part);
        if (!normal) continue;
        // The separator is added before each part except the first one kept, so skipped parts
        // leave no double or trailing separators: "a", blank and "c" joined with " - " give "a -
        // c".
        if (any) joined += sep;
        joined += *normal;
        any = true;
    }
    return joined;
}

} // namespace TalWinRT
