// The remote console's guided "Generic Remote PACS Pull" setup, the two rule-run commands
// and the summary of the automation profiles.
#include "pages/configuration/ConfigPage.h"
#include "pages/configuration/ConfigPageRemoteShared.h"

#include "pages/common/ExceptionText.h"
#include "dicomhub/remote/DicomAutomationRuleRunnerService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/Dispatcher.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Guid.h"
#include "platform/runtime/Text.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;
using Platform::Runtime::Text;
using Profile = Entities::DicomAutomationProfile;
using Rule = Entities::DicomAutomationRule;

using namespace RemoteConsole;

namespace {

std::string Lower(const std::optional<std::string>& s) { return s ? Text::ToLower(Text::Trim(*s)) : std::string(); }

std::optional<std::string> BoxValue(const std::shared_ptr<TextBox>& box) {
    return box ? Norm(box->Text()) : std::nullopt;
}

} // namespace

// ---- Texts

std::string ConfigPage::BuildGenericRemotePacsPullProfileId(const std::optional<std::string>& aeTitle) {
    std::string suffix;
    if (!Text::IsBlank(aeTitle)) {
        const std::string lowered = Text::ToLower(Text::Trim(*aeTitle));
        for (unsigned char c : lowered) suffix += std::isalnum(c) ? static_cast<char>(c) : '-';
        const size_t first = suffix.find_first_not_of('-');
        suffix = first == std::string::npos ? std::string() : suffix.substr(first, suffix.find_last_not_of('-') - first + 1);
        for (size_t at = suffix.find("--"); at != std::string::npos; at = suffix.find("--")) suffix.erase(at, 1);
    }
    if (suffix.empty()) suffix = Platform::Runtime::Guid::NewGuid().ToStringN().substr(0, 8);
    return "generic-remote-pacs-pull-" + suffix;
}

bool ConfigPage::IsStableRemoteScuAutomationFilter(const std::optional<std::string>& value) {
    if (Text::IsBlank(value)) return false;
    const std::string t = Text::Trim(*value);
    return t.find('*') == std::string::npos && t.find('?') == std::string::npos;
}

bool ConfigPage::HasStableRemoteScuAutomationFilter(const std::optional<std::string>& studyInstanceUid,
                                                    const std::optional<std::string>& patientId,
                                                    const std::optional<std::string>& accessionNumber) {
    return IsStableRemoteScuAutomationFilter(studyInstanceUid) || IsStableRemoteScuAutomationFilter(patientId) ||
           IsStableRemoteScuAutomationFilter(accessionNumber);
}

std::string ConfigPage::DescribeAutomationProfileTemplate(const std::optional<std::string>& templateId) {
    const std::string key = Lower(templateId);
    static const std::vector<std::pair<std::string, std::string>> known = {
        {"inbound-device-push", "Inbound Device Push"},
        {"mwl-driven-pull", "MWL-Driven Pull"},
        {"modality-worklist-provider", "Modality Worklist Provider"},
        {"filesystem-dicomdir-import", "Filesystem/DICOMDIR Import"},
        {"generic-remote-pacs-pull", "Remote PACS Pull"},
        {"zeiss-hfa3-forum-replacement", "Zeiss HFA3 / FORUM"},
        {"storage-commitment-callback-peer", "Storage Commitment Callback"},
        {"move-destination-retrieve-target", "Move Destination / Retrieve Target"},
    };
    for (const auto& [k, text] : known) {
        if (k == key) return text;
    }
    return key.empty() ? std::string("Unassigned") : Text::Trim(*templateId);
}

std::string ConfigPage::DescribeAutomationProfileTemplates(const std::vector<Profile>& profiles) {
    // Groups by id ignoring case, each named after its first member's id.
    std::map<std::string, std::pair<std::string, int>> groups;
    for (const auto& profile : profiles) {
        if (Text::IsBlank(profile.TemplateId)) continue;
        const std::string id = Text::Trim(*profile.TemplateId);
        auto [it, added] = groups.try_emplace(Text::ToUpper(id), id, 0);
        ++it->second.second;
    }
    if (groups.empty()) return "not assigned";
    std::string joined;
    for (const auto& [key, group] : groups) {
        joined += (joined.empty() ? "" : ", ") + DescribeAutomationProfileTemplate(group.first) + " x" +
                  std::to_string(group.second);
    }
    return joined;
}

