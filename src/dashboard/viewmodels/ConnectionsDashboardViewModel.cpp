/*
 * Holds the state behind the connections dashboard and tells bound controls which properties to
 * read again. A refresh fetches a snapshot in the background; ApplySnapshot then replaces the
 * lists, finds the earlier selections again by their text keys and rebuilds the summaries.
 * Selecting a connection is the other main path: it reloads the activity, detail draft, rule
 * defaults and verify banner that belong to the selected row. Bindings reach the properties by
 * name through two tables of getters and setters, built on first use.
 */
#include "dashboard/viewmodels/ConnectionsDashboardViewModel.h"

#include "dashboard/service/ConnectionDashboardService.h"
#include "dicomhub/import/LocalDicomFilesystemImportService.h"
#include "dicomhub/services/LocalDicomModalityWorklistService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/Text.h"

#include <dcmtk/dcmdata/dcdatset.h>

#include <algorithm>
#include <stdexcept>

namespace TalWinRT::ViewModels {

using Txt = Platform::Runtime::Text;
using Platform::Runtime::Background;

// Binds each hub operation to the process-wide services. The lambdas look a service up when they
// are called, not when they are built, so creating this set touches no service. The constructor
// takes the set as an argument, so the view model can also run against other implementations.
ConnectionsDashboardHubServices ConnectionsDashboardHubServices::ProcessWide() {
    ConnectionsDashboardHubServices hub;
    hub.EnsureFreshWorklistCache = [](const Text& reason, bool force) {
        return LocalDicomModalityWorklistService::Instance()->EnsureFreshCacheAsync(reason, force);
    };
    hub.RemoveCachedWorklistEntries = [](const Text& reason, const std::vector<Text>& ids) {
        return LocalDicomModalityWorklistService::Instance()->RemoveCachedEntriesAsync(reason, ids);
    };
    hub.ClearWorklistCache = [](const Text& reason) { LocalDicomModalityWorklistService::Instance()->ClearCacheAsync(reason); };
    hub.QueryWorklistUnfiltered = [](const Text& callingAETitle) {
        // An empty dataset carries no matching keys, which is what makes this query unfiltered.
        DcmDataset request;
        return LocalDicomModalityWorklistService::Instance()->QueryAsync(&request, callingAETitle);
    };
    hub.RunDuePollRules = [] { return DicomAutomationRuleRunnerService::Instance().RunDuePollRulesAsync(); };
    hub.RunManualRules = [] { return DicomAutomationRuleRunnerService::Instance().RunManualRulesAsync(); };
    hub.RunRule = [](const Text& ruleId) { return DicomAutomationRuleRunnerService::Instance().RunRuleAsync(ruleId); };
    hub.GetRegisteredRules = [] { return DicomConfigService::GetRegisteredDicomAutomationRules(); };
    hub.SetCloudQueryRetrieveDiscoveryEnabled = [](bool on) { DicomConfigService::SetCloudQueryRetrieveDiscoveryEnabled(on); };
    hub.SetCloudQueryRetrieveMaterializationEnabled = [](bool on) {
        DicomConfigService::SetCloudQueryRetrieveMaterializationEnabled(on);
    };
    hub.ImportLooseFolder = [](const LocalDicomFilesystemImportRequest& request) {
        return LocalDicomFilesystemImportService::Instance()->ImportLooseFolderAsync(&request);
    };
    return hub;
}

ConnectionsDashboardViewModel::ConnectionsDashboardViewModel(
    std::shared_ptr<IConnectionDashboardService> connectionDashboardService, ConnectionsDashboardHubServices hub)
    : mService(std::move(connectionDashboardService)), mHub(std::move(hub)) {
    if (!mService) throw std::invalid_argument("connectionDashboardService");
    // The lists are created before any snapshot arrives, because later code calls Snapshot() and
    // Size() on them without a null check. Selections, by contrast, may be null, and the code
    // tests for that.
    mThroughputPoints = std::make_shared<List<double>>();
    mConnections = std::make_shared<List<RowPtr>>();
    mFlowInboundConnections = std::make_shared<List<RowPtr>>();
    mFlowOutboundConnections = std::make_shared<List<RowPtr>>();
    mOperations = std::make_shared<List<OperationPtr>>();
    mProfiles = std::make_shared<List<ProfilePtr>>();
    mTrafficEvents = std::make_shared<List<EventPtr>>();
    mRecentActivity = std::make_shared<List<EventPtr>>();
    mWorklistRows = std::make_shared<List<WorklistRowPtr>>();
    mMwlPresets = std::make_shared<List<PresetPtr>>();
    mAutomationRuleRows = std::make_shared<List<RuleRowPtr>>();
    mCloudDiscoveryText = BuildCloudQueryRetrieveDiscoveryText(false, false);
    mCloudMaterializationText = BuildCloudQueryRetrieveMaterializationText(false);
}

ConnectionsDashboardViewModel::ConnectionsDashboardViewModel()
    : ConnectionsDashboardViewModel(ConnectionDashboardService::Instance()) {}

// ---- Change notification

ConnectionsDashboardViewModel::Token ConnectionsDashboardViewModel::PropertyChangedEvent::Add(Handler handler) {
    // Tokens count up and are not handed out again, so a late Remove with an old token finds
    // nothing and cannot drop another subscriber's handler.
    handlers.emplace_back(++last, std::move(handler));
    return last;
}

void ConnectionsDashboardViewModel::PropertyChangedEvent::Remove(Token token) {
    std::erase_if(handlers, [token](const auto& entry) { return entry.first == token; });
}

void ConnectionsDashboardViewModel::OnPropertyChanged(const std::string& propertyName) {
    if (PropertyChanged.handlers.empty()) return;
    // A handler may subscribe or unsubscribe while the walk runs.
    const auto snapshot = PropertyChanged.handlers;
    // Walking the copy means that a handler removed by an earlier one is still called this once,
    // and one added during the walk first hears the next change.
    for (const auto& entry : snapshot) entry.second(*this, propertyName);
}

ConnectionsDashboardViewModel::Token ConnectionsDashboardViewModel::AddPropertyChangedHandler(ChangedHandler handler) {
    // Wraps a handler that wants only the name. The token comes from the same counter as direct
    // subscriptions, so either kind can be removed by its token.
    return PropertyChanged.Add(
        [handler = std::move(handler)](ConnectionsDashboardViewModel&, const std::string& name) { handler(name); });
}

void ConnectionsDashboardViewModel::RemovePropertyChangedHandler(Token token) { PropertyChanged.Remove(token); }

namespace {

using VM = ConnectionsDashboardViewModel;
using Getter = std::function<std::any(const VM&)>;

std::any Str(const std::optional<std::string>& v) { return v.value_or(std::string()); }

// What a binding reads: texts as plain strings (absent as empty), counts as their digits,
// flags, kinds and visibilities as they are.
const std::map<std::string, Getter>& Getters() {
    static const std::map<std::string, Getter> table = [] {
        std::map<std::string, Getter> t;
// #name turns the property name into the table key, so key and getter cannot drift apart. A
// property left out of the list below compiles without complaint but reads as an empty value
// through GetPropertyValue, so a new bindable property needs its entry here. TAL_COUNT hands out
// digits: a count of 3 reads as the string "3", not as a number.
#define TAL_TEXT(name) t[#name] = [](const VM& vm) { return Str(vm.name()); }
#define TAL_PLAIN(name) t[#name] = [](const VM& vm) { return std::any(vm.name()); }
#define TAL_COUNT(name) t[#name] = [](const VM& vm) { return std::any(std::to_string(vm.name())); }
        TAL_PLAIN(IsLoading); TAL_TEXT(LoadError); TAL_PLAIN(OverallStatusKind); TAL_TEXT(OverallStatusLabel);
        TAL_TEXT(Summary); TAL_TEXT(LastRefreshedText); TAL_COUNT(OnlineCount); TAL_COUNT(AttentionCount);
        TAL_COUNT(RemoteSourceCount); TAL_COUNT(WorklistRowCount); TAL_PLAIN(ActiveSection);
        TAL_PLAIN(IsConnectionsSectionActive); TAL_PLAIN(IsWorklistSectionActive); TAL_PLAIN(IsRulesSectionActive);
        TAL_PLAIN(IsFlowSectionActive); TAL_PLAIN(ConnectionsSectionVisibility); TAL_PLAIN(WorklistSectionVisibility);
        TAL_PLAIN(RulesSectionVisibility); TAL_PLAIN(FlowSectionVisibility); TAL_PLAIN(PageTitle); TAL_PLAIN(PageSubtitle);
        TAL_TEXT(RecentActivityDetail); TAL_PLAIN(VerifyBannerKind); TAL_PLAIN(VerifyBannerLabel);
        TAL_PLAIN(VerifyBannerVisibility); TAL_PLAIN(WorklistStatusKind); TAL_TEXT(WorklistStatusLabel);
        TAL_TEXT(WorklistSummary); TAL_PLAIN(RulesStatusKind); TAL_TEXT(RulesStatusLabel); TAL_TEXT(RulesSummary);
        TAL_PLAIN(IsVerifying); TAL_PLAIN(IsVerifyingAll); TAL_PLAIN(IsCreatingConnection); TAL_TEXT(ConnectionActionDetail);
        TAL_PLAIN(CanVerifySelected); TAL_PLAIN(CanVerifyAll); TAL_PLAIN(CanOpenSelectedSetup); TAL_PLAIN(VerifyActionLabel);
        TAL_PLAIN(VerifyAllActionLabel); TAL_PLAIN(VerifyActionDetail);
        TAL_TEXT(DetailName); TAL_TEXT(DetailAETitle); TAL_TEXT(DetailHost); TAL_TEXT(DetailPort); TAL_TEXT(DetailRole);
        TAL_TEXT(DetailDirection); TAL_TEXT(DetailNotes); TAL_PLAIN(DetailAllowsRemoteQuery);
        TAL_PLAIN(DetailAllowsRemoteRetrieve); TAL_PLAIN(DetailAllowsMoveDestination);
        TAL_PLAIN(DetailAllowsStorageCommitmentCallback); TAL_PLAIN(DetailConnectionEnabled); TAL_PLAIN(DetailUseTls);
        TAL_PLAIN(DetailRequireAeAllowlist); TAL_PLAIN(DetailMarkedOffline); TAL_PLAIN(DetailFieldsReadOnly);
        TAL_PLAIN(CanSaveSelectedDetail); TAL_PLAIN(CanMarkSelectedDetailOffline); TAL_PLAIN(SelectedDetailStatusKind);
        TAL_PLAIN(SelectedDetailStatusLabel);
        TAL_TEXT(ActiveMwlPresetText); TAL_PLAIN(IsWorklistBusy); TAL_PLAIN(IsApplyingMwlPreset);
        TAL_TEXT(WorklistActionDetail); TAL_PLAIN(MwlPresetActionLabel); TAL_PLAIN(CanRefreshWorklist);
        TAL_PLAIN(CanApplyMwlPreset); TAL_PLAIN(CanClearWorklist); TAL_PLAIN(CanRemoveSelectedWorklistRow);
        TAL_PLAIN(CloudQueryRetrieveDiscoveryEnabled); TAL_PLAIN(CloudQueryRetrieveMaterializationEnabled);
        TAL_PLAIN(CanToggleCloudQueryRetrieveDiscovery); TAL_PLAIN(CanToggleCloudQueryRetrieveMaterialization);
        TAL_TEXT(CloudQueryRetrieveDiscoveryText); TAL_TEXT(CloudQueryRetrieveMaterializationText);
        TAL_PLAIN(IsAutomationBusy); TAL_PLAIN(CanRunManualRules); TAL_PLAIN(CanRunDueRules);
        TAL_PLAIN(CanRunSelectedAutomationRule); TAL_TEXT(RulesActionDetail); TAL_PLAIN(SelectedAutomationRuleActionLabel);
        TAL_PLAIN(IsImportingFolder); TAL_PLAIN(CanImportDicomFolder); TAL_PLAIN(ImportActionLabel);
        TAL_PLAIN(IsWritingHfa3MigrationRunSummary); TAL_PLAIN(CanWriteHfa3MigrationRunSummary);
        TAL_PLAIN(Hfa3HistoricalExportVisibility); TAL_PLAIN(Hfa3MigrationRunSummaryActionLabel);
        TAL_TEXT(Hfa3MigrationRunSummaryDetail); TAL_PLAIN(IsUpdatingProfile); TAL_TEXT(ProfileActionDetail);
        TAL_TEXT(PullRulePatientId); TAL_TEXT(PullRuleAccessionNumber); TAL_TEXT(PullRuleStudyInstanceUid);
        TAL_TEXT(PullRuleModality); TAL_TEXT(PullRuleStudyDate); TAL_TEXT(PullRuleMaxQueryResults);
        TAL_TEXT(PullRulePollIntervalMinutes); TAL_PLAIN(PullRuleIsPollRule); TAL_PLAIN(IsApplyingPullRule);
        TAL_PLAIN(CanApplyPullRule); TAL_PLAIN(IsPullRuleSourceSelected); TAL_PLAIN(IsProofPullRuleUiEnabled);
        TAL_TEXT(PullRuleActionDetail); TAL_PLAIN(PullRuleActionLabel); TAL_PLAIN(PullRuleSetupVisibility);
        TAL_TEXT(RecentPollLookbackDays); TAL_TEXT(RecentPollModality); TAL_TEXT(RecentPollMaxQueryResults);
        TAL_TEXT(RecentPollMaxStudiesPerRun); TAL_TEXT(RecentPollMaxInstancesPerRun); TAL_TEXT(RecentPollIntervalMinutes);
        TAL_PLAIN(IsApplyingRecentPollRule); TAL_PLAIN(CanApplyRecentPollRule); TAL_PLAIN(IsRecentPollSourceSelected);
        TAL_TEXT(RecentPollActionDetail); TAL_PLAIN(RecentPollActionLabel); TAL_PLAIN(RecentPollSetupVisibility);
#undef TAL_TEXT
#undef TAL_PLAIN
#undef TAL_COUNT
        return t;
    }();
    return table;
}

std::optional<std::string> AsText(const std::any& value) {
    // any_cast matches the exact stored type and converts nothing: a std::string or an optional of
    // one passes, while a const char* literal ends at the throw.
    if (const auto* s = std::any_cast<std::string>(&value)) return *s;
    if (const auto* o = std::any_cast<std::optional<std::string>>(&value)) return *o;
    throw std::invalid_argument("not a text");
}

bool AsBool(const std::any& value) {
    if (const auto* b = std::any_cast<bool>(&value)) return *b;
    throw std::invalid_argument("not true or false");
}

} // namespace

std::any ConnectionsDashboardViewModel::GetPropertyValue(const std::string& name) const {
    // An unknown name gives an empty any and no exception; SetPropertyValue passes such a name on
    // to the base class instead.
    const auto& table = Getters();
    const auto it = table.find(name);
    return it == table.end() ? std::any() : it->second(*this);
}

void ConnectionsDashboardViewModel::SetPropertyValue(const std::string& name, const std::any& value) {
    // The editors write back what the user typed or ticked.
    static const std::map<std::string, std::function<void(VM&, const std::any&)>> setters = [] {
        std::map<std::string, std::function<void(VM&, const std::any&)>> t;
// Each entry calls the property's one-argument overload, so an edit through a binding takes the
// same path as a direct call of the setter. This table is shorter than the getters' one: a
// computed property such as CanVerifyAll has no entry, and writing it goes to the base class.
#define TAL_TEXT(name) t[#name] = [](VM& vm, const std::any& v) { vm.name(AsText(v)); }
#define TAL_BOOL(name) t[#name] = [](VM& vm, const std::any& v) { vm.name(AsBool(v)); }
        TAL_TEXT(DetailName); TAL_TEXT(DetailAETitle); TAL_TEXT(DetailHost); TAL_TEXT(DetailPort); TAL_TEXT(DetailRole);
        TAL_TEXT(DetailDirection); TAL_TEXT(DetailNotes); TAL_BOOL(DetailAllowsRemoteQuery);
        TAL_BOOL(DetailAllowsRemoteRetrieve); TAL_BOOL(DetailAllowsMoveDestination);
        TAL_BOOL(DetailAllowsStorageCommitmentCallback); TAL_BOOL(DetailConnectionEnabled); TAL_BOOL(DetailUseTls);
        TAL_BOOL(DetailRequireAeAllowlist); TAL_BOOL(DetailMarkedOffline);
        TAL_TEXT(RecentPollLookbackDays); TAL_TEXT(RecentPollModality); TAL_TEXT(RecentPollMaxQueryResults);
        TAL_TEXT(RecentPollMaxStudiesPerRun); TAL_TEXT(RecentPollMaxInstancesPerRun); TAL_TEXT(RecentPollIntervalMinutes);
        TAL_TEXT(PullRulePatientId); TAL_TEXT(PullRuleAccessionNumber); TAL_TEXT(PullRuleStudyInstanceUid);
        TAL_TEXT(PullRuleModality); TAL_TEXT(PullRuleStudyDate); TAL_TEXT(PullRuleMaxQueryResults);
        TAL_TEXT(PullRulePollIntervalMinutes); TAL_BOOL(PullRuleIsPollRule);
        TAL_BOOL(CloudQueryRetrieveDiscoveryEnabled); TAL_BOOL(CloudQueryRetrieveMaterializationEnabled);
#undef TAL_TEXT
#undef TAL_BOOL
        return t;
    }();
    const auto it = setters.find(name);
    if (it == setters.end()) {
        IBindableSource::SetPropertyValue(name, value);
        return;
    }
    it->second(*this, value);
}

// ---- Flags with further notifications

void ConnectionsDashboardViewModel::SetIsLoading(bool value) {
    // A repeated value returns here without notifying again. A bound control reads a property
    // again only when its name is raised, so a new property that depends on the loading flag must
    // be announced below as well.
    if (!SetProperty(mIsLoading, value, "IsLoading")) return;
    RaiseSelectedConnectionPropertiesChanged();
    OnPropertyChanged("CanVerifyAll");
    RaiseImportActionPropertiesChanged();
    RaiseWorklistActionPropertiesChanged();
    RaiseAutomationActionPropertiesChanged();
    OnPropertyChanged("CanApplyPullRule");
    OnPropertyChanged("CanApplyRecentPollRule");
    OnPropertyChanged("CanApplyMwlPreset");
}

// Announces what is shown for the selected row, and runs both on a new selection and when loading
// starts or ends. The names are plain strings that the compiler does not check: after a rename, an
// entry left behind raises a name that nothing is bound to, and the control keeps its old value.
void ConnectionsDashboardViewModel::RaiseSelectedConnectionPropertiesChanged() {
    for (const char* name :
         {"CanVerifySelected", "CanVerifyAll", "CanOpenSelectedSetup", "VerifyActionLabel", "VerifyAllActionLabel",
          "VerifyActionDetail", "VerifyBannerKind", "VerifyBannerLabel", "VerifyBannerVisibility",
          "Hfa3HistoricalExportVisibility", "CanWriteHfa3MigrationRunSummary", "Hfa3MigrationRunSummaryActionLabel",
          "Hfa3MigrationRunSummaryDetail", "DetailFieldsReadOnly", "CanSaveSelectedDetail", "CanMarkSelectedDetailOffline",
          "SelectedDetailStatusKind", "SelectedDetailStatusLabel"}) {
        OnPropertyChanged(name);
    }
}

void ConnectionsDashboardViewModel::RaiseDetailPolicyPropertiesChanged() {
    for (const char* name : {"CanVerifySelected", "CanSaveSelectedDetail", "CanMarkSelectedDetailOffline",
                             "SelectedDetailStatusKind", "SelectedDetailStatusLabel"}) {
        OnPropertyChanged(name);
    }
}

void ConnectionsDashboardViewModel::RaiseWorklistActionPropertiesChanged() {
    for (const char* name : {"CanRefreshWorklist", "CanApplyMwlPreset", "CanClearWorklist", "CanRemoveSelectedWorklistRow",
                             "CanToggleCloudQueryRetrieveDiscovery", "CanToggleCloudQueryRetrieveMaterialization"}) {
        OnPropertyChanged(name);
    }
}

void ConnectionsDashboardViewModel::RaiseAutomationActionPropertiesChanged() {
    for (const char* name :
         {"CanRunManualRules", "CanRunDueRules", "CanRunSelectedAutomationRule", "SelectedAutomationRuleActionLabel"}) {
        OnPropertyChanged(name);
    }
}

void ConnectionsDashboardViewModel::RaiseImportActionPropertiesChanged() {
    for (const char* name : {"IsImportingFolder", "CanImportDicomFolder", "ImportActionLabel"}) OnPropertyChanged(name);
}

void ConnectionsDashboardViewModel::RaisePullRulePropertiesChanged() {
    for (const char* name : {"PullRuleSetupVisibility", "CanApplyPullRule", "PullRuleActionLabel"}) OnPropertyChanged(name);
}

void ConnectionsDashboardViewModel::RaiseRecentPollPropertiesChanged() {
    for (const char* name : {"RecentPollSetupVisibility", "CanApplyRecentPollRule", "RecentPollActionLabel"}) {
        OnPropertyChanged(name);
    }
}

// ---- Refresh and snapshot

std::string ConnectionsDashboardViewModel::MessageOf(const std::exception_ptr& error) {
    // The pointer must not be null, since rethrowing a null exception_ptr is undefined. Rethrowing
    // is the way to reach the what() text; a thrown object that is no std::exception yields the
    // fixed text.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error.";
    }
}

