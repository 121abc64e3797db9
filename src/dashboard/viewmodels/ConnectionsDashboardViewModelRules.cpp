/*
 * Implements the automation-rule half of the connections dashboard: it finds the registered rule
 * that belongs to the selected source, fills the rule editors from it, applies recent-source poll
 * rules and runs rules on demand. Numeric limits are held as text for editing and are bounded both
 * when loaded and when a draft is built. Applying a rule goes through the service, whereas reading
 * and running rules goes through the callbacks in mHub. Apply and run each have a busy flag that
 * feeds the enable properties, and a successful apply or a completed run refreshes the dashboard.
 */
#include "dashboard/viewmodels/ConnectionsDashboardViewModel.h"

#include "platform/runtime/Text.h"

#include <algorithm>

namespace TalWinRT::ViewModels {

using Txt = Platform::Runtime::Text;
using Platform::Runtime::Background;

namespace {

using Rule = Entities::DicomAutomationRule;

// Ignores case but does not trim, and an absent value matches no word.
bool Is(const std::optional<std::string>& value, const char* word) {
    return value && Txt::EqualsIgnoreCase(*value, word);
}

std::optional<std::string> Trimmed(const std::optional<std::string>& value) {
    return Txt::IsBlank(value) ? std::nullopt : std::optional<std::string>(Txt::Trim(*value));
}

// Only value is trimmed here, so expected must already be trimmed by the caller. Two blank values
// do not match, which keeps rules without a source reference from attaching to a selection without
// one.
bool TrimmedEquals(const std::optional<std::string>& value, const std::optional<std::string>& expected) {
    const auto v = Trimmed(value);
    return v && expected && Txt::EqualsIgnoreCase(*v, *expected);
}

// Falls back from the friendly name to the rule id. A rule with neither sorts as empty text, ahead
// of named rules that share its enabled state.
std::string SortName(const Rule& rule) {
    if (auto name = Trimmed(rule.FriendlyName)) return *name;
    if (auto id = Trimmed(rule.RuleId)) return *id;
    return {};
}

std::string DisplayName(const Rule& rule) {
    if (auto name = Trimmed(rule.FriendlyName)) return *name;
    return rule.RuleId.value_or("");
}

// Enabled rules first, then by name as people sort (letter case after the letters).
std::optional<Rule> PickFirst(std::vector<Rule> rules) {
    if (rules.empty()) return std::nullopt;
    // The sort is stable, so rules that tie on every key keep their registered order and the
    // choice is repeatable. Names compare character by character, which puts "Rule 10" before
    // "Rule 2". An enabled "Zeta" still beats a disabled "Alpha".
    std::stable_sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) {
        if (a.IsEnabled != b.IsEnabled) return a.IsEnabled;
        const std::string na = SortName(a), nb = SortName(b);
        const std::string la = Txt::ToLower(na), lb = Txt::ToLower(nb);
        if (la != lb) return la < lb;
        return na < nb;
    });
    return rules.front();
}

// Turns a stored number into editor text. Zero and negative values mean "use the fallback", and
// larger ones are cut to the cap when there is one. For lookback days, with fallback 1 and cap 31,
// 0 gives "1", 7 gives "7" and 45 gives "31".
std::string Capped(int32_t value, int32_t fallback, std::optional<int32_t> cap) {
    if (value <= 0) return std::to_string(fallback);
    return std::to_string(cap ? std::min(value, *cap) : value);
}

} // namespace

std::vector<ConnectionsDashboardViewModel::Rule> ConnectionsDashboardViewModel::ReadRegisteredRules() const {
    // A hub without this callback yields an empty list, so both finders report no rule and the
    // editors show their defaults.
    if (!mHub.GetRegisteredRules) return {};
    return mHub.GetRegisteredRules();
}