std::string ConfigPage::DescribeDicomAutomationProfileSummary(const std::vector<Profile>& profiles,
                                                              const std::vector<RemoteAe>& sources,
                                                              const std::vector<Rule>& rules) {
    if (profiles.empty()) {
        return "Automation profiles: none configured yet. Use the advanced DICOM controls below for support tasks until "
               "guided setup is added.";
    }
    int enabled = 0, validated = 0, needing = 0, warning = 0, failed = 0;
    for (const auto& p : profiles) {
        const std::string setup = Lower(p.SetupStatus);
        const std::string last = Lower(p.LastValidationStatus);
        if (p.IsEnabled) ++enabled;
        if (setup == "validated" || last == "validated" || last == "succeeded") ++validated;
        if (setup == "needs-validation" || Text::IsBlank(p.LastValidationAt)) ++needing;
        if (setup == "warning" || last == "warning") ++warning;
        if (setup == "failed" || last == "failed") ++failed;
    }
    const auto ownedSources =
        std::count_if(sources.begin(), sources.end(), [](const RemoteAe& s) { return !Text::IsBlank(s.ProfileId); });
    const auto ownedRules = std::count_if(rules.begin(), rules.end(), [](const Rule& r) { return !Text::IsBlank(r.ProfileId); });
    const auto n = [](auto v) { return std::to_string(v); };
    return JoinDisplayParts(
        " ", {"Automation profiles: " + n(profiles.size()) + " configured, " + n(enabled) + " enabled.",
              "Setup proof: " + n(validated) + " validated, " + n(needing) + " need validation, " + n(warning) +
                  " warning, " + n(failed) + " failed.",
              "Profile-owned objects: " + n(ownedSources) + " source(s), " + n(ownedRules) + " rule(s).",
              "Templates: " + DescribeAutomationProfileTemplates(profiles) + "."});
}

std::string ConfigPage::DescribeDicomAutomationBatchResult(const std::optional<DicomAutomationRunnerBatchResult>& result) {
    if (!result) return "No result was returned.";
    std::optional<std::string> first;
    for (const auto& rule : result->RuleResults) {
        if (Text::IsBlank(rule.Detail)) continue;
        first = "First result: " + JoinDisplayParts(" ", {rule.RuleId, rule.Status, rule.Detail}) + ".";
        break;
    }
    const auto n = [](int32_t v) { return std::to_string(v); };
    return JoinDisplayParts(" ", {"Candidates: " + n(result->CandidateRuleCount) + ".",
                                  "Executed: " + n(result->ExecutedRuleCount) + ".",
                                  "Succeeded: " + n(result->SucceededRuleCount) + ".",
                                  "Failed: " + n(result->FailedRuleCount) + ".",
                                  "Skipped: " + n(result->SkippedRuleCount) + ".", first});
}

// ---- Guided setup