Platform::Runtime::UiTask<> ConnectionsDashboardViewModel::RefreshAsync() {
    // A refresh requested while another one runs ends at once; it is not queued.
    if (mIsLoading) co_return;
    // Keeps the view model alive while the task is suspended, even if its page lets go of it
    // meanwhile. This needs an instance owned by a shared_ptr; for any other, shared_from_this
    // throws std::bad_weak_ptr before the loading flag is set.
    auto self = shared_from_this();
    SetIsLoading(true);
    SetLoadError(std::nullopt);
    std::optional<std::string> failure;
    try {
        // The background work gets its own copy of the service pointer and no "this", so it cannot
        // touch view-model state from another thread.
        auto service = mService;
        auto work = [service] { return service->GetSnapshotAsync(); };
        ConnectionDashboardSnapshot snapshot = co_await Background(std::move(work));
        // Skipped when the fetch throws, so the earlier lists stay on display. An exception out of
        // ApplySnapshot itself also ends up in LoadError.
        ApplySnapshot(&snapshot);
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    // Set before the loading flag drops, so a handler that reacts to IsLoading turning false
    // already finds the error text.
    if (failure) SetLoadError(failure);
    SetIsLoading(false);
}

namespace {
// Copies each row into an object of its own, so the rows outlive the snapshot they came from. A
// refresh therefore yields new pointers even for unchanged rows, which is why ApplySnapshot finds
// selections again by text and not by address.
template <class T>
std::vector<std::shared_ptr<T>> Share(const std::vector<T>& rows) {
    std::vector<std::shared_ptr<T>> shared;
    shared.reserve(rows.size());
    for (const T& row : rows) shared.push_back(std::make_shared<T>(row));
    return shared;
}

// Two missing texts do not count as equal, so a row without an id is not taken for an earlier
// selection that had none.
bool SameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a && b && Txt::EqualsIgnoreCase(*a, *b);
}
} // namespace

