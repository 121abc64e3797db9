/*
 * Drives the connections dashboard view model through a fake service and checks the properties,
 * lists and change notifications a page would bind to. The fixture tests put a function in the
 * service's snapshot or verify slot, run a refresh or an action, and then read the view model
 * back. State carries over between the refreshes of one test, which is how selection, the last
 * good snapshot and a held verification are examined. The notification tests call TakeRaised,
 * which hands over the recorded property names and empties the record, so what matters is when it
 * is called. The last test calls the static text helpers without a view model.
 */
#include "ConnectionsDashboardFixture.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace ConnDashTest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Platform::Xaml::Visibility;

// Returns up to count names that follow the first occurrence of first, or an empty list when it
// does not occur. The count is cut to what is left: for {a, b, c} with first b and count 5, one
// name remains and {c} comes back.
std::vector<std::string> After(const std::vector<std::string>& names, const std::string& first, size_t count) {
    const auto it = std::find(names.begin(), names.end(), first);
    if (it == names.end()) return {};
    // The template argument is spelled out because count is unsigned and the iterator difference
    // is signed, so std::min could not deduce one common type.
    return std::vector<std::string>(it + 1, it + 1 + std::min<size_t>(count, names.end() - it - 1));
}

TEST(ConnectionsDashboardViewModelConstruction, RefusesAMissingServiceAndStartsNotLoaded) {
    try {
        // FAIL leaves the test at once, so a constructor that accepts null is reported and the
        // checks below do not run. The catch is there to compare the message, which must be the
        // parameter's name.
        VM refused(nullptr, Hub{});
        FAIL() << "no service was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "connectionDashboardService");
    }
    // No refresh has run on this instance, so the values below are the ones the view model shows
    // before the service has delivered anything.
    VM vm(std::make_shared<FakeDashboardService>(), Hub{});
    EXPECT_EQ(vm.OverallStatusKind(), StatusKind::Idle);
    EXPECT_EQ(vm.OverallStatusLabel(), "Not loaded");
    EXPECT_EQ(vm.Summary(), "Loading DICOM administration status.");
    EXPECT_EQ(vm.LastRefreshedText(), "Not refreshed");
    EXPECT_EQ(vm.ActiveSection(), "connections");
    EXPECT_EQ(vm.PageTitle(), "Connections");
    EXPECT_EQ(vm.RecentActivityDetail(), "Select a connection to review recent DICOM activity.");
    EXPECT_EQ(vm.WorklistSummary(), "Loading modality worklist cache state.");
    EXPECT_EQ(vm.RulesSummary(), "Loading automation rule state.");
    EXPECT_EQ(vm.WorklistActionDetail(), "Worklist actions use the local MWL cache and never remove studies.");
    EXPECT_EQ(vm.RecentPollMaxInstancesPerRun(), "100");
    EXPECT_EQ(vm.PullRulePollIntervalMinutes(), "60");
    EXPECT_EQ(vm.ActiveMwlPresetText(), "Active MWL preset not loaded.");
    EXPECT_EQ(vm.CloudQueryRetrieveMaterializationText(),
              "Cloud retrieve materialization is off; C-GET and C-MOVE use retained-local originals only.");
    EXPECT_EQ(vm.VerifyBannerVisibility(), Visibility::Collapsed);
    EXPECT_EQ(vm.SelectedConnection(), nullptr);
    EXPECT_FALSE(vm.CanVerifyAll());
}

using ViewModelRefresh = ViewModelFixture;

