/*
 * Turns loosely spelled DICOM automation settings into one canonical form and keeps the lists of
 * automation rules and profiles in the settings store. The single-value normalizers feed two list
 * normalizers, which drop unusable or duplicate entries; saves go through these before the lists
 * are committed. Rules that auto-accept studies retrieved from a remote source are not authored
 * here by hand but derived from the remote source registry each time the rules are read. Writers
 * hold the store write lock across the whole load, change and save, and the upsert and remove
 * methods call the save methods while holding it, so that lock has to allow re-entry on the same
 * thread.
 */
#include "dicomhub/settings/DicomAutomationKinds.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "dicomhub/settings/DicomHubText.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace TalWinRT {

namespace {
using HubText = DicomHubText;
using Platform::Runtime::Text;
using namespace Entities;

// A stored entry without an id matches nothing, so erasing by id leaves it alone. The
// case-insensitive comparison agrees with the duplicate check in the list normalizers.
bool IdMatches(const std::optional<std::string>& storedId, const std::string& id) {
    return storedId && Text::EqualsIgnoreCase(*storedId, id);
}

// The size test comes first so that a value shorter than the prefix is refused before any text is
// compared.
bool StartsWithIgnoreCase(const std::string& value, const std::string& prefix) {
    return value.size() >= prefix.size() && Text::EqualsIgnoreCase(value.substr(0, prefix.size()), prefix);
}
} // namespace

// ---------------------------------------------------------------------------------------
// Vocabulary

std::optional<std::string> DicomConfigService::NormalizeDicomAutomationRuleId(const std::optional<std::string>& value) {
    // Blank input gives nullopt rather than an empty id. Callers still test the result with
    // IsBlank instead of has_value, which also covers an id left blank by the character
    // replacement.
    if (Text::IsBlank(value)) {
        return std::nullopt;
    }
    return HubText::ReplaceNonAlphanumeric(*value, true, true);
}

std::optional<std::string> DicomConfigService::NormalizeDicomAutomationToken(const std::optional<std::string>& value) {
    return HubText::Token(value);
}

// Nullopt is the fallback here, and NormalizeDicomAutomationRules drops a rule without a source
// kind, so removing an alias from this table makes stored rules that use it disappear from the
// list. Keep an alias in one row of the table, or the result depends on the order in which the
// rows are tried.
std::optional<std::string> DicomConfigService::NormalizeDicomAutomationSourceKind(
    const std::optional<std::string>& value) {
    using K = DicomAutomationSourceKinds;
    return HubText::MapToken(
        value,
        {{K::RemoteQueryRetrieve, {"pacs", "remote-scu", "remote-query", "remote-retrieve", "remote-query-retrieve"}},
         {K::InboundStorageScp, {"c-store", "receive", "storage-scp", "inbound-storage-scp"}},
         {K::FilesystemDicom, {"dicomdir", "filesystem", "watch-folder", "filesystem-dicom"}},
         {K::ModalityWorklist, {"mwl", "worklist", "modality-worklist"}},
         {K::StorageCommitment, {"commitment", "storage-commitment"}}},
        std::nullopt);
}

// This vocabulary is separate from the source kinds although they share aliases: "dicomdir" is
// FilesystemDicom as a kind but FilesystemMedia as a role, and "pacs" is RemoteQueryRetrieve as a
// kind but Pacs as a role. A role that does not map stays null and does not cost the rule its
// place in the list.
std::optional<std::string> DicomConfigService::NormalizeDicomAutomationSourceRole(
    const std::optional<std::string>& value) {
    using K = DicomAutomationSourceRoleKinds;
    return HubText::MapToken(value,
                             {{K::Pacs, {"pacs", "remote-pacs", "remote-pacs-pull"}},
                              {K::ModalityDevice, {"hfa3", "device", "modality", "inbound-device", "modality-device"}},
                              {K::WorklistProvider, {"mwl", "worklist", "worklist-provider"}},
                              {K::FilesystemMedia, {"dicomdir", "filesystem", "filesystem-media"}},
                              {K::CommitmentPeer, {"commitment", "storage-commitment", "commitment-peer"}}},
                             std::nullopt);
}

