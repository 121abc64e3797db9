/*
 * Keeps the values that a page binds to by name and announces changes under those names. Stored
 * properties are fields behind getters, and SetProperty writes such a field and raises its name.
 * Derived properties have no field and are computed when asked, so their names must be raised
 * whenever something they are computed from changes. The static helpers work from their arguments,
 * turning rows, events and operation records into tiles, cards and text, while the non-static ones
 * can also read the selection and the traffic held here. The mutex belongs to change notification;
 * the displayed state is plain and unlocked.
 */
#pragma once

#include "dashboard/models/DicomHubModels.h"
#include "dashboard/service/ConnectionDashboardRecords.h"
#include "dashboard/service/IConnectionDashboardService.h"
#include "platform/runtime/UiTask.h"
#include "platform/xaml/IBindableSource.h"
#include "platform/xaml/ObservableCollection.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// The state behind the DICOM hub summary: one snapshot of the dashboard service turned into
// tiles, the workstation with its service cards and pills, connection cards per side, the
// selected connection with its C-ECHO, and the activity read back from the support log.
// Its members are split over the files of this folder by area; everything runs on the UI
// thread and waits for the service on the pool.
class DicomHubViewModel : public Platform::Xaml::IBindableSource {
public:
    using Row = ConnectionDashboardRow;
    using RowPtr = std::shared_ptr<ConnectionDashboardRow>;
    using RowCollection = Platform::Xaml::ObservableCollection<RowPtr>;
    using CardPtr = std::shared_ptr<DicomHubConnectionCard>;
    using CardCollection = Platform::Xaml::ObservableCollection<CardPtr>;
    using ServicePtr = std::shared_ptr<DicomHubServiceCard>;
    using ServiceCollection = Platform::Xaml::ObservableCollection<ServicePtr>;
    using ActivityPtr = std::shared_ptr<DicomHubActivityRow>;
    using ActivityCollection = Platform::Xaml::ObservableCollection<ActivityPtr>;
    using Event = DicomTrafficEventRow;
    using EventList = std::vector<Event>;
    using Visibility = Platform::Xaml::Visibility;
    // The default argument lets an operation without a result be written UiTask<>. The empty angle
    // brackets are still required, because this is an alias template and not a type.
    template <class T = void>
    using UiTask = Platform::Runtime::UiTask<T>;
    using MaybeText = std::optional<std::string>;

    // Public and constexpr, so code outside the class can read the limit without an instance
    // instead of repeating the number. A new value takes effect only in code that is rebuilt with
    // this header.
    static constexpr int VisibleFlowConnectionLimit = 3;
    static constexpr int ActivityEventLimit = 8;

    // std::invalid_argument naming "connectionDashboardService" without a service.
    explicit DicomHubViewModel(std::shared_ptr<IConnectionDashboardService> connectionDashboardService);
    // The process-wide dashboard service.
    DicomHubViewModel();

    // ---- Change notification (the page's bindings and tests listen)
    std::any GetPropertyValue(const std::string& name) const override;
    // The token is the way back to the handler: removal takes nothing else, so a caller that drops
    // it can no longer unsubscribe. A handler that captures a page has to be removed before that
    // page is destroyed.
    Token AddPropertyChangedHandler(ChangedHandler handler) override;
    void RemovePropertyChangedHandler(Token token) override;

    // ---- Operations of the page
    UiTask<> RefreshAsync();
    // The task carries no value, so a caller that awaits it learns the outcome from the
    // SelectedVerify properties, and progress from IsVerifyingSelected.
    UiTask<> VerifySelectedConnectionAsync();
    // The row comes in as a reference to a shared_ptr. Passing SelectedConnection() hands over a
    // reference to mSelectedConnection itself, so the argument changes the moment that field is
    // assigned.
    void SelectConnection(const RowPtr& row);
    void SelectWorkstation();
    void ClearActivityFilter();
    // SetMode is private, so callers outside choose between this method and SetSetupMode and
    // cannot pass in a mode of their own.
    void SetFlowMode() { SetMode(DicomHubMode::Flow); }
    void SetSetupMode() { SetMode(DicomHubMode::Setup); }