// The gate holds one refresh inside the service call, so that the second refresh certainly starts
// while the first is still under way.
TEST_F(ViewModelRefresh, ARefreshDuringAnotherMakesNoSecondCallAndAFailureKeepsTheLastSnapshot) {
    service->snapshot = [] { return SnapshotOf({Remote("PACS1", "Office PACS")}); };
    Refresh();
    ASSERT_EQ(vm->Connections()->Size(), 1u);
    EXPECT_EQ(vm->OverallStatusLabel(), "Healthy");

    service->snapshotGate.Close();
    auto first = vm->RefreshAsync();
    // The wait makes sure the first refresh has reached the service; without it the loading checks
    // below could run too early.
    ASSERT_TRUE(service->snapshotGate.WaitEntered());
    EXPECT_TRUE(vm->IsLoading());
    EXPECT_FALSE(vm->CanRefreshWorklist());
    auto second = vm->RefreshAsync();
    // The second refresh is already done while the gate is still closed, so it returned at once
    // and did not queue behind the first.
    EXPECT_TRUE(second.IsDone());
    // Replaced while the first refresh is held at the gate, so that the held call is the one that
    // fails. This relies on the fake reading its snapshot function after the gate opens.
    service->snapshot = [] () -> ConnectionDashboardSnapshot { throw std::runtime_error("index locked"); };
    service->snapshotGate.Open();
    Run(std::move(first));
    // Two calls: the opening Refresh and the held one. The overlapping refresh added none.
    EXPECT_EQ(service->CountOf("GetSnapshot"), 2u);
    EXPECT_FALSE(vm->IsLoading());
    EXPECT_EQ(vm->LoadError(), "index locked");
    // The failure sets LoadError but leaves the rows and the overall status of the earlier refresh
    // in place.
    EXPECT_EQ(vm->Connections()->Size(), 1u);
    EXPECT_EQ(vm->OverallStatusLabel(), "Healthy");
}

