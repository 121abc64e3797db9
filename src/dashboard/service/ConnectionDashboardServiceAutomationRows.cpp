/*
 * Turns automation rules into display rows for the connection dashboard: one row per rule, and one
 * summary row for the runner as a whole. For a single rule, predicates first settle whether it is
 * runnable and whether it is a managed source policy, and the text builders then word the row from
 * those two answers. The summary row works from the complete list and asks the runner service
 * whether its poll scheduler is active. Rules are only read here: building rows neither starts a
 * run nor changes a rule. Most helpers take a rule pointer and accept null, answering false or
 * nullopt.
 */
#include "dashboard/service/ConnectionDashboardService.h"

#include "dicomhub/remote/DicomAutomationRuleRunnerService.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

#include <algorithm>

namespace TalWinRT {

using Platform::Runtime::Formats;
using Platform::Runtime::Text;

namespace {

// A missing value equals nothing, not even an empty expected text, so an unset field fails each
// comparison built on this.
bool EqualsIgnoreCase(const std::optional<std::string>& value, std::string_view expected) {
    return value && Text::EqualsIgnoreCase(*value, expected);
}

// Gives nullopt for a blank value so that a bare label is not shown. A patient ID of 123 with the
// prefix "patient " becomes "patient 123".
std::optional<std::string> Prefixed(const char* prefix, const std::optional<std::string>& value) {
    if (Text::IsBlank(value)) return std::nullopt;
    return prefix + *value;
}

// Sort key for the rule list. It prefers the same two fields as the row's Name, so the order
// follows the names on screen, but a rule with neither sorts by empty text and not by the
// "Automation rule" label.
std::string DisplayKey(const Entities::DicomAutomationRule& rule) {
    return ConnectionDashboardService::Coalesce({rule.FriendlyName, rule.RuleId}).value_or("");
}

// Serves the wording of the trigger text only. Whether a rule counts as runnable is decided by
// separate comparisons.
bool IsPollInterval(const std::optional<std::string>& trigger) {
    return EqualsIgnoreCase(ConnectionDashboardService::Normalize(trigger), "poll-interval");
}

} // namespace

std::vector<ConnectionDashboardAutomationRuleRow> ConnectionDashboardService::BuildAutomationRuleRows(
    const std::vector<Rule>& rules) {
    // Sorting pointers avoids copying whole rules. They point into the caller's vector, which must
    // stay unchanged until the rows are built.
    std::vector<const Rule*> ordered;
    for (const auto& rule : rules) ordered.push_back(&rule);
    // The stable sort keeps the input order for rules with equal state and key, so the same input
    // gives the same row order on each refresh.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Rule* a, const Rule* b) {
        // When the states differ, the enabled rule comes first whatever its name: an enabled
        // "Zeta" is listed before a disabled "Alpha".
        if (a->IsEnabled != b->IsEnabled) return a->IsEnabled;
        return CompareIgnoreCase(DisplayKey(*a), DisplayKey(*b)) < 0;
    });
    std::vector<ConnectionDashboardAutomationRuleRow> rows;
    for (const auto* rule : ordered) rows.push_back(BuildAutomationRuleRow(rule));
    return rows;
}