std::optional<ConnectionsDashboardViewModel::Rule> ConnectionsDashboardViewModel::FindRecentPollRuleForSelection() const {
    const Text aeTitle = mSelectedConnection ? Trimmed(mSelectedConnection->SourceAETitle) : std::nullopt;
    // Recent-source rules are matched by AE title alone, so a selection without one cannot have
    // such a rule.
    if (!aeTitle) return std::nullopt;
    std::vector<Rule> matching;
    for (const Rule& rule : ReadRegisteredRules()) {
        // All four words must match for a rule to belong to this editor. FindPullRuleForSelection
        // excludes the recent-source query mode, so a rule cannot load into both editors.
        if (Is(rule.SourceKind, "remote-query-retrieve") && Is(rule.ActionKind, "remote-query-retrieve") &&
            Is(rule.TriggerKind, "poll-interval") && Is(rule.QueryMode, "recent-source") &&
            TrimmedEquals(rule.SourceReference, aeTitle)) {
            matching.push_back(rule);
        }
    }
    return PickFirst(std::move(matching));
}

std::optional<ConnectionsDashboardViewModel::Rule> ConnectionsDashboardViewModel::FindPullRuleForSelection() const {
    const Text aeTitle = mSelectedConnection ? Trimmed(mSelectedConnection->SourceAETitle) : std::nullopt;
    const Text profileId = mSelectedConnection ? Trimmed(mSelectedConnection->ProfileId) : std::nullopt;
    if (!aeTitle && !profileId) return std::nullopt;
    std::vector<Rule> matching;
    for (const Rule& rule : ReadRegisteredRules()) {
        if (!Is(rule.SourceKind, "remote-query-retrieve") || !Is(rule.ActionKind, "remote-query-retrieve") ||
            Is(rule.QueryMode, "recent-source")) {
            continue;
        }
        // A rule may belong to the selection through its AE title or its profile id. Both kinds go
        // into the same list, and an AE title match gets no preference: enabled state and name
        // decide in PickFirst.
        const bool byAe = aeTitle && TrimmedEquals(rule.SourceReference, aeTitle);
        const bool byProfile = !byAe && profileId && TrimmedEquals(rule.ProfileId, profileId);
        if (byAe || byProfile) matching.push_back(rule);
    }
    return PickFirst(std::move(matching));
}

void ConnectionsDashboardViewModel::LoadRecentPollDefaultsForSelection() {
    const auto rule = FindRecentPollRuleForSelection();
    if (rule) {
        // The fallbacks and caps here are the same as in BuildRecentPollRuleDraft, and the
        // fallbacks equal the defaults in the other branch. Change them together, or a rule that
        // is loaded and applied untouched would come back with different limits.
        mRecentPollLookbackDays = Capped(rule->LookbackDays, 1, 31);
        mRecentPollModality = rule->Modality;
        mRecentPollMaxQueryResults = Capped(rule->MaxQueryResults, 25, 25);
        mRecentPollMaxStudiesPerRun = Capped(rule->MaxRetrieveStudiesPerRun, 10, 10);
        mRecentPollMaxInstancesPerRun = Capped(rule->MaxRetrieveInstancesPerRun, 100, 100);
        mRecentPollIntervalMinutes = Capped(rule->PollIntervalMinutes, 60, 1440);
        mRecentPollActionDetail = "Loaded " + DisplayName(*rule) + ".";
    } else {
        // Every field is reset when no rule is found. Otherwise the limits and modality of the
        // previously selected source would stay in the editor and could be applied to this one.
        mRecentPollLookbackDays = std::string("1");
        mRecentPollModality.reset();
        mRecentPollMaxQueryResults = std::string("25");
        mRecentPollMaxStudiesPerRun = std::string("10");
        mRecentPollMaxInstancesPerRun = std::string("100");
        mRecentPollIntervalMinutes = std::string("60");
        mRecentPollActionDetail = std::string("No recent-source poll rule has been applied for the selected source.");
    }
    // The fields above are written without their setters, and the notifications follow once the
    // whole set is consistent.
    for (const char* name : {"RecentPollLookbackDays", "RecentPollModality", "RecentPollMaxQueryResults",
                             "RecentPollMaxStudiesPerRun", "RecentPollMaxInstancesPerRun", "RecentPollIntervalMinutes",
                             "RecentPollActionDetail"}) {
        OnPropertyChanged(name);
    }
}