void ConnectionsDashboardViewModel::ApplySnapshot(const ConnectionDashboardSnapshot* given) {
    // A null snapshot acts as an empty one and clears the lists. The order below matters: each
    // earlier key is read before its selection is replaced, each list is set before it is
    // searched, and the summaries and the activity come last because they read several of the new
    // values.
    const ConnectionDashboardSnapshot empty;
    const ConnectionDashboardSnapshot& snapshot = given ? *given : empty;
    SetProperty(mOverallStatusKind, snapshot.OverallStatusKind, "OverallStatusKind");
    SetProperty(mOverallStatusLabel, snapshot.OverallStatusLabel, "OverallStatusLabel");
    SetProperty(mSummary, snapshot.Summary, "Summary");
    SetProperty(mLastRefreshedText, snapshot.LastRefreshedText, "LastRefreshedText");
    SetProperty(mOnlineCount, snapshot.OnlineCount, "OnlineCount");
    SetProperty(mAttentionCount, snapshot.AttentionCount, "AttentionCount");
    SetProperty(mRemoteSourceCount, snapshot.RemoteSourceCount, "RemoteSourceCount");
    SetProperty(mWorklistRowCount, snapshot.WorklistRowCount, "WorklistRowCount");
    SetProperty(mThroughputPoints, std::make_shared<List<double>>(snapshot.ThroughputPoints), "ThroughputPoints");
    const Text previousName = mSelectedConnection ? mSelectedConnection->Name : std::nullopt;
    SetProperty(mConnections, std::make_shared<List<RowPtr>>(Share(snapshot.Connections)), "Connections");
    OnPropertyChanged("CanVerifyAll");
    ApplyFlowConnections();
    const auto rows = mConnections->Snapshot();
    // Candidates are tried in the order pending AE title, previous name, first remote source,
    // first row. With the rows "Hub" (local) and "PACS1" (remote) and a previous selection "CT1"
    // that is gone, no name matches and PACS1 is chosen. With no rows the selection becomes null.
    RowPtr chosen;
    if (!Txt::IsBlank(mPendingSourceAETitle)) {
        for (const auto& row : rows) {
            if (SameText(row->SourceAETitle, Text(Txt::Trim(*mPendingSourceAETitle)))) {
                chosen = row;
                break;
            }
        }
    }
    if (!chosen && previousName) {
        for (const auto& row : rows) {
            if (SameText(row->Name, previousName)) {
                chosen = row;
                break;
            }
        }
    }
    if (!chosen) {
        for (const auto& row : rows) {
            if (row->IsRemoteSource) {
                chosen = row;
                break;
            }
        }
    }
    if (!chosen && !rows.empty()) chosen = rows.front();
    SelectedConnection(chosen);
    // Dropped whether or not a row matched, so a request steers one snapshot and cannot override a
    // choice the user makes later.
    mPendingSourceAETitle.reset();
    SetProperty(mOperations, std::make_shared<List<OperationPtr>>(Share(snapshot.Operations)), "Operations");
    SetProperty(mProfiles, std::make_shared<List<ProfilePtr>>(Share(snapshot.Profiles)), "Profiles");
    const Text previousPreset = mSelectedMwlPreset ? mSelectedMwlPreset->PresetId : std::nullopt;
    if (SetProperty(mMwlPresets, std::make_shared<List<PresetPtr>>(Share(snapshot.MwlPresets)), "MwlPresets")) {
        OnPropertyChanged("CanApplyMwlPreset");
    }
    SetProperty(mActiveMwlPresetText, snapshot.ActiveMwlPresetText, "ActiveMwlPresetText");
    // Written straight to the fields, not through the setters that user edits take, and announced
    // without comparing old and new.
    mCloudDiscoveryEnabled = snapshot.CloudQueryRetrieveDiscoveryEnabled;
    mCloudMaterializationEnabled = snapshot.CloudQueryRetrieveMaterializationEnabled;
    OnPropertyChanged("CloudQueryRetrieveDiscoveryEnabled");
    OnPropertyChanged("CloudQueryRetrieveMaterializationEnabled");
    RecomputeCloudTexts(snapshot.CloudQueryRetrieveDiscoveryText, snapshot.CloudQueryRetrieveMaterializationText);
    const auto presets = mMwlPresets->Snapshot();
    PresetPtr preset;
    if (!Txt::IsBlank(previousPreset)) {
        for (const auto& p : presets) {
            if (SameText(p->PresetId, previousPreset)) {
                preset = p;
                break;
            }
        }
    }
    // The active preset decides only when no preset was selected before or the earlier one is
    // gone; otherwise the earlier selection wins.
    if (!preset) {
        for (const auto& p : presets) {
            if (SameText(p->PresetId, snapshot.ActiveMwlPresetId)) {
                preset = p;
                break;
            }
        }
    }
    if (!preset && !presets.empty()) preset = presets.front();
    SelectedMwlPreset(preset);
    const Text previousItem = mSelectedWorklistRow ? mSelectedWorklistRow->WorklistItemId : std::nullopt;
    if (SetProperty(mWorklistRows, std::make_shared<List<WorklistRowPtr>>(Share(snapshot.WorklistRows)), "WorklistRows")) {
        OnPropertyChanged("CanClearWorklist");
        OnPropertyChanged("CanRemoveSelectedWorklistRow");
    }
    // Unlike connections and presets, worklist rows have no fallback: if the earlier row is gone
    // or none was selected, the selection becomes null.
    WorklistRowPtr item;
    for (const auto& row : mWorklistRows->Snapshot()) {
        if (SameText(row->WorklistItemId, previousItem)) {
            item = row;
            break;
        }
    }
    SelectedWorklistRow(item);
    Text ruleId = mSelectedAutomationRuleRow ? mSelectedAutomationRuleRow->RuleId : std::nullopt;
    if (SetProperty(mAutomationRuleRows, std::make_shared<List<RuleRowPtr>>(Share(snapshot.AutomationRuleRows)),
                    "AutomationRuleRows")) {
        OnPropertyChanged("CanRunManualRules");
        OnPropertyChanged("CanRunDueRules");
        OnPropertyChanged("CanRunSelectedAutomationRule");
    }
    // A pending rule id takes the place of the previous one for this search and is then used up.
    // With R1 selected, R9 pending and the rows R1 and R2, nothing matches and the selection
    // becomes null.
    if (!Txt::IsBlank(mPendingAutomationRuleId)) {
        ruleId = mPendingAutomationRuleId;
        mPendingAutomationRuleId.reset();
    }
    RuleRowPtr rule;
    for (const auto& row : mAutomationRuleRows->Snapshot()) {
        if (SameText(row->RuleId, ruleId)) {
            rule = row;
            break;
        }
    }
    SelectedAutomationRuleRow(rule);
    SetProperty(mTrafficEvents, std::make_shared<List<EventPtr>>(Share(snapshot.TrafficEvents)), "TrafficEvents");
    ApplyOperationalSummaries();
    // Needed even if selecting the connection above has already filtered the activity, because
    // that filter still saw the previous traffic events.
    RefreshRecentActivity();
}