// Works out the flags first and derives the label, texts and detail from them, so the parts of one
// row agree with each other.
ConnectionDashboardAutomationRuleRow ConnectionDashboardService::BuildAutomationRuleRow(const Rule* rule) {
    ConnectionDashboardAutomationRuleRow row;
    // A null rule still yields a row that can be displayed. Fields not set here keep the defaults
    // of the row type.
    if (!rule) {
        row.StatusKind = StatusKind::Idle;
        row.StatusLabel = "Unknown";
        row.DetailText = "Rule metadata was unavailable.";
        return row;
    }
    const bool runnable = IsDashboardRunnableAutomationRule(rule);
    const bool managed = IsManagedRemoteRetrieveAcceptAutomationRule(rule);
    row.IsRunnable = runnable;
    // A runnable rule has a trigger of either "manual" or "poll-interval", so exactly one of these
    // two flags is true for it, and both are false otherwise.
    row.IsManualRunnable = runnable && EqualsIgnoreCase(rule->TriggerKind, "manual");
    row.IsPollRunnable = runnable && EqualsIgnoreCase(rule->TriggerKind, "poll-interval");
    const auto run = EvaluateRuleRun(rule);
    // The label text itself is the sign that no run exists. Rewording it in one place only would
    // make rules without a run count as having one.
    const bool hasRun = run.Label != "No run";
    // A disabled rule shows as idle even if its last run failed; that run can still be read in
    // LastRunText.
    row.StatusKind = rule->IsEnabled && hasRun ? run.Kind : StatusKind::Idle;
    // The order of the tests sets the priority: disabled beats a recorded run, and a recorded run
    // beats readiness. An enabled, runnable rule that has run shows the label of that run and not
    // "Ready".
    if (!rule->IsEnabled) {
        row.StatusLabel = "Disabled";
    } else if (hasRun) {
        row.StatusLabel = run.Label;
    } else if (runnable) {
        row.StatusLabel = "Ready";
    } else if (managed) {
        row.StatusLabel = "System policy";
    } else {
        row.StatusLabel = "Visible only";
    }
    row.RuleId = Normalize(rule->RuleId);
    // The fixed last choice gives a rule without a friendly name or ID something to show.
    row.Name = Coalesce({rule->FriendlyName, rule->RuleId, "Automation rule"});
    row.SourceText = BuildAutomationRuleSourceText(rule);
    // A managed rule states how retrieved instances are accepted, so fixed wording replaces its
    // stored trigger and action.
    if (managed) {
        row.TriggerText = "retrieve policy";
        row.ActionText = "accept retrieved instances";
        row.SafetyText = BuildManagedPolicySafetyText(rule);
    } else {
        row.TriggerText = BuildAutomationRuleTriggerText(rule);
        row.ActionText = BuildAutomationRuleActionText(rule);
        row.SafetyText = BuildAutomationRuleSafetyText(rule);
    }
    row.LastRunText = BuildAutomationRuleLastRunText(rule);
    row.DetailText = BuildAutomationRuleDetailText(rule, runnable, managed);
    return row;
}

// ---- Which rules the dashboard runs ----

bool ConnectionDashboardService::IsDashboardSupportedAutomationRuleKind(const Rule* rule) {
    // Checks only the shape of the rule: enabled, remote query/retrieve on both the source and the
    // action side, and one of two triggers. Filters and limits are left to
    // IsDashboardRunnableAutomationRule, which lets the detail text tell an incomplete rule from
    // an unsupported one.
    return rule && rule->IsEnabled && EqualsIgnoreCase(rule->SourceKind, "remote-query-retrieve") &&
           (EqualsIgnoreCase(rule->TriggerKind, "manual") || EqualsIgnoreCase(rule->TriggerKind, "poll-interval")) &&
           EqualsIgnoreCase(rule->ActionKind, "remote-query-retrieve");
}

// A limit of zero means not set, not unlimited. A rule with 50 query results, 5 studies and 0
// instances is therefore not runnable.
bool ConnectionDashboardService::IsDashboardRunnableAutomationRule(const Rule* rule) {
    return IsDashboardSupportedAutomationRuleKind(rule) && HasDashboardRequiredAutomationFilter(rule) &&
           rule->MaxQueryResults > 0 && rule->MaxRetrieveStudiesPerRun > 0 && rule->MaxRetrieveInstancesPerRun > 0;
}

