// The remote console's registry of remote sources: its rows, the selected source, the
// source editor with its dirty state, and the new, save, delete and reload commands.
#include "pages/configuration/ConfigPage.h"
#include "pages/configuration/ConfigPageRemoteShared.h"

#include "model/Utils.h"
#include "pages/common/ExceptionText.h"
#include "dicomhub/remote/DicomAutomationRuleRunnerService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "dicomhub/settings/DicomSettings.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

#include <algorithm>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;
using Platform::Runtime::Text;
using RowPtr = ConfigPage::RemoteSourceRowPtr;

using namespace RemoteConsole;

namespace {

// These tokens are stored in a source's service list, matched against it when the editor is
// filled, and passed to the resolver for readiness. Changing a spelling here means entries saved
// with the old one no longer tick their check box.
constexpr const char* QueryToken = "remote-query";
constexpr const char* RetrieveToken = "remote-retrieve";
constexpr const char* MoveToken = "move-destination";
constexpr const char* CommitmentToken = "storage-commitment-callback";
// This one belongs to the preferred query models, not to the allowed services, and is also the
// model the query readiness check asks for.
constexpr const char* StudyRootToken = "study-root";
// Shared by the reset that starts a new entry and by the dirty check, so both show the same words
// while no row is selected.
constexpr const char* NewSourceUnsaved = "New source details have not been saved yet.";

// Blank entries dropped, the rest trimmed, repeats (ignoring case) after the first dropped.
std::vector<std::string> Cleaned(const std::vector<std::string>& values) {
    std::vector<std::string> kept;
    for (const auto& value : values) {
        if (Text::IsBlank(value)) continue;
        const std::string t = Text::Trim(value);
        // The scan runs over what was kept so far, so the first spelling and the input order
        // survive: {" remote-query ", "", "REMOTE-QUERY", "study-root"} gives {"remote-query",
        // "study-root"}.
        const bool seen = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return Text::EqualsIgnoreCase(k, t); });
        if (!seen) kept.push_back(t);
    }
    return kept;
}

bool OrdinalIgnoreCaseLess(const std::string& a, const std::string& b) { return Text::ToUpper(a) < Text::ToUpper(b); }

// This and the four helpers below accept a control that does not exist: a missing box reads as
// empty text, a missing check box as unchecked, and a write to either does nothing. The methods
// further down rely on that and pass their controls without testing them.
std::string BoxText(const std::shared_ptr<TextBox>& box) { return box ? box->Text() : std::string(); }

bool Checked(const std::shared_ptr<CheckBox>& box) { return box && box->IsChecked(); }

void SetText(const std::shared_ptr<TextBlock>& block, const std::string& text) {
    if (block) block->Text(text);
}

void SetBox(const std::shared_ptr<TextBox>& box, const std::string& text) {
    if (box) box->Text(text);
}

void SetCheck(const std::shared_ptr<CheckBox>& box, bool value) {
    if (box) box->IsChecked(value);
}

// Resumes the awaiting coroutine through the dispatcher's queue at that priority; a
// dispatcher that is gone abandons it.
class QueuedResume {
public:
    // The resume target is taken here and not at the await, so the object has to be created in the
    // coroutine, on the thread where it should go on.
    explicit QueuedResume(Platform::Runtime::DispatcherPriority priority)
        : mPriority(priority), mTarget(Platform::Runtime::Detail::ResumeTarget()) {}
    // Never ready, even when the coroutine already runs on the right thread: the trip through the
    // queue is the point, because it lets work queued earlier run first.
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> handle) {
        auto resumption = Platform::Runtime::Detail::MakeResumption(handle);
        mTarget->RunAsync(mPriority, [resumption] { resumption->Resume(); });
    }
    void await_resume() const noexcept {}

private:
    Platform::Runtime::DispatcherPriority mPriority;
    std::shared_ptr<Platform::Runtime::Dispatcher> mTarget;
};

} // namespace

// ---- Rows

ConfigPage::RemoteDicomSourcePanelRow ConfigPage::BuildRemoteDicomSourcePanelRow(const RemoteAe& source,
                                                                                const std::vector<RemoteAe>& registry) {
    // Turns one stored entry into display texts and normalized values. The whole registry is
    // passed along because readiness is resolved by AE title against the same list the rows come
    // from, not against a fresh read of the store.
    RemoteDicomSourcePanelRow row;
    const auto friendly = Norm(source.FriendlyName);
    const auto ae = Norm(source.AETitle);
    // The name falls back to the AE title and then to a fixed text, so the row always has
    // something to show and sort by. An entry without a friendly name and with title PACS1
    // therefore shows PACS1 in the editor's name box too, and since the dirty check compares with
    // this row, that does not count as a change.
    row.FriendlyName = friendly ? *friendly : ae ? *ae : std::string("Unnamed source");
    row.AETitle = ae;
    row.Host = Norm(source.Host);
    row.Port = source.Port;
    row.IsEnabled = source.IsEnabled;
    // Both resolver calls fill this, but the row keeps only their returned flags and detail texts.
    std::optional<RemoteAe> resolved;
    std::string queryDetail;
    std::string retrieveDetail;
    // Query readiness asks for the study root model as well as the service, while the retrieve
    // check below passes no model. A source can therefore be ready for one and not for the other.
    row.QueryReady = DicomConfigService::TryResolveEnabledDicomRemoteApplicationEntityCore(
        registry, ae, std::string(QueryToken), false, std::string(StudyRootToken), true, resolved, queryDetail);
    row.RetrieveReady = DicomConfigService::TryResolveEnabledDicomRemoteApplicationEntityCore(
        registry, ae, std::string(RetrieveToken), false, std::nullopt, true, resolved, retrieveDetail);
    // Missing parts are named instead of left blank. Title PACS1, host pacs-host and port 104 on
    // an enabled entry give "PACS1 @ pacs-host:104 (Enabled)"; without a host the middle reads
    // "(missing host)".
    row.Endpoint = ae.value_or("(missing AE)") + " @ " + row.Host.value_or("(missing host)") + ":" +
                   std::to_string(source.Port) + " (" + (source.IsEnabled ? "Enabled" : "Disabled") + ")";
    row.ResolutionSummary = DescribeRemoteSourceReadiness(row.QueryReady, queryDetail, row.RetrieveReady, retrieveDetail);
    row.AllowedServices = Cleaned(source.AllowedServices);
    row.PreferredQueryModels = Cleaned(source.PreferredQueryModels);
    row.ObservedServices = Cleaned(source.ObservedServices);
    row.ObservedQueryModels = Cleaned(source.ObservedQueryModels);
    row.CapabilitySummary =
        DescribeRemoteConfiguredHintStatus(row.AllowedServices, row.PreferredQueryModels, source.RetrieveAcceptPolicy);
    row.ObservedCapabilitySummary = DescribeRemoteObservedCapabilityStatus(row.ObservedServices, row.ObservedQueryModels);
    row.RetrieveAcceptPolicySummary = "Retrieve accept: " + DescribeRemoteRetrieveAcceptPolicy(source.RetrieveAcceptPolicy);
    // Stored in normalized form, either "auto" or "manual", which is why the editor fill can
    // compare it with "auto" directly.
    row.RetrieveAcceptPolicy = NormalizeRemoteRetrieveAcceptPolicy(source.RetrieveAcceptPolicy);
    row.VerificationSummary = DescribeRemoteVerificationSummary(source);
    row.Notes = Norm(source.Notes).value_or("");
    row.LastVerificationStatus = Norm(source.LastVerificationStatus);
    row.LastVerificationDetail = Norm(source.LastVerificationDetail);
    row.LastVerificationAt = Norm(source.LastVerificationAt);
    row.ObservedCapabilitiesAt = Norm(source.ObservedCapabilitiesAt);
    return row;
}

