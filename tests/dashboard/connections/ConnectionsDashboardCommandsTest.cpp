#include "ConnectionsDashboardFixture.h"

#include <gmock/gmock.h>

#include <functional>

namespace ConnDashTest {
namespace {

using ::testing::ElementsAre;
using Platform::Xaml::Visibility;

// Seeds a worklist row, two presets and a runnable rule so that the commands acting on a selected
// item have something to select by index.
class Commands : public ViewModelFixture {
protected:
    void SetUp() override {
        ViewModelFixture::SetUp();
        ConnectionDashboardSnapshot s = SnapshotOf({Listener(), Remote("PACS1", "Office PACS")});
        s.WorklistRows.resize(1);
        s.WorklistRows[0].WorklistItemId = "item-1";
        ConnectionDashboardMwlPresetRow active, other;
        active.PresetId = "today";
        active.DisplayName = "Today";
        active.IsEnabled = active.IsActive = true;
        other.PresetId = "recent";
        other.DisplayName = "Recent patients";
        other.IsEnabled = true;
        // The inactive preset comes first, so GetAt(0) gives one that can be applied. The tests
        // rely on this order, because applying the active preset is refused.
        s.MwlPresets = {other, active};
        // This id differs in case from the PresetId "today", which a later test still expects to
        // be picked after a refresh.
        s.ActiveMwlPresetId = "TODAY";
        ConnectionDashboardAutomationRuleRow rule;
        rule.RuleId = "rule-7";
        rule.IsRunnable = rule.IsManualRunnable = true;
        s.AutomationRuleRows = {rule};
        snapshot = s;
        // The lambda reads the member on each call and returns a copy. An edit to snapshot
        // therefore reaches the view model only with the next refresh.
        service->snapshot = [this] { return snapshot; };
        Refresh();
    }
    ConnectionDashboardSnapshot snapshot;
};

// One row per command: what it starts with, ends with, and says when its call throws.
struct CommandCase {
    const char* name;
    // Runs before the successful run and again before the failing one, so it must be repeatable
    // and restore any selection the first run used up.
    std::function<void(Commands&)> arrange;
    std::function<Platform::Runtime::UiTask<>(VM&)> run;
    // Picks the line the command writes to, the worklist's or the rules', so one loop can check
    // both groups.
    std::function<const Text&(VM&)> detail;
    const char* hubCall; // the failing call's prefix ("" for the dashboard service)
    // Compared with the first text notified while the command runs, not with the text left at the
    // end.
    const char* start;
    const char* outcome;
    // Null skips the failing run. When it is set, hubCall must not be null, since a std::string is
    // built from it.
    const char* failure;
};

// Each row runs in the same fixture, so hub results set by one row stay until another overwrites
// them. That is why the arrange steps set or reset the fields their text depends on.
TEST_F(Commands, EachCommandWritesItsStartOutcomeAndFailureTexts) {
    const auto worklist = [](VM& v) -> const Text& { return v.WorklistActionDetail(); };
    const auto rules = [](VM& v) -> const Text& { return v.RulesActionDetail(); };
    const std::vector<CommandCase> cases = {
        {"refresh from source",
         [](Commands& f) {
             f.hub.sync.Succeeded = true;
             // A successful refresh that finds nothing is still an ordinary completion, reported
             // as 0 cached rows rather than as a need for review.
             f.hub.sync.EntryCount = 0;
         },
         [](VM& v) { return v.RefreshWorklistFromSourceAsync(); }, worklist, "EnsureFresh",
         "Refreshing MWL cache from the Corlane-backed source.", "Refresh completed: 0 cached row(s).", "Refresh failed: "},
        {"refresh needing review",
         [](Commands& f) {
             // An unsuccessful result that comes back normally gives the review wording with its
             // detail. "Refresh failed: " is kept for a call that throws, which the second run of
             // this row checks.
             f.hub.sync.Succeeded = false;
             f.hub.sync.FailureDetail = "location-missing";
         },
         [](VM& v) { return v.RefreshWorklistFromSourceAsync(); }, worklist, "EnsureFresh",
         "Refreshing MWL cache from the Corlane-backed source.", "Refresh completed with review needed: location-missing",
         "Refresh failed: "},
        {"reload", [](Commands&) {}, [](VM& v) { return v.ReloadWorklistRowsAsync(); }, worklist, nullptr,
         "Reloading cached MWL rows.", "Reloaded 1 cached row(s).", nullptr},
        {"remove selected",
         [](Commands& f) {
             // Selecting here also serves the failing run: a successful removal leaves no
             // selection, so without this second pass there would be no row to remove.
             f.vm->SelectedWorklistRow(f.vm->WorklistRows()->GetAt(0));
             f.hub.removed.RemovedCount = 1;
             // The remaining count differs from the single row in the snapshot on purpose: the
             // text must come from the removal result, giving "Removed 1 cached row(s); 4 remain."
             f.hub.removed.RemainingCount = 4;
         },
         [](VM& v) { return v.RemoveSelectedWorklistRowAsync(); }, worklist, "Remove", "Removing one local MWL cache row.",
         "Removed 1 cached row(s); 4 remain.", "Remove cached row failed: "},
        {"clear", [](Commands&) {}, [](VM& v) { return v.ClearWorklistCacheAsync(); }, worklist, "Clear",
         "Clearing local MWL cache rows.", "Local MWL cache cleared. Studies and images were not modified.",
         "Clear cache failed: "},
        {"test query", [](Commands&) {}, [](VM& v) { return v.TestWorklistQueryAsync(); }, worklist, "Query",
         "Issuing a local no-filter MWL C-FIND service query.", "MWL query succeeded: 0 response row(s).",
         "MWL query failed: "},
        {"apply preset", [](Commands& f) { f.vm->SelectedMwlPreset(f.vm->MwlPresets()->GetAt(0)); }, [](VM& v) { return v.ApplySelectedMwlPresetAsync(); }, worklist, "",
         "Selecting MWL preset Recent patients.", "Selected recent. Refresh the MWL cache to serve that preset.",
         "MWL preset selection failed: "},
        {"due rules",
         [](Commands& f) {
             // Starts from an empty result, so counts and rule results from another row cannot
             // leak into the summary.
             f.hub.batch = {};
             f.hub.batch.CandidateRuleCount = 2;
             f.hub.batch.ExecutedRuleCount = 1;
             f.hub.batch.SucceededRuleCount = 1;
             f.hub.batch.SkippedRuleCount = 1;
             // A result without rule id or status adds no segment to the summary. It stands first
             // in the list, so the text must pass over it to reach rule-7.
             DicomAutomationRuleRunResult blank, first;
             first.RuleId = "rule-7";
             first.Status = "succeeded";
             // The detail is trimmed before it is joined: " 2 studies " ends up as "rule-7
             // succeeded 2 studies".
             first.Detail = " 2 studies ";
             f.hub.batch.RuleResults = {blank, first};
         },
         [](VM& v) { return v.RunDueAutomationRulesAsync(); }, rules, "RunDue", "Running due DICOM automation poll rules.",
         "Due poll rules: 1 executed of 2 candidate(s) | 1 succeeded | 0 failed | 1 skipped | rule-7 succeeded 2 studies",
         "Due poll rules failed: "},
        {"manual rules", [](Commands& f) { f.hub.batch = {}; }, [](VM& v) { return v.RunManualAutomationRulesAsync(); },
         rules, "RunManual", "Running manual DICOM automation rules.",
         "Manual rules: 0 executed of 0 candidate(s) | 0 succeeded | 0 failed | 0 skipped", "Manual rules failed: "},
        {"selected rule",
         [](Commands& f) {
             f.vm->SelectedAutomationRuleRow(f.vm->AutomationRuleRows()->GetAt(0));
             // RuleId stays at its default after this reset, so the outcome falls back to the word
             // "rule". The start text still says rule-7, because it is taken from the selected
             // row.
             f.hub.single = {};
             f.hub.single.Status = "partial";
             f.hub.single.QueryResultCount = 3;
             f.hub.single.RetrieveAttemptCount = 2;
             f.hub.single.RegisteredInstanceCount = 5;
             f.hub.single.AcceptedInstanceCount = 4;
         },
         [](VM& v) { return v.RunSelectedAutomationRuleAsync(); }, rules, "RunRule",
         "Running selected DICOM automation rule rule-7.",
         "Selected rule: rule | partial | 3 query result(s) | 2 retrieve attempt(s) | 5 registered | 4 accepted",
         "Selected rule failed: "},
        // A run goes on elsewhere: the runner has queued the request and answered at once.
        {"manual rules queued",
         [](Commands& f) {
             f.hub.batch = {};
             // This flag replaces the whole count summary with the waiting text. The command still
             // counts as completed, so the loop expects one refresh here too.
             f.hub.batch.QueuedBehindRun = true;
         },
         [](VM& v) { return v.RunManualAutomationRulesAsync(); }, rules, "RunManual",
         "Running manual DICOM automation rules.",
         "Manual rules: a DICOM automation run is in progress; these rules run when it ends.", nullptr},
        {"selected rule queued",
         [](Commands& f) {
             f.vm->SelectedAutomationRuleRow(f.vm->AutomationRuleRows()->GetAt(0));
             f.hub.single = {};
             // The id is filled in this time because the waiting text names the rule. The status
             // "queued" is what sets this result apart from one with counts.
             f.hub.single.RuleId = "rule-7";
             f.hub.single.Status = "queued";
         },
         [](VM& v) { return v.RunSelectedAutomationRuleAsync(); }, rules, "RunRule",
         "Running selected DICOM automation rule rule-7.",
         "Selected rule: a DICOM automation run is in progress; rule-7 runs when it ends.", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row's failing run leaves its prefix set, which would make this row's
        // successful run throw.
        hub.failOn.clear();
        c.arrange(*this);
        std::vector<Text> seen;
        // The text is copied at each notification, since the outcome soon overwrites the start
        // text. The listener is added after arrange, so changes caused by selecting an item are
        // not recorded.
        const auto token = vm->PropertyChanged.Add([&](VM& v, const std::string& name) {
            if (name == "WorklistActionDetail" || name == "RulesActionDetail") seen.push_back(c.detail(v));
        });
        const size_t before = service->CountOf("GetSnapshot");
        Run(c.run(*vm));
        // The listener refers to locals of this iteration, so it has to go before they do. The
        // failing run below is checked by its final state alone.
        vm->PropertyChanged.Remove(token);
        // Guards the front() call below, which is undefined on an empty vector. A failure here
        // ends the whole test, including the remaining rows.
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), Text(c.start));
        EXPECT_EQ(c.detail(*vm), Text(c.outcome));
        EXPECT_EQ(service->CountOf("GetSnapshot"), before + 1) << "refreshed once";
        // Checking all three flags lets one line serve the worklist, rule and preset commands. The
        // same check follows the failing run, since an exception must not leave a command marked
        // busy.
        EXPECT_FALSE(vm->IsWorklistBusy() || vm->IsAutomationBusy() || vm->IsApplyingMwlPreset());
        if (!c.failure) continue;
        // The same command when its call throws: the failure text, the bare message, no refresh.
        c.arrange(*this);
        const std::string prefix = c.hubCall;
        if (prefix.empty()) {
            // The throwing handler stays installed for the rows that follow; none of them applies
            // a preset.
            service->preset = [](const Text&) -> ConnectionDashboardMwlPresetActionResult { throw std::runtime_error("settings locked"); };
        } else {
            hub.failOn = {prefix};
        }
        // The hub words its exception as the prefix plus " broke". For the first row this gives
        // the detail "Refresh failed: EnsureFresh broke" and the LoadError "EnsureFresh broke".
        const std::string message = prefix.empty() ? "settings locked" : prefix + " broke";
        const size_t snapshots = service->CountOf("GetSnapshot");
        Run(c.run(*vm));
        EXPECT_EQ(c.detail(*vm), Text(c.failure + message));
        EXPECT_EQ(vm->LoadError(), message);
        // A failed command does not reload the dashboard, so the count stays where it was before
        // the run.
        EXPECT_EQ(service->CountOf("GetSnapshot"), snapshots);
        EXPECT_FALSE(vm->IsWorklistBusy() || vm->IsAutomationBusy() || vm->IsApplyingMwlPreset());
    }
    // The calls of all rows pile up in one list, so each is looked up rather than matched in
    // order. The arguments matter here: the refresh is forced, and the removal names the selected
    // row's item id.
    EXPECT_THAT(hub.calls, ::testing::Contains("EnsureFresh(ConnectionsDashboard.worklist-refresh,force)"));
    EXPECT_THAT(hub.calls, ::testing::Contains("Remove(ConnectionsDashboard.worklist-remove,item-1)"));
    EXPECT_THAT(hub.calls, ::testing::Contains("Clear(ConnectionsDashboard.worklist-clear)"));
    EXPECT_THAT(hub.calls, ::testing::Contains("Query(DASHBOARD)"));
}

TEST_F(Commands, RemovingARowLeavesNoSelectionAndPresetsAreGatedByTheirState) {
    vm->SelectedWorklistRow(vm->WorklistRows()->GetAt(0));
    Run(vm->RemoveSelectedWorklistRowAsync());
    // The snapshot still lists item-1 after the refresh, yet the selection stays empty. The
    // removal itself must drop it, not the row's disappearance.
    EXPECT_EQ(vm->SelectedWorklistRow(), nullptr);
    EXPECT_FALSE(vm->CanRemoveSelectedWorklistRow());

    // The snapshot's active preset is picked after a refresh when nothing was chosen before.
    ASSERT_NE(vm->SelectedMwlPreset(), nullptr);
    // Clearing the choice lets the next refresh fall back to the active preset; with a choice in
    // place this would not test the fallback.
    vm->SelectedMwlPreset(nullptr);
    Refresh();
    EXPECT_EQ(vm->SelectedMwlPreset()->PresetId, "today");
    EXPECT_FALSE(vm->CanApplyMwlPreset()) << "the active preset";
    // The command is run although CanApplyMwlPreset is false, to show that it checks the condition
    // itself and does not depend on a disabled button. No SetPreset call reaches the service.
    Run(vm->ApplySelectedMwlPresetAsync());
    EXPECT_EQ(service->CountOf("SetPreset"), 0u);
    vm->SelectedMwlPreset(vm->MwlPresets()->GetAt(0));
    EXPECT_TRUE(vm->CanApplyMwlPreset());
    EXPECT_EQ(vm->MwlPresetActionLabel(), "Use preset");

    // An empty cache cannot be cleared from the button, though the command still runs.
    snapshot.WorklistRows.clear();
    Refresh();
    EXPECT_FALSE(vm->CanClearWorklist());
    Run(vm->ClearWorklistCacheAsync());
    EXPECT_EQ(vm->WorklistActionDetail(), "Local MWL cache cleared. Studies and images were not modified.");
}

// Follows a stored rule into the editor, through typed changes, and out as the draft sent to the
// service. Limits are applied both on loading and on building the draft.
TEST_F(Commands, RecentPollEditorLoadsCapsTheStoredRuleAndSendsCappedDraft) {
    Entities::DicomAutomationRule disabled, stored, otherSource;
    // The three rules start out equal. The mixed-case action kind and the padded, lower-case "
    // pacs1 " must still match the connection PACS1, so the comparison has to ignore case and
    // outer spaces.
    for (auto* r : {&disabled, &stored, &otherSource}) {
        r->SourceKind = "remote-query-retrieve";
        r->ActionKind = "Remote-Query-Retrieve";
        r->TriggerKind = "poll-interval";
        r->QueryMode = "recent-source";
        r->SourceReference = " pacs1 ";
    }
    // This rule matches the source and stands first in the list, but must be passed over because
    // it is disabled.
    disabled.IsEnabled = false;
    disabled.FriendlyName = "A disabled rule";
    stored.RuleId = "rule-9";
    // A blank name counts as no name, so the editor's line falls back to the id: "Loaded rule-9."
    stored.FriendlyName = "  ";
    // Stored values out of range are corrected on loading: 90 days become 31, an interval of 0
    // becomes 60, 500 results become 25 and -1 instances become 100. The 3 studies are in range
    // and stay.
    stored.LookbackDays = 90;
    stored.PollIntervalMinutes = 0;
    stored.MaxQueryResults = 500;
    stored.MaxRetrieveStudiesPerRun = 3;
    stored.MaxRetrieveInstancesPerRun = -1;
    stored.Modality = "OPT";
    otherSource.SourceReference = "OTHER";
    otherSource.LookbackDays = 2;
    hub.rules = {disabled, stored, otherSource};
    // The refresh in SetUp ran before hub.rules was filled. Moving to the first row and back makes
    // the second assignment a real change of selection, which loads the editor from the rules set
    // above.
    vm->SelectedConnection(vm->Connections()->GetAt(0));
    vm->SelectedConnection(vm->Connections()->GetAt(1));
    EXPECT_EQ(vm->RecentPollLookbackDays(), "31");
    EXPECT_EQ(vm->RecentPollIntervalMinutes(), "60");
    EXPECT_EQ(vm->RecentPollMaxQueryResults(), "25");
    EXPECT_EQ(vm->RecentPollMaxStudiesPerRun(), "3");
    EXPECT_EQ(vm->RecentPollMaxInstancesPerRun(), "100");
    EXPECT_EQ(vm->RecentPollModality(), "OPT");
    EXPECT_EQ(vm->RecentPollActionDetail(), "Loaded rule-9.");
    EXPECT_EQ(vm->RecentPollSetupVisibility(), Visibility::Visible);

    // What is typed is capped or defaulted when the draft is built.
    const struct {
        const char* typed;
        int32_t sent;
    } queryCaps[] = {{"500", 25}, {"0", 25}, {"-4", 25}, {"abc", 25}, {" 7 ", 7}};
    // Too large, zero, negative and non-numeric text all give 25 without blocking the apply
    // button. The last entry must stay last: it leaves " 7 " in the editor, and the draft sent
    // further down is expected to carry 7.
    for (const auto& c : queryCaps) {
        vm->RecentPollMaxQueryResults(std::string(c.typed));
        EXPECT_TRUE(vm->CanApplyRecentPollRule()) << c.typed;
        EXPECT_EQ(vm->BuildRecentPollRuleDraft().MaxQueryResults, c.sent) << c.typed;
    }
    vm->RecentPollLookbackDays(std::string("400"));
    // Both typed values exceed their limits: 400 days are sent as 31, and 5000 minutes as 1440,
    // which is one day.
    vm->RecentPollIntervalMinutes(std::string("5000"));
    std::vector<Text> details;
    const auto token = vm->PropertyChanged.Add([&](VM& v, const std::string& name) {
        if (name == "RecentPollActionDetail") details.push_back(v.RecentPollActionDetail());
    });
    const auto result = Run(vm->ApplySelectedRecentPollRuleAsync());
    vm->PropertyChanged.Remove(token);
    EXPECT_TRUE(result.Succeeded);
    const auto sent = service->LastPollDraft();
    // Stops the test before the optional is dereferenced, in case no draft reached the service.
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->SourceAETitle, "PACS1");
    EXPECT_EQ(sent->SourceDisplayName, "Office PACS");
    EXPECT_EQ(sent->LookbackDays, 31);
    EXPECT_EQ(sent->PollIntervalMinutes, 1440);
    EXPECT_EQ(sent->MaxQueryResults, 7);
    // The result's line, then the refresh re-selects the source and reloads the editor.
    EXPECT_THAT(details, ElementsAre(Text("Applying recent-source poll rule."),
                                     Text("Recent poll rule applied | Polling PACS1. | rule rule-1"), Text("Loaded rule-9.")));