    // ---- Stored properties
    bool IsLoading() const { return mIsLoading; }
    // An empty optional and an empty string are different values here. Going from no error to an
    // error with empty text therefore counts as a change when SetProperty compares them.
    const MaybeText& LoadError() const { return mLoadError; }
    DicomHubMode Mode() const { return mMode; }
    StatusKind OverallStatusKind() const { return mOverallStatusKind; }
    const std::string& OverallStatusLabel() const { return mOverallStatusLabel; }
    const std::string& Summary() const { return mSummary; }
    const std::string& LastRefreshedText() const { return mLastRefreshedText; }
    const std::string& HubContextLine() const { return mHubContextLine; }
    // Returns a reference to the pointer, not a copy of it. Code that needs the same tile across a
    // refresh has to copy the shared_ptr; the reference shows whatever the field holds by then.
    const std::shared_ptr<DicomHubStatTile>& ReceivedTodayStat() const { return mReceivedTodayStat; }
    const std::shared_ptr<DicomHubStatTile>& SentTodayStat() const { return mSentTodayStat; }
    const std::shared_ptr<DicomHubStatTile>& InQueueStat() const { return mInQueueStat; }
    const std::shared_ptr<DicomHubStatTile>& ConnectionsHealthyStat() const { return mConnectionsHealthyStat; }
    const std::shared_ptr<RowCollection>& InboundConnections() const { return mInboundConnections; }
    const std::shared_ptr<RowCollection>& OutboundConnections() const { return mOutboundConnections; }
    const std::shared_ptr<CardCollection>& VisibleInboundConnections() const { return mVisibleInboundConnections; }
    const std::shared_ptr<CardCollection>& VisibleOutboundConnections() const { return mVisibleOutboundConnections; }
    const std::shared_ptr<RowCollection>& SetupRows() const { return mSetupRows; }
    const std::shared_ptr<ServiceCollection>& WorkstationServices() const { return mWorkstationServices; }
    const ServicePtr& PrimaryService() const { return mPrimaryService; }
    const std::shared_ptr<ServiceCollection>& SupportingServices() const { return mSupportingServices; }
    const std::shared_ptr<ServiceCollection>& WorkstationPills() const { return mWorkstationPills; }
    const std::string& WorkstationEndpointLine() const { return mWorkstationEndpointLine; }
    const ServicePtr& SelectedService() const { return mSelectedService; }
    // Public setter sharing its name with the getter above. The selected connection has no such
    // setter: it is changed from outside through SelectConnection or SelectWorkstation.
    void SelectedService(ServicePtr value);
    const RowPtr& SelectedConnection() const { return mSelectedConnection; }
    bool IsVerifyingSelected() const { return mIsVerifyingSelected; }
    StatusKind SelectedVerifyStatusKind() const { return mSelectedVerifyStatusKind; }
    const std::string& SelectedVerifyStatusLabel() const { return mSelectedVerifyStatusLabel; }
    const std::string& SelectedVerifyDetail() const { return mSelectedVerifyDetail; }
    const std::string& InboundPipeStatusText() const { return mInboundPipeStatusText; }
    const std::string& OutboundPipeStatusText() const { return mOutboundPipeStatusText; }
    const std::string& CommitPipeStatusText() const { return mCommitPipeStatusText; }
    const std::shared_ptr<ActivityCollection>& ActivityEvents() const { return mActivityEvents; }
    const std::string& ActivityDetail() const { return mActivityDetail; }
    const std::string& ActivityEmptyText() const { return mActivityEmptyText; }

