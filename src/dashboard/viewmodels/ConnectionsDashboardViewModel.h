/*
 * Holds the bound state and the commands behind a dashboard page for DICOM connections, worklist
 * and automation rules. A snapshot enters through ApplySnapshot and is kept in private fields and
 * observable lists, which the page reads through getters or by property name. Edits travel the
 * other way: a setter compares the new value with the stored one, stores it and raises the
 * property name, and some setters also raise a dependent Can... name. Commands return a UiTask,
 * while flags such as mIsLoading and mIsWorklistBusy feed the getters that enable or disable
 * buttons. Many getters are computed on each read and have no field of their own, so a binding
 * learns of a change only when their exact name is raised.
 */
#pragma once

#include "dashboard/service/IConnectionDashboardService.h"
#include "dicomhub/import/LocalDicomFilesystemImportRequest.h"
#include "dicomhub/import/LocalDicomFilesystemImportResult.h"
#include "dicomhub/remote/DicomAutomationRuleRunnerService.h"
#include "dicomhub/services/LocalDicomModalityWorklistResults.h"
#include "dicomhub/settings/DicomAutomationRule.h"
#include "platform/runtime/UiTask.h"
#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/IBindableSource.h"
#include "platform/xaml/ObservableCollection.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT::ViewModels {

// The hub services the dashboard reaches besides the dashboard service. Each is a plain
// blocking call that the view model runs off the UI thread; ProcessWide() gives the
// process-wide instances, tests give their own.
struct ConnectionsDashboardHubServices {
    using Text = std::optional<std::string>;
    // Calling an empty std::function throws std::bad_function_call, so a set built by hand needs
    // at least the members that the commands under test will reach.
    std::function<LocalDicomModalityWorklistSyncResult(const Text& reason, bool forceRefresh)> EnsureFreshWorklistCache;
    // The ids are optional strings, so one entry of the vector can be without a value, apart from
    // the vector itself being empty.
    std::function<LocalDicomModalityWorklistCacheMutationResult(const Text& reason, const std::vector<Text>& ids)>
        RemoveCachedWorklistEntries;
    // Returns nothing, so an exception is the only way it can tell its caller of a failure. The
    // two cloud setters below are the same in this respect.
    std::function<void(const Text& reason)> ClearWorklistCache;
    // A worklist C-FIND with no matching keys, as the caller AE title.
    std::function<LocalDicomModalityWorklistQueryResult(const Text& callingAETitle)> QueryWorklistUnfiltered;
    // Returns the same batch type as RunManualRules, so the result does not say which kind of run
    // produced it. BuildAutomationBatchDetail takes a separate label for that reason.
    std::function<DicomAutomationRunnerBatchResult()> RunDuePollRules;
    std::function<DicomAutomationRunnerBatchResult()> RunManualRules;
    std::function<DicomAutomationRuleRunResult(const Text& ruleId)> RunRule;
    // Hands back a vector by value, so the caller can filter or reorder its own list without
    // holding on to the source of the rules.
    std::function<std::vector<Entities::DicomAutomationRule>()> GetRegisteredRules;
    std::function<void(bool)> SetCloudQueryRetrieveDiscoveryEnabled;
    std::function<void(bool)> SetCloudQueryRetrieveMaterializationEnabled;
    std::function<LocalDicomFilesystemImportResult(const LocalDicomFilesystemImportRequest& request)> ImportLooseFolder;

    // Used as a default argument of the constructor, so it is evaluated at each construction that
    // does not pass a hub, and not once at start-up.
    static ConnectionsDashboardHubServices ProcessWide();
};