    // A modality or an HFA3 sender has no polling editor.
    auto modality = Remote("HFA3", "Field analyser");
    // Padding and mixed case again: the profile must be recognised after trimming and without
    // regard to case.
    modality.ProfileId = " Zeiss-HFA3-Forum-Replacement ";
    snapshot.Connections = {modality};
    Refresh();
    EXPECT_EQ(vm->RecentPollSetupVisibility(), Visibility::Collapsed);
    const auto refused = Run(vm->ApplySelectedRecentPollRuleAsync());
    EXPECT_EQ(refused.Status, "Recent poll rule not applied");
    // The one call is the successful apply from earlier in this test, so the refusal was decided
    // without asking the service.
    EXPECT_EQ(service->CountOf("ApplyRecentPoll"), 1u);

    // The bounded pull rule is switched off.
    const auto pull = Run(vm->ApplySelectedPullRuleAsync());
    EXPECT_EQ(pull.Status, "Pull rule not applied");
    EXPECT_FALSE(vm->CanApplyPullRule());
    // The refusal is only in the returned result; the line on screen keeps its idle wording.
    EXPECT_EQ(vm->PullRuleActionDetail(), "No bounded pull rule has been applied for the selected source.");
}

TEST_F(Commands, ProfileImportAndHfa3ActionsReportTheirOutcomes) {
    Run(vm->EnsureProfileAsync(std::string("zeiss-hfa3-forum-replacement")));
    EXPECT_EQ(vm->ProfileActionDetail(), "Draft profile created");
    // The exception does not escape the command: it becomes part of the profile line, as "disk
    // full" shows.
    service->profile = [](const Text&) -> ConnectionDashboardProfileActionResult { throw std::runtime_error("disk full"); };
    Run(vm->EnsureProfileAsync(std::string("x")));
    EXPECT_EQ(vm->ProfileActionDetail(), "Profile setup failed before it could be saved: disk full");

    // Folder import: refusals, the request, and the joined counts.
    const auto none = Run(vm->ImportLooseDicomFolderAsync(std::nullopt));
    EXPECT_FALSE(none.Attempted);
    EXPECT_EQ(none.FailureDetail, "folder-not-selected");
    hub.import.Attempted = true;
    hub.import.ValidDicomFileCount = 3;
    hub.import.RegisteredInstanceCount = 2;
    hub.import.ImportedInstanceCount = 1;
    hub.import.AlreadyRetainedInstanceCount = 1;
    hub.import.InvalidCandidateCount = 1;
    // Both limits are set to show how their notes are joined, with a comma inside the last
    // segment. The conflict count is left at its default and still appears, as "0 conflict(s)".
    hub.import.CandidateLimitReached = hub.import.RegistrationLimitReached = true;
    const size_t snapshots = service->CountOf("GetSnapshot");
    // The label sent with the request is the last part of the path, here "Exam 12", and not the
    // full path.
    Run(vm->ImportLooseDicomFolderAsync(std::filesystem::path("/media/usb/Exam 12")));
    ASSERT_TRUE(hub.lastImport.has_value());
    EXPECT_EQ(hub.lastImport->SourceLabel, "Exam 12");
    // These limits are supplied by the view model; the caller passes nothing but the folder.
    EXPECT_EQ(hub.lastImport->MaxItemResults, 100);
    EXPECT_EQ(hub.lastImport->MaxRegisteredInstances, 500);
    EXPECT_FALSE(hub.lastImport->ProbeUnknownFileTypes);
    EXPECT_EQ(vm->ConnectionActionDetail(),
              "Import completed with review needed | 3 valid DICOM candidate(s) | 2 retained registration(s) | "
              "1 new instance(s) | 1 already retained | 0 conflict(s) | 1 invalid candidate(s) | "
              "candidate cap reached, registration cap reached");
    EXPECT_EQ(service->CountOf("GetSnapshot"), snapshots + 1);
    hub.failOn = {"Import"};
    // A root path has no file name, so the label falls back to "selected folder". The exception
    // comes back as an attempted result carrying its message.
    const auto broken = Run(vm->ImportLooseDicomFolderAsync(std::filesystem::path("/")));
    EXPECT_TRUE(broken.Attempted);
    EXPECT_EQ(broken.SourceLabel, "selected folder");
    EXPECT_EQ(broken.FailureDetail, "Import broke");
    EXPECT_EQ(vm->ConnectionActionDetail(), "DICOM folder import failed: Import broke");

    // HFA3: only for a selected sender with the export surface; the dashboard is not refreshed.
    Run(vm->WriteHfa3MigrationRunSummaryAsync());
    EXPECT_EQ(service->CountOf("WriteHfa3"), 0u);
    auto sender = Remote("HFA3", "Field analyser");
    sender.HasHfa3HistoricalExportSurface = true;
    snapshot.Connections = {sender};
    Refresh();
    EXPECT_EQ(vm->Hfa3HistoricalExportVisibility(), Visibility::Visible);
    // Both values are taken after the refresh and before the command, to show that writing the
    // summary changes its own line and neither reloads the dashboard nor touches the worklist
    // text.
    const auto worklistText = vm->WorklistActionDetail();
    const size_t before = service->CountOf("GetSnapshot");
    Run(vm->WriteHfa3MigrationRunSummaryAsync());
    EXPECT_EQ(vm->Hfa3MigrationRunSummaryDetail(), "HFA3 inbound proof summary written to /diag/run-1.");
    EXPECT_EQ(service->CountOf("GetSnapshot"), before);
    EXPECT_EQ(vm->WorklistActionDetail(), worklistText);
}