    // ---- Derived properties
    Visibility LoadErrorVisibility() const;
    Visibility FlowModeVisibility() const;
    Visibility SetupModeVisibility() const;
    // With the initial mode Flow this is false and CanSwitchToSetup is true. Neither has a field
    // of its own, so a mode change must raise both names as well, or a bound button keeps its old
    // state.
    bool CanSwitchToFlow() const { return mMode != DicomHubMode::Flow; }
    bool CanSwitchToSetup() const { return mMode != DicomHubMode::Setup; }
    std::string ModeStatusText() const;
    std::string RefreshStatusText() const;
    std::string InboundConnectionCountText() const;
    std::string OutboundConnectionCountText() const;
    // The text is optional and its visibility is a separate property, so a binding to one is not
    // refreshed by raising the name of the other.
    MaybeText InboundOverflowText() const;
    MaybeText OutboundOverflowText() const;
    std::string InboundViewAllText() const;
    std::string OutboundViewAllText() const;
    Visibility InboundOverflowVisibility() const;
    Visibility OutboundOverflowVisibility() const;
    bool IsSelectedWorkstation() const;
    Visibility WorkstationSelectedVisibility() const;
    Visibility SelectedConnectionDetailVisibility() const;
    Visibility SelectedConnectionEmptyVisibility() const;
    std::string SelectedConnectionTitle() const;
    std::string SelectedConnectionSubtitle() const;
    std::string SelectedConnectionAeTitle() const;
    std::string SelectedConnectionEndpointText() const;
    std::string SelectedConnectionLastActivityText() const;
    std::string SelectedConnectionMetricText() const;
    StatusKind SelectedConnectionDisplayStatusKind() const;
    std::string SelectedConnectionDisplayStatusLabel() const;
    bool CanVerifySelectedConnection() const;
    bool CanOpenSelectedConnectionSettings() const;
    std::string SelectedVerifyButtonLabel() const;
    std::string ActivityTitle() const;
    Visibility ActivityEmptyVisibility() const;
    Visibility ActivityFilterVisibility() const;
    MaybeText ActivityFilterChipText() const;

    // ---- Snapshot, tiles, classes, selection, verification, brushes, text
    void ApplySnapshot(const std::optional<ConnectionDashboardSnapshot>& snapshot);
    // These tests take a raw pointer, so they can be called with the get() of a RowPtr and do not
    // share ownership of the row.
    static bool IsLocalListener(const Row* row);
    static bool IsRemoteConnection(const Row* row);
    static bool IsInboundConnection(const Row* row);
    static bool IsOutboundConnection(const Row* row);
    static bool IsDisabledRemoteConnection(const Row* row);
    static int CountActiveRemoteConnections(const std::vector<RowPtr>& rows);
    static int CountHealthyRemoteConnections(const std::vector<RowPtr>& rows);
    static int CountDisabledRemoteConnections(const std::vector<RowPtr>& rows);
    static bool IsSameConnection(const Row* a, const Row* b);
    static std::shared_ptr<DicomHubStatTile> BuildEmptyStat(const std::string& title);
    static std::shared_ptr<DicomHubStatTile> BuildTrafficStat(const std::string& title, int n, const std::string& detail);
    static std::shared_ptr<DicomHubStatTile> BuildQueueStat(int n);
    // The optional has the type that CalculateRecentEchoRoundTripMs returns, so its result can be
    // passed straight in. It keeps a missing measurement apart from a measured 0 ms.
    static std::shared_ptr<DicomHubStatTile> BuildConnectionsHealthyStat(int healthy, int active, int disabled,
                                                                         std::optional<int64_t> echoMs);
    // Any positive count reads the same: 1 and 500 both give "observed", while 0 or a negative
    // number gives "quiet".
    static std::string BuildPipeStatusText(int n) { return n > 0 ? "observed" : "quiet"; }
    void ResetSelectedVerifyState();
    static std::string BuildVerifyActionDetail(const std::optional<ConnectionDashboardVerifyResult>& result);
    static DicomHubBrush ResolveBrush(const std::string& key);
    static DicomHubBrush ResolveStatusBrush(StatusKind kind);
    static MaybeText NormalizeText(const MaybeText& value);
    static std::string Trimmed(const MaybeText& value, const std::string& fallback);
    static bool Contains(const MaybeText& text, const MaybeText& value);
    // The same AE title, ignoring case and surrounding blanks; never a blank one.
    static bool SameAeTitle(const MaybeText& text, const MaybeText& value);
    // The parts are optional, so results of helpers such as Prefix and DescribeActivityToken can
    // go into the list without being unwrapped first.
    static std::string JoinParts(const std::string& separator, const std::vector<MaybeText>& parts);