// The whole state of the connections dashboard: one snapshot of the hub turned into bound
// properties, the connection editor, and the commands of the worklist, rules, profiles,
// folder import, HFA3 summary and cloud switches. Everything runs on the UI thread; the
// only waits are the service calls, which run on the pool.
class ConnectionsDashboardViewModel : public Platform::Xaml::IBindableSource,
                                      public std::enable_shared_from_this<ConnectionsDashboardViewModel> {
public:
    using Text = std::optional<std::string>;
    using RowPtr = std::shared_ptr<ConnectionDashboardRow>;
    using OperationPtr = std::shared_ptr<ConnectionDashboardOperationRow>;
    using ProfilePtr = std::shared_ptr<ConnectionDashboardProfileRow>;
    using PresetPtr = std::shared_ptr<ConnectionDashboardMwlPresetRow>;
    using WorklistRowPtr = std::shared_ptr<ConnectionDashboardWorklistRow>;
    using RuleRowPtr = std::shared_ptr<ConnectionDashboardAutomationRuleRow>;
    using EventPtr = std::shared_ptr<DicomTrafficEventRow>;
    // Rows are held as shared_ptr elements, so a list, a filtered list and the current selection
    // can all point at the same row object.
    template <class T>
    using List = Platform::Xaml::ObservableCollection<T>;
    // The void default lets a command without a result be written as UiTask<>. A command that must
    // outlive its caller can use shared_from_this to keep the view model alive, but that call
    // throws std::bad_weak_ptr unless a shared_ptr already owns the object, so create the view
    // model with std::make_shared when commands are to run.
    template <class T = void>
    using UiTask = Platform::Runtime::UiTask<T>;
    using Visibility = Platform::Xaml::Visibility;
    using Rule = Entities::DicomAutomationRule;

    static constexpr const char* Hfa3TemplateId = "zeiss-hfa3-forum-replacement";

    // Throws std::invalid_argument naming "connectionDashboardService" without a service.
    explicit ConnectionsDashboardViewModel(std::shared_ptr<IConnectionDashboardService> connectionDashboardService,
                                           ConnectionsDashboardHubServices hub = ConnectionsDashboardHubServices::ProcessWide());
    // Over the process-wide dashboard service.
    ConnectionsDashboardViewModel();

    // ---- Change notification
    struct PropertyChangedEvent {
        using Handler = std::function<void(ConnectionsDashboardViewModel& sender, const std::string& propertyName)>;
        Token Add(Handler handler);
        // Removal goes by token because two std::function values cannot be compared with each
        // other. A subscriber therefore has to keep the token that Add gave it.
        void Remove(Token token);
        // An Add or Remove made from inside a handler changes this vector and can invalidate
        // iterators into it, which matters to code that walks it while calling handlers.
        std::vector<std::pair<Token, Handler>> handlers;
        Token last = 0;
    };
    PropertyChangedEvent PropertyChanged;

    // The reader must ask std::any for exactly the type that was put in. For example, a std::any
    // holding a std::string cannot be cast to Text, and std::any_cast throws std::bad_any_cast if
    // tried.
    std::any GetPropertyValue(const std::string& name) const override;
    // The same exact-type rule holds here for the value that the caller packs: a bool property and
    // a Text property need different contents in the std::any.
    void SetPropertyValue(const std::string& name, const std::any& value) override;
    Token AddPropertyChangedHandler(ChangedHandler handler) override;
    void RemovePropertyChangedHandler(Token token) override;

    // ---- Sections, snapshot, lists
    UiTask<> RefreshAsync();
    // Public and synchronous, so a snapshot can be put into the view model without going through
    // RefreshAsync. The pointer passes no ownership.
    void ApplySnapshot(const ConnectionDashboardSnapshot* snapshot);
    void SetActiveSection(const Text& section);
    // Takes an optional so that a missing section name can be asked about too. The section getters
    // below pass "connections", "worklist" and "rules", and those spellings must stay in step with
    // what SetActiveSection is given.
    bool IsActiveSection(const Text& section) const;
    void SelectSourceAETitle(const Text& sourceAETitle);
    void DismissVerifyBanner();

    bool IsLoading() const { return mIsLoading; }
    const Text& LoadError() const { return mLoadError; }
    StatusKind OverallStatusKind() const { return mOverallStatusKind; }
    const Text& OverallStatusLabel() const { return mOverallStatusLabel; }
    const Text& Summary() const { return mSummary; }
    const Text& LastRefreshedText() const { return mLastRefreshedText; }
    int32_t OnlineCount() const { return mOnlineCount; }
    int32_t AttentionCount() const { return mAttentionCount; }
    int32_t RemoteSourceCount() const { return mRemoteSourceCount; }
    int32_t WorklistRowCount() const { return mWorklistRowCount; }
    const std::shared_ptr<List<double>>& ThroughputPoints() const { return mThroughputPoints; }
    const std::shared_ptr<List<RowPtr>>& Connections() const { return mConnections; }
    const std::shared_ptr<List<RowPtr>>& FlowInboundConnections() const { return mFlowInboundConnections; }
    const std::shared_ptr<List<RowPtr>>& FlowOutboundConnections() const { return mFlowOutboundConnections; }
    // Null until a workstation row has been assigned, so readers must test it before use.
    const RowPtr& FlowWorkstationConnection() const { return mFlowWorkstationConnection; }
    const RowPtr& SelectedConnection() const { return mSelectedConnection; }
    // Getter and setter share one name and differ only in their parameters, as with the other
    // editable properties here. Taking the address of such a member needs a cast to pick the
    // overload.
    void SelectedConnection(RowPtr row);
    const std::string& ActiveSection() const { return mActiveSection; }
    // Derived from mActiveSection and not stored, so a change of section must raise this name, its
    // two siblings and the matching Visibility names for the page to switch.
    bool IsConnectionsSectionActive() const { return IsActiveSection(std::string("connections")); }
    bool IsWorklistSectionActive() const { return IsActiveSection(std::string("worklist")); }
    bool IsRulesSectionActive() const { return IsActiveSection(std::string("rules")); }
    // A constant: no value of mActiveSection makes it true, and FlowSectionVisibility is fixed to
    // Collapsed to match. The flow lists are still exposed through their own getters,
    // independently of this answer.
    bool IsFlowSectionActive() const { return false; }
    Visibility ConnectionsSectionVisibility() const { return Show(IsConnectionsSectionActive()); }
    Visibility WorklistSectionVisibility() const { return Show(IsWorklistSectionActive()); }
    Visibility RulesSectionVisibility() const { return Show(IsRulesSectionActive()); }
    Visibility FlowSectionVisibility() const { return Visibility::Collapsed; }
    std::string PageTitle() const;
    std::string PageSubtitle() const;
    const std::shared_ptr<List<OperationPtr>>& Operations() const { return mOperations; }
    const std::shared_ptr<List<ProfilePtr>>& Profiles() const { return mProfiles; }
    const std::shared_ptr<List<EventPtr>>& TrafficEvents() const { return mTrafficEvents; }
    const std::shared_ptr<List<EventPtr>>& RecentActivity() const { return mRecentActivity; }
    const Text& RecentActivityDetail() const { return mRecentActivityDetail; }
    StatusKind VerifyBannerKind() const;
    std::string VerifyBannerLabel() const;
    Visibility VerifyBannerVisibility() const;
    StatusKind WorklistStatusKind() const { return mWorklistStatusKind; }
    const Text& WorklistStatusLabel() const { return mWorklistStatusLabel; }
    const Text& WorklistSummary() const { return mWorklistSummary; }
    StatusKind RulesStatusKind() const { return mRulesStatusKind; }
    const Text& RulesStatusLabel() const { return mRulesStatusLabel; }
    const Text& RulesSummary() const { return mRulesSummary; }

    // ---- Connection editor, verification, creation
    UiTask<> VerifySelectedAsync();
    UiTask<> VerifyAllAsync();
    UiTask<> SaveSelectedDetailAsync();
    void CancelSelectedDetailEdit();
    // Works on a draft handed in by value and returns the outcome to the caller.
    // VerifySelectedAsync has no result type, so its outcome can show only in the view model's
    // state or as an exception.
    UiTask<ConnectionDashboardVerifyResult> VerifyConnectionDraftAsync(std::optional<ConnectionDashboardConnectionDraft> draft);
    UiTask<ConnectionDashboardConnectionActionResult> CreateConnectionAsync(
        std::optional<ConnectionDashboardConnectionDraft> draft);
    // Const, so building a draft leaves the editor fields as they were and can be repeated at
    // will.
    ConnectionDashboardConnectionDraft BuildSelectedDetailDraft() const;

    bool IsVerifying() const { return mIsVerifying; }
    bool IsVerifyingAll() const { return mIsVerifyingAll; }
    bool IsCreatingConnection() const { return mIsCreatingConnection; }
    const Text& ConnectionActionDetail() const { return mConnectionActionDetail; }
    bool CanVerifySelected() const;
    bool CanVerifyAll() const;
    bool CanSaveSelectedDetail() const;
    // The same condition as saving, under its own name. Whatever raises CanSaveSelectedDetail
    // should raise this name and CanMarkSelectedDetailOffline as well, since both are computed
    // from it.
    bool CanOpenSelectedSetup() const { return CanSaveSelectedDetail(); }
    // Reads the editor's switch and not the selected row. With saving allowed but
    // mDetailConnectionEnabled false, the answer is false, even if the saved connection is still
    // enabled.
    bool CanMarkSelectedDetailOffline() const { return CanSaveSelectedDetail() && mDetailConnectionEnabled; }
    bool DetailFieldsReadOnly() const;
    StatusKind SelectedDetailStatusKind() const;
    std::string SelectedDetailStatusLabel() const;
    std::string VerifyActionLabel() const;
    // Follows mIsVerifyingAll alone, so verifying a single connection does not change this label.
    std::string VerifyAllActionLabel() const { return mIsVerifyingAll ? "Verifying..." : "Verify all"; }
    std::string VerifyActionDetail() const;

    const Text& DetailName() const { return mDetailName; }
    const Text& DetailAETitle() const { return mDetailAETitle; }
    const Text& DetailHost() const { return mDetailHost; }
    const Text& DetailPort() const { return mDetailPort; }
    const Text& DetailRole() const { return mDetailRole; }
    const Text& DetailDirection() const { return mDetailDirection; }
    const Text& DetailNotes() const { return mDetailNotes; }
    void DetailName(Text v) { SetDetailProperty(mDetailName, std::move(v), "DetailName"); }
    void DetailAETitle(Text v) { SetDetailProperty(mDetailAETitle, std::move(v), "DetailAETitle"); }
    void DetailHost(Text v) { SetDetailProperty(mDetailHost, std::move(v), "DetailHost"); }
    // The port stays text in the editor, so half-typed or non-numeric input can be held without
    // loss. It has to be parsed before it can be compared with the integer port in
    // CapturedVerification.
    void DetailPort(Text v) { SetDetailProperty(mDetailPort, std::move(v), "DetailPort"); }
    void DetailRole(Text v) { SetDetailProperty(mDetailRole, std::move(v), "DetailRole"); }
    void DetailDirection(Text v) { SetDetailProperty(mDetailDirection, std::move(v), "DetailDirection"); }
    void DetailNotes(Text v) { SetDetailProperty(mDetailNotes, std::move(v), "DetailNotes"); }
    bool DetailAllowsRemoteQuery() const { return mDetailAllowsRemoteQuery; }
    bool DetailAllowsRemoteRetrieve() const { return mDetailAllowsRemoteRetrieve; }
    bool DetailAllowsMoveDestination() const { return mDetailAllowsMoveDestination; }
    bool DetailAllowsStorageCommitmentCallback() const { return mDetailAllowsStorageCommitmentCallback; }
    bool DetailConnectionEnabled() const { return mDetailConnectionEnabled; }
    bool DetailUseTls() const { return mDetailUseTls; }
    bool DetailRequireAeAllowlist() const { return mDetailRequireAeAllowlist; }
    bool DetailMarkedOffline() const { return mDetailMarkedOffline; }
    void DetailAllowsRemoteQuery(bool v) { SetDetailProperty(mDetailAllowsRemoteQuery, v, "DetailAllowsRemoteQuery"); }
    void DetailAllowsRemoteRetrieve(bool v) { SetDetailProperty(mDetailAllowsRemoteRetrieve, v, "DetailAllowsRemoteRetrieve"); }
    void DetailAllowsMoveDestination(bool v) { SetDetailProperty(mDetailAllowsMoveDestination, v, "DetailAllowsMoveDestination"); }
    void DetailAllowsStorageCommitmentCallback(bool v) {
        SetDetailProperty(mDetailAllowsStorageCommitmentCallback, v, "DetailAllowsStorageCommitmentCallback");
    }
    // CanMarkSelectedDetailOffline reads this switch, so a change here can alter that answer as
    // well as the property itself.
    void DetailConnectionEnabled(bool v);
    void DetailUseTls(bool v) { SetDetailProperty(mDetailUseTls, v, "DetailUseTls"); }
    void DetailRequireAeAllowlist(bool v) { SetDetailProperty(mDetailRequireAeAllowlist, v, "DetailRequireAeAllowlist"); }
    void DetailMarkedOffline(bool v);

    // ---- Worklist
    UiTask<> RefreshWorklistFromSourceAsync();
    UiTask<> ReloadWorklistRowsAsync();
    UiTask<> RemoveSelectedWorklistRowAsync();
    UiTask<> ClearWorklistCacheAsync();
    UiTask<> TestWorklistQueryAsync();
    UiTask<> ApplySelectedMwlPresetAsync();

    const std::shared_ptr<List<WorklistRowPtr>>& WorklistRows() const { return mWorklistRows; }
    const WorklistRowPtr& SelectedWorklistRow() const { return mSelectedWorklistRow; }
    void SelectedWorklistRow(WorklistRowPtr row);
    const std::shared_ptr<List<PresetPtr>>& MwlPresets() const { return mMwlPresets; }
    const PresetPtr& SelectedMwlPreset() const { return mSelectedMwlPreset; }
    void SelectedMwlPreset(PresetPtr preset);
    const Text& ActiveMwlPresetText() const { return mActiveMwlPresetText; }
    bool IsWorklistBusy() const { return mIsWorklistBusy; }
    bool IsApplyingMwlPreset() const { return mIsApplyingMwlPreset; }
    const Text& WorklistActionDetail() const { return mWorklistActionDetail; }
    std::string MwlPresetActionLabel() const { return mIsApplyingMwlPreset ? "Applying..." : "Use preset"; }
    // Blocks on both flags, so a change in either one can alter the answer. CanClearWorklist
    // builds on it and changes along with it.
    bool CanRefreshWorklist() const { return !mIsLoading && !mIsWorklistBusy; }
    // Also depends on the number of rows: when idle with 0 rows, refresh is allowed and clear is
    // not. Adding the first row or removing the last one changes the answer without any flag
    // changing. The list pointer is used without a null test, so mWorklistRows must be assigned
    // before this is read.
    bool CanClearWorklist() const { return CanRefreshWorklist() && mWorklistRows->Size() > 0; }
    bool CanRemoveSelectedWorklistRow() const;
    bool CanApplyMwlPreset() const;

    // ---- Rules
    UiTask<ConnectionDashboardRecentPollRuleActionResult> ApplySelectedRecentPollRuleAsync();
    UiTask<ConnectionDashboardPullRuleActionResult> ApplySelectedPullRuleAsync();
    UiTask<> RunDueAutomationRulesAsync();
    UiTask<> RunManualAutomationRulesAsync();
    UiTask<> RunSelectedAutomationRuleAsync();
    ConnectionDashboardRecentPollRuleDraft BuildRecentPollRuleDraft() const;

    const Text& RecentPollLookbackDays() const { return mRecentPollLookbackDays; }
    const Text& RecentPollModality() const { return mRecentPollModality; }
    const Text& RecentPollMaxQueryResults() const { return mRecentPollMaxQueryResults; }
    const Text& RecentPollMaxStudiesPerRun() const { return mRecentPollMaxStudiesPerRun; }
    const Text& RecentPollMaxInstancesPerRun() const { return mRecentPollMaxInstancesPerRun; }
    const Text& RecentPollIntervalMinutes() const { return mRecentPollIntervalMinutes; }
    const Text& RecentPollActionDetail() const { return mRecentPollActionDetail; }
    // Keeps the typed text as it is and checks nothing. The poll limits are all held as text, so
    // turning them into numbers, and dealing with input that is not a number, is left to the code
    // that builds the rule.
    void RecentPollLookbackDays(Text v) { SetRecentPollProperty(mRecentPollLookbackDays, std::move(v), "RecentPollLookbackDays"); }
    void RecentPollModality(Text v) { SetRecentPollProperty(mRecentPollModality, std::move(v), "RecentPollModality"); }
    void RecentPollMaxQueryResults(Text v) {
        SetRecentPollProperty(mRecentPollMaxQueryResults, std::move(v), "RecentPollMaxQueryResults");
    }
    void RecentPollMaxStudiesPerRun(Text v) {
        SetRecentPollProperty(mRecentPollMaxStudiesPerRun, std::move(v), "RecentPollMaxStudiesPerRun");
    }
    void RecentPollMaxInstancesPerRun(Text v) {
        SetRecentPollProperty(mRecentPollMaxInstancesPerRun, std::move(v), "RecentPollMaxInstancesPerRun");
    }
    void RecentPollIntervalMinutes(Text v) {
        SetRecentPollProperty(mRecentPollIntervalMinutes, std::move(v), "RecentPollIntervalMinutes");
    }
    const Text& PullRulePatientId() const { return mPullRulePatientId; }
    const Text& PullRuleAccessionNumber() const { return mPullRuleAccessionNumber; }
    const Text& PullRuleStudyInstanceUid() const { return mPullRuleStudyInstanceUid; }
    const Text& PullRuleModality() const { return mPullRuleModality; }
    const Text& PullRuleStudyDate() const { return mPullRuleStudyDate; }
    const Text& PullRuleMaxQueryResults() const { return mPullRuleMaxQueryResults; }
    const Text& PullRulePollIntervalMinutes() const { return mPullRulePollIntervalMinutes; }
    bool PullRuleIsPollRule() const { return mPullRuleIsPollRule; }
    const Text& PullRuleActionDetail() const { return mPullRuleActionDetail; }
    void PullRulePatientId(Text v) { SetPullRuleProperty(mPullRulePatientId, std::move(v), "PullRulePatientId"); }
    void PullRuleAccessionNumber(Text v) { SetPullRuleProperty(mPullRuleAccessionNumber, std::move(v), "PullRuleAccessionNumber"); }
    void PullRuleStudyInstanceUid(Text v) { SetPullRuleProperty(mPullRuleStudyInstanceUid, std::move(v), "PullRuleStudyInstanceUid"); }
    void PullRuleModality(Text v) { SetPullRuleProperty(mPullRuleModality, std::move(v), "PullRuleModality"); }
    void PullRuleStudyDate(Text v) { SetPullRuleProperty(mPullRuleStudyDate, std::move(v), "PullRuleStudyDate"); }
    void PullRuleMaxQueryResults(Text v) { SetPullRuleProperty(mPullRuleMaxQueryResults, std::move(v), "PullRuleMaxQueryResults"); }
    void PullRulePollIntervalMinutes(Text v) {
        SetPullRuleProperty(mPullRulePollIntervalMinutes, std::move(v), "PullRulePollIntervalMinutes");
    }
    void PullRuleIsPollRule(bool v);
    bool IsApplyingPullRule() const { return mIsApplyingPullRule; }
    bool IsApplyingRecentPollRule() const { return mIsApplyingRecentPollRule; }
    bool IsPullRuleSourceSelected() const;
    // Recent poll and pull rule share one source test, and RecentPollSetupVisibility uses it too.
    // Changing IsPullRuleSourceSelected therefore also changes when the recent poll panel appears.
    bool IsRecentPollSourceSelected() const { return IsPullRuleSourceSelected(); }
    bool IsProofPullRuleUiEnabled() const { return false; }
    Visibility PullRuleSetupVisibility() const { return Visibility::Collapsed; }
    // Fixed to false, like IsProofPullRuleUiEnabled, while the panel is fixed to Collapsed.
    // Filling in the PullRule fields changes their stored values but does not enable the action.
    bool CanApplyPullRule() const { return false; }
    std::string PullRuleActionLabel() const { return mIsApplyingPullRule ? "Applying..." : "Apply pull rule"; }
    Visibility RecentPollSetupVisibility() const { return Show(IsPullRuleSourceSelected()); }
    bool CanApplyRecentPollRule() const;
    std::string RecentPollActionLabel() const { return mIsApplyingRecentPollRule ? "Applying..." : "Apply recent poll"; }

    const std::shared_ptr<List<RuleRowPtr>>& AutomationRuleRows() const { return mAutomationRuleRows; }
    const RuleRowPtr& SelectedAutomationRuleRow() const { return mSelectedAutomationRuleRow; }
    void SelectedAutomationRuleRow(RuleRowPtr row);
    bool IsAutomationBusy() const { return mIsAutomationBusy; }
    const Text& RulesActionDetail() const { return mRulesActionDetail; }
    bool CanRunDueRules() const;
    bool CanRunManualRules() const;
    bool CanRunSelectedAutomationRule() const;
    // There is one busy flag for automation and not one per command, so this label reads
    // "Running..." whenever mIsAutomationBusy is set, whichever run set it.
    std::string SelectedAutomationRuleActionLabel() const { return mIsAutomationBusy ? "Running..." : "Run selected"; }

    // ---- Profiles, folder import, HFA3 summary, cloud switches
    UiTask<> EnsureProfileAsync(Text templateId);
    // The result goes back to the caller, and the folder is taken by value, so the task does not
    // depend on the caller's path object staying alive.
    UiTask<LocalDicomFilesystemImportResult> ImportLooseDicomFolderAsync(std::optional<std::filesystem::path> folder);
    UiTask<> WriteHfa3MigrationRunSummaryAsync();

    bool IsUpdatingProfile() const { return mIsUpdatingProfile; }
    const Text& ProfileActionDetail() const { return mProfileActionDetail; }
    bool IsImportingFolder() const { return mIsImportingFolder; }
    bool CanImportDicomFolder() const;
    std::string ImportActionLabel() const { return mIsImportingFolder ? "Importing..." : "Import..."; }
    bool IsWritingHfa3MigrationRunSummary() const { return mIsWritingHfa3; }
    const Text& Hfa3MigrationRunSummaryDetail() const { return mHfa3MigrationRunSummaryDetail; }
    Visibility Hfa3HistoricalExportVisibility() const { return Show(SelectedHasHfa3Surface()); }
    // Needs all three: no load in progress, no summary being written, and a selected row with the
    // HFA3 surface. With nothing selected it is false, because SelectedHasHfa3Surface treats a
    // null selection as no.
    bool CanWriteHfa3MigrationRunSummary() const { return !mIsLoading && !mIsWritingHfa3 && SelectedHasHfa3Surface(); }
    std::string Hfa3MigrationRunSummaryActionLabel() const {
        return mIsWritingHfa3 ? "Writing..." : "Write proof summary";
    }
    bool CloudQueryRetrieveDiscoveryEnabled() const { return mCloudDiscoveryEnabled; }
    bool CloudQueryRetrieveMaterializationEnabled() const { return mCloudMaterializationEnabled; }
    void CloudQueryRetrieveDiscoveryEnabled(bool value);
    void CloudQueryRetrieveMaterializationEnabled(bool value);
    const Text& CloudQueryRetrieveDiscoveryText() const { return mCloudDiscoveryText; }
    const Text& CloudQueryRetrieveMaterializationText() const { return mCloudMaterializationText; }
    // Uses the same two flags as CanRefreshWorklist, so a running worklist command also locks both
    // cloud switches. Code that changes either flag has to raise these two names as well.
    bool CanToggleCloudQueryRetrieveDiscovery() const { return !mIsLoading && !mIsWorklistBusy; }
    bool CanToggleCloudQueryRetrieveMaterialization() const { return !mIsLoading && !mIsWorklistBusy; }

    // ---- Helpers shared by the parts of the dashboard
    static Text JoinDisplayParts(const std::string& separator, const std::vector<Text>& parts);
    static bool IsInboundFlowConnection(const ConnectionDashboardRow* row);
    static bool IsActivityForSelectedConnection(const DicomTrafficEventRow* row, const ConnectionDashboardRow* selected);
    static bool TextMatches(const Text& value, const Text& expected);
    // Returns a plain number and leaves the caller to choose the fallback. TryParseInt suits code
    // that must tell bad input from a real value, since it reports failure as std::nullopt.
    static int32_t ParsePositiveInt(const Text& value, int32_t fallback);
    static Text NormalizeDetailValue(const Text& value);
    static std::string ResolveDetailRoleKind(const Text& fallbackRoleKind, const Text& roleText);
    static bool IsVerifiableRemoteRow(const ConnectionDashboardRow* row);
    // Static like the other detail builders, so it has no view model state to read and can be
    // tested with just a result object. The pointer is only borrowed for the call.
    static std::string BuildVerifyActionDetail(const ConnectionDashboardVerifyResult* result);
    static std::string BuildConnectionActionDetail(const ConnectionDashboardConnectionActionResult* result);
    static std::string BuildFilesystemImportActionDetail(const LocalDicomFilesystemImportResult* result);
    static std::string BuildAutomationBatchDetail(const std::string& label, const DicomAutomationRunnerBatchResult* result);
    static std::string BuildAutomationRuleRunDetail(const std::string& label, const DicomAutomationRuleRunResult* result);
    static std::string BuildRecentPollActionDetail(const ConnectionDashboardRecentPollRuleActionResult* result);
    // Takes both switches, while the materialization text takes only its own. Switching
    // materialization can therefore change both texts, so both need rebuilding then, whereas
    // switching discovery leaves the inputs of the other text unchanged.
    static std::string BuildCloudQueryRetrieveDiscoveryText(bool discovery, bool materialization);
    static std::string BuildCloudQueryRetrieveMaterializationText(bool materialization);
    // Integer parsing of the editors: trimmed, an optional sign, decimal digits only.
    static std::optional<int32_t> TryParseInt(const Text& value);

private:
    // Uses Collapsed for the off state, so a hidden section takes up no layout space and the next
    // one moves into its place.
    static Visibility Show(bool visible) { return visible ? Visibility::Visible : Visibility::Collapsed; }
    // An exception_ptr gives no direct access to the exception it holds, so reading the message
    // means rethrowing and catching it. A null pointer must not reach std::rethrow_exception.
    static std::string MessageOf(const std::exception_ptr& error);

    // The name is an ordinary string that the compiler does not check against the properties. A
    // misspelt one still compiles, and the binding then never re-reads the value.
    void OnPropertyChanged(const std::string& propertyName);
    // Returns true only if the value changed, which lets wrappers raise dependent names just when
    // needed. Both parameters deduce the same V, so the value must have exactly the field's type:
    // a string literal does not deduce against a Text field. With "60" stored, passing "60"
    // returns false silently, while passing "30" stores it, raises the name and returns true.
    template <class V>
    bool SetProperty(V& storage, V value, const std::string& propertyName) {
        // Stops a two-way binding from looping when a control writes back the value it has just
        // read. For Text, no value and an empty string are unequal, so moving between them counts
        // as a change. For a shared_ptr, the pointers are compared and not the rows behind them.
        if (storage == value) return false;
        // Stored before the name is raised, because a handler usually calls the getter at once and
        // would otherwise read the old value.
        storage = std::move(value);
        OnPropertyChanged(propertyName);
        return true;
    }
    // Only declared here, yet the inline Detail setters call it with Text and with bool. Both
    // instantiations must be available when a file using those setters is linked, through a
    // visible definition or an explicit instantiation.
    template <class V>
    bool SetDetailProperty(V& storage, V value, const std::string& propertyName);
    // Wraps SetProperty for the pull rule fields. An unchanged value ends early, so neither the
    // field's name nor the dependent name is raised.
    template <class V>
    bool SetPullRuleProperty(V& storage, V value, const std::string& propertyName) {
        if (!SetProperty(storage, std::move(value), propertyName)) return false;
        OnPropertyChanged("CanApplyPullRule");
        return true;
    }
    // Raises two names per real change, the field first. Changing the interval from "60" to "30"
    // raises "RecentPollIntervalMinutes" and then "CanApplyRecentPollRule", so the button is
    // evaluated with the new text already stored.
    template <class V>
    bool SetRecentPollProperty(V& storage, V value, const std::string& propertyName) {
        if (!SetProperty(storage, std::move(value), propertyName)) return false;
        OnPropertyChanged("CanApplyRecentPollRule");
        return true;
    }

    // mIsLoading feeds the refresh, clear, HFA3 and cloud switch getters, so its change concerns
    // many names besides IsLoading. A new Can... getter that reads the flag needs its own name
    // raised on this change too.
    void SetIsLoading(bool value);
    // No computed getter in this class body reads the error text, so the plain compare, store and
    // raise is enough.
    void SetLoadError(Text value) { SetProperty(mLoadError, std::move(value), "LoadError"); }
    void SetIsVerifying(bool value);
    void SetIsVerifyingAll(bool value);
    void SetIsCreatingConnection(bool value);
    // mIsWorklistBusy is read outside the worklist part too, by both
    // CanToggleCloudQueryRetrieve... getters, so those names belong to this change as well.
    void SetIsWorklistBusy(bool value);
    void SetIsApplyingMwlPreset(bool value);
    void SetIsAutomationBusy(bool value);
    void SetIsImportingFolder(bool value);
    void SetIsWritingHfa3(bool value);
    void SetIsApplyingRecentPollRule(bool value);
    void SetIsUpdatingProfile(bool value) { SetProperty(mIsUpdatingProfile, value, "IsUpdatingProfile"); }
    void SetConnectionActionDetail(Text value) { SetProperty(mConnectionActionDetail, std::move(value), "ConnectionActionDetail"); }
    void SetWorklistActionDetail(Text value) { SetProperty(mWorklistActionDetail, std::move(value), "WorklistActionDetail"); }
    void SetRulesActionDetail(Text value) { SetProperty(mRulesActionDetail, std::move(value), "RulesActionDetail"); }
    void SetRecentPollActionDetail(Text value) { SetProperty(mRecentPollActionDetail, std::move(value), "RecentPollActionDetail"); }
    void SetProfileActionDetail(Text value) { SetProperty(mProfileActionDetail, std::move(value), "ProfileActionDetail"); }
    void SetHfa3Detail(Text value) {
        SetProperty(mHfa3MigrationRunSummaryDetail, std::move(value), "Hfa3MigrationRunSummaryDetail");
    }

    // Computed properties that depend on the selected row, such as Hfa3HistoricalExportVisibility,
    // have no field for SetProperty to compare. A new selection must therefore announce them by
    // name.
    void RaiseSelectedConnectionPropertiesChanged();
    void RaiseDetailPolicyPropertiesChanged();
    void RaiseWorklistActionPropertiesChanged();
    void RaiseAutomationActionPropertiesChanged();
    void RaiseImportActionPropertiesChanged();
    void RaisePullRulePropertiesChanged();
    void RaiseRecentPollPropertiesChanged();

    void ApplyFlowConnections();
    void ApplyOperationalSummaries();
    void RefreshRecentActivity();
    OperationPtr FindOperation(const std::string& name) const;
    void SetVerifyBanner(StatusKind kind, bool isDismissed);
    void ResetVerifyBannerForSelection();
    void HoldVerifyActionDetail(Text detail, Text sourceAETitle);

    void LoadSelectedConnectionDetailDraft();
    std::vector<std::string> BuildDetailAllowedServices() const;
    std::vector<std::string> BuildDetailPreferredQueryModels() const;
    bool HasSelectedDetailPolicyDraftChanges() const;
    bool IsDetailEndpointUnchanged(const ConnectionDashboardConnectionDraft* draft) const;
    // Takes the draft along with the result because the draft says which endpoint was tested. Both
    // parts end up side by side in CapturedVerification.
    void CaptureDetailVerification(const ConnectionDashboardVerifyResult& result, const ConnectionDashboardConnectionDraft& draft);
    void ClearDetailVerification();
    // Writes into the caller's draft through the reference. Being const, it leaves the editor and
    // the capture unchanged.
    void ApplyCurrentDetailVerificationToDraft(ConnectionDashboardConnectionDraft& draft) const;

    void LoadRecentPollDefaultsForSelection();
    void LoadPullRuleDefaultsForSelection();
    // Returns a copy or nothing, so callers must test it first, and editing the returned rule does
    // not touch a registered one.
    std::optional<Rule> FindRecentPollRuleForSelection() const;
    std::optional<Rule> FindPullRuleForSelection() const;
    std::vector<Rule> ReadRegisteredRules() const;

    // The kind is a plain int, so the compiler cannot reject a number that the body does not
    // handle. Add new kinds on both sides together.
    UiTask<> RunAutomationCommand(int kind);
    // The pointer test must come first, because && stops there when nothing is selected and the
    // row is then never dereferenced. A null selection thus gives false, which hides the export
    // panel and disables the write command.
    bool SelectedHasHfa3Surface() const { return mSelectedConnection && mSelectedConnection->HasHfa3HistoricalExportSurface; }
    // Both parameters are bool, so swapping which switch is meant with its new value compiles
    // without complaint.
    void SetCloudSwitch(bool discovery, bool value);
    void RecomputeCloudTexts(const Text& discoveryText, const Text& materializationText);

    // Shared ownership keeps the service alive for at least as long as the view model, including
    // while a command is waiting on it.
    std::shared_ptr<IConnectionDashboardService> mService;
    ConnectionsDashboardHubServices mHub;

    // Snapshot state.
    bool mIsLoading = false;
    Text mLoadError;
    StatusKind mOverallStatusKind = StatusKind::Idle;
    Text mOverallStatusLabel = std::string("Not loaded");
    Text mSummary = std::string("Loading DICOM administration status.");
    Text mLastRefreshedText = std::string("Not refreshed");
    int32_t mOnlineCount = 0, mAttentionCount = 0, mRemoteSourceCount = 0, mWorklistRowCount = 0;
    // This and the other list pointers have no initializer here, so they are null until assigned.
    // The getters return them as they are, and CanClearWorklist dereferences one directly.
    std::shared_ptr<List<double>> mThroughputPoints;
    std::shared_ptr<List<RowPtr>> mConnections, mFlowInboundConnections, mFlowOutboundConnections;
    RowPtr mFlowWorkstationConnection;
    RowPtr mSelectedConnection;
    // The value that IsConnectionsSectionActive asks about, so a new view model starts out on the
    // connections section.
    std::string mActiveSection = "connections";
    std::shared_ptr<List<OperationPtr>> mOperations;
    std::shared_ptr<List<ProfilePtr>> mProfiles;
    std::shared_ptr<List<EventPtr>> mTrafficEvents, mRecentActivity;
    Text mRecentActivityDetail = std::string("Select a connection to review recent DICOM activity.");
    StatusKind mVerifyBannerKind = StatusKind::Idle;
    // Kept apart from the kind, so hiding the banner need not wipe the status it showed.
    bool mVerifyBannerDismissed = false;
    StatusKind mWorklistStatusKind = StatusKind::Idle, mRulesStatusKind = StatusKind::Idle;
    Text mWorklistStatusLabel = std::string("Not loaded"), mRulesStatusLabel = std::string("Not loaded");
    Text mWorklistSummary = std::string("Loading modality worklist cache state.");
    Text mRulesSummary = std::string("Loading automation rule state.");
    Text mPendingSourceAETitle;
    Text mPendingAutomationRuleId;
    Text mVerifyActionDetailText;
    // Stored beside the text so that the detail can be matched to the connection it describes and
    // need not show under another one after the selection moves.
    Text mVerifyActionDetailAETitle;

    // Editor.
    bool mIsVerifying = false, mIsVerifyingAll = false, mIsCreatingConnection = false;
    Text mConnectionActionDetail;
    Text mDetailName, mDetailAETitle, mDetailHost, mDetailPort, mDetailRole, mDetailDirection, mDetailNotes;
    bool mDetailAllowsRemoteQuery = false, mDetailAllowsRemoteRetrieve = false, mDetailAllowsMoveDestination = false,
         mDetailAllowsStorageCommitmentCallback = false, mDetailConnectionEnabled = false, mDetailUseTls = false,
         mDetailRequireAeAllowlist = false, mDetailMarkedOffline = false;
    // Keeps a verification result together with the AE title, host, port and TLS choice it was
    // obtained with. A result says something only about that endpoint, so the four values make it
    // possible to tell whether a later draft still means the same one.
    struct CapturedVerification {
        // Empty until a result has been captured. Port 0 and UseTls false are then just defaults,
        // so test this member before comparing the others.
        std::optional<ConnectionDashboardVerifyResult> Result;
        Text AETitle;
        Text Host;
        int32_t Port = 0;
        bool UseTls = false;
    } mCaptured;

    // Worklist.
    std::shared_ptr<List<WorklistRowPtr>> mWorklistRows;
    WorklistRowPtr mSelectedWorklistRow;
    std::shared_ptr<List<PresetPtr>> mMwlPresets;
    PresetPtr mSelectedMwlPreset;
    Text mActiveMwlPresetText = std::string("Active MWL preset not loaded.");
    // Two separate flags: CanRefreshWorklist and CanClearWorklist read only the first, and the
    // preset button's label reads only the second.
    bool mIsWorklistBusy = false, mIsApplyingMwlPreset = false;
    Text mWorklistActionDetail = std::string("Worklist actions use the local MWL cache and never remove studies.");

    // Rules.
    Text mRecentPollLookbackDays = std::string("1"), mRecentPollModality, mRecentPollMaxQueryResults = std::string("25"),
         mRecentPollMaxStudiesPerRun = std::string("10"), mRecentPollMaxInstancesPerRun = std::string("100"),
         mRecentPollIntervalMinutes = std::string("60");
    Text mRecentPollActionDetail = std::string("No recent-source poll rule has been applied for the selected source.");
    Text mPullRulePatientId, mPullRuleAccessionNumber, mPullRuleStudyInstanceUid, mPullRuleModality, mPullRuleStudyDate;
    // Starts with the same query limit and interval as the recent poll fields, but as separate
    // storage, so editing one set leaves the other alone.
    Text mPullRuleMaxQueryResults = std::string("25"), mPullRulePollIntervalMinutes = std::string("60");
    bool mPullRuleIsPollRule = false;
    Text mPullRuleActionDetail = std::string("No bounded pull rule has been applied for the selected source.");
    bool mIsApplyingPullRule = false, mIsApplyingRecentPollRule = false;
    std::shared_ptr<List<RuleRowPtr>> mAutomationRuleRows;
    RuleRowPtr mSelectedAutomationRuleRow;
    bool mIsAutomationBusy = false;
    Text mRulesActionDetail =
        std::string("No operator polling rules are configured yet. Source policy rules stay visible for audit.");

    // Profiles, import, HFA3, cloud switches.
    bool mIsUpdatingProfile = false;
    Text mProfileActionDetail;
    bool mIsImportingFolder = false;
    bool mIsWritingHfa3 = false;
    Text mHfa3MigrationRunSummaryDetail = std::string("No HFA3 inbound proof summary has been written this session.");
    bool mCloudDiscoveryEnabled = false, mCloudMaterializationEnabled = false;
    // No value until first computed, unlike most other texts here, which start with a placeholder
    // sentence.
    Text mCloudDiscoveryText, mCloudMaterializationText;
};

} // namespace TalWinRT::ViewModels