// Builds the two-line element for one list entry from texts the row already holds, so drawing the
// list needs no registry access.
std::shared_ptr<FrameworkElement> ConfigPage::BuildRemoteSourceRow(const RowPtr& row) {
    auto panel = std::make_shared<StackPanel>();
    panel->Margin(Thickness{0, 2, 0, 2});
    auto title = std::make_shared<TextBlock>();
    title->FontSize(13);
    title->Text(JoinDisplayParts(" | ", {row->FriendlyName, row->Endpoint}));
    auto detail = std::make_shared<TextBlock>();
    detail->FontSize(11);
    detail->Foreground(SolidColorBrush(Color::FromArgb(0xFF4A5568)));
    detail->Text(JoinDisplayParts(" | ", {row->ResolutionSummary, row->VerificationSummary}));
    panel->Append(title);
    panel->Append(detail);
    return panel;
}

// Gives null when the list is missing, nothing is selected or the item is of another type. Callers
// take null to mean that the editor holds a new, unsaved source.
RowPtr ConfigPage::SelectedRemoteDicomSourceRow() const {
    if (!listViewRemoteScuSources) return nullptr;
    const std::any selected = listViewRemoteScuSources->SelectedItem();
    // The pointer form of any_cast returns null for an empty value or a different type, where the
    // reference form would throw. The type has to match exactly, so it must stay the same as the
    // one given to SetItemsSource.
    if (const auto* row = std::any_cast<RowPtr>(&selected)) return *row;
    return nullptr;
}

// ---- Loading

Platform::Runtime::UiTask<bool> ConfigPage::LoadRemoteQueryRetrievePanelAsync(bool preserveViewport) {
    // Holds the page alive until the coroutine ends, since it may suspend twice and uses members
    // after each resumption.
    auto self = shared_from_this();
    // Read before the refill, because replacing the rows can change the scroll position that is to
    // be restored.
    const double offset = preserveViewport && scrollViewerDicomSupport ? scrollViewerDicomSupport->VerticalOffset() : 0.0;
    std::exception_ptr failure;
    try {
        // Captures nothing, so the background work cannot touch the page or its controls;
        // everything it finds travels back in the snapshot.
        auto read = [] {
            RemoteConsoleSnapshot snapshot;
            snapshot.Sources = DicomConfigService::LoadPersistedDicomRemoteApplicationEntities(true);
            snapshot.RegistryProblem = DicomConfigService::DescribeUnreadableRegistry();
            snapshot.Profiles = DicomConfigService::GetRegisteredDicomAutomationProfiles();
            snapshot.Rules = DicomConfigService::GetRegisteredDicomAutomationRules();
            snapshot.PollSchedulerRunning = DicomAutomationRuleRunnerService::Instance().IsPollSchedulerRunning();
            return snapshot;
        };
        const RemoteConsoleSnapshot snapshot = co_await Background(std::move(read));
        ApplyRemoteQueryRetrieveSources(snapshot);
    } catch (...) {
        // Failures of the read and of the apply step both stop here and become the false result,
        // so callers test the returned value and do not have to catch them.
        failure = std::current_exception();
    }
    // When the read itself fails, the list and the editor keep their earlier content; only the
    // summaries, badges and the verification banner change to say that the data is unavailable.
    if (failure) {
        const std::string message = ExceptionText(failure);
        SetText(txtRemoteScuSourceSummary, "Unable to load remote sources.");
        SetText(txtRemoteScuSelectedSource, "Unavailable");
        SetText(txtRemoteScuSelectedObservedCapabilities, "Unavailable");
        SetText(txtRemoteScuSelectedConfiguredHints, "Unavailable");
        SetText(txtRemoteScuSelectedNotes, message);
        SetText(txtRemoteScuOperationStatus, "Unable to load the remote Query/Retrieve SCU panel.");
        SetText(txtDicomAutomationProfileSummary, "Unable to load DICOM automation profiles.");
        SetText(txtRemoteScuAutomationSummary, "Unable to load DICOM automation rules.");
        SetText(txtRemoteScuSetupStateBadge, "Sources unavailable");
        SetText(txtRemoteScuValidationBadge, "Validation unavailable");
        SetText(txtRemoteScuRunnerBadge, "Automation unavailable");
        SetRemoteSourceVerificationResult("Verification unavailable", message, FailureBackground, FailureBorder);
    }
    // Runs after a failed load as well, so the user stays at the same place in either case.
    if (preserveViewport) {
        UiTask<> restore = RestoreRemoteScuViewportAsync(offset);
        co_await restore;
    }
    co_return !failure;
}

// Synchronous counterpart of the load for a caller that already has the sources: the remaining
// data is read on the calling thread, then the snapshot overload does the work.
void ConfigPage::ApplyRemoteQueryRetrieveSources(const std::vector<RemoteAe>& sources) {
    RemoteConsoleSnapshot snapshot;
    snapshot.Sources = sources;
    snapshot.RegistryProblem = DicomConfigService::DescribeUnreadableRegistry();
    snapshot.Profiles = DicomConfigService::GetRegisteredDicomAutomationProfiles();
    snapshot.Rules = DicomConfigService::GetRegisteredDicomAutomationRules();
    snapshot.PollSchedulerRunning = DicomAutomationRuleRunnerService::Instance().IsPollSchedulerRunning();
    ApplyRemoteQueryRetrieveSources(snapshot);
}