    // ---- Activity feed and traffic measures
    void RefreshActivityEvents();
    static int CountTrafficByDirection(const EventList& events, const std::string& direction);
    // The result holds raw pointers that own nothing. It must not be kept longer than the events
    // it points to.
    std::vector<const Event*> GetTrafficForConnection(const Row* row) const;
    static std::vector<double> BuildRecentActivityPoints(const EventList& allEvents,
                                                         const std::vector<const Event*>& rowEvents);
    static std::optional<int64_t> CalculateRecentEchoRoundTripMs(const EventList& events);
    static std::string BuildParsedLogDetail(int n);
    static ActivityPtr BuildActivityRow(const Event* event);
    static std::string BuildActivitySummary(const Event& event);
    static std::string BuildActivityDetail(const Event& event);
    static std::string BuildActivityDirectionLabel(const Event& event);
    static DicomHubBrush ResolveActivityDirectionForegroundBrush(const Event& event);
    static bool IsOutboundActivity(const Event& event);
    static bool IsDashboardActivityEvent(const Event* event);
    static bool IsImageLoadRepositoryMiss(const Event& event);
    static bool IsActivityForConnection(const Event* event, const Row* row);
    static bool ActivityTextMatches(const Event& event, const MaybeText& value);
    static bool TokenMatches(const MaybeText& text, const MaybeText& expected);
    static bool TokenEquals(const MaybeText& a, const MaybeText& b);
    static bool IsDistinctHost(const MaybeText& host);
    static MaybeText ExtractTokenValue(const MaybeText& text, const std::string& key);
    static MaybeText NormalizeLogValue(const MaybeText& value);
    static MaybeText DescribeActivityToken(const MaybeText& token);
    static MaybeText DescribeSourceDetail(const MaybeText& value);
    // The suffix defaults to empty, so a call with two arguments adds text in front only.
    static MaybeText Prefix(const std::string& prefix, const MaybeText& value, const std::string& suffix = {});