// The cloud switches write from inside their setters, so these steps need no Run and the effect is
// visible on the next line.
TEST_F(Commands, CloudSwitchesPersistAndAFailedWritePutsTheOldValueBack) {
    vm->CloudQueryRetrieveMaterializationEnabled(true);
    EXPECT_THAT(hub.calls, ElementsAre("SetMaterialization(on)"));
    // The two switches are independent: turning materialization on leaves the discovery text in
    // its "off" form.
    EXPECT_EQ(vm->CloudQueryRetrieveDiscoveryText(),
              "Cloud Study Root C-FIND discovery is off; local C-FIND returns retained-local studies only.");
    EXPECT_EQ(vm->CloudQueryRetrieveMaterializationText(),
              "Cloud retrieve materialization is on; only URL-bearing DICOM originals with matching Study/SOP identity are "
              "exposed to C-GET/C-MOVE.");
    EXPECT_EQ(vm->WorklistActionDetail(), "Cloud C-GET/C-MOVE materialization enabled for bounded URL-bearing DICOM originals.");
    vm->CloudQueryRetrieveDiscoveryEnabled(true);
    EXPECT_EQ(vm->CloudQueryRetrieveDiscoveryText(),
              "Cloud Study Root C-FIND discovery is on; cloud DICOM originals may be materialized only during bounded "
              "C-GET/C-MOVE.");
    vm->CloudQueryRetrieveDiscoveryEnabled(true);
    EXPECT_EQ(hub.calls.size(), 2u) << "an unchanged value writes nothing";

    // The write fails: the switch shows its stored value again and the failure is said.
    hub.failOn = {"SetDiscovery"};
    // Drops the names raised so far, so that the count below covers this one assignment only.
    TakeRaised();
    vm->CloudQueryRetrieveDiscoveryEnabled(false);
    EXPECT_TRUE(vm->CloudQueryRetrieveDiscoveryEnabled());
    // One notification announces the new value and a second the return to the stored one. Without
    // the second, a bound switch would go on showing "off" while the property is on.
    EXPECT_EQ(std::count(raised.begin(), raised.end(), "CloudQueryRetrieveDiscoveryEnabled"), 2);
    EXPECT_EQ(vm->WorklistActionDetail(), "Cloud Study Root C-FIND discovery setting was not saved: SetDiscovery broke");
    EXPECT_EQ(vm->LoadError(), "SetDiscovery broke");

    // A snapshot's values are taken without a write and without touching the worklist line.
    hub.failOn.clear();
    // Emptied so that the check after the refresh sees only what the refresh itself caused. Values
    // arriving from a snapshot must not be written back.
    hub.calls.clear();
    snapshot.CloudQueryRetrieveDiscoveryEnabled = false;
    snapshot.CloudQueryRetrieveMaterializationEnabled = false;
    const auto line = vm->WorklistActionDetail();
    Refresh();
    EXPECT_FALSE(vm->CloudQueryRetrieveDiscoveryEnabled());
    EXPECT_TRUE(hub.calls.empty());
    EXPECT_EQ(vm->WorklistActionDetail(), line);
    EXPECT_EQ(vm->CloudQueryRetrieveMaterializationText(),
              "Cloud retrieve materialization is off; C-GET and C-MOVE use retained-local originals only.");
}

} // namespace
} // namespace ConnDashTest