void ConnectionsDashboardViewModel::ApplyFlowConnections() {
    const auto rows = mConnections->Snapshot();
    // The first local-listener row is taken, else the first row that is not a remote source, else
    // null.
    RowPtr workstation;
    for (const auto& row : rows) {
        if (row->Kind && Txt::EqualsIgnoreCase(*row->Kind, "local-listener")) {
            workstation = row;
            break;
        }
    }
    if (!workstation) {
        for (const auto& row : rows) {
            if (!row->IsRemoteSource) {
                workstation = row;
                break;
            }
        }
    }
    std::vector<RowPtr> inbound, outbound;
    // Local rows go to neither list. Each remote row lands in exactly one, in snapshot order; one
    // with no direction, kind or role counts as outbound.
    for (const auto& row : rows) {
        if (!row->IsRemoteSource) continue;
        (IsInboundFlowConnection(row.get()) ? inbound : outbound).push_back(row);
    }
    SetProperty(mFlowWorkstationConnection, workstation, "FlowWorkstationConnection");
    SetProperty(mFlowInboundConnections, std::make_shared<List<RowPtr>>(std::move(inbound)), "FlowInboundConnections");
    SetProperty(mFlowOutboundConnections, std::make_shared<List<RowPtr>>(std::move(outbound)), "FlowOutboundConnections");
}