    // ---- Workstation, service cards, pills and connection cards
    static std::vector<ServicePtr> BuildServiceCards(const std::vector<RowPtr>& connections,
                                                     const std::vector<ConnectionDashboardOperationRow>& operations);
    static ServicePtr BuildServiceCard(const std::string& name, const std::string& code, StatusKind kind,
                                       const MaybeText& label, const MaybeText& detail, const MaybeText& count, const MaybeText& metric);
    // Returns the record type that BuildServiceCards takes in its operations list, so an operation
    // derived from the connections can stand beside those the service reported.
    static ConnectionDashboardOperationRow BuildStorageCommitmentOperation(const std::vector<RowPtr>& connections);
    static std::string BuildServicePillLabel(const std::string& name);
    static MaybeText BuildServicePillCount(const std::string& name, const MaybeText& count);
    static std::string BuildServicePillText(const MaybeText& label, const MaybeText& count);
    static std::string BuildStatusBadgeTone(StatusKind kind);
    // Pills are made of the same type as service cards. The primary card may be a null pointer, as
    // mPrimaryService is before anything assigns it.
    static std::vector<ServicePtr> BuildWorkstationPills(const ServicePtr& primary, const std::vector<ServicePtr>& supporting,
                                                         const std::shared_ptr<DicomHubStatTile>& queueTile);
    static ServicePtr BuildWorkstationPill(const std::string& label, const MaybeText& count, StatusKind kind,
                                           const MaybeText& statusLabel);
    // Delegates to the general text rule, so a change to NormalizeText also changes the counts
    // shown on pills.
    static MaybeText BuildWorkstationPillCountText(const MaybeText& count) { return NormalizeText(count); }
    static std::string BuildWorkstationPillTone(const std::string& label, StatusKind kind);
    static bool ShouldShowWorkstationPillDot(const std::string& label);
    static std::string BuildListenerPillState(StatusKind kind, const MaybeText& label);
    // Static and without a result, so it takes effect through the rows themselves. The vector is
    // const but the rows behind its pointers are not, and every holder of the same RowPtr sees the
    // new text. Code that needs the earlier text must read it before this call.
    static void ApplyHubConnectionCardCopy(const std::vector<RowPtr>& connections);
    static std::string BuildHubCapabilityLabel(const std::string& service, const MaybeText& text);
    void RefreshVisibleConnectionCards();
    // A const member and not static, so a card can depend on the view model's current state as
    // well as on the row. The same row may therefore give a different card later.
    CardPtr BuildConnectionCard(const RowPtr& row) const;
    // Helpers that take a reference need an existing row, so a caller holding a RowPtr must check
    // it before dereferencing. The ones that take a pointer can at least be handed a null one.
    static std::string BuildAeEndpointLine(const Row& row);
    static std::string BuildRoleTagText(const Row& row);
    static std::string BuildLastSeenText(const Row& row, const std::vector<const Event*>& traffic);
    static std::string BuildRecentActivityText(const Row& row, const std::vector<const Event*>& traffic);
    static std::string BuildConnectorStatusLabel(const Row* row);
    static DicomHubBrush BuildConnectorLineBrush(StatusKind kind);
    static std::string BuildPrimaryCapabilityLabel(const Row& row);
    static MaybeText BuildSecondaryCapabilityLabel(const Row& row);
    static MaybeText BuildTertiaryCapabilityLabel(const Row& row);
    static MaybeText BuildOverflowText(int n);
    static std::string BuildViewAllText(const MaybeText& noun, int n);
    static std::string BuildHubStatusLabel(const Row* row);
    static std::string BuildDefaultHubStatusLabel(StatusKind kind);
    static StatusKind BuildHubDisplayStatusKind(const Row* row);
    static bool IsNotSeenRecentlyLabel(const MaybeText& label);
    // This and the two card status methods below are const members, so they can take the selection
    // and its verification into account. The static BuildHubStatusLabel and
    // BuildHubDisplayStatusKind are given just the row.
    bool IsCurrentSelectedVerificationFailure(const Row* row) const;
    std::string BuildConnectionCardStatusLabel(const Row* row) const;
    StatusKind BuildConnectionCardDisplayStatusKind(const Row* row) const;
    static std::string BuildHubContextLine(const Row* workstation);
    static std::string BuildWorkstationEndpointLine(const Row* workstation);

private:
    // Const, so that const methods can raise a change too. The name is a plain string that the
    // compiler does not check: a misspelled one builds but reaches no binding.
    void OnPropertyChanged(const std::string& name) const;
    // T is deduced from both the field and the value, so their types must agree exactly. A string
    // literal for a std::string field does not compile unless it is wrapped in std::string first.
    template <class T>
    bool SetProperty(T& field, T value, const std::string& name) {
        // An equal value raises nothing, which also ends the loop when a binding writes back what
        // it has just received. Shared pointers compare by identity: a new collection with the
        // same items counts as a change, while editing the current collection and setting it again
        // does not.
        if (field == value) return false;
        // The field is stored before the notification because handlers read the property back
        // while they run; in the reverse order they would fetch the old value.
        field = std::move(value);
        OnPropertyChanged(name);
        return true;
    }
    void SetIsLoading(bool value);
    void SetLoadError(MaybeText value);
    void SetMode(DicomHubMode value);
    void SetLastRefreshedText(std::string value);
    // Takes a whole collection, not items to merge. A listener attached to the previous collection
    // hears nothing from the new one until it attaches again.
    void SetInboundConnections(std::shared_ptr<RowCollection> value);
    void SetOutboundConnections(std::shared_ptr<RowCollection> value);
    void SetIsVerifyingSelected(bool value);
    void SetSelectedVerifyStatusKind(StatusKind value);
    void SetSelectedVerifyStatusLabel(std::string value);
    void SetSelectedConnection(RowPtr value);
    // SetProperty raises a single name, which is not enough for a selection on which many computed
    // properties depend.
    void RaiseSelectedConnectionPropertiesChanged();
    // A null collection counts as 0, so count texts need no check of their own.
    static int CountOf(const std::shared_ptr<RowCollection>& rows) { return rows ? static_cast<int>(rows->Size()) : 0; }