void ConfigPage::ApplyRemoteQueryRetrieveSources(const RemoteConsoleSnapshot& snapshot) {
    std::vector<RowPtr> rows;
    for (const auto& source : snapshot.Sources) {
        rows.push_back(std::make_shared<RemoteDicomSourcePanelRow>(BuildRemoteDicomSourcePanelRow(source, snapshot.Sources)));
    }
    // Sorts by name and then by AE title, both in upper case, so "alpha" comes before "Beta"
    // although plain byte order would put the capital first. The sort is stable: rows equal in
    // both keep their registry order.
    std::stable_sort(rows.begin(), rows.end(), [](const RowPtr& a, const RowPtr& b) {
        const std::string an = Text::ToUpper(a->FriendlyName);
        const std::string bn = Text::ToUpper(b->FriendlyName);
        if (an != bn) return an < bn;
        return OrdinalIgnoreCaseLess(a->AETitle.value_or(""), b->AETitle.value_or(""));
    });

    // Read before the list gets its new rows, which would lose the old selection. The row to show
    // is chosen by the selected row's title, then by the title in the query box, then as the first
    // row. Save and delete steer this choice by clearing the selection and setting the query box
    // before they reload.
    const auto before = SelectedRemoteDicomSourceRow();
    std::optional<std::string> keep = before ? Norm(before->AETitle) : std::nullopt;
    if (!keep) keep = Norm(BoxText(txtRemoteScuSourceAeTitle));

    RowPtr chosen;
    int chosenIndex = -1;
    // Without a title to keep, the loop does not run at all. Row objects are new on every refill,
    // so the match has to go by AE title and not by pointer.
    for (size_t i = 0; keep && i < rows.size(); ++i) {
        if (rows[i]->AETitle && Text::EqualsIgnoreCase(*rows[i]->AETitle, *keep)) {
            chosen = rows[i];
            chosenIndex = static_cast<int>(i);
            break;
        }
    }
    if (!chosen && !rows.empty()) {
        chosen = rows.front();
        chosenIndex = 0;
    }
    // The counts are taken here because the vector is moved into the collection below and must not
    // be read after that. The chosen row stays valid, as it is a shared pointer of its own.
    const size_t total = rows.size();
    const auto queryReady = std::count_if(rows.begin(), rows.end(), [](const RowPtr& r) { return r->QueryReady; });
    const auto retrieveReady = std::count_if(rows.begin(), rows.end(), [](const RowPtr& r) { return r->RetrieveReady; });

    mRemoteSourceRows = std::make_shared<RemoteSourceRowCollection>(std::move(rows));
    if (listViewRemoteScuSources) {
        // The list's own selection events while it is refilled are not the user's.
        const bool wasApplying = mApplyingRemoteSources;
        mApplyingRemoteSources = true;
        listViewRemoteScuSources->SetItemsSource<RowPtr>(mRemoteSourceRows,
                                                         [this](const RowPtr& r) { return BuildRemoteSourceRow(r); });
        // With no rows the index is still -1, which leaves the list without a selection.
        listViewRemoteScuSources->SelectedIndex(chosenIndex);
        // Puts back the earlier value instead of false, so a refill inside another guarded section
        // does not end that section's guard.
        mApplyingRemoteSources = wasApplying;
    }
    // Needed as a direct call, because the selection handler ignores the events raised while the
    // flag was set. Without it the details and the editor would still show the previous row.
    ApplySelectedRemoteQueryRetrieveSource(chosen);

    // An unreadable registry is reported ahead of the counts, since an empty list would otherwise
    // read as "No sources". With three sources, two ready for query and one for retrieve, the last
    // branch shows "Search 2/3 | Retrieve 1/3".
    if (snapshot.RegistryProblem) {
        SetText(txtRemoteScuSourceSummary, *snapshot.RegistryProblem);
        SetText(txtRemoteScuSetupStateBadge, "Registry unreadable");
    } else if (total == 0) {
        SetText(txtRemoteScuSourceSummary, "No sources");
        SetText(txtRemoteScuSetupStateBadge, "No sources");
    } else {
        const std::string n = std::to_string(total);
        SetText(txtRemoteScuSourceSummary, "Search " + std::to_string(queryReady) + "/" + n + " | Retrieve " +
                                               std::to_string(retrieveReady) + "/" + n);
        SetText(txtRemoteScuSetupStateBadge,
                std::to_string(queryReady) + " query-ready / " + std::to_string(retrieveReady) + " retrieve-ready");
    }

    SetText(txtDicomAutomationProfileSummary,
            DescribeDicomAutomationProfileSummary(snapshot.Profiles, snapshot.Sources, snapshot.Rules));

    // A missing value matches no token; a present one is compared trimmed and without regard to
    // case.
    const auto is = [](const std::optional<std::string>& value, const char* token) {
        return value && Text::EqualsIgnoreCase(Text::Trim(*value), token);
    };
    int enabled = 0;
    int accept = 0;
    int runner = 0;
    for (const auto& rule : snapshot.Rules) {
        // Disabled rules count nowhere. The enabled total covers every source kind, while the
        // other two counters need a remote query/retrieve source. One disabled rule, one enabled
        // rule of another kind, one accepting on retrieve and one polling give "Rules 3 | Accept 1
        // | Runner 1".
        if (!rule.IsEnabled) continue;
        ++enabled;
        if (!is(rule.SourceKind, "remote-query-retrieve")) continue;
        if (is(rule.TriggerKind, "on-retrieve") && is(rule.ActionKind, "accept-into-talvane")) ++accept;
        if ((is(rule.TriggerKind, "manual") || is(rule.TriggerKind, "poll-interval")) &&
            is(rule.ActionKind, "remote-query-retrieve")) {
            ++runner;
        }
    }
    const std::string scheduler = snapshot.PollSchedulerRunning ? "poll scheduler running" : "poll scheduler stopped";
    // Tests the whole rule list and not the enabled count, so a set of disabled rules shows zeros,
    // while "No automation rules" is kept for an empty list.
    if (!snapshot.Rules.empty()) {
        SetText(txtRemoteScuAutomationSummary, "Rules " + std::to_string(enabled) + " | Accept " + std::to_string(accept) +
                                                   " | Runner " + std::to_string(runner) + " | " + scheduler);
        SetText(txtRemoteScuRunnerBadge, std::to_string(runner) + " runner / " + scheduler);
    } else {
        SetText(txtRemoteScuAutomationSummary, "Rules 0 | " + scheduler);
        SetText(txtRemoteScuRunnerBadge, "No automation rules");
    }
}