// The fallback is a real string, which is what makes the dereference valid; passing nullopt here
// would break it. A missing or unknown trigger therefore becomes Manual, so a misspelled trigger
// does not turn into a polling or event trigger. Aliases again depend on the field: "c-get" is
// OnRetrieve here but RemoteQueryRetrieve as an action.
std::string DicomConfigService::NormalizeDicomAutomationTriggerKind(const std::optional<std::string>& value) {
    using K = DicomAutomationTriggerKinds;
    return *HubText::MapToken(
        value,
        {{K::Manual, {"manual"}},
         {K::OnReceive, {"c-store", "receive", "on-receive"}},
         {K::OnRetrieve, {"c-get", "retrieve", "on-retrieve"}},
         {K::PollInterval, {"poll", "interval", "poll-interval"}},
         {K::OnFilesystemChange, {"filesystem", "dicomdir-change", "filesystem-change", "on-filesystem-change"}},
         {K::OnWorklistChange, {"mwl-change", "worklist-change", "on-worklist-change"}},
         {K::OnCommitmentEvent, {"commitment", "commitment-event", "on-commitment-event"}}},
        std::string(K::Manual));
}

// An action has no default, in contrast to the trigger: guessing what a rule should do is avoided,
// and the list normalizer drops a rule whose action does not map.
std::optional<std::string> DicomConfigService::NormalizeDicomAutomationActionKind(
    const std::optional<std::string>& value) {
    using K = DicomAutomationActionKinds;
    return HubText::MapToken(
        value,
        {{K::RetainOnly, {"retain", "retain-only", "local-retain"}},
         {K::AcceptIntoTalvane, {"accept", "auto-accept", "corlane", "talvane", "accept-into-talvane"}},
         {K::RemoteQueryRetrieve, {"c-get", "remote-pull", "query-retrieve", "remote-query-retrieve"}},
         {K::RequestStorageCommitment, {"commitment-request", "storage-commitment", "request-storage-commitment"}}},
        std::nullopt);
}

// The target is optional, so an unknown value reads as unset and the rule is kept.
std::optional<std::string> DicomConfigService::NormalizeDicomAutomationTargetKind(
    const std::optional<std::string>& value) {
    using K = DicomAutomationTargetKinds;
    return HubText::MapToken(value,
                             {{K::RetainedRepository, {"retained", "repository", "retained-repository"}},
                              {K::Talvane, {"corlane", "talvane", "tal-vane"}},
                              {K::StorageCommitment, {"commitment", "storage-commitment"}},
                              {K::AuditOnly, {"audit", "audit-only"}}},
                             std::nullopt);
}

// Falls back to UseSourcePolicy, so a rule with no readable policy of its own defers to its
// source. As in the trigger normalizer, the dereference relies on that non-null fallback.
std::string DicomConfigService::NormalizeDicomAutomationAcceptancePolicy(const std::optional<std::string>& value) {
    using K = DicomAutomationAcceptancePolicyKinds;
    return *HubText::MapToken(
        value,
        {{K::UseSourcePolicy, {"use-source-policy"}},
         {K::RetainOnly, {"retain", "retain-only", "local-retain"}},
         {K::ManualReview, {"manual", "manual-review"}},
         {K::AutoAcceptIntoTalvane, {"auto", "auto-accept", "accept-into-talvane", "auto-accept-into-talvane"}}},
        std::string(K::UseSourcePolicy));
}

// Falls back to SkipExisting, so an unreadable value does not select replacement or duplication.
std::string DicomConfigService::NormalizeDicomAutomationConflictPolicy(const std::optional<std::string>& value) {
    using K = DicomAutomationConflictPolicyKinds;
    return *HubText::MapToken(value,
                              {{K::SkipExisting, {"skip", "skip-existing"}},
                               {K::ReplaceIfNewer, {"replace", "replace-if-newer"}},
                               {K::KeepBoth, {"duplicate", "keep-both"}},
                               {K::ManualReview, {"manual", "manual-review"}}},
                              std::string(K::SkipExisting));
}