bool ConnectionsDashboardViewModel::IsInboundFlowConnection(const ConnectionDashboardRow* row) {
    // One of three signs is enough. Direction and Kind must equal the word after trimming, while
    // Role only has to contain it, so a role of "CT modality" makes a row inbound even if its
    // direction says "Outbound".
    if (!row) return false;
    const auto trimmedEquals = [](const Text& value, const char* word) {
        return value && Txt::EqualsIgnoreCase(Txt::Trim(*value), word);
    };
    return trimmedEquals(row->Direction, "Inbound") || trimmedEquals(row->Kind, "modality") ||
           (row->Role && Txt::ContainsIgnoreCase(*row->Role, "modality"));
}

ConnectionsDashboardViewModel::OperationPtr ConnectionsDashboardViewModel::FindOperation(const std::string& name) const {
    for (const auto& op : mOperations->Snapshot()) {
        if (op->Name && Txt::EqualsIgnoreCase(*op->Name, name)) return op;
    }
    return nullptr;
}

void ConnectionsDashboardViewModel::ApplyOperationalSummaries() {
    // These names must equal the ones the snapshot's operations carry, apart from case. Without a
    // match the status shows as Idle and "Not loaded".
    const auto worklist = FindOperation("Modality Worklist");
    const auto scheduler = FindOperation("Automation Scheduler");
    SetProperty(mWorklistStatusKind, worklist ? worklist->StatusKind : StatusKind::Idle, "WorklistStatusKind");
    SetProperty(mWorklistStatusLabel,
                Text(worklist && !Txt::IsBlank(worklist->StatusLabel) ? *worklist->StatusLabel : std::string("Not loaded")),
                "WorklistStatusLabel");
    // With the preset text "Today", no detail and 3 rows this gives "Today | 3 cached row(s)". The
    // count is never blank, so the summary always has text.
    SetProperty(mWorklistSummary,
                JoinDisplayParts(" | ", {mActiveMwlPresetText, worklist ? worklist->Detail : std::nullopt,
                                         std::to_string(mWorklistRows->Size()) + " cached row(s)"}),
                "WorklistSummary");
    SetProperty(mRulesStatusKind, scheduler ? scheduler->StatusKind : StatusKind::Idle, "RulesStatusKind");
    SetProperty(mRulesStatusLabel,
                Text(scheduler && !Txt::IsBlank(scheduler->StatusLabel) ? *scheduler->StatusLabel
                                                                          : std::string("Not loaded")),
                "RulesStatusLabel");
    SetProperty(mRulesSummary,
                JoinDisplayParts(" | ", {scheduler ? scheduler->Detail : std::nullopt,
                                         std::to_string(mAutomationRuleRows->Size()) + " configured rule(s)"}),
                "RulesSummary");
}