// Shows one row in the detail texts, the banner and the editor; a null row puts all of them into
// the state for a new source. It runs after every refill and on each selection made by the user.
void ConfigPage::ApplySelectedRemoteQueryRetrieveSource(const RowPtr& row) {
    if (!row) {
        SetText(txtRemoteScuSourceWorkflowStatus, "Creating a new source. Fill in the details below, then save.");
        SetText(txtRemoteScuSelectedSourceTitle, "New source");
        SetText(txtRemoteScuSelectedSourceStatus, "Not saved yet.");
        SetText(txtRemoteScuSelectedSourceCapabilities, "Server capability has not been checked.");
        SetText(txtRemoteScuSelectedSource, "None selected");
        SetText(txtRemoteScuSelectedObservedCapabilities, "Server capability has not been checked.");
        SetText(txtRemoteScuSelectedConfiguredHints, "None");
        SetText(txtRemoteScuSelectedVerification, "Never verified");
        SetText(txtRemoteScuValidationBadge, "No source selected");
        SetText(txtRemoteScuSelectedNotes, "None");
    } else {
        // Clears the hint about creating a new source that the other branch may have left.
        SetText(txtRemoteScuSourceWorkflowStatus, "");
        const auto title = Norm(row->FriendlyName);
        SetText(txtRemoteScuSelectedSourceTitle, title ? *title : row->AETitle.value_or("Selected source"));
        SetText(txtRemoteScuSelectedSourceStatus, row->ResolutionSummary);
        SetText(txtRemoteScuSelectedSourceCapabilities, row->ObservedCapabilitySummary);
        SetText(txtRemoteScuSelectedSource, JoinDisplayParts(" | ", {row->FriendlyName, row->Endpoint}));
        SetText(txtRemoteScuSelectedObservedCapabilities, row->ObservedCapabilitySummary);
        SetText(txtRemoteScuSelectedConfiguredHints, row->CapabilitySummary);
        SetText(txtRemoteScuSelectedVerification,
                Text::IsBlank(row->VerificationSummary) ? std::string("Never verified") : row->VerificationSummary);
        SetText(txtRemoteScuValidationBadge, DescribeRemoteVerificationBadge(row->LastVerificationStatus,
                                                                             row->ObservedServices, row->ObservedQueryModels));
        SetText(txtRemoteScuSelectedNotes, Text::IsBlank(row->Notes) ? std::string("None") : row->Notes);
    }
    ApplyRemoteSourceVerificationResult(row);
    // Only a real row writes its title into the query box. With no row the text there stays as it
    // is, so a title typed for a query survives.
    if (row) {
        SetBox(txtRemoteScuSourceAeTitle, row->AETitle.value_or(""));
        EnsureRemoteScuQueryDefaults();
    }
    // Fills the editor and marks it clean, so it has to be given the same row as the texts above.
    ApplyRemoteSourceEditor(row);
}

Platform::Runtime::UiTask<> ConfigPage::RestoreRemoteScuViewportAsync(double verticalOffset) {
    // The page must outlive the wait in the dispatcher queue, because its controls are used
    // afterwards.
    auto self = shared_from_this();
    // After the layout work the reload queued, so that the offset is one the new rows allow.
    QueuedResume lowPriority(Platform::Runtime::DispatcherPriority::Low);
    co_await lowPriority;
    // Brings the tabs that hold this panel to the front before scrolling. The two empty arguments
    // of the scroll call leave the horizontal offset and the zoom alone, and the final true jumps
    // without animation.
    if (pivotConfigWorkspace) pivotConfigWorkspace->SelectedIndex(1);
    if (pivotDicomSupport) pivotDicomSupport->SelectedIndex(1);
    if (scrollViewerDicomSupport) scrollViewerDicomSupport->ChangeView(std::nullopt, verticalOffset, std::nullopt, true);
}

// Events raised while code changes the list are dropped here; whoever set the flag updates the
// details itself.
void ConfigPage::listViewRemoteScuSources_SelectionChanged() {
    if (mApplyingRemoteSources) return;
    ApplySelectedRemoteQueryRetrieveSource(SelectedRemoteDicomSourceRow());
}

// ---- Editor

void ConfigPage::HoldRemoteEditorTracking() {
    // A text box reports its change through the dispatcher after the set; the fill's own
    // reports are queued before this, so tracking stays off until they have run.
    ++mRemoteEditorFillsQueued;
    const auto dispatcher = Platform::Runtime::Dispatcher::Current();
    // Holds the page weakly, so a queued release does not keep a closed page alive; if the page is
    // gone, there is no counter left to lower.
    auto release = [weak = weak_from_this()] {
        if (auto page = weak.lock()) --page->mRemoteEditorFillsQueued;
    };
    // If the release cannot be queued, the count is taken back at once. Otherwise it would stay
    // above zero and the editor would never report changes again.
    if (!dispatcher || !dispatcher->RunAsync(std::move(release))) --mRemoteEditorFillsQueued;
}

// The flag covers changes reported while a fill is running, the counter those that arrive later
// through the dispatcher. It is a count because fills overlap: filling for a null row also runs
// the reset, and each holds once, so it goes from 2 to 1 to 0 before tracking resumes.
bool ConfigPage::IsRemoteEditorTrackingSuppressed() const {
    return mSuppressRemoteSourceEditorDirtyTracking || mRemoteEditorFillsQueued > 0;
}

void ConfigPage::ApplyRemoteSourceEditor(const RowPtr& row) {
    // The old value is remembered and put back, on the error path too, so a fill started by a save
    // that has already switched tracking off does not switch it on early.
    const bool previous = mSuppressRemoteSourceEditorDirtyTracking;
    mSuppressRemoteSourceEditorDirtyTracking = true;
    // A held check belonged to what the editor showed before.
    mHeldRemoteVerification.reset();
    try {
        if (!row) {
            // Empties the fields but leaves the query box alone and reports no unsaved changes,
            // unlike the New command, which asks for both.
            ResetRemoteSourceEditorDefaults(false, false);
            SetRemoteSourceEditorDirty(false, std::nullopt);
        } else {
            SetBox(txtRemoteScuRegistryFriendlyName, row->FriendlyName);
            SetBox(txtRemoteScuRegistryAeTitle, row->AETitle.value_or(""));
            SetBox(txtRemoteScuRegistryHost, row->Host.value_or(""));
            // A port of zero or less is shown as an empty box. The dirty check applies the same
            // rule, so such an entry is not marked as changed right after it is loaded.
            SetBox(txtRemoteScuRegistryPort, row->Port > 0 ? std::to_string(row->Port) : std::string());
            SetCheck(chkRemoteScuRegistryEnabled, row->IsEnabled);
            SetCheck(chkRemoteScuRegistryRemoteQuery, ContainsRemoteSourceToken(row->AllowedServices, QueryToken));
            SetCheck(chkRemoteScuRegistryRemoteRetrieve, ContainsRemoteSourceToken(row->AllowedServices, RetrieveToken));
            SetCheck(chkRemoteScuRegistryMoveDestination, ContainsRemoteSourceToken(row->AllowedServices, MoveToken));
            SetCheck(chkRemoteScuRegistryStorageCommitment,
                     ContainsRemoteSourceToken(row->AllowedServices, CommitmentToken));
            SetCheck(chkRemoteScuRegistryStudyRoot, ContainsRemoteSourceToken(row->PreferredQueryModels, StudyRootToken));
            SetCheck(chkRemoteScuRegistryAutoAcceptRetrieve, row->RetrieveAcceptPolicy == "auto");
            SetBox(txtRemoteScuRegistryNotes, row->Notes);
            SetRemoteSourceEditorDirty(false, std::nullopt);
        }
    } catch (...) {
        mSuppressRemoteSourceEditorDirtyTracking = previous;
        throw;
    }
    // Has to follow the last control set, so that the release is queued behind the change reports
    // of this fill, and has to come before the flag is restored, so that tracking is never on in
    // between.
    HoldRemoteEditorTracking();
    mSuppressRemoteSourceEditorDirtyTracking = previous;
}

