/*
 * Checks how automation rules turn into dashboard rows: status, runnable flags, trigger, safety
 * and detail texts, row order, and the single summary row for the rule runner. Rules are built in
 * memory from a runnable baseline and handed to the static builders of the dashboard service. The
 * summary row also depends on the process-wide poll scheduler, which the last test starts and
 * stops around one build. Expected clock texts assume local time four hours behind UTC.
 */
#include "dashboard/service/DashboardFixture.h"

#include "dicomhub/remote/DicomAutomationRuleRunnerService.h"

#include <gtest/gtest.h>

namespace DashboardTest {
namespace {

using S = ConnectionDashboardService;

// Baseline the dashboard accepts as manually runnable: an exact patient ID, three limits above
// zero and a manual trigger. Cases below leave that state by changing fields, so a new default
// here shifts expected texts in both tests.
Rule PullRule(const std::string& id) {
    Rule r;
    r.RuleId = id;
    r.SourceKind = "remote-query-retrieve";
    r.SourceReference = "PACS1";
    r.TriggerKind = "manual";
    r.ActionKind = "remote-query-retrieve";
    r.TargetKind = "retained-repository";
    r.PatientId = "P-100";
    r.MaxQueryResults = 25;
    r.MaxRetrieveStudiesPerRun = 1;
    r.MaxRetrieveInstancesPerRun = 100;
    return r;
}

// The rule the settings keep for a source's retrieve-accept policy, as they build it.
Rule ManagedPolicyRule() {
    // Going through the settings builder keeps this test on the rule shape the settings produce,
    // rather than a hand-made copy. The dereference needs the builder to return a rule for this
    // source, hence the AE title and the accept policy.
    Entity source;
    source.AETitle = "PACS1";
    source.RetrieveAcceptPolicy = "auto";
    return *DicomConfigService::BuildRemoteRetrieveAcceptAutomationRule(source);
}

class AutomationRowsTest : public DashboardFixture {};

TEST_F(AutomationRowsTest, RuleRowsStatusesAndRunnableFlags) {
    Rule manual = PullRule("manual-pull");
    manual.FriendlyName = "Manual pull";
    manual.ProfileId = "site";
    Rule poll = PullRule("poll-pull");
    // Mixed case on purpose: the trigger must still count as polling and read "poll interval 15
    // min".
    poll.TriggerKind = "Poll-Interval";
    poll.PollIntervalMinutes = 15;
    poll.LastRunAt = "2025-03-10T13:00:00.0000000Z";
    poll.LastRunStatus = "completed";
    // Disabled has to win over the failed last run, so the row is expected to be Idle and
    // "Disabled", not an error.
    Rule disabledFailed = PullRule("disabled");
    disabledFailed.IsEnabled = false;
    disabledFailed.LastRunStatus = "failed";
    disabledFailed.LastRunAt = "2025-03-10T12:00:00.0000000Z";
    // The limits stay valid here. Only the wildcard makes the patient filter too broad, which
    // takes away both runnable flags.
    Rule wildcard = PullRule("wildcard");
    wildcard.PatientId = "P-*";
    Rule recent = PullRule("recent");
    recent.QueryMode = "recent-source";
    recent.PatientId = std::nullopt;
    // With no patient ID, the date window is the only possible filter, and zero days does not make
    // the rule runnable. The zero poll interval further down likewise drops the minutes, leaving
    // the bare "poll interval".
    recent.LookbackDays = 0;
    recent.TriggerKind = "poll-interval";
    recent.PollIntervalMinutes = 0;
    recent.LastCheckpointStudyDate = "20250309";
    recent.LastCheckpointStudyTime = "101500";
    Rule policy = ManagedPolicyRule();
    Rule other = PullRule("import-folder");
    other.SourceKind = "filesystem";
    other.Notes = " nightly ";

    // Holds pointers to the rules above, so those locals must outlive the table. It also means
    // later edits to a rule show up in its case.
    struct Case {
        const Rule* R;
        StatusKind Kind;
        const char* Label;
        bool Runnable, Manual, Poll;
        const char* Trigger;
        const char* Statement;
    };
    const Case cases[] = {
        {&manual, StatusKind::Idle, "Ready", true, true, false, "manual", "Supported by bounded remote Query/Retrieve runner"},
        {&poll, StatusKind::Ok, "Succeeded", true, false, true, "poll interval 15 min",
         "Supported by bounded remote Query/Retrieve runner"},
        {&disabledFailed, StatusKind::Idle, "Disabled", false, false, false, "manual",
         "Visible for audit; this rule type is not runnable from the bounded dashboard runner"},
        {&wildcard, StatusKind::Idle, "Visible only", false, false, false, "manual",
         "Requires either a recent-source date window or a non-wildcard patient ID, accession, or study UID filter plus "
         "max query, study, and instance limits before it can run"},
        {&recent, StatusKind::Idle, "Visible only", false, false, false, "poll interval",
         "Requires either a recent-source date window or a non-wildcard patient ID, accession, or study UID filter plus "
         "max query, study, and instance limits before it can run"},
        {&policy, StatusKind::Idle, "System policy", false, false, false, "retrieve policy",
         "Source retrieve acceptance policy; not an operator polling rule"},
        {&other, StatusKind::Idle, "Visible only", false, false, false, "manual",
         "Visible for audit; this rule type is not runnable from the bounded dashboard runner"},
    };
    for (const auto& c : cases) {
        const auto row = S::BuildAutomationRuleRow(c.R);
        SCOPED_TRACE(*c.R->RuleId);
        EXPECT_EQ(row.StatusKind, c.Kind);
        EXPECT_EQ(row.StatusLabel, c.Label);
        EXPECT_EQ(row.IsRunnable, c.Runnable);
        EXPECT_EQ(row.IsManualRunnable, c.Manual);
        EXPECT_EQ(row.IsPollRunnable, c.Poll);
        EXPECT_EQ(row.TriggerText, c.Trigger);
        // Fatal on purpose, because the next line dereferences the text.
        ASSERT_TRUE(row.DetailText);
        // Only the ending is compared, since notes and the filter text may come before the
        // statement.
        EXPECT_TRUE(row.DetailText->ends_with(c.Statement)) << *row.DetailText;
    }

    const auto manualRow = S::BuildAutomationRuleRow(&manual);
    EXPECT_EQ(manualRow.Name, "Manual pull");
    EXPECT_EQ(manualRow.SourceText, "remote-query-retrieve | PACS1 | profile site");
    EXPECT_EQ(manualRow.ActionText, "remote-query-retrieve -> retained-repository");
    EXPECT_EQ(manualRow.SafetyText, "query page 25 | import up to 1 studies per run | import up to 100 instance(s) per run "
                                    "| source acceptance policy | skip existing");
    EXPECT_EQ(manualRow.LastRunText, "No run recorded");
    // 13:00 UTC is shown as 9:00 AM local time, followed by the recorded status.
    EXPECT_EQ(S::BuildAutomationRuleRow(&poll).LastRunText, "Mar 10, 9:00 AM | completed");

    const auto recentRow = S::BuildAutomationRuleRow(&recent);
    EXPECT_EQ(recentRow.SafetyText, "query page 25 | import up to 1 studies per run | import up to 100 instance(s) per run "
                                    "| checkpoint after completed imports | source acceptance policy | skip existing");
    // A lookback of 0 is raised to 1 day in the text, and the checkpoint date and time are
    // appended as stored.
    EXPECT_EQ(S::BuildAutomationRuleFilterText(&recent), "recent source lookback 1 day(s) | checkpoint 20250309 101500");

    const auto policyRow = S::BuildAutomationRuleRow(&policy);
    EXPECT_EQ(policyRow.ActionText, "accept retrieved instances");
    EXPECT_EQ(policyRow.SafetyText, "managed by source | accept policy | skip existing");

    // Shows the order of the parts: trimmed notes, then the filter, then the statement, joined by
    // " | ".
    EXPECT_EQ(S::BuildAutomationRuleRow(&other).DetailText,
              "nightly | patient P-100 | Visible for audit; this rule type is not runnable from the bounded dashboard runner");
    // Zero means a missing cap, not an unlimited one: each limit turns into a "required" text and
    // the rule stops being runnable.
    Rule unlimited = PullRule("unlimited");
    unlimited.MaxQueryResults = unlimited.MaxRetrieveStudiesPerRun = unlimited.MaxRetrieveInstancesPerRun = 0;
    EXPECT_EQ(S::BuildAutomationRuleSafetyText(&unlimited),
              "query page required | study import cap required | instance import cap required | source acceptance "
              "policy | skip existing");
    EXPECT_FALSE(S::IsDashboardRunnableAutomationRule(&unlimited));

    // A null rule still gives a displayable row instead of failing.
    const auto unknown = S::BuildAutomationRuleRow(nullptr);
    EXPECT_EQ(unknown.StatusLabel, "Unknown");
    EXPECT_EQ(unknown.DetailText, "Rule metadata was unavailable.");

    // The input starts with the disabled rule, so merely keeping the given order would fail. The
    // runnable rules come first, then the enabled one that cannot run, then the disabled one.
    const auto rows = S::BuildAutomationRuleRows({disabledFailed, wildcard, manual, poll});
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(*row.RuleId);
    EXPECT_EQ(ids, (std::vector<std::string>{"manual-pull", "poll-pull", "wildcard", "disabled"}));
}

TEST_F(AutomationRowsTest, RunnerRowAndSummary) {
    EXPECT_TRUE(S::BuildAutomationRuleRows({}).empty());
    EXPECT_EQ(S::BuildAutomationDetail({}), "No automation rules are configured.");

    Rule policy = ManagedPolicyRule();
    // A source policy rule is not an operator rule, so a list holding nothing else still counts as
    // not configured.
    const auto onlyPolicy = S::BuildAutomationRow({policy});
    EXPECT_EQ(onlyPolicy.Kind, "automation");
    EXPECT_EQ(onlyPolicy.StatusKind, StatusKind::Idle);
    EXPECT_EQ(onlyPolicy.StatusLabel, "Not configured");
    EXPECT_EQ(onlyPolicy.ShortDetail, "0 operator rule(s)");
    EXPECT_EQ(onlyPolicy.Endpoint, "Manual and due-poll controls");
    EXPECT_EQ(onlyPolicy.RuleRunLabel, "No run");
    EXPECT_EQ(onlyPolicy.RuleRunDetail, "No automation rule run has been recorded yet.");

    Rule a = PullRule("a");
    a.LastRunAt = "2025-03-10T13:00:00.0000000Z";
    a.LastRunStatus = "succeeded";
    Rule b = PullRule("b");
    Rule off = PullRule("c");
    off.IsEnabled = false;
    // The counts add up as follows: a, b and off are 3 operator rules, 2 of them enabled, and the
    // policy rule brings the total to 4. Only a has a recorded run, so the last-run fields come
    // from it.
    const auto row = S::BuildAutomationRow({a, b, off, policy});
    EXPECT_EQ(row.StatusLabel, "Ready");
    EXPECT_EQ(row.Detail, "2 enabled of 3 operator rule(s); 1 source policy rule(s)");
    EXPECT_EQ(row.LastActivityText, "2 enabled operator rule(s)");
    EXPECT_EQ(row.MetricText, "4 total rule(s), 1 source policy rule(s)");
    EXPECT_EQ(row.RuleRunKind, StatusKind::Ok);
    EXPECT_EQ(row.RuleRunDetail, "a | Mar 10, 9:00 AM | succeeded");
    // Without policy rules their clause is left out and the sentence ends with a full stop.
    EXPECT_EQ(S::BuildAutomationDetail({a, b}), "2 enabled of 2 operator rule(s).");

    auto& runner = TalWinRT::DicomAutomationRuleRunnerService::Instance();
    runner.StartPollSchedulerAsync("dashboard-test");
    // Must be built between start and stop, because the row reads the scheduler's state as well as
    // its argument. The same enabled rule gives "Ready" in the earlier row, where the scheduler is
    // not running.
    const auto running = S::BuildAutomationRow({a});
    runner.StopPollSchedulerAsync("dashboard-test");
    EXPECT_EQ(running.StatusKind, StatusKind::Ok);
    EXPECT_EQ(running.StatusLabel, "Running");
    EXPECT_EQ(running.Endpoint, "Poll scheduler running");
}

} // namespace
} // namespace DashboardTest