void ConnectionsDashboardViewModel::RefreshRecentActivity() {
    std::vector<EventPtr> matching;
    for (const auto& e : mTrafficEvents->Snapshot()) {
        if (IsActivityForSelectedConnection(e.get(), mSelectedConnection.get())) matching.push_back(e);
    }
    // Drops from the front, so the last five stay in their order: 7 matches lose the first 2. The
    // word "Latest" below relies on the events arriving oldest first.
    if (matching.size() > 5) matching.erase(matching.begin(), matching.end() - 5);
    // Taken before the move, after which the size of the vector is unspecified.
    const size_t count = matching.size();
    SetProperty(mRecentActivity, std::make_shared<List<EventPtr>>(std::move(matching)), "RecentActivity");
    SetProperty(mRecentActivityDetail,
                Text(count > 0 ? "Latest " + std::to_string(count) + " matching DICOM event(s)."
                               : std::string("No recent DICOM activity matched this connection.")),
                "RecentActivityDetail");
}

bool ConnectionsDashboardViewModel::IsActivityForSelectedConnection(const DicomTrafficEventRow* row,
                                                                    const ConnectionDashboardRow* selected) {
    // A selected row that is no remote source accepts every event. For a remote source the AE
    // title is looked for in the peer, the detail and the summary, and the host in the last two. A
    // blank title or host matches nothing, so an incomplete row does not collect all traffic.
    if (!row || !selected) return false;
    if (!selected->IsRemoteSource) return true;
    return TextMatches(row->PeerAETitle, selected->SourceAETitle) || TextMatches(row->Detail, selected->SourceAETitle) ||
           TextMatches(row->Summary, selected->SourceAETitle) || TextMatches(row->Detail, selected->Host) ||
           TextMatches(row->Summary, selected->Host);
}