// The words "study", "patient" and "accession" all collapse into StableFilter, so the stored mode
// does not tell which filter was meant; that has to come from the rule's own PatientId,
// AccessionNumber and StudyInstanceUid fields.
std::optional<std::string> DicomConfigService::NormalizeDicomAutomationQueryMode(const std::optional<std::string>& value) {
    using K = DicomAutomationQueryModeKinds;
    return HubText::MapToken(value,
                             {{K::StableFilter, {"study", "stable", "patient", "accession", "stable-filter"}},
                              {K::RecentSource, {"recent", "recent-source", "source-recent", "recent-source-poll"}}},
                             std::nullopt);
}

// The fallback is nullopt and not NotStarted, so an unknown status stays distinguishable from a
// setup that is known not to have begun. Rules and profiles share this vocabulary.
std::optional<std::string> DicomConfigService::NormalizeDicomAutomationSetupStatus(
    const std::optional<std::string>& value) {
    using K = DicomAutomationSetupStatusKinds;
    return HubText::MapToken(value,
                             {{K::NotStarted, {"not-started"}},
                              {K::Draft, {"draft"}},
                              {K::NeedsValidation, {"needsvalidation", "needs-validation"}},
                              {K::Validated, {"pass", "passed", "validated"}},
                              {K::Warning, {"warn", "warning"}},
                              {K::Failed, {"fail", "failed"}}},
                             std::nullopt);
}

// A profile without a known template is dropped by NormalizeDicomAutomationProfiles, so the
// aliases here decide which stored profiles survive a load or save.
std::optional<std::string> DicomConfigService::NormalizeDicomAutomationProfileTemplateId(
    const std::optional<std::string>& value) {
    using K = DicomAutomationProfileTemplateKinds;
    return HubText::MapToken(
        value,
        {{K::GenericRemotePacsPull, {"remote-pacs", "remote-pacs-pull", "generic-remote-pacs-pull"}},
         {K::InboundDevicePush,
          {"device-push", "inbound-device", "modality-push", "generic-modality-push", "inbound-device-push"}},
         {K::ModalityWorklistProvider, {"mwl-provider", "worklist-provider", "modality-worklist-provider"}},
         {K::StorageCommitmentCallbackPeer,
          {"commitment-callback-peer", "storage-commitment-callback", "storage-commitment-callback-peer"}},
         {K::MoveDestinationRetrieveTarget,
          {"retrieve-target", "move-destination", "move-destination-retrieve-target"}},
         {K::MwlDrivenPull, {"mwl-driven-pull", "patient-update-pull", "worklist-driven-pull"}},
         {K::FilesystemDicomdirImport, {"dicomdir", "filesystem", "filesystem-dicomdir-import"}},
         {K::ZeissHfa3ForumReplacement, {"hfa3", "forum", "zeiss-hfa3", "zeiss-hfa3-forum-replacement"}}},
        std::nullopt);
}

// Zero and negatives become 0, and larger values are capped at 1440 minutes, one day: -5 gives 0,
// 15 stays 15, 5000 gives 1440.
int32_t DicomConfigService::NormalizeDicomAutomationPollIntervalMinutes(int32_t value) {
    return value <= 0 ? 0 : std::min(value, 1440);
}

// Unlike the interval and the limits, the floor here is 1, so a rule that never set a lookback
// still gets a window of one day: 0 gives 1, 7 stays 7, 90 gives 31.
int32_t DicomConfigService::NormalizeDicomAutomationLookbackDays(int32_t value) {
    return value <= 0 ? 1 : std::min(value, 31);
}

// Shared by the query, study and instance limits. Zero and negatives become 0, and 5000 becomes
// 1000.
int32_t DicomConfigService::NormalizeDicomAutomationLimit(int32_t value) { return value <= 0 ? 0 : std::min(value, 1000); }

// ---------------------------------------------------------------------------------------
// List normalisation