// Requires something that narrows the query before a rule may run. Modality and study date do not
// count, since neither is tested here.
bool ConnectionDashboardService::HasDashboardRequiredAutomationFilter(const Rule* rule) {
    if (!rule) return false;
    // A recent-source rule is judged by its lookback window alone. With LookbackDays at 0 it fails
    // even if a patient ID is set, because this return skips the identifier checks.
    if (IsRecentSourceAutomationRule(rule)) return rule->LookbackDays > 0;
    return IsStableAutomationFilterValue(rule->StudyInstanceUid) || IsStableAutomationFilterValue(rule->PatientId) ||
           IsStableAutomationFilterValue(rule->AccessionNumber);
}

// A usable identifier must be present and free of wildcards: "1234" passes, while "1234*" and
// "12?4" do not, as they could match many patients or studies.
bool ConnectionDashboardService::IsStableAutomationFilterValue(const std::optional<std::string>& value) {
    const auto normalized = Normalize(value);
    return normalized && normalized->find_first_of("*?") == std::string::npos;
}

// Pull rules share the automation check, so a change to the wildcard rule applies to both.
bool ConnectionDashboardService::IsStablePullRuleFilterValue(const std::optional<std::string>& value) {
    return IsStableAutomationFilterValue(value);
}

bool ConnectionDashboardService::IsRecentSourceAutomationRule(const Rule* rule) {
    return rule && EqualsIgnoreCase(Normalize(rule->QueryMode), "recent-source");
}

// Managed rules are recognised by the prefix of their ID, ignoring case, and not by a field of
// their own. Changing how such IDs are formed means changing the prefix here too, or these rules
// would be counted as operator rules.
bool ConnectionDashboardService::IsManagedRemoteRetrieveAcceptAutomationRule(const Rule* rule) {
    if (!rule) return false;
    const auto id = Normalize(rule->RuleId);
    constexpr std::string_view prefix = "remote-retrieve-accept-";
    return id && id->size() >= prefix.size() && Text::EqualsIgnoreCase(std::string_view(*id).substr(0, prefix.size()), prefix);
}

// ---- Texts of a rule ----

std::optional<std::string> ConnectionDashboardService::BuildAutomationRuleSourceText(const Rule* rule) {
    if (!rule) return std::nullopt;
    return JoinDisplayParts(" | ", {rule->SourceKind, rule->SourceReference, Prefixed("profile ", rule->ProfileId)});
}

std::optional<std::string> ConnectionDashboardService::BuildAutomationRuleTriggerText(const Rule* rule) {
    if (!rule) return std::nullopt;
    if (IsPollInterval(rule->TriggerKind)) {
        // An interval of 15 reads "poll interval 15 min"; zero or a negative value leaves the
        // number out.
        if (rule->PollIntervalMinutes > 0) return "poll interval " + Formats::Integer(rule->PollIntervalMinutes) + " min";
        return std::string("poll interval");
    }
    return Normalize(rule->TriggerKind);
}

std::optional<std::string> ConnectionDashboardService::BuildAutomationRuleActionText(const Rule* rule) {
    if (!rule) return std::nullopt;
    return JoinDisplayParts(" -> ", {rule->ActionKind, rule->TargetKind});
}

// Names a missing limit openly instead of dropping it, since the same limit at zero keeps the rule
// from being runnable.
std::optional<std::string> ConnectionDashboardService::BuildAutomationRuleSafetyText(const Rule* rule) {
    if (!rule) return std::nullopt;
    // With the study texts, a value of 25 gives "import up to 25 studies per run", while 0 gives
    // "study import cap required".
    const auto limit = [](int32_t value, const std::string& before, const std::string& after, const char* missing) {
        return value > 0 ? before + Formats::Integer(value) + after : std::string(missing);
    };
    return JoinDisplayParts(
        " | ", {limit(rule->MaxQueryResults, "query page ", "", "query page required"),
                limit(rule->MaxRetrieveStudiesPerRun, "import up to ", " studies per run", "study import cap required"),
                limit(rule->MaxRetrieveInstancesPerRun, "import up to ", " instance(s) per run", "instance import cap required"),
                IsRecentSourceAutomationRule(rule) ? std::optional<std::string>("checkpoint after completed imports")
                                                   : std::nullopt,
                Normalize(rule->AcceptancePolicy).value_or("source acceptance policy"),
                Normalize(rule->ConflictPolicy).value_or("skip existing")});
}

