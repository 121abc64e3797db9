/*
 * Holds the built-in catalogue of connection setup profiles and joins it with the profiles stored
 * in the DICOM configuration. The template id is the key that links the two sides. Building rows
 * walks the catalogue, looks up the stored profile for each definition, and combines its
 * validation state with proof text drawn from the listener status, recent traffic or historical
 * export evidence. EnsureProfileAsync uses the same lookup to avoid a second profile for a
 * template, and otherwise stores a draft that the row evaluation reports as needing validation.
 */
#include "dashboard/service/ConnectionDashboardService.h"

#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

#include <algorithm>

namespace TalWinRT {

using Platform::Runtime::Formats;
using Platform::Runtime::Text;

namespace {

// An absent value matches nothing, not even an empty expected string, so unset statuses fall
// through the comparisons below.
bool EqualsIgnoreCase(const std::optional<std::string>& value, std::string_view expected) {
    return value && Text::EqualsIgnoreCase(*value, expected);
}

// Only Running counts as online. Starting, Failed and a null status all read as not online.
std::string ListenerProofPart(const DicomReceiver::ListenerStatus* status) {
    return status && status->State == DicomReceiver::ListenerState::Running ? "Listener online" : "Listener not online";
}

// Reports whether at least one event has one of the categories and also contains one of the
// tokens. Both must hold for the same event: a matching category in one event and a matching token
// in another do not add up.
bool AnyTraffic(const std::vector<DicomTrafficEventRow>& traffic, std::initializer_list<std::string_view> categories,
                std::initializer_list<std::string_view> tokens) {
    return std::any_of(traffic.begin(), traffic.end(), [&](const DicomTrafficEventRow& event) {
        const bool category = std::any_of(categories.begin(), categories.end(),
                                          [&](std::string_view c) { return EqualsIgnoreCase(event.Category, c); });
        // Summary and detail are searched as one text. The space between them keeps a token from
        // matching across the seam, as "accep" and "ted" would if joined directly.
        return category && ConnectionDashboardService::ContainsAny(
                               event.Summary.value_or("") + " " + event.Detail.value_or(""), tokens);
    });
}

} // namespace

// Builds a fresh list by value on each call, so a reference or pointer to a definition lives only
// as long as the list it came from.
std::vector<ConnectionDashboardService::DicomProfileDefinition> ConnectionDashboardService::GetProfileDefinitions() {
    // The entries are filled by position, so two swapped strings would still compile but show up
    // in the wrong column. The order here is the order of the rows. Template ids must stay unique
    // and unchanged, because they are saved in stored profiles and used to find them again. The
    // validation prompts are also appended after "Next validation: ", which is why they begin in
    // lower case. An entry with nullopt in the setup role position has no guided setup.
    return {
        {"zeiss-hfa3-forum-replacement",
         "Zeiss HFA3 / FORUM replacement",
         "Visual field",
         "HFA3 historical DICOM import into Talvane/Corlane with retained originals, duplicate/conflict proof, and cloud-gated commitment safety.",
         "Register the HFA3 sender AE, point the HFA3 FORUM/DICOM destination at this workstation's Talvane Storage SCP, retain Raw Data and EPDF/report exports, preserve OPV only when it arrives through filesystem/media fallback, and track commitment callbacks.",
         "Required proof: listener reachable, one HFA3 C-STORE sample, retained/cloud-confirmed row, duplicate/conflict disposition, and Storage Commitment callback.",
         "Retain and index first-contact HFA3 objects, but keep the HFA3/FORUM Storage Commitment policy corlane-cloud: report success only after confirmed Corlane cloud mapping before batch or delete/reset guidance.",
         "validate listener reachability, one HFA3 C-STORE sample, retained/cloud-confirmed disposition, duplicate/conflict handling, and corlane-cloud Storage Commitment callback before marking ready.",
         "modality",
         "Guided HFA3 / FORUM replacement profile shell created from Connections."},
        {"inbound-device-push",
         "Generic modality push",
         "Inbound",
         "For devices that send studies to this workstation over C-STORE without a device-specific profile.",
         "Create or select a sender AE, point the device at the local Storage SCP, choose permissive or strict receive policy, and retain first samples for review.",
         "Required proof: C-ECHO when available, one C-STORE sample, transfer syntax accepted, retained row, duplicate behavior observed.",
         "Use permissive mode for first contact in the field; tighten AE, modality, and transfer syntax policy after proof.",
         "validate device identity, one C-STORE sample, transfer syntax acceptance, retained disposition, and duplicate behavior.",
         "modality",
         "Generic inbound modality push profile shell created from Connections."},
        {"generic-remote-pacs-pull",
         "Remote PACS query/retrieve",
         "Outbound",
         "For archives this workstation can query and retrieve from using Study Root C-FIND plus remote C-GET first; C-MOVE stays advanced.",
         "Register the remote AE, verify C-ECHO, discover query/retrieve support, select study-root behavior, and choose manual or automatic acceptance.",
         "Required proof: C-ECHO, query response, retrieve request, inbound returned object, accept policy audit.",
         "Default to manual review until retrieved studies and patient matching are proven for the site.",
         "validate C-ECHO, Study Root C-FIND, remote C-GET retrieve, returned object retention, and accept policy audit before enabling unattended pulls.",
         "pacs",
         "Remote PACS query/retrieve profile shell created from Connections."},
        {"modality-worklist-provider",
         "Modality Worklist provider",
         "Worklist",
         "For devices that ask this workstation for scheduled patients and orders through MWL.",
         "Select the Corlane worklist source, cache Patient/today rows, expose MWL SCP responses, and map modality filters.",
         "Required proof: cache refresh, MWL query from a device, patient match, modality filter behavior, source audit.",
         "Keep Corlane authoritative. The local cache should be observable, refreshable, and safe when offline.",
         "validate source cache refresh, one MWL query, patient matching, modality filtering, and source audit capture.",
         std::nullopt,
         "Modality Worklist provider profile shell created from Connections."},
        {"storage-commitment-callback-peer",
         "Storage Commitment callback peer",
         "Commitment",
         "For senders that require N-EVENT-REPORT on a callback association after Storage Commitment.",
         "Register callback AE, host, and port; verify separate-association callback routing; bind commitment durability policy.",
         "Required proof: N-ACTION success, journaled request, callback association, N-EVENT-REPORT success, failure accounting.",
         "Use per-remote AE callback settings so callback trust does not depend on a single global port assumption.",
         "validate callback AE/host/port, N-ACTION success, journaled request, event-report callback, and success/failure counts.",
         "peer",
         "Storage Commitment callback peer profile shell created from Connections."},
        {"move-destination-retrieve-target",
         "Move destination / retrieve target",
         "Retrieve",
         "For peers allowed to receive C-MOVE results or act as a retrieve target.",
         "Register destination AE, allowed services, host and port; verify callback reachability before enabling moves.",
         "Required proof: C-ECHO, move destination resolution, test C-MOVE or C-GET path, inbound association, audit row.",
         "Keep destinations explicit and verified so retrieve automation cannot send studies to a stale or ambiguous AE.",
         "validate destination AE resolution, C-ECHO, retrieve routing, inbound association, and audit trail.",
         "peer",
         "Move destination / retrieve target profile shell created from Connections."},
    };
}

// Finds a catalogue entry by id, ignoring case, and returns a copy because the searched list is
// gone once the function ends. An id that normalizes to nothing finds no definition.
std::optional<ConnectionDashboardService::DicomProfileDefinition> ConnectionDashboardService::FindProfileDefinition(
    const std::optional<std::string>& templateId) {
    const auto wanted = Normalize(templateId);
    if (!wanted) return std::nullopt;
    // The loop keeps the temporary list alive until it ends, so the references stay valid while
    // they are compared.
    for (auto& definition : GetProfileDefinitions()) {
        if (Text::EqualsIgnoreCase(definition.TemplateId, *wanted)) return definition;
    }
    return std::nullopt;
}

// The result points into the caller's vector, so that vector must outlive it and must not be
// changed meanwhile. If several profiles share a template, the first one is returned. Null means
// that none matches.
const ConnectionDashboardService::Profile* ConnectionDashboardService::FindProfileByTemplate(
    const std::vector<Profile>& profiles, const std::string& templateId) {
    for (const auto& profile : profiles) {
        if (EqualsIgnoreCase(Normalize(profile.TemplateId), templateId)) return &profile;
    }
    return nullptr;
}

// Produces one row per catalogue entry, whether or not a profile is stored for it. A stored
// profile whose template is not in the catalogue gets no row.
std::vector<ConnectionDashboardProfileRow> ConnectionDashboardService::BuildProfileRows(
    const std::vector<Profile>& profiles, const ListenerStatus* status, const std::vector<DicomTrafficEventRow>& traffic,
    const Hfa3HistoricalExportEvidence* evidence) const {
    std::vector<ConnectionDashboardProfileRow> rows;
    for (const auto& definition : GetProfileDefinitions()) {
        // Null is an ordinary result here and means that the profile has not been set up yet; the
        // evaluation and the setup detail both accept it.
        const Profile* profile = FindProfileByTemplate(profiles, definition.TemplateId);
        const auto evaluation = EvaluateProfile(profile);
        const bool exists = profile != nullptr;
        // A definition with a setup role leads into guided setup; one without can only be created
        // and tracked.
        const bool guided = definition.SetupRoleKind.has_value();
        ConnectionDashboardProfileRow row;
        row.Name = definition.DisplayName;
        row.TemplateId = definition.TemplateId;
        row.Category = definition.Category;
        row.StatusKind = evaluation.Kind;
        row.StatusLabel = evaluation.Label;
        row.Summary = definition.Summary;
        row.SetupDetail = BuildProfileSetupDetail(profile, definition);
        row.ProofDetail = BuildProfileProofDetail(definition, status, traffic, evidence);
        row.PolicyDetail = definition.PolicyDetail;
        // Guided entries offer to start or continue setup. The others offer to create the profile,
        // and once it exists they only say that it is tracked.
        row.PrimaryActionLabel = guided ? (exists ? "Continue setup" : "Start setup")
                                        : (exists ? "Profile tracked" : "Create profile");
        // Disabled only for an existing profile without guided setup, because nothing is left to
        // do there. The worklist provider entry, which has no setup role, is clickable until its
        // profile exists.
        row.IsPrimaryActionEnabled = !exists || guided;
        row.ProfileExists = exists;
        row.SetupRoleKind = definition.SetupRoleKind;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Maps a stored profile to a status, with the first matching test winning: missing, disabled,
// validated, failed, then anything else. A profile whose setup status is "validated" therefore
// shows as validated even if its last validation status is "failed".
StatusEvaluation ConnectionDashboardService::EvaluateProfile(const Profile* profile) const {
    StatusEvaluationInput input;
    if (!profile) {
        // A missing profile is idle rather than a warning, since not every site needs each
        // template.
        input.IdleLabel = "Ready to set up";
        return Run(input);
    }
    const auto setup = Normalize(profile->SetupStatus);
    const auto last = Normalize(profile->LastValidationStatus);
    // Tested before the validation states, so a disabled profile shows as disabled even when it
    // was validated earlier.
    if (!profile->IsEnabled) {
        input.IdleLabel = "Disabled";
    } else if (EqualsIgnoreCase(setup, "validated") || EqualsIgnoreCase(last, "validated") ||
               EqualsIgnoreCase(last, "succeeded")) {
        // An unreadable validation time counts as a validation now.
        input.LastSuccessUtc = TryParseTimestamp(profile->LastValidationAt).value_or(UtcNow());
        input.SuccessLabel = "Validated";
    } else if (EqualsIgnoreCase(setup, "failed") || EqualsIgnoreCase(last, "failed")) {
        // The evaluation time stands in for the failure time; the stored validation time is not
        // used in this branch.
        input.LastFailureUtc = UtcNow();
        input.ErrorLabel = "Blocked";
    } else {
        // Takes in new drafts, unset statuses and values that none of the tests above know. All of
        // them ask for validation instead of passing as ready.
        input.IsRetrying = true;
        input.WarnLabel = "Needs validation";
    }
    return Run(input);
}

// Switches from instructions to record: without a profile it returns the catalogue's setup steps,
// and with one it describes the stored state. A missing setup status reads as "setup
// needs-validation", the same value that a new draft is given.
std::string ConnectionDashboardService::BuildProfileSetupDetail(const Profile* profile,
                                                                const DicomProfileDefinition& definition) {
    if (!profile) return definition.SetupDetail;
    return JoinDisplayParts(" | ", {profile->DisplayName,
                                    "setup " + Normalize(profile->SetupStatus).value_or("needs-validation"),
                                    profile->LastValidationDetail, FormatTimestamp(profile->LastValidationAt)})
        .value_or("");
}

std::string ConnectionDashboardService::BuildProfileProofDetail(const DicomProfileDefinition& definition,
                                                                const ListenerStatus* status,
                                                                const std::vector<DicomTrafficEventRow>& traffic,
                                                                const Hfa3HistoricalExportEvidence* evidence) {
    // This template has its own proof text, built from export evidence. The traffic list is not
    // consulted for it.
    if (IsHfa3Profile(definition.TemplateId)) return BuildHfa3ProfileProofDetail(definition, status, evidence);
    // Needs an event in the commitment category whose text shows a delivered event report or a
    // success response. A commitment request on its own does not count.
    const bool callback =
        AnyTraffic(traffic, {"Storage Commitment"}, {"event-report-succeeded", "responseStatus=Success"});
    // Looks for signs that an object arrived or was given a disposition. Conflicts and quarantined
    // objects count too, because they also show that something was received.
    const bool receive = AnyTraffic(traffic, {"Receive", "Repository"},
                                    {"c-store", "retained-duplicate", "conflict", "quarantine", "accepted"});
    // Joining returns an optional, which is dereferenced without a test. The listener part is
    // fixed, non-empty text in either case, so there is at least one part to join; keep such a
    // part if the list changes.
    return *JoinDisplayParts(
        " | ", {ListenerProofPart(status),
                callback ? "Storage Commitment callback observed" : "No recent commitment callback in traffic",
                receive ? "Receive/disposition traffic observed" : "No recent receive disposition in traffic",
                definition.ProofDetail});
}

std::string ConnectionDashboardService::BuildHfa3ProfileProofDetail(const DicomProfileDefinition& definition,
                                                                    const ListenerStatus* status,
                                                                    const Hfa3HistoricalExportEvidence* evidence) {
    // Places the test-exam gate ahead of the evidence summary, so the reader sees the required
    // order of checks before the results. The dereference relies on the fixed texts, as in the
    // general version.
    return *JoinDisplayParts(" | ", {ListenerProofPart(status),
                                    "Test-exam gate: verify C-ECHO, then one HFA3 C-STORE before batch",
                                    BuildHfa3EvidenceSummary(evidence), definition.ProofDetail});
}

// Chooses the follow-up message after a connection was edited. The caller decides whether the
// identity changed; this method only picks between the template-specific and general wording, and
// within each between a re-run and a full validation.
std::string ConnectionDashboardService::BuildConnectionValidationDetail(const std::optional<std::string>& templateId,
                                                                        bool identityUnchanged) {
    if (IsHfa3Profile(templateId)) {
        return identityUnchanged
                   ? "HFA3 connection details updated. Re-run verification, then validate one C-STORE sample, retained "
                     "disposition, duplicate/conflict behavior, and the selected Storage Commitment policy."
                   : "HFA3 connection identity changed from Connections setup. Validate listener reachability, one "
                     "C-STORE sample, retained disposition, duplicate/conflict behavior, and Storage Commitment before "
                     "migration.";
    }
    // Used for every other template, and for a connection without one if IsHfa3Profile does not
    // accept it.
    return identityUnchanged
               ? "Connection details updated. Re-run verification if this setup is being used for automation."
               : "Connection identity changed from Connections setup. Run verification before using this connection "
                 "for automation.";
}

// Makes sure that a stored profile exists for the template. Calling it again for a template that
// already has one succeeds without writing, so the settings of an existing profile are not
// overwritten.
ConnectionDashboardProfileActionResult ConnectionDashboardService::EnsureProfileAsync(
    const std::optional<std::string>& templateId) {
    ConnectionDashboardProfileActionResult result;
    const auto definition = FindProfileDefinition(templateId);
    if (!definition) {
        // There is no definition to take the id from, so the requested one is returned in
        // normalized form.
        result.TemplateId = Normalize(templateId);
        result.Status = "Profile unavailable";
        result.Detail = "This Connections build does not know how to create that profile template.";
        return result;
    }
    // From here on the catalogue's spelling of the id is used, so a request in different letter
    // case does not end up in storage.
    result.TemplateId = definition->TemplateId;
    // Kept in a local variable because the pointer found below refers to an element of this list.
    const auto profiles = DicomConfigService::GetRegisteredDicomAutomationProfiles();
    if (const Profile* existing = FindProfileByTemplate(profiles, definition->TemplateId)) {
        // An existing profile is a success, because the state that was asked for is already in
        // place. It may be disabled or failed; neither is checked here.
        result.Succeeded = true;
        result.Status = "Profile already exists";
        result.Detail = definition->DisplayName + " is already tracked as " + existing->DisplayName.value_or("") + ".";
        return result;
    }
    Profile profile;
    // The profile id equals the template id, which ties a profile created here to its template one
    // to one.
    profile.ProfileId = definition->TemplateId;
    profile.TemplateId = definition->TemplateId;
    profile.DisplayName = definition->DisplayName;
    profile.IsEnabled = true;
    // With both statuses set to this value, EvaluateProfile matches neither its validated nor its
    // failed test and shows "Needs validation".
    profile.SetupStatus = "needs-validation";
    profile.LastValidationStatus = "needs-validation";
    // Stored as the validation detail so that the row's setup text tells the user what to check
    // next, before any validation has run.
    profile.LastValidationDetail = definition->ValidationPrompt;
    // Records when the draft was created, as no validation has taken place yet. The value is
    // stored as local time text and read back through the timestamp helpers when the row is built.
    profile.LastValidationAt = Formats::RoundTrip(UtcNow().ToLocalTime());
    profile.Notes = definition->Notes;
    // Written only after all fields are set. The id passed alongside is the one already stored in
    // the profile, so the two must be kept equal.
    DicomConfigService::UpsertRegisteredDicomAutomationProfile(profile, definition->TemplateId);
    result.Succeeded = true;
    result.Status = "Draft profile created";
    // Repeats the prompt saved in the profile, so the message and the later row detail name the
    // same next step.
    result.Detail = "Created " + definition->DisplayName + ". Next validation: " + definition->ValidationPrompt;
    return result;
}

} // namespace TalWinRT