std::vector<DicomConfigService::Rule> DicomConfigService::NormalizeDicomAutomationRules(const std::vector<Rule>& rules) {
    // Each surviving rule is rebuilt field by field in a fresh Rule, so a field added to Rule must
    // also be copied below or it is lost at the next save. Order is kept. Running the result
    // through again is expected, since WithManagedRetrieveAcceptRules normalizes both before and
    // after its changes.
    std::vector<Rule> result;
    std::vector<std::string> taken;
    for (const Rule& rule : rules) {
        std::optional<std::string> id = NormalizeDicomAutomationRuleId(rule.RuleId);
        std::optional<std::string> sourceKind = NormalizeDicomAutomationSourceKind(rule.SourceKind);
        std::string triggerKind = NormalizeDicomAutomationTriggerKind(rule.TriggerKind);
        std::optional<std::string> actionKind = NormalizeDicomAutomationActionKind(rule.ActionKind);
        // Id, source kind and action kind are the required parts; the trigger is not tested
        // because it has a default. On duplicate ids the earlier rule wins, and callers that
        // append a replacement must first erase the old one.
        if (Text::IsBlank(id) || !sourceKind || !actionKind || HubText::ContainsIgnoreCase(taken, *id)) {
            continue;
        }
        // The id is claimed once the rule has passed the test, so a rejected entry does not block
        // a later one. If "a" with an unknown action is followed by a complete "A", the second is
        // kept.
        taken.push_back(*id);
        Rule r;
        r.RuleId = id;
        r.FriendlyName = HubText::TrimmedOrNull(rule.FriendlyName);
        r.IsEnabled = rule.IsEnabled;
        // Uses the same id normalizer as the profile list, so that the reference and the profile's
        // own id end up in the same spelling. Whether such a profile exists is not checked here.
        r.ProfileId = NormalizeDicomAutomationRuleId(rule.ProfileId);
        r.SourceKind = sourceKind;
        r.SourceRole = NormalizeDicomAutomationSourceRole(rule.SourceRole);
        r.SourceReference = HubText::TrimmedOrNull(rule.SourceReference);
        r.TriggerKind = triggerKind;
        r.ActionKind = actionKind;
        r.TargetKind = NormalizeDicomAutomationTargetKind(rule.TargetKind);
        r.AcceptancePolicy = NormalizeDicomAutomationAcceptancePolicy(rule.AcceptancePolicy);
        r.ConflictPolicy = NormalizeDicomAutomationConflictPolicy(rule.ConflictPolicy);
        r.PollIntervalMinutes = NormalizeDicomAutomationPollIntervalMinutes(rule.PollIntervalMinutes);
        r.PatientId = HubText::TrimmedOrNull(rule.PatientId);
        r.AccessionNumber = HubText::TrimmedOrNull(rule.AccessionNumber);
        r.StudyInstanceUid = HubText::TrimmedOrNull(rule.StudyInstanceUid);
        r.Modality = HubText::TrimmedOrNull(rule.Modality);
        r.StudyDate = HubText::TrimmedOrNull(rule.StudyDate);
        r.QueryMode = NormalizeDicomAutomationQueryMode(rule.QueryMode);
        r.LookbackDays = NormalizeDicomAutomationLookbackDays(rule.LookbackDays);
        r.MaxQueryResults = NormalizeDicomAutomationLimit(rule.MaxQueryResults);
        r.MaxRetrieveStudiesPerRun = NormalizeDicomAutomationLimit(rule.MaxRetrieveStudiesPerRun);
        r.MaxRetrieveInstancesPerRun = NormalizeDicomAutomationLimit(rule.MaxRetrieveInstancesPerRun);
        r.LastCheckpointStudyDate = HubText::TrimmedOrNull(rule.LastCheckpointStudyDate);
        r.LastCheckpointStudyTime = HubText::TrimmedOrNull(rule.LastCheckpointStudyTime);
        r.LastCheckpointStudyInstanceUid = HubText::TrimmedOrNull(rule.LastCheckpointStudyInstanceUid);
        r.LastCheckpointAt = HubText::TrimmedOrNull(rule.LastCheckpointAt);
        r.SetupStatus = NormalizeDicomAutomationSetupStatus(rule.SetupStatus);
        // Goes through Token without a mapping table, so unlike SetupStatus this accepts statuses
        // outside a fixed vocabulary. LastRunStatus below is handled the same way.
        r.LastValidationStatus = HubText::Token(rule.LastValidationStatus);
        r.LastValidationDetail = HubText::TrimmedOrNull(rule.LastValidationDetail);
        r.LastValidationAt = HubText::TrimmedOrNull(rule.LastValidationAt);
        r.Notes = HubText::TrimmedOrNull(rule.Notes);
        r.LastRunStatus = HubText::Token(rule.LastRunStatus);
        r.LastRunDetail = HubText::TrimmedOrNull(rule.LastRunDetail);
        r.LastRunAt = HubText::TrimmedOrNull(rule.LastRunAt);
        result.push_back(std::move(r));
    }
    return result;
}