void ConnectionsDashboardViewModel::LoadPullRuleDefaultsForSelection() {
    const auto rule = FindPullRuleForSelection();
    if (rule) {
        mPullRulePatientId = rule->PatientId;
        mPullRuleAccessionNumber = rule->AccessionNumber;
        mPullRuleStudyInstanceUid = rule->StudyInstanceUid;
        mPullRuleModality = rule->Modality;
        mPullRuleStudyDate = rule->StudyDate;
        mPullRuleMaxQueryResults = Capped(rule->MaxQueryResults, 25, 25);
        mPullRuleIsPollRule = Is(rule->TriggerKind, "poll-interval");
        // No cap is passed for this interval, unlike the recent-poll one, which stops at 1440. A
        // stored 2880 is shown as "2880" here.
        mPullRulePollIntervalMinutes = Capped(rule->PollIntervalMinutes, 60, std::nullopt);
        mPullRuleActionDetail = "Loaded " + DisplayName(*rule) + ".";
    } else {
        // Cleared in full for the same reason as the recent-poll editor: patient and study
        // identifiers must not carry over from one selected source to the next.
        mPullRulePatientId.reset();
        mPullRuleAccessionNumber.reset();
        mPullRuleStudyInstanceUid.reset();
        mPullRuleModality.reset();
        mPullRuleStudyDate.reset();
        mPullRuleMaxQueryResults = std::string("25");
        mPullRuleIsPollRule = false;
        mPullRulePollIntervalMinutes = std::string("60");
        mPullRuleActionDetail = std::string("No bounded pull rule has been applied for the selected source.");
    }
    for (const char* name : {"PullRulePatientId", "PullRuleAccessionNumber", "PullRuleStudyInstanceUid", "PullRuleModality",
                             "PullRuleStudyDate", "PullRuleMaxQueryResults", "PullRuleIsPollRule",
                             "PullRulePollIntervalMinutes", "PullRuleActionDetail"}) {
        OnPropertyChanged(name);
    }
}

void ConnectionsDashboardViewModel::PullRuleIsPollRule(bool v) {
    // The action label is announced as well, but only when the flag has really changed.
    if (!SetPullRuleProperty(mPullRuleIsPollRule, v, "PullRuleIsPollRule")) return;
    OnPropertyChanged("PullRuleActionLabel");
}

bool ConnectionsDashboardViewModel::IsPullRuleSourceSelected() const {
    const auto& row = mSelectedConnection;
    if (!row || !row->IsRemoteSource) return false;
    // Being remote is not sufficient. Rows with the modality role are ruled out, and so are rows
    // built on the profile named by Hfa3TemplateId, whatever the letter case of the id.
    if (Is(row->RoleKind, "modality")) return false;
    const auto profile = Trimmed(row->ProfileId);
    return !(profile && Txt::EqualsIgnoreCase(*profile, Hfa3TemplateId));
}

bool ConnectionsDashboardViewModel::CanApplyRecentPollRule() const {
    // A connection save in progress also blocks applying a rule. That is why
    // SetIsCreatingConnection raises this property.
    return !mIsLoading && !mIsCreatingConnection && !mIsApplyingRecentPollRule && IsPullRuleSourceSelected();
}

void ConnectionsDashboardViewModel::SetIsApplyingRecentPollRule(bool value) {
    if (!SetProperty(mIsApplyingRecentPollRule, value, "IsApplyingRecentPollRule")) return;
    OnPropertyChanged("CanApplyRecentPollRule");
    OnPropertyChanged("RecentPollActionLabel");
}

ConnectionDashboardRecentPollRuleDraft ConnectionsDashboardViewModel::BuildRecentPollRuleDraft() const {
    const auto capped = [](const Text& text, int32_t fallback, int32_t cap) {
        // The fallback is chosen while parsing and the cap is applied afterwards. A lookback text
        // that parses to 90 is sent as 31, so typed values are held to the same limits as loaded
        // ones.
        return std::min(ParsePositiveInt(text, fallback), cap);
    };
    ConnectionDashboardRecentPollRuleDraft draft;
    draft.SourceAETitle = mSelectedConnection ? mSelectedConnection->SourceAETitle : std::nullopt;
    draft.SourceDisplayName = mSelectedConnection ? mSelectedConnection->Name : std::nullopt;
    draft.PollIntervalMinutes = capped(mRecentPollIntervalMinutes, 60, 1440);
    draft.LookbackDays = capped(mRecentPollLookbackDays, 1, 31);
    draft.Modality = mRecentPollModality;
    draft.MaxQueryResults = capped(mRecentPollMaxQueryResults, 25, 25);
    draft.MaxRetrieveStudiesPerRun = capped(mRecentPollMaxStudiesPerRun, 10, 10);
    draft.MaxRetrieveInstancesPerRun = capped(mRecentPollMaxInstancesPerRun, 100, 100);
    return draft;
}