Platform::Runtime::UiTask<> ConfigPage::btnRemoteScuCreateGenericRemotePacsProfile_Click() {
    auto self = shared_from_this();
    SetRemoteQueryRetrieveButtonsEnabled(false);
    if (txtRemoteScuOperationStatus) txtRemoteScuOperationStatus->Text("Creating Generic Remote PACS Pull setup...");
    std::exception_ptr failure;
    std::optional<std::string> refused;
    try {
        RemoteAe source;
        std::string message;
        if (!TryBuildRemoteSourceFromEditor(source, message)) {
            refused = message;
        } else {
            const auto selected = SelectedRemoteDicomSourceRow();
            const std::optional<std::string> selectedAe = selected ? selected->AETitle : std::nullopt;
            const std::string aeTitle = *source.AETitle;
            const std::string profileId = BuildGenericRemotePacsPullProfileId(aeTitle);
            const std::string ruleId = profileId + "-manual-pull";
            const std::string now = Platform::Runtime::Formats::RoundTrip(Platform::Runtime::DateTimeOffset::UtcNow());
            const auto patientId = BoxValue(txtRemoteScuPatientId);
            const auto accession = BoxValue(txtRemoteScuAccessionNumber);
            const auto studyUid = BoxValue(txtRemoteScuStudyInstanceUid);
            const bool stable = HasStableRemoteScuAutomationFilter(studyUid, patientId, accession);
            const std::string name = Norm(source.FriendlyName).value_or(aeTitle);

            Profile profile;
            profile.ProfileId = profileId;
            profile.TemplateId = "generic-remote-pacs-pull";
            profile.DisplayName = name + " Remote PACS Pull";
            profile.IsEnabled = true;
            profile.SetupStatus = "needs-validation";
            profile.LastValidationStatus = "needs-validation";
            profile.LastValidationDetail = "Created from ConfigPage guided setup skeleton. Verify Remote AE, run a bounded "
                                           "query, and run a bounded retrieve before marking validated.";
            profile.LastValidationAt = now;
            profile.Notes = "Generic Remote PACS Pull guided setup skeleton.";

            Rule rule;
            rule.RuleId = ruleId;
            rule.FriendlyName = name + " manual remote pull";
            rule.IsEnabled = true;
            rule.ProfileId = profileId;
            rule.SourceKind = "remote-query-retrieve";
            rule.SourceRole = "pacs";
            rule.SourceReference = aeTitle;
            rule.TriggerKind = "manual";
            rule.ActionKind = "remote-query-retrieve";
            rule.TargetKind = "retained-repository";
            rule.AcceptancePolicy = "use-source-policy";
            rule.ConflictPolicy = "skip-existing";
            rule.PatientId = patientId;
            rule.AccessionNumber = accession;
            rule.StudyInstanceUid = studyUid;
            rule.Modality = BoxValue(txtRemoteScuModality);
            rule.StudyDate = BuildRemoteScuStudyDateFilter();
            rule.MaxQueryResults =
                std::min<int32_t>(25, ParseRemoteQueryMaxResults(txtRemoteScuMaxResults ? txtRemoteScuMaxResults->Text() : ""));
            rule.MaxRetrieveStudiesPerRun = 1;
            rule.MaxRetrieveInstancesPerRun = 1;
            rule.SetupStatus = "needs-validation";
            rule.LastValidationStatus = "needs-validation";
            rule.LastValidationDetail =
                "Draft manual pull rule created with a stable filter and one-query, one-study, one-instance safety caps.";
            rule.LastValidationAt = now;
            rule.Notes = "Use source accept policy; first retrieve run is bounded to one study and one instance.";

            std::optional<HeldRemoteVerification> held = mHeldRemoteVerification;
            auto save = [selectedAe, source, held, profile, rule, stable, profileId, ruleId]() mutable
                -> std::optional<std::string> {
                if (auto conflict = FindRemoteSourceTitleConflict(selectedAe, *source.AETitle)) return conflict;
                CopyObservedRemoteSourceState(&source, GetPreservedRemoteSourceState(selectedAe, source.AETitle));
                ApplyHeldRemoteVerification(&source, held);
                source.ProfileId = profileId;
                source.SourceRole = "pacs";
                source.TrustLevel = "known-pacs";
                source.SetupStatus = "needs-validation";
                source.LastValidationStatus = "needs-validation";
                source.LastValidationDetail = "Generic Remote PACS Pull setup created; validate remote query/retrieve "
                                              "before treating this source as ready.";
                EnsureRemoteSourceToken(source.AllowedServices, "remote-query");
                EnsureRemoteSourceToken(source.AllowedServices, "remote-retrieve");
                EnsureRemoteSourceToken(source.PreferredQueryModels, "study-root");
                DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(source, selectedAe);
                DicomConfigService::UpsertRegisteredDicomAutomationProfile(profile, profileId);
                if (stable) {
                    DicomConfigService::UpsertRegisteredDicomAutomationRule(rule, ruleId);
                } else {
                    // A pull rule left from an earlier setup of this source has no filter any more.
                    DicomConfigService::RemoveRegisteredDicomAutomationRule(ruleId);
                }
                return std::nullopt;
            };
            const std::optional<std::string> conflict = co_await Background(std::move(save));
            if (conflict) {
                refused = conflict;
            } else {
                mHeldRemoteVerification.reset();
                if (txtRemoteScuSourceAeTitle) txtRemoteScuSourceAeTitle->Text(aeTitle);
                UiTask<bool> reload = LoadRemoteQueryRetrievePanelAsync(true);
                const bool loaded = co_await reload;
                (void)loaded;
                if (txtRemoteScuOperationStatus) {
                    txtRemoteScuOperationStatus->Text(
                        "Created Generic Remote PACS Pull setup for " + aeTitle +
                        (stable ? std::string(" with a bounded manual pull rule. Verify the remote AE, then run the rule "
                                              "to collect setup proof.")
                                : std::string(". No runnable pull rule was created because setup requires a "
                                              "non-wildcard Patient ID, Accession, or Study UID.")));
                }
                ShowToast("Created setup: " + aeTitle);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (refused) {
        if (txtRemoteScuOperationStatus) {
            txtRemoteScuOperationStatus->Text("Generic Remote PACS Pull setup not created: " + *refused);
        }
        UiTask<> dialog = ShowDialog(*refused, "Generic Remote PACS Pull");
        co_await dialog;
    } else if (failure) {
        const std::string message = ExceptionText(failure);
        if (txtRemoteScuOperationStatus) txtRemoteScuOperationStatus->Text("Generic Remote PACS Pull setup failed: " + message);
        UiTask<> dialog = ShowDialog(message, "Generic Remote PACS Pull Failed");
        co_await dialog;
    }
    SetRemoteQueryRetrieveButtonsEnabled(true);
}

// ---- Rule runs

Platform::Runtime::UiTask<> ConfigPage::RunRemoteAutomationAsync(bool duePolls) {
    auto self = shared_from_this();
    SetRemoteQueryRetrieveButtonsEnabled(false);
    if (txtRemoteScuOperationStatus) {
        txtRemoteScuOperationStatus->Text(duePolls ? "Running due DICOM automation poll rules..."
                                                   : "Running enabled manual DICOM automation rules...");
    }
    std::exception_ptr failure;
    try {
        // A run that finds another going on is queued; it tells this page when it has run.
        auto whenQueuedRunEnds = [weak = weak_from_this(), ui = Platform::Runtime::Dispatcher::Current(), duePolls](
                                     const DicomAutomationRunnerBatchResult* ran, std::exception_ptr failed) {
            std::optional<DicomAutomationRunnerBatchResult> result;
            if (ran) result = *ran;
            std::optional<std::string> failure;
            if (failed) failure = ExceptionText(failed);
            if (!ui) return;
            ui->RunAsync([weak, duePolls, result, failure] {
                if (const auto page = weak.lock()) page->Start(page->ShowRemoteAutomationResultAsync(duePolls, result, failure));
            });
        };
        auto run = [duePolls, whenQueuedRunEnds] {
            auto& runner = DicomAutomationRuleRunnerService::Instance();
            return std::optional<DicomAutomationRunnerBatchResult>(duePolls ? runner.RunDuePollRulesAsync(whenQueuedRunEnds)
                                                                            : runner.RunManualRulesAsync(whenQueuedRunEnds));
        };
        const std::optional<DicomAutomationRunnerBatchResult> result = co_await Background(std::move(run));
        if (result && result->QueuedBehindRun) {
            if (txtRemoteScuOperationStatus) {
                txtRemoteScuOperationStatus->Text(
                    std::string("A DICOM automation run is in progress. ") +
                    (duePolls ? "The due poll rules run when it ends." : "The manual rules run when it ends."));
            }
        } else {
            UiTask<> shown = ShowRemoteAutomationResultAsync(duePolls, result, std::nullopt);
            co_await shown;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string message = ExceptionText(failure);
        if (txtRemoteScuOperationStatus) {
            txtRemoteScuOperationStatus->Text((duePolls ? "Poll automation failed: " : "Manual automation failed: ") +
                                              message);
        }
        UiTask<> dialog = ShowDialog(message, "DICOM Automation Failed");
        co_await dialog;
    }
    SetRemoteQueryRetrieveButtonsEnabled(true);
}

Platform::Runtime::UiTask<> ConfigPage::ShowRemoteAutomationResultAsync(
    bool duePolls, std::optional<DicomAutomationRunnerBatchResult> result, std::optional<std::string> failure) {
    auto self = shared_from_this();
    if (failure) {
        if (txtRemoteScuOperationStatus) {
            txtRemoteScuOperationStatus->Text((duePolls ? "Poll automation failed: " : "Manual automation failed: ") +
                                              *failure);
        }
        co_return;
    }
    UiTask<bool> reload = LoadRemoteQueryRetrievePanelAsync(true);
    const bool loaded = co_await reload;
    (void)loaded;
    if (txtRemoteScuOperationStatus) {
        txtRemoteScuOperationStatus->Text((duePolls ? "Due poll automation completed. " : "Manual automation completed. ") +
                                          DescribeDicomAutomationBatchResult(result));
    }
    if (result && result->ExecutedRuleCount > 0) {
        const std::string succeeded = std::to_string(result->SucceededRuleCount);
        ShowToast(duePolls ? "DICOM automation polls completed: " + succeeded + " succeeded"
                           : "Manual DICOM automation completed: " + succeeded + " succeeded");
    }
}

Platform::Runtime::UiTask<> ConfigPage::btnRemoteScuRunManualAutomation_Click() { return RunRemoteAutomationAsync(false); }

Platform::Runtime::UiTask<> ConfigPage::btnRemoteScuRunDuePollAutomation_Click() { return RunRemoteAutomationAsync(true); }

} // namespace TalWinRT