std::vector<DicomConfigService::Profile> DicomConfigService::NormalizeDicomAutomationProfiles(
    const std::vector<Profile>& profiles) {
    // Works like the rule normalizer: the earlier of two equal ids wins, order is kept, and a
    // field not copied below is lost on save. Here the id and the template are the required parts.
    std::vector<Profile> result;
    std::vector<std::string> taken;
    for (const Profile& profile : profiles) {
        std::optional<std::string> id = NormalizeDicomAutomationRuleId(profile.ProfileId);
        std::optional<std::string> templateId = NormalizeDicomAutomationProfileTemplateId(profile.TemplateId);
        if (Text::IsBlank(id) || !templateId || HubText::ContainsIgnoreCase(taken, *id)) {
            continue;
        }
        taken.push_back(*id);
        Profile p;
        p.ProfileId = id;
        p.TemplateId = templateId;
        p.DisplayName = HubText::TrimmedOrNull(profile.DisplayName);
        p.IsEnabled = profile.IsEnabled;
        p.SetupStatus = NormalizeDicomAutomationSetupStatus(profile.SetupStatus);
        p.LastValidationStatus = HubText::Token(profile.LastValidationStatus);
        p.LastValidationDetail = HubText::TrimmedOrNull(profile.LastValidationDetail);
        p.LastValidationAt = HubText::TrimmedOrNull(profile.LastValidationAt);
        p.Notes = HubText::TrimmedOrNull(profile.Notes);
        result.push_back(std::move(p));
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// Managed auto-accept rules

std::optional<std::string> DicomConfigService::BuildRemoteRetrieveAcceptAutomationRuleId(const RemoteAe& entity) {
    std::optional<std::string> title = HubText::TrimmedOrNull(entity.AETitle);
    if (!title) {
        return std::nullopt;
    }
    // The prefix is normalized together with the title, so it has to come through unchanged except
    // for case. Otherwise IsManagedRemoteRetrieveAcceptAutomationRule would not recognise the
    // rule, and old managed rules would stay in the list.
    return NormalizeDicomAutomationRuleId(ManagedRemoteRetrieveAcceptRulePrefix + *title);
}

std::optional<DicomConfigService::Rule> DicomConfigService::BuildRemoteRetrieveAcceptAutomationRule(
    const RemoteAe& entity) {
    std::optional<std::string> title = HubText::TrimmedOrNull(entity.AETitle);
    // All three conditions must hold: the source is enabled, its normalized accept policy is
    // "auto", and it has a title to build the id and source reference from. Failing one of them
    // means the source gets no managed rule, which is how switching the setting off withdraws the
    // rule.
    if (!entity.IsEnabled || NormalizeDicomRemoteRetrieveAcceptPolicy(entity.RetrieveAcceptPolicy) != "auto" || !title) {
        return std::nullopt;
    }
    // Just the fields that define the rule are set. The remaining ones are brought into range by
    // the normalization that ends WithManagedRetrieveAcceptRules, where for example LookbackDays
    // becomes at least 1.
    Rule rule;
    rule.IsEnabled = true;
    rule.RuleId = BuildRemoteRetrieveAcceptAutomationRuleId(entity);
    rule.FriendlyName = fmt::format("Auto accept C-GET from {}", entity.FriendlyName ? *entity.FriendlyName : *title);
    rule.SourceKind = DicomAutomationSourceKinds::RemoteQueryRetrieve;
    rule.SourceReference = title;
    rule.TriggerKind = DicomAutomationTriggerKinds::OnRetrieve;
    rule.ActionKind = DicomAutomationActionKinds::AcceptIntoTalvane;
    rule.Notes = "Managed from the remote source auto-accept setting.";
    return rule;
}

// Requires the prefix, the three kinds and a source reference together, so a rule that merely has
// a similar id but does something else is not treated as managed and is not erased. The kinds are
// compared with the canonical constants and not with their aliases, so the rule should be
// normalized first.
bool DicomConfigService::IsManagedRemoteRetrieveAcceptAutomationRule(const Rule& rule) {
    auto is = [](const std::optional<std::string>& value, const char* expected) {
        return value && Text::EqualsIgnoreCase(Text::Trim(*value), expected);
    };
    return rule.RuleId && StartsWithIgnoreCase(Text::Trim(*rule.RuleId), ManagedRemoteRetrieveAcceptRulePrefix) &&
           is(rule.SourceKind, DicomAutomationSourceKinds::RemoteQueryRetrieve) &&
           is(rule.TriggerKind, DicomAutomationTriggerKinds::OnRetrieve) &&
           is(rule.ActionKind, DicomAutomationActionKinds::AcceptIntoTalvane) && !Text::IsBlank(rule.SourceReference);
}

std::vector<DicomConfigService::Rule> DicomConfigService::WithManagedRetrieveAcceptRules(
    const std::vector<Rule>& stored, const std::vector<RemoteAe>& sources) {
    // Normalizing before the erase matters: a stored source kind such as "remote-scu" must become
    // RemoteQueryRetrieve before the managed check can recognise it.
    std::vector<Rule> rules = NormalizeDicomAutomationRules(stored);
    // Managed rules are thrown away and derived again, not merged, so the remote source settings
    // are the authority. A source that was deleted or disabled leaves no rule behind, and a change
    // to a managed rule has to be made at its source.
    std::erase_if(rules, [](const Rule& rule) { return IsManagedRemoteRetrieveAcceptAutomationRule(rule); });
    for (const RemoteAe& source : NormalizeDicomRemoteApplicationEntities(sources)) {
        if (std::optional<Rule> managed = BuildRemoteRetrieveAcceptAutomationRule(source)) {
            rules.push_back(std::move(*managed));
        }
    }
    // This second pass fills in the derived rules and settles id clashes. Managed rules were
    // appended last, so a stored rule that has the same id without counting as managed takes
    // precedence.
    return NormalizeDicomAutomationRules(rules);
}

// ---------------------------------------------------------------------------------------
// Rule store

// A read: the stored rules and registry as they are now, with the managed rules derived
// from that registry. It changes neither the files nor the cached record, which the store's
// writers keep; a read that replaced the record's lists could put an older list back
// between a writer's assignment and its save.
std::vector<DicomConfigService::Rule> DicomConfigService::GetRegisteredDicomAutomationRules() {
    EnsureDicomSettings();
    std::vector<Rule> stored;
    const std::optional<std::string> text = GetPersistedDicomSettingValue(DICOM_AUTOMATION_RULES_TOKEN, true);
    if (!Text::IsBlank(text)) {
        try {
            // Malformed text throws here, and an item that FromJson rejects by throwing also
            // empties the list, including the items already read. Valid JSON that is not an array
            // gives an empty list without an exception, and null items are skipped.
            const nlohmann::json array = nlohmann::json::parse(*text);
            if (array.is_array()) {
                for (const nlohmann::json& item : array) {
                    if (!item.is_null()) {
                        stored.push_back(Rule::FromJson(item));
                    }
                }
            }
        } catch (const std::exception&) {
            stored.clear(); // an unparsable list reads as empty, as the loaders read it
        }
    }
    // Runs even when nothing is stored, so the managed rules appear on an empty or unreadable list
    // too.
    return WithManagedRetrieveAcceptRules(stored, ReadRegistry(true).Entries);
}

std::vector<DicomConfigService::Rule> DicomConfigService::SaveRegisteredDicomAutomationRules(
    const std::vector<Rule>& automationRules) {
    std::lock_guard write(StoreWriteLock());
    EnsureDicomSettings();
    // Starts from the lists the record holds now and replaces one of them, so that committing the
    // rules carries the other lists along as they are. The lock keeps another writer from changing
    // them between this line and the commit.
    SavedLists lists = ListsOf(*dicomSettings());
    lists.Rules = NormalizeDicomAutomationRules(automationRules);
    CommitLists(std::move(lists), false);
    return dicomSettings()->AutomationRules();
}

std::vector<DicomConfigService::Rule> DicomConfigService::UpsertRegisteredDicomAutomationRule(
    const Rule& automationRule, const std::optional<std::string>& previousRuleId) {
    // Taken before the load so that no other writer can save between reading the list and writing
    // it back. SaveRegisteredDicomAutomationRules takes the same lock again inside.
    std::lock_guard write(StoreWriteLock());
    EnsureDicomSettings();
    std::vector<Rule> rules = LoadPersistedDicomAutomationRules(true);
    // Erases both the old and the new id. Renaming "a" to "b" removes "a" and also an existing
    // "b"; if that "b" stayed, the normalizer would keep it as the earlier duplicate and drop the
    // rule being saved. For a new rule previousRuleId may be null and is skipped.
    for (const std::optional<std::string>& raw : {previousRuleId, automationRule.RuleId}) {
        std::optional<std::string> id = NormalizeDicomAutomationRuleId(raw);
        if (!Text::IsBlank(id)) {
            std::erase_if(rules, [&](const Rule& rule) { return IdMatches(rule.RuleId, *id); });
        }
    }
    // The saved rule moves to the end of the list, even on a plain edit. It is passed on as given:
    // the save normalizes it and needs an id plus source and action kinds that map.
    rules.push_back(automationRule);
    return SaveRegisteredDicomAutomationRules(rules);
}

bool DicomConfigService::RemoveRegisteredDicomAutomationRule(const std::optional<std::string>& ruleId) {
    std::lock_guard write(StoreWriteLock());
    std::optional<std::string> id = NormalizeDicomAutomationRuleId(ruleId);
    // Returning here avoids loading or writing anything for an id that cannot match.
    if (Text::IsBlank(id)) {
        return false;
    }
    EnsureDicomSettings();
    std::vector<Rule> rules = LoadPersistedDicomAutomationRules(true);
    // With no match the store is not written, so true means that an entry was removed and the list
    // saved. A managed rule is derived again by GetRegisteredDicomAutomationRules for as long as
    // its source qualifies.
    if (std::erase_if(rules, [&](const Rule& rule) { return IdMatches(rule.RuleId, *id); }) == 0) {
        return false;
    }
    SaveRegisteredDicomAutomationRules(rules);
    return true;
}

namespace {
// Compares all four checkpoint fields after trimming, with blank equal to null. The stored side
// has been normalized while the run's copy may not have been, so without this a stray space would
// look like a moved checkpoint.
bool SameCheckpoint(const DicomConfigService::Rule& a, const DicomConfigService::Rule& b) {
    const auto same = [](const std::optional<std::string>& x, const std::optional<std::string>& y) {
        return HubText::TrimmedOrNull(x) == HubText::TrimmedOrNull(y);
    };
    return same(a.LastCheckpointStudyDate, b.LastCheckpointStudyDate) &&
           same(a.LastCheckpointStudyTime, b.LastCheckpointStudyTime) &&
           same(a.LastCheckpointStudyInstanceUid, b.LastCheckpointStudyInstanceUid) &&
           same(a.LastCheckpointAt, b.LastCheckpointAt);
}
} // namespace

// Merges the outcome of a run into the rules as they are stored now, instead of saving the run's
// copies. Rules edited during the run keep their edits, rules deleted meanwhile are not brought
// back, and only the run status and, under conditions, the checkpoint are taken from the run.
std::vector<DicomConfigService::Rule> DicomConfigService::SaveDicomAutomationRuleRunStates(
    const std::vector<Rule>& ranRules, const std::vector<Rule>& rulesAsRunStarted) {
    std::lock_guard write(StoreWriteLock());
    std::vector<Rule> stored = GetRegisteredDicomAutomationRules();
    // Ids are compared ignoring case but without normalizing, so both lists passed in should carry
    // ids as the store returned them. A rule without an id is not found.
    const auto byId = [](const std::vector<Rule>& rules, const std::optional<std::string>& id) {
        return std::find_if(rules.begin(), rules.end(), [&](const Rule& r) { return r.RuleId && id && IdMatches(id, *r.RuleId); });
    };
    for (Rule& rule : stored) {
        const auto ran = byId(ranRules, rule.RuleId);
        if (ran == ranRules.end()) {
            continue;
        }
        // The status fields are written for every stored rule that ran, whether or not its
        // checkpoint is accepted below.
        rule.LastRunStatus = ran->LastRunStatus;
        rule.LastRunDetail = ran->LastRunDetail;
        rule.LastRunAt = ran->LastRunAt;
        // The run's checkpoint goes in only where the run moved it and the stored one is
        // still the one the run started from: a reset made from the console meanwhile stands.
        const auto started = byId(rulesAsRunStarted, rule.RuleId);
        // Suppose the run started at study date 20240101 and reached 20240105. If the store still
        // says 20240101, both flags are true and 20240105 goes in. If the checkpoint was cleared
        // meanwhile, untouched is false and it stays cleared. A run that made no progress has
        // moved false and writes no checkpoint. Without a starting copy there is nothing to
        // compare, so both are true and the run's checkpoint is taken.
        const bool moved = started == rulesAsRunStarted.end() || !SameCheckpoint(*started, *ran);
        const bool untouched = started == rulesAsRunStarted.end() || SameCheckpoint(*started, rule);
        if (moved && untouched) {
            // The four fields are copied as one unit, since a date from one run with a study UID
            // from another would describe a position no run reached.
            rule.LastCheckpointStudyDate = ran->LastCheckpointStudyDate;
            rule.LastCheckpointStudyTime = ran->LastCheckpointStudyTime;
            rule.LastCheckpointStudyInstanceUid = ran->LastCheckpointStudyInstanceUid;
            rule.LastCheckpointAt = ran->LastCheckpointAt;
        }
    }
    return SaveRegisteredDicomAutomationRules(stored);
}

// ---------------------------------------------------------------------------------------
// Profile store

std::vector<DicomConfigService::Profile> DicomConfigService::GetRegisteredDicomAutomationProfiles() {
    EnsureDicomSettings();
    LoadPersistedDicomAutomationProfiles(true);
    return dicomSettings()->AutomationProfiles();
}

std::vector<DicomConfigService::Profile> DicomConfigService::SaveRegisteredDicomAutomationProfiles(
    const std::vector<Profile>& automationProfiles) {
    std::lock_guard write(StoreWriteLock());
    EnsureDicomSettings();
    // Follows the same pattern as the rule save: take the current lists, swap in the normalized
    // profiles, commit them together, and return what the record then holds.
    SavedLists lists = ListsOf(*dicomSettings());
    lists.Profiles = NormalizeDicomAutomationProfiles(automationProfiles);
    CommitLists(std::move(lists), false);
    return dicomSettings()->AutomationProfiles();
}

std::vector<DicomConfigService::Profile> DicomConfigService::UpsertRegisteredDicomAutomationProfile(
    const Profile& automationProfile, const std::optional<std::string>& previousProfileId) {
    std::lock_guard write(StoreWriteLock());
    EnsureDicomSettings();
    std::vector<Profile> profiles = LoadPersistedDicomAutomationProfiles(true);
    // Both ids are cleared for the same reason as with rules: the normalizer keeps the earlier
    // duplicate, so a leftover entry would win over the profile appended below. Profile ids use
    // the rule id normalizer, which keeps them comparable with Rule::ProfileId.
    for (const std::optional<std::string>& raw : {previousProfileId, automationProfile.ProfileId}) {
        std::optional<std::string> id = NormalizeDicomAutomationRuleId(raw);
        if (!Text::IsBlank(id)) {
            std::erase_if(profiles, [&](const Profile& profile) { return IdMatches(profile.ProfileId, *id); });
        }
    }
    profiles.push_back(automationProfile);
    return SaveRegisteredDicomAutomationProfiles(profiles);
}

bool DicomConfigService::RemoveRegisteredDicomAutomationProfile(const std::optional<std::string>& profileId) {
    std::lock_guard write(StoreWriteLock());
    // The id is normalized before the search because stored ids are in that form; the raw text
    // might not match the entry it names.
    std::optional<std::string> id = NormalizeDicomAutomationRuleId(profileId);
    if (Text::IsBlank(id)) {
        return false;
    }
    EnsureDicomSettings();
    std::vector<Profile> profiles = LoadPersistedDicomAutomationProfiles(true);
    // As with rules, an unknown id returns false without a save.
    if (std::erase_if(profiles, [&](const Profile& profile) { return IdMatches(profile.ProfileId, *id); }) == 0) {
        return false;
    }
    SaveRegisteredDicomAutomationProfiles(profiles);
    return true;
}

} // namespace TalWinRT