// Brings the editor to its blank state. The first argument also clears the title used for queries;
// the second decides whether the blank entry starts out as unsaved.
void ConfigPage::ResetRemoteSourceEditorDefaults(bool clearQuerySourceAeTitle, bool markDirty) {
    const bool previous = mSuppressRemoteSourceEditorDirtyTracking;
    mSuppressRemoteSourceEditorDirtyTracking = true;
    try {
        for (const auto* box : {&txtRemoteScuRegistryFriendlyName, &txtRemoteScuRegistryAeTitle,
                                &txtRemoteScuRegistryHost, &txtRemoteScuRegistryPort, &txtRemoteScuRegistryNotes}) {
            SetBox(*box, "");
        }
        // A new source starts enabled, and HasRemoteSourceEditorContent counts an unticked Enabled
        // box as input. Changing this default without changing that check would make an untouched
        // blank editor look edited.
        SetCheck(chkRemoteScuRegistryEnabled, true);
        for (const auto* box : {&chkRemoteScuRegistryRemoteQuery, &chkRemoteScuRegistryRemoteRetrieve,
                                &chkRemoteScuRegistryMoveDestination, &chkRemoteScuRegistryStorageCommitment,
                                &chkRemoteScuRegistryStudyRoot, &chkRemoteScuRegistryAutoAcceptRetrieve}) {
            SetCheck(*box, false);
        }
        if (clearQuerySourceAeTitle) SetBox(txtRemoteScuSourceAeTitle, "");
        // Set directly, because the change handler ignores the edits made here.
        SetRemoteSourceEditorDirty(markDirty, markDirty ? std::optional<std::string>(NewSourceUnsaved) : std::nullopt);
    } catch (...) {
        mSuppressRemoteSourceEditorDirtyTracking = previous;
        throw;
    }
    HoldRemoteEditorTracking();
    mSuppressRemoteSourceEditorDirtyTracking = previous;
}

// Shared handler of the editor's controls. Changes made by a fill are left out, so only edits made
// afterwards reach the comparison.
void ConfigPage::RemoteSourceEditor_Changed() {
    if (IsRemoteEditorTrackingSuppressed()) return;
    UpdateRemoteSourceEditorDirtyState();
}

// Compares the whole editor anew instead of remembering that something changed, so typing a
// character and deleting it again brings the editor back to clean.
void ConfigPage::UpdateRemoteSourceEditorDirtyState() {
    const auto row = SelectedRemoteDicomSourceRow();
    const bool dirty = IsRemoteSourceEditorDirty(row);
    std::optional<std::string> message;
    if (dirty) message = row ? "This source has unsaved changes." : NewSourceUnsaved;
    SetRemoteSourceEditorDirty(dirty, message);
}

// Keeps the flag, the action bar and the status line in step; other code should change the dirty
// state through this method. A missing or blank message shows the text for a saved source, so a
// dirty state needs its own message.
void ConfigPage::SetRemoteSourceEditorDirty(bool isDirty, const std::optional<std::string>& message) {
    mRemoteSourceEditorHasUnsavedChanges = isDirty;
    if (borderRemoteScuEditorDirtyActions) {
        borderRemoteScuEditorDirtyActions->Visibility(isDirty ? Visibility::Visible : Visibility::Collapsed);
    }
    SetText(txtRemoteScuEditorDirtyStatus, Text::IsBlank(message) ? std::string("Source details are saved.") : *message);
}

// Decides whether a new source counts as edited, having no row to compare with. It has to cover
// the same controls as the reset, with the same defaults, or a blank editor would not come out as
// clean.
bool ConfigPage::HasRemoteSourceEditorContent() const {
    for (const auto* box : {&txtRemoteScuRegistryFriendlyName, &txtRemoteScuRegistryAeTitle, &txtRemoteScuRegistryHost,
                            &txtRemoteScuRegistryPort, &txtRemoteScuRegistryNotes}) {
        if (!Text::IsBlank(BoxText(*box))) return true;
    }
    // Tests the pointer first, because the Checked helper reads a missing box as unchecked, which
    // would count as input here.
    if (chkRemoteScuRegistryEnabled && !chkRemoteScuRegistryEnabled->IsChecked()) return true;
    for (const auto* box : {&chkRemoteScuRegistryRemoteQuery, &chkRemoteScuRegistryRemoteRetrieve,
                            &chkRemoteScuRegistryMoveDestination, &chkRemoteScuRegistryStorageCommitment,
                            &chkRemoteScuRegistryStudyRoot, &chkRemoteScuRegistryAutoAcceptRetrieve}) {
        if (Checked(*box)) return true;
    }
    return false;
}

// Each field is normalized on both sides in the same way before comparing, so surrounding
// formatting does not matter. A field added to the editor has to be added here, to the fill and to
// the build method as well, or changes to it go unnoticed.
bool ConfigPage::IsRemoteSourceEditorDirty(const RowPtr& row) const {
    if (!row) return HasRemoteSourceEditorContent();
    const auto box = [](const std::shared_ptr<TextBox>& b) { return Norm(BoxText(b)); };
    if (!SameIgnoringCase(box(txtRemoteScuRegistryFriendlyName), Norm(row->FriendlyName))) return true;
    if (!SameIgnoringCase(box(txtRemoteScuRegistryAeTitle), Norm(row->AETitle))) return true;
    if (!SameIgnoringCase(box(txtRemoteScuRegistryHost), Norm(row->Host))) return true;
    // The port is compared as text against the form in which the fill writes it, with no value
    // standing for an empty box.
    const std::optional<std::string> port = row->Port > 0 ? std::optional<std::string>(std::to_string(row->Port)) : std::nullopt;
    if (!SameIgnoringCase(box(txtRemoteScuRegistryPort), port)) return true;
    // Compares check boxes with the tokens they stand for, not the lists as a whole, so the order
    // or letter case of the stored tokens does not make the editor dirty.
    if (Checked(chkRemoteScuRegistryEnabled) != row->IsEnabled) return true;
    if (Checked(chkRemoteScuRegistryRemoteQuery) != ContainsRemoteSourceToken(row->AllowedServices, QueryToken)) return true;
    if (Checked(chkRemoteScuRegistryRemoteRetrieve) != ContainsRemoteSourceToken(row->AllowedServices, RetrieveToken)) {
        return true;
    }
    if (Checked(chkRemoteScuRegistryMoveDestination) != ContainsRemoteSourceToken(row->AllowedServices, MoveToken)) {
        return true;
    }
    if (Checked(chkRemoteScuRegistryStorageCommitment) != ContainsRemoteSourceToken(row->AllowedServices, CommitmentToken)) {
        return true;
    }
    if (Checked(chkRemoteScuRegistryStudyRoot) != ContainsRemoteSourceToken(row->PreferredQueryModels, StudyRootToken)) {
        return true;
    }
    if (Checked(chkRemoteScuRegistryAutoAcceptRetrieve) != (NormalizeRemoteRetrieveAcceptPolicy(row->RetrieveAcceptPolicy) == "auto")) {
        return true;
    }
    // Notes are the one field whose letter case counts.
    return box(txtRemoteScuRegistryNotes) != Norm(row->Notes);
}