std::string ConnectionsDashboardViewModel::BuildRecentPollActionDetail(const ConnectionDashboardRecentPollRuleActionResult* result) {
    if (!result) return "Recent poll rule action finished without a result.";
    // The rule id is added only when present, so a refusal without an id does not end in a bare
    // "rule".
    const Text rule = Txt::IsBlank(result->RuleId) ? std::nullopt : Text("rule " + Txt::Trim(*result->RuleId));
    return JoinDisplayParts(" | ", {result->Status, result->Detail, rule}).value_or("");
}

Platform::Runtime::UiTask<ConnectionDashboardRecentPollRuleActionResult>
ConnectionsDashboardViewModel::ApplySelectedRecentPollRuleAsync() {
    // The guard covers the busy flags and the kind of source, not the typed limits, which are
    // brought into range when the draft is built. The caller receives a refusal result, and
    // nothing shown on the dashboard changes.
    if (!CanApplyRecentPollRule()) {
        ConnectionDashboardRecentPollRuleActionResult refused;
        refused.Status = "Recent poll rule not applied";
        refused.Detail =
            "Select a PACS or peer connection and keep lookback, interval, query, study, and instance caps positive.";
        co_return refused;
    }
    // Keeps the view model alive until the coroutine ends, since its members are used after each
    // await.
    auto self = shared_from_this();
    SetIsApplyingRecentPollRule(true);
    SetLoadError(std::nullopt);
    SetRecentPollActionDetail(std::string("Applying recent-source poll rule."));
    // Copied before the await so that a failure is reported against the source the command was
    // started for, even if the selection has moved on by then.
    const Text selectedAETitle = mSelectedConnection ? mSelectedConnection->SourceAETitle : std::nullopt;
    ConnectionDashboardRecentPollRuleActionResult outcome;
    std::optional<std::string> failure;
    try {
        const ConnectionDashboardRecentPollRuleDraft draft = BuildRecentPollRuleDraft();
        auto service = mService;
        // The service is given the address of the draft copy held in the closure, not of the local
        // variable, which is destroyed when the try block is left.
        auto work = [service, draft] { return service->ApplyRecentSourcePollingRuleAsync(&draft); };
        ConnectionDashboardRecentPollRuleActionResult result = co_await Background(std::move(work));
        outcome = result;
        SetRecentPollActionDetail(BuildRecentPollActionDetail(&result));
        if (result.Succeeded) {
            // Both pending values are set before the refresh so that the reload finds the source
            // and rule this action produced. When the service reports no success, the earlier
            // pending values stay and no refresh takes place.
            mPendingSourceAETitle = result.SourceAETitle;
            mPendingAutomationRuleId = result.RuleId;
            co_await RefreshAsync();
        }
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    if (failure) {
        SetLoadError(failure);
        SetRecentPollActionDetail("Recent poll rule failed: " + *failure);
        // Starts again from an empty result because outcome may already hold the service's answer
        // if the exception came later, for example from the refresh.
        outcome = ConnectionDashboardRecentPollRuleActionResult{};
        outcome.Status = "Recent poll rule failed";
        outcome.Detail = failure;
        outcome.SourceAETitle = selectedAETitle;
    }
    // Reached after success and failure alike, because the handler above only records the message.
    // Until this line runs, CanApplyRecentPollRule stays false.
    SetIsApplyingRecentPollRule(false);
    co_return outcome;
}

Platform::Runtime::UiTask<ConnectionDashboardPullRuleActionResult> ConnectionsDashboardViewModel::ApplySelectedPullRuleAsync() {
    // The bounded pull-rule editor is switched off: nothing is applied.
    ConnectionDashboardPullRuleActionResult refused;
    // Every call gets this same refusal, whatever is selected or typed. The service is not
    // contacted, and no busy flag or error text is touched.
    refused.Status = "Pull rule not applied";
    refused.Detail = "Select a PACS or peer connection and enter a stable Patient ID, Accession, or Study UID.";
    co_return refused;
}

// ---- Rule runs

void ConnectionsDashboardViewModel::SelectedAutomationRuleRow(RuleRowPtr row) {
    // Both dependent properties read the selected row, so they are announced with it.
    if (!SetProperty(mSelectedAutomationRuleRow, std::move(row), "SelectedAutomationRuleRow")) return;
    OnPropertyChanged("CanRunSelectedAutomationRule");
    OnPropertyChanged("SelectedAutomationRuleActionLabel");
}

void ConnectionsDashboardViewModel::SetIsAutomationBusy(bool value) {
    // The run buttons and the import actions are both announced, as this flag concerns the two
    // groups.
    if (!SetProperty(mIsAutomationBusy, value, "IsAutomationBusy")) return;
    RaiseImportActionPropertiesChanged();
    RaiseAutomationActionPropertiesChanged();
}

bool ConnectionsDashboardViewModel::CanRunDueRules() const {
    if (mIsLoading || mIsAutomationBusy) return false;
    const auto rows = mAutomationRuleRows->Snapshot();
    // A single runnable row enables the command. The rows are dereferenced without a test, so the
    // collection must not contain null entries.
    return std::any_of(rows.begin(), rows.end(), [](const RuleRowPtr& r) { return r->IsPollRunnable; });
}

bool ConnectionsDashboardViewModel::CanRunManualRules() const {
    if (mIsLoading || mIsAutomationBusy) return false;
    const auto rows = mAutomationRuleRows->Snapshot();
    return std::any_of(rows.begin(), rows.end(), [](const RuleRowPtr& r) { return r->IsManualRunnable; });
}

bool ConnectionsDashboardViewModel::CanRunSelectedAutomationRule() const {
    // The rule id is required because RunAutomationCommand passes on nothing but that id to say
    // which rule to run.
    return !mIsLoading && !mIsAutomationBusy && mSelectedAutomationRuleRow && mSelectedAutomationRuleRow->IsRunnable &&
           !Txt::IsBlank(mSelectedAutomationRuleRow->RuleId);
}

std::string ConnectionsDashboardViewModel::BuildAutomationBatchDetail(const std::string& label,
                                                                      const DicomAutomationRunnerBatchResult* result) {
    if (!result) return label + " finished without a runner result.";
    // A queued batch has not run yet, so this text replaces the counts, which would otherwise read
    // like the outcome of a finished run.
    if (result->QueuedBehindRun) return label + ": a DICOM automation run is in progress; these rules run when it ends.";
    Text first;
    // Only the first rule result that yields some text is quoted, which keeps the line short.
    // Entries with no id, status or detail to show are passed over.
    for (const auto& rule : result->RuleResults) {
        first = JoinDisplayParts(" ", {rule.RuleId, rule.Status, rule.Detail});
        if (first) break;
    }
    // With three of five candidates executed, two of them successful, the text reads "Due poll
    // rules: 3 executed of 5 candidate(s) | 2 succeeded | 1 failed | 2 skipped", followed by the
    // quoted rule. The counts come straight from the runner and are not checked against each
    // other.
    return JoinDisplayParts(" | ", {label + ": " + std::to_string(result->ExecutedRuleCount) + " executed of " +
                                        std::to_string(result->CandidateRuleCount) + " candidate(s)",
                                    std::to_string(result->SucceededRuleCount) + " succeeded",
                                    std::to_string(result->FailedRuleCount) + " failed",
                                    std::to_string(result->SkippedRuleCount) + " skipped", first})
        .value_or("");
}

std::string ConnectionsDashboardViewModel::BuildAutomationRuleRunDetail(const std::string& label,
                                                                        const DicomAutomationRuleRunResult* result) {
    if (!result) return label + " finished without a runner result.";
    // A blank id is replaced by the word "rule" so that the sentences below still read properly.
    const std::string id = Txt::IsBlank(result->RuleId) ? std::string("rule") : Txt::Trim(*result->RuleId);
    // Queued is tested before the counts are put together, as in the batch text, because a waiting
    // rule has no results to report.
    if (result->Status == DicomAutomationRuleRunnerService::StatusQueued) {
        return label + ": a DICOM automation run is in progress; " + id + " runs when it ends.";
    }
    return JoinDisplayParts(" | ", {label + ": " + id, result->Status, result->Detail,
                                    std::to_string(result->QueryResultCount) + " query result(s)",
                                    std::to_string(result->RetrieveAttemptCount) + " retrieve attempt(s)",
                                    std::to_string(result->RegisteredInstanceCount) + " registered",
                                    std::to_string(result->AcceptedInstanceCount) + " accepted"})
        .value_or("");
}

namespace {
// Passed as a plain int to RunAutomationCommand, which treats anything other than kDue and kManual
// as a selected run when it picks its label.
enum RunKind { kDue = 0, kManual = 1, kSelected = 2 };
}

// The three public commands are thin wrappers that hand back the shared coroutine's task, so
// guard, busy flag and error handling exist once.
Platform::Runtime::UiTask<> ConnectionsDashboardViewModel::RunDueAutomationRulesAsync() { return RunAutomationCommand(kDue); }
Platform::Runtime::UiTask<> ConnectionsDashboardViewModel::RunManualAutomationRulesAsync() {
    return RunAutomationCommand(kManual);
}
Platform::Runtime::UiTask<> ConnectionsDashboardViewModel::RunSelectedAutomationRuleAsync() {
    return RunAutomationCommand(kSelected);
}

Platform::Runtime::UiTask<> ConnectionsDashboardViewModel::RunAutomationCommand(int kind) {
    // The selected run needs the full check, because the next lines dereference the selected row.
    // The batch runs name no rule and are stopped only by the busy flag.
    if (kind == kSelected ? !CanRunSelectedAutomationRule() : mIsAutomationBusy) co_return;
    auto self = shared_from_this();
    // The id is copied now, since the user may select another row during the await. The message
    // and the run then refer to the same rule.
    const Text ruleId = kind == kSelected ? mSelectedAutomationRuleRow->RuleId : std::nullopt;
    const std::string label = kind == kDue ? "Due poll rules" : kind == kManual ? "Manual rules" : "Selected rule";
    SetIsAutomationBusy(true);
    SetLoadError(std::nullopt);
    SetRulesActionDetail(kind == kDue      ? std::string("Running due DICOM automation poll rules.")
                         : kind == kManual ? std::string("Running manual DICOM automation rules.")
                                           : "Running selected DICOM automation rule " + ruleId.value_or("") + ".");
    std::optional<std::string> failure;
    try {
        if (kind == kSelected) {
            // The callback is copied into the closure, so the work does not reach back into mHub
            // while it runs.
            auto call = mHub.RunRule;
            auto work = [call, ruleId] { return call(ruleId); };
            DicomAutomationRuleRunResult result = co_await Background(std::move(work));
            SetRulesActionDetail(BuildAutomationRuleRunDetail(label, &result));
        } else {
            // Due and manual runs differ only in the callback chosen here. Both return a batch
            // result, so they share the await and the text builder.
            auto call = kind == kDue ? mHub.RunDuePollRules : mHub.RunManualRules;
            auto work = [call] { return call(); };
            DicomAutomationRunnerBatchResult result = co_await Background(std::move(work));
            SetRulesActionDetail(BuildAutomationBatchDetail(label, &result));
        }
        // Refreshes after any run that did not throw, including one that reports failed rules. An
        // exception thrown by the refresh also ends in the handler and replaces the result text
        // with a failure message.
        co_await RefreshAsync();
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    if (failure) {
        SetLoadError(failure);
        SetRulesActionDetail(label + " failed: " + *failure);
    }
    // Lowered last, so no second run can start before the refresh and messages of this one are
    // finished.
    SetIsAutomationBusy(false);
}

} // namespace TalWinRT::ViewModels