// Shows the two policies without the query and import caps, which belong to operator rules. The
// fallback words are for display and are not written to the rule.
std::optional<std::string> ConnectionDashboardService::BuildManagedPolicySafetyText(const Rule* rule) {
    if (!rule) return std::nullopt;
    return JoinDisplayParts(" | ", {"managed by source", Normalize(rule->AcceptancePolicy).value_or("accept policy"),
                                    Normalize(rule->ConflictPolicy).value_or("skip existing")});
}

std::optional<std::string> ConnectionDashboardService::BuildAutomationRuleLastRunText(const Rule* rule) {
    if (!rule) return std::nullopt;
    const auto at = FormatTimestamp(rule->LastRunAt);
    // Without a usable timestamp the stored status is left out as well, so a status is not shown
    // without its time.
    if (Text::IsBlank(at)) return std::string("No run recorded");
    return JoinDisplayParts(" | ", {at, rule->LastRunStatus});
}

std::optional<std::string> ConnectionDashboardService::BuildAutomationRuleFilterText(const Rule* rule) {
    if (!rule) return std::nullopt;
    std::optional<std::string> lookback;
    if (IsRecentSourceAutomationRule(rule)) {
        // The window shown is at least one day: 7 prints as 7, and 0 prints as 1.
        lookback = "recent source lookback " + Formats::Integer(std::max(1, rule->LookbackDays)) + " day(s)";
    }
    std::optional<std::string> checkpoint;
    // The date decides whether a checkpoint is shown; a checkpoint time without a date is ignored.
    if (!Text::IsBlank(rule->LastCheckpointStudyDate)) {
        checkpoint = "checkpoint " +
                     JoinDisplayParts(" ", {rule->LastCheckpointStudyDate, rule->LastCheckpointStudyTime}).value_or("");
    }
    return JoinDisplayParts(" | ", {Prefixed("patient ", rule->PatientId), Prefixed("accession ", rule->AccessionNumber),
                                    Prefixed("modality ", rule->Modality), Prefixed("study date ", rule->StudyDate),
                                    lookback, checkpoint, Prefixed("study ", rule->StudyInstanceUid)});
}

std::optional<std::string> ConnectionDashboardService::BuildAutomationRuleDetailText(const Rule* rule, bool runnable,
                                                                                     bool sourcePolicy) {
    // Tested from most to least specific. The third case is a supported rule that lacks a filter
    // or a limit, so its text says what has to be added before it can run.
    const char* statement =
        runnable       ? "Supported by bounded remote Query/Retrieve runner"
        : sourcePolicy ? "Source retrieve acceptance policy; not an operator polling rule"
        : IsDashboardSupportedAutomationRuleKind(rule)
            ? "Requires either a recent-source date window or a non-wildcard patient ID, accession, or study UID filter "
              "plus max query, study, and instance limits before it can run"
            : "Visible for audit; this rule type is not runnable from the bounded dashboard runner";
    // What the last run and the notes say comes before the general statement, which is present
    // even for a null rule.
    return JoinDisplayParts(" | ", {rule ? Normalize(rule->LastRunDetail) : std::nullopt,
                                    rule ? Normalize(rule->Notes) : std::nullopt, BuildAutomationRuleFilterText(rule),
                                    statement});
}

// ---- The runner row ----

int32_t ConnectionDashboardService::CountEnabledOperatorRules(const std::vector<Rule>& rules) {
    // Managed rules are left out because they express a source's policy and are not run by an
    // operator.
    return static_cast<int32_t>(std::count_if(rules.begin(), rules.end(), [](const Rule& rule) {
        return rule.IsEnabled && !IsManagedRemoteRetrieveAcceptAutomationRule(&rule);
    }));
}