// Each case refreshes with one set of rows, selects one by name, optionally asks for an AE title,
// refreshes with a second set and checks which row ends up selected.
TEST_F(ViewModelRefresh, SelectionSurvivesARefreshByPendingAETitleNameFirstRemoteThenFirstRow) {
    struct Case {
        const char* what;
        std::vector<ConnectionDashboardRow> before;
        const char* selectBefore; // by name, null for the fallback
        // Null when no AE title is requested between the two refreshes.
        const char* pendingAE;
        std::vector<ConnectionDashboardRow> after;
        const char* expectedName;
    };
    // Two comparisons ignore case: the pending title "b" finds AE title B and beats the selected
    // Alpha, and "BETA" is taken as the same connection as Beta although its AE title changed to
    // B2. In the third case the listener comes first in the list, yet Alpha is chosen, because a
    // remote is preferred to the first row.
    const std::vector<Case> cases = {
        {"pending AE title wins", {Remote("A", "Alpha"), Remote("B", "Beta")}, "Alpha", "b",
         {Remote("A", "Alpha"), Remote("B", "Beta")}, "Beta"},
        {"same name again", {Remote("A", "Alpha"), Remote("B", "Beta")}, "Beta", nullptr,
         {Remote("A", "Alpha"), Remote("B2", "BETA")}, "BETA"},
        {"gone: first remote", {Listener(), Remote("A", "Alpha"), Remote("B", "Beta")}, "Beta", nullptr,
         {Listener(), Remote("A", "Alpha")}, "Alpha"},
        {"no remote: first row", {Listener(), Remote("A", "Alpha")}, "Alpha", nullptr, {Listener()}, "This workstation"},
        {"unknown pending title is dropped", {Remote("A", "Alpha"), Remote("B", "Beta")}, "Beta", "ZZZ",
         {Remote("A", "Alpha"), Remote("B", "Beta")}, "Beta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto before = c.before;
        // Captured by value because the function stays in the service after this iteration's
        // locals are gone.
        service->snapshot = [before] { return SnapshotOf(before); };
        Refresh();
        for (const auto& row : vm->Connections()->Snapshot()) {
            if (row->Name == Text(c.selectBefore)) vm->SelectedConnection(row);
        }
        // Must come before the second refresh, as that refresh decides between the pending title
        // and the earlier selection.
        if (c.pendingAE) vm->SelectSourceAETitle(std::string(c.pendingAE));
        auto after = c.after;
        service->snapshot = [after] { return SnapshotOf(after); };
        Refresh();
        ASSERT_NE(vm->SelectedConnection(), nullptr);
        EXPECT_EQ(vm->SelectedConnection()->Name, Text(c.expectedName));
    }
    // An empty snapshot leaves nothing selected and no workstation.
    service->snapshot = [] { return ConnectionDashboardSnapshot{}; };
    Refresh();
    EXPECT_EQ(vm->SelectedConnection(), nullptr);
    EXPECT_EQ(vm->FlowWorkstationConnection(), nullptr);
    EXPECT_EQ(vm->RecentActivity()->Size(), 0u);
    EXPECT_EQ(vm->RecentActivityDetail(), "No recent DICOM activity matched this connection.");
}

// HFA is listed as inbound although its Direction says Outbound, because modality in the role
// text, in whatever case, is enough. CT gets there with a direction that is padded and in lower
// case.
TEST_F(ViewModelRefresh, FlowListsSplitRemotesByDirectionKindOrRoleText) {
    auto outboundModality = Remote("HFA", "Field analyser");
    outboundModality.Direction = "Outbound";
    outboundModality.Role = "Zeiss MODALITY sender";
    auto inbound = Remote("CT", "Scanner");
    inbound.Direction = " inbound ";
    inbound.Role = "Scanner";
    // Starts as a listener row and is given another kind, which leaves the snapshot without a
    // listener. It is no remote either, so it must appear in neither flow list.
    auto cache = Listener();
    cache.Kind = "mwl-cache";
    cache.Name = "Worklist cache";
    service->snapshot = [=] { return SnapshotOf({cache, outboundModality, Remote("PACS", "Archive"), inbound}); };
    Refresh();
    // Without a listener row the first row that is no remote is the workstation.
    ASSERT_NE(vm->FlowWorkstationConnection(), nullptr);
    EXPECT_EQ(vm->FlowWorkstationConnection()->Name, "Worklist cache");
    std::vector<Text> in, out;
    // The lists keep the snapshot's order, hence HFA before CT.
    for (const auto& r : vm->FlowInboundConnections()->Snapshot()) in.push_back(r->SourceAETitle);
    for (const auto& r : vm->FlowOutboundConnections()->Snapshot()) out.push_back(r->SourceAETitle);
    EXPECT_THAT(in, ElementsAre(Text("HFA"), Text("CT")));
    EXPECT_THAT(out, ElementsAre(Text("PACS")));
}

// Events 1, 3, 5, 7 and 9 name PACS1 and the last event names its host in capitals, which makes
// six matches. The limit of five drops the oldest, event 1.
TEST_F(ViewModelRefresh, RecentActivityKeepsTheLastFiveMatchingEvents) {
    auto pacs = Remote("PACS1", "Office PACS", "pacs.local");
    ConnectionDashboardSnapshot s = SnapshotOf({Listener(), pacs});
    for (int i = 0; i < 10; ++i) {
        DicomTrafficEventRow e;
        e.Summary = "event " + std::to_string(i) + (i % 2 ? " from PACS1" : " other");
        s.TrafficEvents.push_back(e);
    }
    DicomTrafficEventRow byHost;
    byHost.Detail = "peer=PACS.LOCAL port=104";
    s.TrafficEvents.push_back(byHost);
    service->snapshot = [s] { return s; };
    Refresh();
    // Nothing was selected by hand: the first remote is chosen over the listener in front of it.
    ASSERT_EQ(vm->SelectedConnection()->SourceAETitle, "PACS1");
    std::vector<Text> shown;
    // The event matched by host has no summary, so its detail stands in for it.
    for (const auto& e : vm->RecentActivity()->Snapshot()) shown.push_back(e->Summary ? e->Summary : e->Detail);
    EXPECT_THAT(shown, ElementsAre(Text("event 3 from PACS1"), Text("event 5 from PACS1"), Text("event 7 from PACS1"),
                                   Text("event 9 from PACS1"), Text("peer=PACS.LOCAL port=104")));
    EXPECT_EQ(vm->RecentActivityDetail(), "Latest 5 matching DICOM event(s).");
    // The workstation's own row shows all traffic.
    vm->SelectedConnection(vm->Connections()->GetAt(0));
    EXPECT_EQ(vm->RecentActivity()->Size(), 5u);
    // All 11 events count for this row, so the last five begin at index 6, an event that does not
    // mention PACS1.
    EXPECT_EQ(vm->RecentActivity()->GetAt(0)->Summary, "event 6 other");
}

// A peer's lines are its own: another peer whose title or host begins with the same text is
// not taken in.
TEST_F(ViewModelRefresh, RecentActivityMatchesWholeTitlesAndHostsOnly) {
    ConnectionDashboardSnapshot s = SnapshotOf({Listener(), Remote("PACS", "Archive", "10.0.0.1")});
    const std::vector<std::pair<std::string, bool>> lines = {
        {"stage=c-store-received callingAe=PACS2 peer=10.0.0.12", false},
        {"C-ECHO from PACS-B at 10.0.0.1.5", false},
        {"stage=c-store-received callingAe=pacs peer=10.0.0.99", true},
        {"association from 10.0.0.1:104 accepted", true},
        {"C-ECHO answered by PACS.", true},
        {"peer=10.0.0.1 port=104", true},
        {"forwarded to XPACS", false},
    };
    for (const auto& [detail, mine] : lines) {
        DicomTrafficEventRow e;
        e.Detail = detail;
        s.TrafficEvents.push_back(e);
    }
    // The peer's own AE title on the line counts even with its padding.
    DicomTrafficEventRow titled;
    titled.PeerAETitle = " PACS ";
    s.TrafficEvents.push_back(titled);
    service->snapshot = [s] { return s; };
    Refresh();
    ASSERT_EQ(vm->SelectedConnection()->SourceAETitle, "PACS");
    std::vector<Text> shown;
    for (const auto& e : vm->RecentActivity()->Snapshot()) shown.push_back(e->Detail ? e->Detail : e->PeerAETitle);
    // Four lines and the titled event make exactly five, so the limit on recent activity drops
    // none of the expected ones.
    EXPECT_THAT(shown, ElementsAre(Text("stage=c-store-received callingAe=pacs peer=10.0.0.99"),
                                   Text("association from 10.0.0.1:104 accepted"), Text("C-ECHO answered by PACS."),
                                   Text("peer=10.0.0.1 port=104"), Text(" PACS ")));
}

TEST_F(ViewModelRefresh, SectionsAreTrimmedLowerCasedAndRaiseTheirNamesOnceInOrder) {
    // "flow" is treated like an unknown or blank name and leads to the connections section, so the
    // flow section is not active after any of these inputs.
    const struct {
        const char* given;
        const char* section;
        const char* title;
    } cases[] = {{" Rules ", "rules", "Rules"}, {"WORKLIST", "worklist", "Worklist"}, {"flow", "connections", "Connections"},
                 {"unknown", "connections", "Connections"}, {"   ", "connections", "Connections"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        vm->SetActiveSection(std::string(c.given));
        EXPECT_EQ(vm->ActiveSection(), c.section);
        EXPECT_EQ(vm->PageTitle(), c.title);
        EXPECT_FALSE(vm->IsFlowSectionActive());
    }
    // Empties the record of the loop's notifications. The last case left the section at
    // connections, so the next call is a real change.
    TakeRaised();
    vm->SetActiveSection(std::string("rules"));
    EXPECT_THAT(TakeRaised(),
                ElementsAre("ActiveSection", "IsConnectionsSectionActive", "IsFlowSectionActive", "IsWorklistSectionActive",
                            "IsRulesSectionActive", "ConnectionsSectionVisibility", "FlowSectionVisibility",
                            "WorklistSectionVisibility", "RulesSectionVisibility", "PageTitle", "PageSubtitle"));
    EXPECT_EQ(vm->RulesSectionVisibility(), Visibility::Visible);
    EXPECT_EQ(vm->ConnectionsSectionVisibility(), Visibility::Collapsed);
    EXPECT_EQ(vm->PageSubtitle(), "Automation rules using bounded, existing DICOM services.");
    // "Rules" is lower-cased to the section already active, and setting the same section again
    // must raise nothing.
    vm->SetActiveSection(std::string("Rules"));
    EXPECT_TRUE(TakeRaised().empty());
}

// The order of the names is part of what is checked. After starts at the first occurrence of a
// name, so adding, removing or moving a notification in the view model shifts these slices and
// fails the test.
TEST_F(ViewModelRefresh, IsLoadingRaisesTheSelectedConnectionGroupInOrder) {
    service->snapshot = [] { return SnapshotOf({Remote("A", "Alpha")}); };
    Refresh();
    const auto names = TakeRaised();
    EXPECT_THAT(After(names, "IsLoading", 18),
                ElementsAreArray({"CanVerifySelected", "CanVerifyAll", "CanOpenSelectedSetup", "VerifyActionLabel",
                                  "VerifyAllActionLabel", "VerifyActionDetail", "VerifyBannerKind", "VerifyBannerLabel",
                                  "VerifyBannerVisibility", "Hfa3HistoricalExportVisibility", "CanWriteHfa3MigrationRunSummary",
                                  "Hfa3MigrationRunSummaryActionLabel", "Hfa3MigrationRunSummaryDetail", "DetailFieldsReadOnly",
                                  "CanSaveSelectedDetail", "CanMarkSelectedDetailOffline", "SelectedDetailStatusKind",
                                  "SelectedDetailStatusLabel"}));
    // After the group: verify-all, the import set, the worklist and automation sets, the rule editors.
    EXPECT_THAT(After(names, "SelectedDetailStatusLabel", 14),
                ElementsAreArray({"CanVerifyAll", "IsImportingFolder", "CanImportDicomFolder", "ImportActionLabel",
                                  "CanRefreshWorklist", "CanApplyMwlPreset", "CanClearWorklist", "CanRemoveSelectedWorklistRow",
                                  "CanToggleCloudQueryRetrieveDiscovery", "CanToggleCloudQueryRetrieveMaterialization",
                                  "CanRunManualRules", "CanRunDueRules", "CanRunSelectedAutomationRule",
                                  "SelectedAutomationRuleActionLabel"}));
}

TEST_F(ViewModelRefresh, SummariesJoinTheirPartsAndFallBackWithoutOperationRows) {
    Refresh();
    // The missing parts leave no stray separators: without a preset or an operation detail, the
    // row count stands alone.
    EXPECT_EQ(vm->WorklistSummary(), "0 cached row(s)");
    EXPECT_EQ(vm->WorklistStatusLabel(), "Not loaded");
    EXPECT_EQ(vm->RulesStatusKind(), StatusKind::Idle);
    EXPECT_EQ(vm->RulesSummary(), "0 configured rule(s)");

    ConnectionDashboardSnapshot s;
    s.ActiveMwlPresetText = " Today's patients ";
    ConnectionDashboardOperationRow mwl;
    // The worklist status and the middle part of its summary come from the operation row found
    // under this name.
    mwl.Name = "modality worklist";
    mwl.StatusKind = StatusKind::Warn;
    mwl.StatusLabel = "Stale";
    mwl.Detail = "Last sync 5 minutes ago";
    s.Operations.push_back(mwl);
    // Two default rows are enough, since the summary uses only their number.
    s.WorklistRows.resize(2);
    service->snapshot = [s] { return s; };
    Refresh();
    EXPECT_EQ(vm->WorklistStatusKind(), StatusKind::Warn);
    EXPECT_EQ(vm->WorklistStatusLabel(), "Stale");
    EXPECT_EQ(vm->WorklistSummary(), "Today's patients | Last sync 5 minutes ago | 2 cached row(s)");
}

// With no verification held, the banner reflects the selected row. A verification result then
// overrides the row until the selection changes.
TEST_F(ViewModelRefresh, VerifyBannerFollowsTheSelectionAndADismissal) {
    auto warn = Remote("B", "Beta");
    warn.StatusKind = StatusKind::Warn;
    warn.StatusLabel = "Intermittent";
    service->snapshot = [warn] { return SnapshotOf({Remote("A", "Alpha"), warn}); };
    Refresh();
    EXPECT_EQ(vm->VerifyBannerKind(), StatusKind::Ok);
    EXPECT_EQ(vm->VerifyBannerLabel(), "Online");
    EXPECT_EQ(vm->VerifyBannerVisibility(), Visibility::Visible);

    service->verifySource = [](const Text& ae) {
        ConnectionDashboardVerifyResult r;
        r.Attempted = true;
        // An attempted echo with this status turns the banner to Err and "Issue" although the row
        // itself was Ok. No detail is given, so the action text consists of the status alone.
        r.Status = "association-rejected";
        r.SourceAETitle = ae;
        return r;
    };
    Run(vm->VerifySelectedAsync());
    EXPECT_EQ(vm->VerifyBannerKind(), StatusKind::Err);
    EXPECT_EQ(vm->VerifyBannerLabel(), "Issue");
    EXPECT_EQ(vm->VerifyActionDetail(), "C-ECHO association-rejected");
    vm->DismissVerifyBanner();
    EXPECT_EQ(vm->VerifyBannerVisibility(), Visibility::Collapsed);

    // Another connection: the held verification is let go, the banner shows the row's state.
    vm->SelectedConnection(vm->Connections()->GetAt(1));
    EXPECT_EQ(vm->VerifyBannerVisibility(), Visibility::Visible);
    EXPECT_EQ(vm->VerifyBannerKind(), StatusKind::Warn);
    EXPECT_EQ(vm->VerifyBannerLabel(), "Intermittent");
    vm->SelectedConnection(vm->Connections()->GetAt(0));
    // Going back to Alpha shows the default hint and not the rejected result, so changing the
    // selection dropped the result for good and did not merely hide it.
    EXPECT_EQ(vm->VerifyActionDetail(),
              "Run C-ECHO from this dashboard. Results update the same Remote SCU verification state used by setup.");
}

TEST(ConnectionsDashboardHelpers, TextRules) {
    // Without any usable part the result is nullopt, not an empty string. Blank parts are skipped
    // and the others trimmed, so no doubled separators appear.
    EXPECT_EQ(VM::JoinDisplayParts(" | ", {}), std::nullopt);
    EXPECT_EQ(VM::JoinDisplayParts(" | ", {std::nullopt, std::string("  "), std::string(" a "), std::string("b")}), "a | b");
    const struct {
        const char* text;
        // The whole trimmed text must be a positive number, otherwise the fallback of 60 is
        // returned. "4x" and "1 2" fail on the extra characters, and 99999999999 is beyond the
        // int32 maximum of 2147483647.
        int32_t expected;
    } ints[] = {{" 42 ", 42}, {"+7", 7}, {"-3", 60}, {"0", 60}, {"4x", 60}, {"", 60}, {"99999999999", 60}, {"1 2", 60}};
    for (const auto& c : ints) EXPECT_EQ(VM::ParsePositiveInt(std::string(c.text), 60), c.expected) << c.text;
    const struct {
        const char* fallback;
        const char* role;
        // Words in the role text win over the fallback: "Zeiss scanner" gives modality even with
        // pacs passed in. Text without a known word keeps the fallback, and with no fallback
        // either the answer is pacs.
        const char* kind;
    } roles[] = {{"pacs", "Zeiss scanner", "modality"}, {"pacs", "Peer Workstation", "peer"},
                 {"modality", "Long-term ARCHIVE", "pacs"}, {"peer", "something", "peer"}, {nullptr, "", "pacs"}};
    for (const auto& c : roles) {
        // The null entry is turned into nullopt first, because a string must not be built from a
        // null pointer.
        EXPECT_EQ(VM::ResolveDetailRoleKind(c.fallback ? Text(c.fallback) : std::nullopt, std::string(c.role)), c.kind)
            << c.role;
    }
    // A blank search text matches nothing. As a plain substring it would be found in every text
    // once trimmed.
    EXPECT_FALSE(VM::TextMatches(std::string("abc"), std::string("  ")));
    EXPECT_TRUE(VM::TextMatches(std::string("from PACS1 now"), std::string(" pacs1 ")));
}

} // namespace
} // namespace ConnDashTest