// The expected text as a whole token of the line, never a part of one: "PACS" is not
// "PACS2", nor is host 10.0.0.1 host 10.0.0.12. A token ends at a blank or punctuation of the
// log's key=value lines, at a sentence's full stop, or at the colon before a port.
bool ConnectionsDashboardViewModel::TextMatches(const Text& value, const Text& expected) {
    if (Txt::IsBlank(value) || Txt::IsBlank(expected)) return false;
    const std::string wanted = Txt::ToLowerAscii(Txt::Trim(*expected));
    const std::string text = Txt::ToLowerAscii(*value);
    constexpr std::string_view separators = " |;,()[]{}=\"'\t\r\n";
    const auto isSeparator = [&](char c) { return separators.find(c) != std::string_view::npos; };
    const auto endsToken = [&](size_t at) {
        if (at >= text.size() || isSeparator(text[at])) return true;
        if (text[at] == '.' || text[at] == ':') {
            if (at + 1 >= text.size() || isSeparator(text[at + 1])) return true;
        }
        if (text[at] == ':') {
            size_t digits = at + 1;
            while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
            return digits > at + 1 && (digits >= text.size() || isSeparator(text[digits]));
        }
        return false;
    };
    // The search goes on after a rejected hit, since a later one may be whole: in "PACS2 to PACS"
    // the second hit counts. In front, only the start of the text or a separator will do, so
    // "ae=PACS" matches and "ae:PACS" does not.
    for (size_t at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + 1)) {
        if ((at == 0 || isSeparator(text[at - 1])) && endsToken(at + wanted.size())) return true;
    }
    return false;
}

// ---- Sections

void ConnectionsDashboardViewModel::SetActiveSection(const Text& section) {
    // Trimmed and lowered first, so " Rules " selects the rules section. Any other name, "flow"
    // included, ends up as connections.
    std::string value = Txt::IsBlank(section) ? std::string("connections") : Txt::ToLower(Txt::Trim(*section));
    if (value != "worklist" && value != "rules") value = "connections";
    if (Txt::EqualsIgnoreCase(value, mActiveSection)) return;
    mActiveSection = value;
    for (const char* name : {"ActiveSection", "IsConnectionsSectionActive", "IsFlowSectionActive", "IsWorklistSectionActive",
                             "IsRulesSectionActive", "ConnectionsSectionVisibility", "FlowSectionVisibility",
                             "WorklistSectionVisibility", "RulesSectionVisibility", "PageTitle", "PageSubtitle"}) {
        OnPropertyChanged(name);
    }
}

bool ConnectionsDashboardViewModel::IsActiveSection(const Text& section) const {
    return section && Txt::EqualsIgnoreCase(mActiveSection, *section);
}

std::string ConnectionsDashboardViewModel::PageTitle() const {
    if (IsWorklistSectionActive()) return "Worklist";
    if (IsRulesSectionActive()) return "Rules";
    return "Connections";
}

std::string ConnectionsDashboardViewModel::PageSubtitle() const {
    if (IsWorklistSectionActive()) return "Local Modality Worklist cache served by this DICOM hub.";
    if (IsRulesSectionActive()) return "Automation rules using bounded, existing DICOM services.";
    return "Modalities, PACS, and peer workstations this hub talks to.";
}

// ---- Selection

void ConnectionsDashboardViewModel::SelectedConnection(RowPtr row) {
    // The row is stored first because the steps below read it from the field. The loads run before
    // the raise calls, so a handler that reads a property at that point finds values for the new
    // row. Setting the row that is already selected stops here and reloads nothing.
    if (!SetProperty(mSelectedConnection, std::move(row), "SelectedConnection")) return;
    RefreshRecentActivity();
    LoadSelectedConnectionDetailDraft();
    LoadPullRuleDefaultsForSelection();
    LoadRecentPollDefaultsForSelection();
    ResetVerifyBannerForSelection();
    RaiseSelectedConnectionPropertiesChanged();
    RaisePullRulePropertiesChanged();
    RaiseRecentPollPropertiesChanged();
}

void ConnectionsDashboardViewModel::SelectSourceAETitle(const Text& sourceAETitle) {
    // The title is remembered so that a request made before its row is loaded can be met by the
    // next snapshot. A blank title cancels an earlier request and leaves the selection alone.
    mPendingSourceAETitle = Txt::IsBlank(sourceAETitle) ? std::nullopt : Text(Txt::Trim(*sourceAETitle));
    if (!mPendingSourceAETitle) return;
    for (const auto& row : mConnections->Snapshot()) {
        if (SameText(row->SourceAETitle, mPendingSourceAETitle)) {
            // The request is met here; left in place, it would make the next snapshot select this
            // row again over a choice made in between.
            mPendingSourceAETitle.reset();
            SelectedConnection(row);
            return;
        }
    }
}