// Checks title, host and port in that order and stops at the first problem. The output source is
// assigned only on success and the message only on failure, so a caller should read just the one
// that belongs to the result.
bool ConfigPage::TryBuildRemoteSourceFromEditor(RemoteAe& source, std::string& validationMessage) const {
    const std::string ae = Text::Trim(BoxText(txtRemoteScuRegistryAeTitle));
    if (ae.empty()) {
        validationMessage = "AE Title is required.";
        return false;
    }
    // The title becomes the called AE title of every association with the source.
    if (auto problem = Entities::DicomSettings::ValidateAETitle(ae)) {
        validationMessage = *problem;
        return false;
    }
    const std::string host = Text::Trim(BoxText(txtRemoteScuRegistryHost));
    if (host.empty()) {
        validationMessage = "Host is required.";
        return false;
    }
    // Text that is not a whole number gives no value, and the range test then rejects numbers no
    // TCP port can have: "abc" fails the first part, "70000" the last.
    const auto port = Platform::Runtime::Formats::TryParseInt32(Text::Trim(BoxText(txtRemoteScuRegistryPort)));
    if (!port || *port < 1 || *port > 65535) {
        validationMessage = "Port must be a number between 1 and 65535.";
        return false;
    }
    RemoteAe built;
    // The name may be left empty and then takes the AE title, so every saved entry has one.
    built.FriendlyName = Norm(BoxText(txtRemoteScuRegistryFriendlyName)).value_or(ae);
    built.AETitle = ae;
    built.Host = host;
    built.Port = *port;
    built.IsEnabled = Checked(chkRemoteScuRegistryEnabled);
    built.Notes = Norm(BoxText(txtRemoteScuRegistryNotes));
    built.AllowedServices = GetRemoteSourceEditorServiceTokens();
    built.PreferredQueryModels = GetRemoteSourceEditorQueryModelTokens();
    built.RetrieveAcceptPolicy = Checked(chkRemoteScuRegistryAutoAcceptRetrieve) ? "auto" : "manual";
    source = std::move(built);
    return true;
}

// The tokens come out in a fixed order without repeats, whatever order the boxes were ticked in.
// No ticked box gives an empty list.
std::vector<std::string> ConfigPage::GetRemoteSourceEditorServiceTokens() const {
    std::vector<std::string> tokens;
    if (Checked(chkRemoteScuRegistryRemoteQuery)) tokens.emplace_back(QueryToken);
    if (Checked(chkRemoteScuRegistryRemoteRetrieve)) tokens.emplace_back(RetrieveToken);
    if (Checked(chkRemoteScuRegistryMoveDestination)) tokens.emplace_back(MoveToken);
    if (Checked(chkRemoteScuRegistryStorageCommitment)) tokens.emplace_back(CommitmentToken);
    return tokens;
}

std::vector<std::string> ConfigPage::GetRemoteSourceEditorQueryModelTokens() const {
    std::vector<std::string> tokens;
    if (Checked(chkRemoteScuRegistryStudyRoot)) tokens.emplace_back(StudyRootToken);
    return tokens;
}

// Normalizes both sides and ignores case, so " Remote-Query " in a stored list still matches
// "remote-query".
bool ConfigPage::ContainsRemoteSourceToken(const std::vector<std::string>& values, const std::string& expectedToken) {
    const auto expected = Norm(expectedToken);
    return std::any_of(values.begin(), values.end(), [&](const std::string& v) { return SameIgnoringCase(Norm(v), expected); });
}

// Appends a token only when it is not blank and not already present in some other letter case, so
// repeated calls leave the list unchanged.
void ConfigPage::EnsureRemoteSourceToken(std::vector<std::string>& values, const std::string& token) {
    if (Text::IsBlank(token) || ContainsRemoteSourceToken(values, token)) return;
    values.push_back(token);
}

std::optional<ConfigPage::RemoteAe> ConfigPage::GetPreservedRemoteSourceState(
    const std::optional<std::string>& selectedAeTitle, const std::optional<std::string>& newAeTitle) {
    // The selected title comes first because during a rename the stored entry is still under the
    // old one: going from OLD to NEW, the state is found under OLD. The new title is tried when
    // nothing is selected or the old entry no longer exists.
    if (!Text::IsBlank(selectedAeTitle)) {
        if (auto stored = DicomConfigService::GetRegisteredDicomRemoteApplicationEntity(selectedAeTitle)) return stored;
    }
    if (!Text::IsBlank(newAeTitle)) return DicomConfigService::GetRegisteredDicomRemoteApplicationEntity(newAeTitle);
    return std::nullopt;
}

std::optional<std::string> ConfigPage::FindRemoteSourceTitleConflict(const std::optional<std::string>& selectedAeTitle,
                                                                     const std::string& newAeTitle) {
    // Saving under a title that another entry holds would silently replace that entry.
    if (!Text::IsBlank(selectedAeTitle) && Text::EqualsIgnoreCase(Text::Trim(*selectedAeTitle), Text::Trim(newAeTitle))) {
        return std::nullopt;
    }
    if (!DicomConfigService::GetRegisteredDicomRemoteApplicationEntity(newAeTitle)) return std::nullopt;
    return "A connection with AE title " + newAeTitle + " already exists.";
}

std::string ConfigPage::NormalizeRemoteRetrieveAcceptPolicy(const std::optional<std::string>& policy) {
    // Anything other than "auto", including a missing or unknown value, becomes "manual", so
    // automatic accepting happens only when it was clearly chosen. " AUTO " still counts as
    // "auto".
    const std::string value = policy ? Text::ToLower(Text::Trim(*policy)) : std::string();
    return value == "auto" ? "auto" : "manual";
}

std::string ConfigPage::DescribeRemoteRetrieveAcceptPolicy(const std::optional<std::string>& policy) {
    return NormalizeRemoteRetrieveAcceptPolicy(policy) == "auto" ? "Auto accept into Talvane / Corlane after successful C-GET"
                                                                 : "Manual accept after C-GET";
}

// ---- Commands

void ConfigPage::SetRemoteQueryRetrieveButtonsEnabled(bool enabled) {
    // Commands switch the buttons off before their first wait and on again at their end, which
    // keeps a second command from starting in between. The value is remembered so that the wanted
    // state can be read later.
    mRemoteQueryRetrieveButtonsEnabled = enabled;
    for (auto* button : {btnRemoteScuNewSource.get(), btnRemoteScuSaveSource.get(), btnRemoteScuDeleteSource.get(),
                         btnRemoteScuVerifySource.get(), btnRemoteScuReloadSources.get(),
                         btnRemoteScuCreateGenericRemotePacsProfile.get(), btnRemoteScuQueryStudies.get(),
                         btnRemoteScuRetrieve.get(), btnRemoteScuRunManualAutomation.get(),
                         btnRemoteScuRunDuePollAutomation.get()}) {
        if (button) button->IsEnabled(enabled);
    }
    // This button also needs retrieved instances that can be accepted, so enabling the group does
    // not always enable it.
    if (btnRemoteScuAcceptRetrieved) btnRemoteScuAcceptRetrieved->IsEnabled(enabled && HasAcceptableRemoteRetrieveInstances());
}