    // Shared ownership: work on the pool that copies this pointer keeps the service alive even if
    // the view model is destroyed first.
    std::shared_ptr<IConnectionDashboardService> mConnectionDashboardService;
    RowPtr mWorkstationConnection;
    // Held by value, so replacing or growing this vector invalidates pointers to its events,
    // including those in a list of const Event* made from it earlier.
    EventList mTrafficEvents;
    bool mSelectionClearedByUser = false;

    // A plain bool, neither atomic nor locked, so it must not be touched from a pool thread. The
    // same goes for the fields below it, down to the mutex.
    bool mIsLoading = false;
    MaybeText mLoadError;
    DicomHubMode mMode = DicomHubMode::Flow;
    StatusKind mOverallStatusKind = StatusKind::Idle;
    std::string mOverallStatusLabel = "Not loaded";
    std::string mSummary = "Loading DICOM Hub.";
    std::string mLastRefreshedText = "Not refreshed";
    std::string mHubContextLine = "Listener status has not been loaded.";
    // The four tile pointers have no initializer here and are null until something assigns them,
    // unlike the collections below.
    std::shared_ptr<DicomHubStatTile> mReceivedTodayStat;
    std::shared_ptr<DicomHubStatTile> mSentTodayStat;
    std::shared_ptr<DicomHubStatTile> mInQueueStat;
    std::shared_ptr<DicomHubStatTile> mConnectionsHealthyStat;
    // Created empty and not left null, so a page can attach to the collections before the first
    // snapshot arrives.
    std::shared_ptr<RowCollection> mInboundConnections = std::make_shared<RowCollection>();
    std::shared_ptr<RowCollection> mOutboundConnections = std::make_shared<RowCollection>();
    std::shared_ptr<CardCollection> mVisibleInboundConnections = std::make_shared<CardCollection>();
    std::shared_ptr<CardCollection> mVisibleOutboundConnections = std::make_shared<CardCollection>();
    std::shared_ptr<RowCollection> mSetupRows = std::make_shared<RowCollection>();
    std::shared_ptr<ServiceCollection> mWorkstationServices = std::make_shared<ServiceCollection>();
    ServicePtr mPrimaryService;
    std::shared_ptr<ServiceCollection> mSupportingServices = std::make_shared<ServiceCollection>();
    std::shared_ptr<ServiceCollection> mWorkstationPills = std::make_shared<ServiceCollection>();
    std::string mWorkstationEndpointLine = "Listener endpoint not loaded.";
    ServicePtr mSelectedService;
    // Starts null, so the SelectedConnection getters that return text, status or visibility must
    // have an answer without a row.
    RowPtr mSelectedConnection;
    bool mIsVerifyingSelected = false;
    StatusKind mSelectedVerifyStatusKind = StatusKind::Idle;
    std::string mSelectedVerifyStatusLabel = "C-ECHO";
    std::string mSelectedVerifyDetail = "Select a configured endpoint to run C-ECHO.";
    // The same text that BuildPipeStatusText(0) returns, so a first snapshot without traffic
    // leaves the value equal and SetProperty would raise nothing.
    std::string mInboundPipeStatusText = "quiet";
    std::string mOutboundPipeStatusText = "quiet";
    std::string mCommitPipeStatusText = "quiet";
    std::shared_ptr<ActivityCollection> mActivityEvents = std::make_shared<ActivityCollection>();
    std::string mActivityDetail = "Recent DICOM traffic and service events.";
    std::string mActivityEmptyText = "No recent DICOM activity was found.";

    // Mutable so that the const OnPropertyChanged can lock it. A std::mutex is not recursive, so a
    // handler called while it is held could not add or remove handlers. It also makes the class
    // neither copyable nor movable; share the view model by pointer.
    mutable std::mutex mHandlersLock;
    // Ordered by token, so walking the map visits handlers by ascending token, and erasing one
    // leaves iterators to the others valid.
    std::map<Token, ChangedHandler> mHandlers;
    Token mLastToken = 0;
};

} // namespace TalWinRT