// ---- Verify banner

void ConnectionsDashboardViewModel::SetVerifyBanner(StatusKind kind, bool isDismissed) {
    // The kind is announced even when the field keeps its value, because while it is Idle the
    // getter reports the selected row's status, which can differ from one row to the next.
    const bool changed = mVerifyBannerKind != kind;
    mVerifyBannerKind = kind;
    OnPropertyChanged("VerifyBannerKind");
    if (changed) OnPropertyChanged("VerifyBannerLabel");
    mVerifyBannerDismissed = isDismissed;
    OnPropertyChanged("VerifyBannerVisibility");
}

void ConnectionsDashboardViewModel::DismissVerifyBanner() {
    if (mVerifyBannerDismissed) return;
    mVerifyBannerDismissed = true;
    OnPropertyChanged("VerifyBannerVisibility");
}

void ConnectionsDashboardViewModel::ResetVerifyBannerForSelection() {
    const auto& row = mSelectedConnection;
    // Banner and detail survive when the row has the AE title the detail was recorded for, for
    // instance after a refresh that only replaced the row object. Without a row, a title or a held
    // detail the reset below runs, which also lifts an earlier dismissal.
    if (row && row->IsRemoteSource && row->Kind != Text("local-listener") &&
        SameText(row->SourceAETitle, mVerifyActionDetailAETitle)) {
        return;
    }
    mVerifyActionDetailText.reset();
    mVerifyActionDetailAETitle.reset();
    SetVerifyBanner(StatusKind::Idle, false);
}

void ConnectionsDashboardViewModel::HoldVerifyActionDetail(Text detail, Text sourceAETitle) {
    // The title records which connection the text speaks of; ResetVerifyBannerForSelection
    // compares it on later selections to decide whether the text may stay.
    mVerifyActionDetailText = std::move(detail);
    mVerifyActionDetailAETitle = std::move(sourceAETitle);
    OnPropertyChanged("VerifyActionDetail");
}

StatusKind ConnectionsDashboardViewModel::VerifyBannerKind() const {
    // Idle in the field gives way to the row's own status: Idle with a Warn row reads as Warn,
    // while Ok with an Err row stays Ok.
    if (mVerifyBannerKind == StatusKind::Idle && mSelectedConnection) return mSelectedConnection->StatusKind;
    return mVerifyBannerKind;
}

std::string ConnectionsDashboardViewModel::VerifyBannerLabel() const {
    switch (mVerifyBannerKind) {
    case StatusKind::Ok: return "Verified";
    case StatusKind::Err: return "Issue";
    case StatusKind::Pending: return "Checking";
    // The remaining kinds have no fixed wording and take the label of the selected row.
    default: break;
    }
    if (mSelectedConnection && !Txt::IsBlank(mSelectedConnection->StatusLabel)) return *mSelectedConnection->StatusLabel;
    return "Status unknown";
}

Platform::Xaml::Visibility ConnectionsDashboardViewModel::VerifyBannerVisibility() const {
    return Show(mSelectedConnection && !mVerifyBannerDismissed);
}

// ---- Shared helpers

ConnectionsDashboardViewModel::Text ConnectionsDashboardViewModel::JoinDisplayParts(const std::string& separator,
                                                                                     const std::vector<Text>& parts) {
    // Blank parts add neither text nor separator: a missing part, " a " and "b" joined with " | "
    // give "a | b". If all parts are blank the result is null, not an empty string.
    std::string joined;
    bool any = false;
    for (const auto& part : parts) {
        if (Txt::IsBlank(part)) continue;
        if (any) joined += separator;
        joined += Txt::Trim(*part);
        any = true;
    }
    return any ? Text(joined) : std::nullopt;
}

std::optional<int32_t> ConnectionsDashboardViewModel::TryParseInt(const Text& value) {
    // Accepts one optional sign and decimal digits, with blanks around them. Anything else gives
    // null, such as "12a", "1 000" or a lone "+".
    if (!value) return std::nullopt;
    const std::string s = Txt::Trim(*value);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return std::nullopt;
    int64_t n = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        n = n * 10 + (s[i] - '0');
        // One past INT32_MAX is let through here, because "-2147483648" reaches that magnitude
        // before its sign is applied; without the minus the range check after the loop rejects it.
        // Leaving early also keeps a long run of digits from overflowing the 64-bit sum.
        if (n > int64_t(INT32_MAX) + 1) return std::nullopt;
    }
    if (negative) n = -n;
    if (n > INT32_MAX || n < INT32_MIN) return std::nullopt;
    return static_cast<int32_t>(n);
}

// Zero, negative numbers and text that does not parse all give the fallback, which is returned
// unchecked.
int32_t ConnectionsDashboardViewModel::ParsePositiveInt(const Text& value, int32_t fallback) {
    const auto parsed = TryParseInt(value);
    return parsed && *parsed > 0 ? *parsed : fallback;
}

ConnectionsDashboardViewModel::Text ConnectionsDashboardViewModel::NormalizeDetailValue(const Text& value) {
    return Txt::IsBlank(value) ? std::nullopt : Text(Txt::Trim(*value));
}

std::string ConnectionsDashboardViewModel::ResolveDetailRoleKind(const Text& fallbackRoleKind, const Text& roleText) {
    // The first group with a hit decides, so "PACS workstation" becomes a peer, because
    // workstation is tested before pacs. A text with none of the words keeps the fallback kind as
    // given, or "pacs" when that is blank.
    const std::string role = roleText ? Txt::ToLower(Txt::Trim(*roleText)) : std::string();
    const auto has = [&role](const char* word) { return role.find(word) != std::string::npos; };
    if (has("modality") || has("scanner")) return "modality";
    if (has("peer") || has("workstation")) return "peer";
    if (has("pacs") || has("archive")) return "pacs";
    return Txt::IsBlank(fallbackRoleKind) ? std::string("pacs") : *fallbackRoleKind;
}

} // namespace TalWinRT::ViewModels