Platform::Runtime::UiTask<> ConfigPage::btnRemoteScuNewSource_Click() {
    if (listViewRemoteScuSources) {
        // Guarded, because the selection handler would otherwise apply a null row, which marks the
        // editor clean and sets different texts from the ones below.
        const bool wasApplying = mApplyingRemoteSources;
        mApplyingRemoteSources = true;
        listViewRemoteScuSources->SelectedIndex(-1);
        mApplyingRemoteSources = wasApplying;
    }
    SetText(txtRemoteScuSourceWorkflowStatus, "New source. Enter endpoint details, then save.");
    SetText(txtRemoteScuSelectedSourceTitle, "New source");
    SetText(txtRemoteScuSelectedSource, "New source");
    SetText(txtRemoteScuSelectedSourceStatus, "Not saved yet.");
    SetText(txtRemoteScuSelectedSourceCapabilities, "Server capability has not been checked.");
    SetText(txtRemoteScuSelectedObservedCapabilities, "Server capability has not been checked.");
    SetText(txtRemoteScuSelectedConfiguredHints,
            "Manual service/query-model checkboxes become fallback hints after the source is saved.");
    SetText(txtRemoteScuSelectedVerification, "Not verified yet");
    SetText(txtRemoteScuSelectedNotes, "Create or edit a package-local remote source entry, then click Save Source.");
    SetRemoteSourceVerificationResult("Needs verification", "Save the source, then run Verify Remote AE.", NeutralBackground,
                                      NeutralBorder);
    // A check held from the earlier content must not be saved with the new source.
    mHeldRemoteVerification.reset();
    // Clears the query title too and marks the blank entry as unsaved, so the action bar is
    // visible from the start.
    ResetRemoteSourceEditorDefaults(true, true);
    SetText(txtRemoteScuOperationStatus, "Editing a new remote source entry.");
    // There is nothing to wait for, but this statement makes the method a coroutine, so it can be
    // wired up like the other commands.
    co_return;
}

// Drops the selection without running the handler, so the details and the editor keep their
// content until the caller reloads or resets them.
void ConfigPage::ClearRemoteSourceSelection() {
    if (!listViewRemoteScuSources || listViewRemoteScuSources->SelectedIndex() < 0) return;
    const bool wasApplying = mApplyingRemoteSources;
    mApplyingRemoteSources = true;
    listViewRemoteScuSources->SelectedIndex(-1);
    mApplyingRemoteSources = wasApplying;
}