ConnectionDashboardRow ConnectionDashboardService::BuildAutomationRow(const std::vector<Rule>& rules) {
    // Read once and reused, so that endpoint, status kind and label cannot differ if the scheduler
    // starts or stops meanwhile.
    const bool running = DicomAutomationRuleRunnerService::Instance().IsPollSchedulerRunning();
    const int32_t enabledOperator = CountEnabledOperatorRules(rules);
    const auto policyRules = std::count_if(rules.begin(), rules.end(),
                                           [](const Rule& rule) { return IsManagedRemoteRetrieveAcceptAutomationRule(&rule); });
    const auto latest = EvaluateLatestRuleRun(rules);

    ConnectionDashboardRow row;
    row.Kind = "automation";
    row.IsRemoteSource = false;
    row.Name = "DICOM automation";
    row.Role = "Rules runner";
    row.Direction = "Internal";
    row.Endpoint = running ? "Poll scheduler running" : "Manual and due-poll controls";
    row.StatusKind = running ? StatusKind::Ok : StatusKind::Idle;
    // A running scheduler wins even with no operator rules. Otherwise a single enabled operator
    // rule is enough for "Ready"; whether it is runnable is not checked here.
    row.StatusLabel = running ? "Running" : enabledOperator > 0 ? "Ready" : "Not configured";
    row.Detail = BuildAutomationDetail(rules);
    row.ShortDetail = Formats::Integer(enabledOperator) + " operator rule(s)";
    row.LastActivityText = Formats::Integer(enabledOperator) + " enabled operator rule(s)";
    // The total includes the policy rules: five rules of which two are managed read "5 total
    // rule(s), 2 source policy rule(s)".
    row.MetricText = Formats::Integer(static_cast<int64_t>(rules.size())) + " total rule(s), " +
                     Formats::Integer(policyRules) + " source policy rule(s)";
    row.AcceptPolicyKind = StatusKind::Idle;
    row.AcceptPolicyLabel = "Uses source policy";
    row.AcceptPolicyDetail =
        "Automation rules reuse each source acceptance policy instead of creating a second ingest path.";
    row.RuleRunKind = latest.Kind;
    row.RuleRunLabel = latest.Label;
    row.RuleRunDetail = BuildLatestRuleRunDetail(rules);
    row.ThroughputPoints.clear();
    return row;
}

std::string ConnectionDashboardService::BuildAutomationDetail(const std::vector<Rule>& rules) {
    if (rules.empty()) return "No automation rules are configured.";
    int64_t operatorRules = 0, enabled = 0, policyRules = 0;
    for (const auto& rule : rules) {
        // Managed rules leave the loop before the enabled count, so "enabled" can never exceed the
        // operator rules it is compared with.
        if (IsManagedRemoteRetrieveAcceptAutomationRule(&rule)) {
            ++policyRules;
            continue;
        }
        ++operatorRules;
        if (rule.IsEnabled) ++enabled;
    }
    std::string text = Formats::Integer(enabled) + " enabled of " + Formats::Integer(operatorRules) + " operator rule(s)";
    // With three operator rules, two of them enabled, and one policy rule, the text is "2 enabled
    // of 3 operator rule(s); 1 source policy rule(s)".
    return policyRules == 0 ? text + "." : text + "; " + Formats::Integer(policyRules) + " source policy rule(s)";
}

// Selects the rule the same way as BuildLatestRuleRunDetail. Both must keep using
// FindLatestRunRule on the same list, or the label and the detail could describe different runs.
StatusEvaluation ConnectionDashboardService::EvaluateLatestRuleRun(const std::vector<Rule>& rules) {
    return EvaluateRuleRun(FindLatestRunRule(rules));
}

std::string ConnectionDashboardService::BuildLatestRuleRunDetail(const std::vector<Rule>& rules) {
    return BuildRuleRunDetail(FindLatestRunRule(rules));
}

} // namespace TalWinRT