Platform::Runtime::UiTask<> ConfigPage::btnRemoteScuSaveSource_Click() {
    auto self = shared_from_this();
    SetRemoteQueryRetrieveButtonsEnabled(false);
    SetText(txtRemoteScuOperationStatus, "Saving remote source registry entry...");
    // Three outcomes are kept apart: success, a refusal with a reason for the user, and an
    // exception. The last two are shown after the try block, because co_await is not allowed
    // inside a catch handler.
    std::exception_ptr failure;
    std::optional<std::string> refused;
    try {
        RemoteAe source;
        std::string message;
        if (!TryBuildRemoteSourceFromEditor(source, message)) {
            refused = message;
        } else {
            // The title of the selected row tells where the entry is stored now, and differs from
            // the typed one in a rename. No selection means a new entry.
            const auto selected = SelectedRemoteDicomSourceRow();
            const std::optional<std::string> selectedAe = selected ? selected->AETitle : std::nullopt;
            const std::string aeTitle = *source.AETitle;
            // Copied by value, like the source and the title, so the background work does not read
            // page members. The lambda is mutable because it completes its own copy of the source.
            std::optional<HeldRemoteVerification> held = mHeldRemoteVerification;
            auto save = [selectedAe, source, held]() mutable -> std::optional<std::string> {
                // Checked against the store just before writing, and before anything is changed,
                // so a refusal leaves the registry as it was.
                if (auto conflict = FindRemoteSourceTitleConflict(selectedAe, *source.AETitle)) return conflict;
                // The editor has no fields for observed state, so that is taken over from the
                // stored entry. The held check is applied after it, so that what it sets is not
                // overwritten by older stored values.
                CopyObservedRemoteSourceState(&source, GetPreservedRemoteSourceState(selectedAe, source.AETitle));
                ApplyHeldRemoteVerification(&source, held);
                // The former title goes along with the entry, so the service can tell a rename
                // from a new source.
                DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(source, selectedAe);
                return std::nullopt;
            };
            const std::optional<std::string> conflict = co_await Background(std::move(save));
            if (conflict) {
                refused = conflict;
            } else {
                // Reached only after the write. A refused or failed save keeps the held check, so
                // it is still there for another try.
                mHeldRemoteVerification.reset();
                const bool previous = mSuppressRemoteSourceEditorDirtyTracking;
                mSuppressRemoteSourceEditorDirtyTracking = true;
                // With the selection gone and the new title in the query box, the reload picks the
                // saved entry by that title. After renaming OLD to NEW, a selection left on OLD
                // would find no match and end on the first row.
                ClearRemoteSourceSelection();
                SetBox(txtRemoteScuSourceAeTitle, aeTitle);
                UiTask<bool> reload = LoadRemoteQueryRetrievePanelAsync(true);
                const bool loaded = co_await reload;
                mSuppressRemoteSourceEditorDirtyTracking = previous;
                // Text boxes report their changes through the queue, so the clean state is set
                // once more behind them.
                UiTask<> clean = QueueRemoteEditorClean();
                co_await clean;
                // The entry is already stored at this point, so a failed reload is reported as a
                // saved source with a display problem and not as a failed save.
                if (loaded) {
                    SetText(txtRemoteScuOperationStatus, "Saved remote source " + aeTitle + ".");
                    ShowToast("Saved remote source: " + aeTitle);
                } else {
                    SetText(txtRemoteScuOperationStatus, "Saved remote source " + aeTitle + ", but reload reported an issue.");
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (refused) {
        SetText(txtRemoteScuOperationStatus, "Remote source not saved: " + *refused);
        UiTask<> dialog = ShowDialog(*refused, "Remote Source Not Saved");
        // The dialog is awaited before the buttons come back, and the editor still holds what was
        // typed, so it can be corrected and saved again.
        co_await dialog;
    } else if (failure) {
        const std::string message = ExceptionText(failure);
        SetText(txtRemoteScuOperationStatus, "Remote source save failed: " + message);
        UiTask<> dialog = ShowDialog(message, "Remote Source Save Failed");
        co_await dialog;
    }
    SetRemoteQueryRetrieveButtonsEnabled(true);
}

Platform::Runtime::UiTask<> ConfigPage::QueueRemoteEditorClean() {
    auto self = shared_from_this();
    // Behind the text boxes' change reports that the reload queued.
    QueuedResume queued(Platform::Runtime::DispatcherPriority::Normal);
    // Queued at normal priority so that it runs after reports already waiting at that priority;
    // running straight on would let them come last.
    co_await queued;
    SetRemoteSourceEditorDirty(false, std::nullopt);
}

Platform::Runtime::UiTask<> ConfigPage::btnRemoteScuDeleteSource_Click() {
    auto self = shared_from_this();
    SetRemoteQueryRetrieveButtonsEnabled(false);
    std::exception_ptr failure;
    // The dialog text is collected here and shown once at the end, so each path sets at most a
    // notice and none needs its own wait.
    std::optional<std::pair<std::string, std::string>> notice; // content, title
    try {
        // A title in the editor wins over the selected row, so an entry can be deleted by typing
        // its title. The row is used only when the box is blank.
        std::optional<std::string> aeTitle = Norm(BoxText(txtRemoteScuRegistryAeTitle));
        if (!aeTitle) {
            const auto selected = SelectedRemoteDicomSourceRow();
            if (selected) aeTitle = Norm(selected->AETitle);
        }
        if (!aeTitle) {
            SetText(txtRemoteScuOperationStatus, "Delete skipped: no remote source is selected.");
            notice.emplace("Select a remote source or enter an AE Title to delete.", "Delete Remote Source");
        } else {
            const std::string ae = *aeTitle;
            auto ask = [ae] {
                return Utils::ShowContinueDialogAsync("Delete remote source " + ae + " from the package-local registry?",
                                                      "Delete Remote Source", "Remote source delete asked");
            };
            // Nothing has been removed before this answer, and declining changes only the status
            // line.
            const bool confirmed = co_await Background(std::move(ask));
            if (!confirmed) {
                SetText(txtRemoteScuOperationStatus, "Remote source delete canceled.");
            } else {
                auto remove = [ae] { return DicomConfigService::RemoveRegisteredDicomRemoteApplicationEntity(ae); };
                const bool removed = co_await Background(std::move(remove));
                // The title may not be stored, for example when it was mistyped. That is told to
                // the user, and the selection and the editor stay untouched.
                if (!removed) {
                    SetText(txtRemoteScuOperationStatus,
                            "Remote source " + ae + " was not found in the package-local registry.");
                    notice.emplace("Remote source " + ae + " was not found.", "Delete Remote Source");
                } else {
                    ClearRemoteSourceSelection();
                    // Cleared only when it names the deleted source; a title of another source
                    // stays and is then the one the reload selects. With the box empty, the reload
                    // goes to the first remaining row.
                    if (SameIgnoringCase(Norm(BoxText(txtRemoteScuSourceAeTitle)), ae)) SetBox(txtRemoteScuSourceAeTitle, "");
                    // Empties the editor before the reload, so the deleted entry's details do not
                    // stay on screen if loading fails.
                    ResetRemoteSourceEditorDefaults(false, false);
                    UiTask<bool> reload = LoadRemoteQueryRetrievePanelAsync(true);
                    const bool loaded = co_await reload;
                    if (loaded) {
                        SetText(txtRemoteScuOperationStatus, "Deleted remote source " + ae + ".");
                        ShowToast("Deleted remote source: " + ae);
                    } else {
                        SetText(txtRemoteScuOperationStatus, "Deleted remote source " + ae + ", but reload reported an issue.");
                    }
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string message = ExceptionText(failure);
        SetText(txtRemoteScuOperationStatus, "Remote source delete failed: " + message);
        // Replaces a notice set earlier, so only the failure is shown.
        notice.emplace(message, "Delete Remote Source Failed");
    }
    if (notice) {
        UiTask<> dialog = ShowDialog(notice->first, notice->second);
        co_await dialog;
    }
    SetRemoteQueryRetrieveButtonsEnabled(true);
}

Platform::Runtime::UiTask<> ConfigPage::btnRemoteScuReloadSources_Click() {
    auto self = shared_from_this();
    SetRemoteQueryRetrieveButtonsEnabled(false);
    SetText(txtRemoteScuOperationStatus, "Reloading remote source registry...");
    std::exception_ptr failure;
    try {
        // A load failure comes back as false and shows in the status line only; the catch below is
        // for errors that leave the load itself, such as one while restoring the scroll position.
        UiTask<bool> reload = LoadRemoteQueryRetrievePanelAsync(true);
        const bool loaded = co_await reload;
        SetText(txtRemoteScuOperationStatus,
                loaded ? "Reloaded remote source registry." : "Reload failed while reading remote source registry.");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string message = ExceptionText(failure);
        SetText(txtRemoteScuOperationStatus, "Reload failed: " + message);
        UiTask<> dialog = ShowDialog(message, "Remote Source Reload Failed");
        co_await dialog;
    }
    SetRemoteQueryRetrieveButtonsEnabled(true);
}

// ---- Wiring

void ConfigPage::AddRemoteSourceHandlers() {
    // Two adapters turn member functions into handlers: this one hands the returned task to Start,
    // the one below simply calls. A coroutine wired through the plain form would not match its
    // signature, since that takes functions returning nothing.
    const auto started = [this](UiTask<> (ConfigPage::*fn)()) {
        return [this, fn](FrameworkElement&) { Start((this->*fn)()); };
    };
    const auto plain = [this](void (ConfigPage::*fn)()) {
        return [this, fn](FrameworkElement&) { (this->*fn)(); };
    };
    // The keys are the handler names looked up as strings, so renaming a method does not rename
    // its key, and a mismatch is not caught at compile time. The handlers hold a bare pointer to
    // the page whose map stores them, so they must not be kept longer than the page.
    mHandlers.insert({
        {"listViewRemoteScuSources_SelectionChanged", plain(&ConfigPage::listViewRemoteScuSources_SelectionChanged)},
        {"RemoteSourceEditor_Changed", plain(&ConfigPage::RemoteSourceEditor_Changed)},
        {"btnRemoteScuNewSource_Click", started(&ConfigPage::btnRemoteScuNewSource_Click)},
        {"btnRemoteScuSaveSource_Click", started(&ConfigPage::btnRemoteScuSaveSource_Click)},
        {"btnRemoteScuDeleteSource_Click", started(&ConfigPage::btnRemoteScuDeleteSource_Click)},
        {"btnRemoteScuReloadSources_Click", started(&ConfigPage::btnRemoteScuReloadSources_Click)},
        {"btnRemoteScuVerifySource_Click", started(&ConfigPage::btnRemoteScuVerifySource_Click)},
        {"btnRemoteScuCreateGenericRemotePacsProfile_Click",
         started(&ConfigPage::btnRemoteScuCreateGenericRemotePacsProfile_Click)},
        {"btnRemoteScuRunManualAutomation_Click", started(&ConfigPage::btnRemoteScuRunManualAutomation_Click)},
        {"btnRemoteScuRunDuePollAutomation_Click", started(&ConfigPage::btnRemoteScuRunDuePollAutomation_Click)},
    });
}

} // namespace TalWinRT
