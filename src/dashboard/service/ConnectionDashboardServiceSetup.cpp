#include "dashboard/service/ConnectionDashboardService.h"

#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Guid.h"
#include "platform/runtime/Text.h"

#include <algorithm>

namespace TalWinRT {

using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeKind;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;
using Platform::Runtime::Text;
using Service = ConnectionDashboardService;

namespace {

constexpr const char* kNeedsValidation = "needs-validation";
constexpr const char* kHfa3Profile = "zeiss-hfa3-forum-replacement";
constexpr const char* kGenericPullProfilePrefix = "generic-remote-pacs-pull-";

std::string NowText() {
    const auto utc = DateTime::FromTimePoint(Platform::Runtime::Clock::Current()->UtcNow());
    return Formats::RoundTrip(DateTimeOffset(DateTime::SpecifyKind(utc, DateTimeKind::Utc)).ToLocalTime());
}

bool EqualsIgnoreCase(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a && b && Text::EqualsIgnoreCase(*a, *b);
}

std::string Digits(int64_t n) { return Formats::Integer(n); }

int32_t Clamp(int32_t value, int32_t fallback, int32_t low, int32_t high) {
    return std::clamp(value > 0 ? value : fallback, low, high);
}

// Distinct, ignoring case, first kept.
std::vector<std::string> Distinct(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const auto& v : values) {
        if (!Service::Contains(out, v)) out.push_back(v);
    }
    return out;
}

const Service::RemoteAe* FindByTitle(const std::vector<Service::RemoteAe>& entities, const std::optional<std::string>& aeTitle) {
    for (const auto& e : entities) {
        if (EqualsIgnoreCase(Service::Normalize(e.AETitle), aeTitle)) return &e;
    }
    return nullptr;
}

struct DraftReading {
    std::optional<std::string> Failure;
    std::string RoleKind;
    std::optional<std::string> PreviousAETitle;
    std::string FriendlyName;
    std::string AETitle;
    std::string Host;
    int32_t Port = 0;
    Service::RemoteAe Entity;
};

DraftReading ReadConnectionDraft(const ConnectionDashboardConnectionDraft* draftOrNull, bool refuseDuplicateTitle) {
    const ConnectionDashboardConnectionDraft empty;
    const auto& d = draftOrNull ? *draftOrNull : empty;
    DraftReading r;
    r.RoleKind = Service::Normalize(d.RoleKind).value_or("pacs");
    r.PreviousAETitle = Service::Normalize(d.PreviousAETitle);
    const auto friendlyName = Service::Normalize(d.FriendlyName);
    r.AETitle = Service::Normalize(d.AETitle).value_or("");
    const auto host = Service::Normalize(d.Host);
    r.Port = d.Port > 0 ? d.Port : 104;
    if (r.AETitle.empty()) {
        r.Failure = "AE title is required.";
        return r;
    }
    // A title the listener's peers cannot associate with would also reach log tokens and
    // audit folder names.
    if (auto problem = Entities::DicomSettings::ValidateAETitle(r.AETitle)) {
        r.Failure = std::move(problem);
        return r;
    }
    r.FriendlyName = friendlyName.value_or(r.AETitle);
    if (!host) {
        r.Failure = "Host is required.";
        return r;
    }
    r.Host = *host;
    if (r.Port < 1 || r.Port > 65535) {
        r.Failure = "Port must be between 1 and 65535.";
        return r;
    }
    const auto registered = DicomConfigService::LoadPersistedDicomRemoteApplicationEntities(true);
    if (refuseDuplicateTitle) {
        for (const auto& e : registered) {
            const auto title = Service::Normalize(e.AETitle);
            if (EqualsIgnoreCase(title, r.AETitle) && !EqualsIgnoreCase(title, r.PreviousAETitle)) {
                r.Failure = "A connection with AE title " + r.AETitle + " already exists.";
                return r;
            }
        }
    }
    const Service::RemoteAe* previous = r.PreviousAETitle ? FindByTitle(registered, r.PreviousAETitle) : nullptr;
    r.Entity = Service::BuildRemoteApplicationEntityFromDraft(
        r.RoleKind, r.FriendlyName, r.AETitle, r.Host, r.Port, d.Direction, Service::Normalize(d.Notes),
        Service::Normalize(d.ProfileId), previous, Service::Normalize(d.LastVerificationStatus),
        Service::Normalize(d.LastVerificationDetail), Service::Normalize(d.LastVerificationAt),
        Service::Normalize(d.ObservedCapabilitiesAt), d.IsEnabled, d.UseTls, d.RequireAeAllowlist, d.IsMarkedOffline,
        Service::NormalizeTokens(d.AllowedServices), Service::NormalizeTokens(d.PreferredQueryModels),
        Service::NormalizeTokens(d.ObservedServices), Service::NormalizeTokens(d.ObservedQueryModels));
    return r;
}

template <class Result>
Result Failure(const std::string& status, const std::optional<std::string>& detail, const std::optional<std::string>& aeTitle) {
    Result r;
    r.Succeeded = false;
    r.Status = status;
    r.Detail = detail;
    r.SourceAETitle = Service::Normalize(aeTitle);
    return r;
}

struct PreparedSource {
    Service::RemoteAe Entity;
    std::string ProfileId;
    std::string DisplayName;
    std::string Now;
};

PreparedSource PrepareSource(Service::RemoteAe entity, const std::optional<std::string>& draftDisplayName, bool recentSource) {
    PreparedSource p;
    p.ProfileId = Service::BuildGenericRemotePacsPullProfileId(entity.AETitle);
    p.Now = NowText();
    Service::EnsureRemoteSourceToken(&entity.AllowedServices, "remote-query");
    Service::EnsureRemoteSourceToken(&entity.AllowedServices, "remote-retrieve");
    Service::EnsureRemoteSourceToken(&entity.PreferredQueryModels, "study-root");
    const auto currentProfile = Service::Normalize(entity.ProfileId);
    if (!currentProfile || Text::ToLowerAscii(*currentProfile).rfind(kGenericPullProfilePrefix, 0) == 0) {
        entity.ProfileId = p.ProfileId;
    }
    if (Text::IsBlank(entity.SourceRole)) entity.SourceRole = "pacs";
    if (Text::IsBlank(entity.TrustLevel)) entity.TrustLevel = "known-pacs";
    entity.SetupStatus = kNeedsValidation;
    entity.LastValidationStatus = kNeedsValidation;
    entity.LastValidationAt = p.Now;
    entity.LastValidationDetail =
        recentSource ? "Recent-source Query/Retrieve polling rule configured from Connections; run the rule before treating "
                       "the source as validated."
                     : "Bounded remote Query/Retrieve pull rule configured from Connections; run the rule once before "
                       "treating the source as validated.";
    DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(entity, entity.AETitle);
    p.DisplayName = Service::Coalesce({draftDisplayName, entity.FriendlyName, entity.AETitle}).value_or("");

    Entities::DicomAutomationProfile profile;
    profile.ProfileId = p.ProfileId;
    profile.TemplateId = "generic-remote-pacs-pull";
    profile.DisplayName = p.DisplayName + " Remote PACS Pull";
    profile.IsEnabled = true;
    profile.SetupStatus = kNeedsValidation;
    profile.LastValidationStatus = kNeedsValidation;
    profile.LastValidationAt = p.Now;
    profile.LastValidationDetail = recentSource
                                       ? "Created from Connections. Verify the remote AE, then run the recent-source poll rule."
                                       : "Created from Connections. Verify the remote AE, then run the bounded pull rule.";
    profile.Notes = recentSource ? "Connections generated source-driven Remote PACS Pull setup."
                                 : "Connections generated Remote PACS Pull setup.";
    DicomConfigService::UpsertRegisteredDicomAutomationProfile(profile);
    p.Entity = std::move(entity);
    return p;
}

Entities::DicomAutomationRule BaseRule(const PreparedSource& p, const std::string& ruleId) {
    Entities::DicomAutomationRule rule;
    rule.RuleId = ruleId;
    rule.IsEnabled = true;
    rule.ProfileId = p.ProfileId;
    rule.SourceKind = "remote-query-retrieve";
    rule.SourceRole = "pacs";
    rule.SourceReference = p.Entity.AETitle;
    rule.ActionKind = "remote-query-retrieve";
    rule.TargetKind = "retained-repository";
    rule.AcceptancePolicy = "use-source-policy";
    rule.ConflictPolicy = "skip-existing";
    rule.SetupStatus = kNeedsValidation;
    rule.LastValidationStatus = kNeedsValidation;
    rule.LastValidationAt = p.Now;
    return rule;
}

} // namespace

std::vector<std::string> ConnectionDashboardService::NormalizeTokens(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const auto& v : values) {
        const auto n = Normalize(v);
        if (n && !Contains(out, n)) out.push_back(*n);
    }
    return out;
}

void ConnectionDashboardService::EnsureRemoteSourceToken(std::vector<std::string>* list, const std::optional<std::string>& token) {
    if (list && !Text::IsBlank(token) && !Contains(*list, token)) {
        list->push_back(*token);
    }
}

bool ConnectionDashboardService::HasStablePullRuleFilter(const std::optional<std::string>& patientId,
                                                         const std::optional<std::string>& accessionNumber,
                                                         const std::optional<std::string>& studyInstanceUid) {
    return IsStablePullRuleFilterValue(patientId) || IsStablePullRuleFilterValue(accessionNumber) ||
           IsStablePullRuleFilterValue(studyInstanceUid);
}

std::string ConnectionDashboardService::BuildGenericRemotePacsPullProfileId(const std::optional<std::string>& aeTitle) {
    const auto random = [] { return kGenericPullProfilePrefix + Platform::Runtime::Guid::NewGuid().ToStringN().substr(0, 8); };
    const auto title = Normalize(aeTitle);
    if (!title) return random();
    std::string s = Text::ToLowerAscii(*title);
    for (char& c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))) c = '-';
    }
    const size_t b = s.find_first_not_of('-');
    if (b == std::string::npos) return random();
    s = s.substr(b, s.find_last_not_of('-') - b + 1);
    for (size_t i; (i = s.find("--")) != std::string::npos;) s.erase(i, 1);
    return kGenericPullProfilePrefix + s;
}

ConnectionDashboardService::RemoteAe ConnectionDashboardService::BuildRemoteApplicationEntityFromDraft(
    const std::string& roleKind, const std::string& friendlyName, const std::string& aeTitle, const std::string& host,
    int32_t port, const std::optional<std::string>& /*direction*/, const std::optional<std::string>& notes,
    const std::optional<std::string>& profileId, const RemoteAe* previousEntity,
    const std::optional<std::string>& lastVerificationStatus, const std::optional<std::string>& lastVerificationDetail,
    const std::optional<std::string>& lastVerificationAt, const std::optional<std::string>& observedCapabilitiesAt,
    bool isEnabled, bool useTls, bool requireAeAllowlist, bool isMarkedOffline,
    const std::vector<std::string>& allowedServices, const std::vector<std::string>& preferredQueryModels,
    const std::vector<std::string>& observedServices, const std::vector<std::string>& observedQueryModels) {
    std::string sourceRole;
    std::string trustLevel;
    std::vector<std::string> services;
    std::vector<std::string> queryModels;
    std::string defaultProfile;
    std::string defaultNote;
    if (roleKind == "modality" || roleKind == "modality-scanner") {
        sourceRole = "modality-device";
        trustLevel = "manual-review";
        services = {"verification", "storage-commitment-callback"};
        defaultProfile = "inbound-device-push";
        defaultNote = "Added from Connections as a modality/scanner connection.";
    } else if (roleKind == "peer" || roleKind == "peer-workstation") {
        sourceRole = "pacs";
        trustLevel = "manual-review";
        services = {"verification", "remote-query", "remote-retrieve", "move-destination", "storage-commitment-callback"};
        queryModels = {"study-root"};
        defaultProfile = "move-destination-retrieve-target";
        defaultNote = "Added from Connections as a peer workstation.";
    } else {
        sourceRole = "pacs";
        trustLevel = "known-pacs";
        services = {"verification", "remote-query", "remote-retrieve", "move-destination"};
        queryModels = {"study-root"};
        defaultProfile = "generic-remote-pacs-pull";
        defaultNote = "Added from Connections as a PACS/archive.";
    }
    const std::string profile = Normalize(profileId).value_or(defaultProfile);
    const bool isHfa3 = Text::EqualsIgnoreCaseAscii(Normalize(profile).value_or(""), kHfa3Profile);
    if (isHfa3) {
        sourceRole = "modality-device";
        trustLevel = "trusted-office-device";
        services = {"verification", "storage-commitment-callback"};
        queryModels.clear();
        defaultNote = "Added from Connections as a Zeiss HFA3 / FORUM replacement source. Configure the HFA3 to send "
                      "historical DICOM to this workstation; Storage Commitment is gated on Corlane cloud durability.";
    } else if (!allowedServices.empty()) {
        services.clear();
        for (const auto& s : allowedServices) {
            if (!Text::IsBlank(s)) services.push_back(s);
        }
        EnsureRemoteSourceToken(&services, "verification");
        queryModels.clear();
        for (const auto& m : preferredQueryModels) {
            if (!Text::IsBlank(m)) queryModels.push_back(m);
        }
        if (Contains(services, "remote-query") || Contains(services, "remote-retrieve")) {
            EnsureRemoteSourceToken(&queryModels, "study-root");
        }
    }

    bool sameEndpoint = false;
    bool identityUnchanged = false;
    bool roleAndProfileUnchanged = false;
    if (previousEntity) {
        sameEndpoint = EqualsIgnoreCase(Normalize(previousEntity->AETitle), aeTitle) &&
                       EqualsIgnoreCase(Normalize(previousEntity->Host), host) && previousEntity->Port == port;
        identityUnchanged = sameEndpoint && previousEntity->UseTls == useTls;
        roleAndProfileUnchanged = sameEndpoint && EqualsIgnoreCase(Normalize(previousEntity->SourceRole), sourceRole) &&
                                  EqualsIgnoreCase(Normalize(previousEntity->ProfileId), profile);
    }

    std::optional<std::string> finalNotes = notes;
    if (!Text::ContainsIgnoreCase(notes.value_or(""), defaultNote)) {
        finalNotes = JoinDisplayParts(" ", {defaultNote, notes});
    }

    const std::string now = NowText();
    RemoteAe e;
    // The trust of the peer's TLS is not edited here: an edit keeps it.
    if (previousEntity) {
        e.TlsCaFile = previousEntity->TlsCaFile;
        e.TlsPinnedCertificateFile = previousEntity->TlsPinnedCertificateFile;
    }
    if (!roleAndProfileUnchanged) {
        e.SetupStatus = kNeedsValidation;
        e.LastValidationStatus = kNeedsValidation;
        e.LastValidationDetail =
            isHfa3 ? "HFA3 connection identity changed from Connections setup. Validate listener reachability, one C-STORE "
                     "sample, retained disposition, duplicate/conflict behavior, and Storage Commitment before migration."
                   : "Connection identity changed from Connections setup. Run verification before using this connection "
                     "for automation.";
        e.LastValidationAt = now;
    } else {
        e.SetupStatus = Normalize(previousEntity->SetupStatus).value_or(kNeedsValidation);
        e.LastValidationStatus = Normalize(previousEntity->LastValidationStatus).value_or(kNeedsValidation);
        e.LastValidationDetail = Normalize(previousEntity->LastValidationDetail)
                                     .value_or(isHfa3 ? "HFA3 connection details updated. Re-run verification, then validate "
                                                        "one C-STORE sample, retained disposition, duplicate/conflict "
                                                        "behavior, and the selected Storage Commitment policy."
                                                      : "Connection details updated. Re-run verification if this setup is "
                                                        "being used for automation.");
        e.LastValidationAt = Text::IsBlank(previousEntity->LastValidationAt) ? std::optional<std::string>(now)
                                                                              : previousEntity->LastValidationAt;
    }

    const bool carriesVerification = !Text::IsBlank(lastVerificationStatus) || !Text::IsBlank(lastVerificationDetail) ||
                                     !Text::IsBlank(lastVerificationAt);
    const bool carriesObservation =
        !observedServices.empty() || !observedQueryModels.empty() || !Text::IsBlank(observedCapabilitiesAt);

    e.FriendlyName = friendlyName;
    e.AETitle = aeTitle;
    e.Host = host;
    e.Port = port;
    e.IsEnabled = isEnabled;
    e.UseTls = useTls;
    e.RequireAeAllowlist = requireAeAllowlist;
    e.IsMarkedOffline = isMarkedOffline && isEnabled;
    e.ProfileId = profile;
    e.SourceRole = sourceRole;
    e.TrustLevel = trustLevel;
    e.Notes = finalNotes;
    e.AllowedServices = Distinct(services);
    e.PreferredQueryModels = Distinct(queryModels);
    if (carriesObservation) {
        e.ObservedServices = observedServices;
        e.ObservedQueryModels = observedQueryModels;
        e.ObservedCapabilitiesAt = observedCapabilitiesAt;
    } else if (identityUnchanged) {
        e.ObservedServices = previousEntity->ObservedServices;
        e.ObservedQueryModels = previousEntity->ObservedQueryModels;
        e.ObservedCapabilitiesAt = previousEntity->ObservedCapabilitiesAt;
    }
    e.RetrieveAcceptPolicy = "manual";
    e.StorageCommitmentDurabilityPolicy = isHfa3 ? "corlane-cloud" : "local-retained";
    if (carriesVerification) {
        e.LastVerificationStatus = lastVerificationStatus;
        e.LastVerificationDetail = lastVerificationDetail;
        e.LastVerificationAt = lastVerificationAt;
    } else if (identityUnchanged) {
        e.LastVerificationStatus = previousEntity->LastVerificationStatus;
        e.LastVerificationDetail = previousEntity->LastVerificationDetail;
        e.LastVerificationAt = previousEntity->LastVerificationAt;
    }
    return e;
}

std::optional<std::string> ConnectionDashboardService::DetermineVerificationStatus(const RemoteDicomVerificationResponse* response) {
    if (!response) return std::nullopt;
    if (!response->Attempted) return std::string("validation-failed");
    if (response->AssociationAccepted && response->VerificationSucceeded) return std::string("verified");
    if (response->AssociationAccepted) return std::string("association-accepted");
    if (response->AssociationRejected) return std::string("association-rejected");
    return Normalize(response->FailureDetail).value_or("verification-failed");
}

std::optional<std::string> ConnectionDashboardService::DetermineVerificationDetail(const RemoteDicomVerificationResponse* response) {
    if (!response) return std::nullopt;
    if (response->AssociationAccepted) {
        return JoinDisplayParts(" | ", {std::string(response->VerificationPresentationContextAccepted ? "verification-observed"
                                                                                                     : "verification-not-observed"),
                                        std::string(response->QueryCapabilityAccepted ? "query-observed" : "query-not-observed"),
                                        std::string(response->RetrieveCapabilityAccepted ? "retrieve-observed"
                                                                                        : "retrieve-not-observed"),
                                        response->ResponseStatus});
    }
    return JoinDisplayParts(" | ", {response->FailureDetail, response->AssociationRejectionDetail, response->ResponseStatus});
}

void ConnectionDashboardService::ApplyVerificationObservation(RemoteAe* entity, const RemoteDicomVerificationResponse* response,
                                                              const std::optional<std::string>& now) {
    if (!entity || !response) return;
    const std::string at = now.value_or(NowText());
    entity->LastVerificationAt = at;
    entity->LastVerificationStatus = DetermineVerificationStatus(response);
    entity->LastVerificationDetail = DetermineVerificationDetail(response);
    if (response->AssociationAccepted) {
        entity->ObservedServices = response->ObservedServices;
        entity->ObservedQueryModels = response->ObservedQueryModels;
        entity->ObservedCapabilitiesAt = at;
    }
}

ConnectionDashboardVerifyResult ConnectionDashboardService::BuildVerifyResult(const RemoteAe* entity,
                                                                              const RemoteDicomVerificationResponse* response) {
    ConnectionDashboardVerifyResult r;
    r.SourceAETitle = entity ? Normalize(entity->AETitle) : std::nullopt;
    if (!response) return r;
    r.Attempted = response->Attempted;
    r.Succeeded = response->VerificationSucceeded;
    r.Status = DetermineVerificationStatus(response);
    r.Detail = DetermineVerificationDetail(response);
    r.ResponseStatus = Normalize(response->ResponseStatus);
    r.AuditFolderPath = Coalesce({response->AuditCapture ? response->AuditCapture->ArtifactFolderPath : std::nullopt,
                                  response->AuditFolderPath});
    r.ObservedServices = response->ObservedServices;
    r.ObservedQueryModels = response->ObservedQueryModels;
    return r;
}

ConnectionDashboardVerifyResult ConnectionDashboardService::VerifyRemoteSourceAsync(const std::optional<std::string>& sourceAETitle) {
    std::optional<RemoteAe> entity;
    std::string detail;
    if (!DicomConfigService::TryResolveEnabledDicomRemoteApplicationEntityCore(sourceAETitle, std::nullopt, true, std::nullopt,
                                                                             true, entity, detail) ||
        !entity) {
        ConnectionDashboardVerifyResult r;
        r.Status = "validation-failed";
        r.Detail = Normalize(detail).value_or("source-resolution-failed");
        r.SourceAETitle = Normalize(sourceAETitle);
        return r;
    }
    RemoteDicomVerificationCriteria criteria;
    criteria.AuditSource = "ConnectionsDashboard.remote-scu-verify";
    criteria.Source = *entity;
    const auto response = RemoteDicomQueryRetrieveService::Instance().VerifyAsync(&criteria);
    const std::string now = NowText();
    ApplyVerificationObservation(&*entity, &response, now);
    // The C-ECHO may take long: only the observation goes into the entry as it is stored
    // now, so an edit made meanwhile stands and a removed connection stays removed. An
    // entry whose address changed meanwhile was never contacted: it gets no outcome.
    const RemoteAe& checked = *entity;
    DicomConfigService::UpdateRegisteredDicomRemoteApplicationEntity(entity->AETitle, [&](RemoteAe& stored) {
        const bool sameEndpoint = Text::EqualsIgnoreCase(Text::Trim(stored.Host.value_or("")), Text::Trim(checked.Host.value_or(""))) &&
                                  stored.Port == checked.Port && stored.UseTls == checked.UseTls;
        if (sameEndpoint) ApplyVerificationObservation(&stored, &response, now);
    });
    return BuildVerifyResult(&*entity, &response);
}

ConnectionDashboardVerifyResult ConnectionDashboardService::VerifyConnectionDraftAsync(const ConnectionDashboardConnectionDraft* draft) {
    auto reading = ReadConnectionDraft(draft, false);
    if (reading.Failure) {
        return BuildDraftVerifyFailure(*reading.Failure, draft ? draft->AETitle : std::nullopt);
    }
    RemoteDicomVerificationCriteria criteria;
    criteria.AuditSource = "ConnectionsDashboard.connection-draft-verify";
    criteria.Source = reading.Entity;
    const auto response = RemoteDicomQueryRetrieveService::Instance().VerifyAsync(&criteria);
    ApplyVerificationObservation(&reading.Entity, &response);
    return BuildVerifyResult(&reading.Entity, &response);
}

ConnectionDashboardConnectionActionResult ConnectionDashboardService::CreateConnectionAsync(const ConnectionDashboardConnectionDraft* draft) {
    auto reading = ReadConnectionDraft(draft, true);
    if (reading.Failure) {
        return BuildConnectionCreateFailure(*reading.Failure, draft ? draft->AETitle : std::nullopt);
    }
    DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(reading.Entity, reading.PreviousAETitle);
    ConnectionDashboardConnectionActionResult r;
    r.Succeeded = true;
    r.Status = reading.PreviousAETitle ? "Connection updated" : "Connection created";
    r.Detail = std::string(reading.PreviousAETitle ? "Updated " : "Created ") + reading.FriendlyName + " at " +
               BuildEndpoint(reading.Host, reading.Port) + ".";
    r.SourceAETitle = reading.AETitle;
    return r;
}

ConnectionDashboardPullRuleActionResult ConnectionDashboardService::ApplyPullRuleAsync(const ConnectionDashboardPullRuleDraft* draftOrNull) {
    const ConnectionDashboardPullRuleDraft empty;
    const auto& d = draftOrNull ? *draftOrNull : empty;
    const auto aeTitle = Normalize(d.SourceAETitle);
    if (!aeTitle) return BuildPullRuleFailure("Connection not selected.", aeTitle);
    const auto registered = DicomConfigService::LoadPersistedDicomRemoteApplicationEntities(true);
    const RemoteAe* entity = FindByTitle(registered, aeTitle);
    if (!entity) return BuildPullRuleFailure("The selected connection is not saved in the remote source registry.", aeTitle);
    if (IsHfa3Profile(entity->ProfileId) || Text::EqualsIgnoreCaseAscii(BuildRoleKind(entity), "modality")) {
        return BuildPullRuleFailure("Inbound modality setups do not create remote pull rules.", aeTitle);
    }
    const auto patientId = Normalize(d.PatientId);
    const auto accession = Normalize(d.AccessionNumber);
    const auto studyUid = Normalize(d.StudyInstanceUid);
    if (!HasStablePullRuleFilter(patientId, accession, studyUid)) {
        return BuildPullRuleFailure("A bounded pull rule requires a non-wildcard Patient ID, Accession, or Study UID.", aeTitle);
    }
    const int32_t maxQuery = Clamp(d.MaxQueryResults, 25, 1, 25);
    const int32_t interval = d.IsPollRule ? Clamp(d.PollIntervalMinutes, 60, 1, 1440) : 0;
    const auto p = PrepareSource(*entity, Normalize(d.SourceDisplayName), false);
    const std::string ruleId = p.ProfileId + (d.IsPollRule ? "-poll-pull" : "-manual-pull");
    DicomConfigService::RemoveRegisteredDicomAutomationRule(p.ProfileId + (d.IsPollRule ? "-manual-pull" : "-poll-pull"));
    auto rule = BaseRule(p, ruleId);
    rule.FriendlyName = p.DisplayName + (d.IsPollRule ? " poll remote pull" : " manual remote pull");
    rule.TriggerKind = d.IsPollRule ? "poll-interval" : "manual";
    rule.PollIntervalMinutes = interval;
    rule.PatientId = patientId;
    rule.AccessionNumber = accession;
    rule.StudyInstanceUid = studyUid;
    rule.Modality = Normalize(d.Modality);
    rule.StudyDate = Normalize(d.StudyDate);
    rule.MaxQueryResults = maxQuery;
    rule.MaxRetrieveStudiesPerRun = 1;
    rule.MaxRetrieveInstancesPerRun = 1;
    rule.LastValidationDetail = "Draft pull rule created with a stable filter and one-study, one-instance safety caps.";
    rule.Notes = "Connections generated; retrieves are capped and retain first.";
    DicomConfigService::UpsertRegisteredDicomAutomationRule(rule);

    ConnectionDashboardPullRuleActionResult r;
    r.Succeeded = true;
    r.Status = "Pull rule applied";
    const std::string schedule = d.IsPollRule ? "poll every " + Digits(interval) + " minute(s)" : std::string("manual");
    r.Detail = "Applied " + schedule + " bounded pull rule for " + p.Entity.AETitle.value_or("") + " with max query " +
               Digits(maxQuery) + ", one study, and one instance per run.";
    r.SourceAETitle = p.Entity.AETitle;
    r.RuleId = ruleId;
    return r;
}

ConnectionDashboardRecentPollRuleActionResult ConnectionDashboardService::ApplyRecentSourcePollingRuleAsync(
    const ConnectionDashboardRecentPollRuleDraft* draftOrNull) {
    const ConnectionDashboardRecentPollRuleDraft empty;
    const auto& d = draftOrNull ? *draftOrNull : empty;
    const auto aeTitle = Normalize(d.SourceAETitle);
    if (!aeTitle) return BuildRecentPollRuleFailure("Select a saved PACS or peer connection first.", aeTitle);
    const auto registered = DicomConfigService::LoadPersistedDicomRemoteApplicationEntities(true);
    const RemoteAe* entity = FindByTitle(registered, aeTitle);
    if (!entity) return BuildRecentPollRuleFailure("The selected connection is not saved in the remote source registry.", aeTitle);
    if (IsHfa3Profile(entity->ProfileId) || Text::EqualsIgnoreCaseAscii(BuildRoleKind(entity), "modality")) {
        return BuildRecentPollRuleFailure("Inbound modality setups do not create recent remote polling rules.", aeTitle);
    }
    const int32_t interval = Clamp(d.PollIntervalMinutes, 60, 5, 1440);
    const int32_t lookback = Clamp(d.LookbackDays, 1, 1, 31);
    const int32_t maxQuery = Clamp(d.MaxQueryResults, 25, 1, 25);
    const int32_t maxStudies = Clamp(d.MaxRetrieveStudiesPerRun, 1, 1, 10);
    const int32_t maxInstances = Clamp(d.MaxRetrieveInstancesPerRun, 1, 1, 100);
    const auto p = PrepareSource(*entity, Normalize(d.SourceDisplayName), true);
    const std::string ruleId = p.ProfileId + "-recent-poll";
    auto rule = BaseRule(p, ruleId);
    rule.FriendlyName = p.DisplayName + " recent source poll";
    rule.TriggerKind = "poll-interval";
    rule.PollIntervalMinutes = interval;
    rule.Modality = Normalize(d.Modality);
    rule.QueryMode = "recent-source";
    rule.LookbackDays = lookback;
    rule.MaxQueryResults = maxQuery;
    rule.MaxRetrieveStudiesPerRun = maxStudies;
    rule.MaxRetrieveInstancesPerRun = maxInstances;
    rule.LastValidationDetail = "Recent-source poll rule created with a date window, checkpoint cursor, and retrieve caps.";
    rule.Notes = "Connections generated; recent query is date-windowed, checkpointed, capped, and retain first.";
    DicomConfigService::UpsertRegisteredDicomAutomationRule(rule);

    ConnectionDashboardRecentPollRuleActionResult r;
    r.Succeeded = true;
    r.Status = "Recent poll rule applied";
    r.Detail = "Applied recent-source poll for " + p.Entity.AETitle.value_or("") + ": first-run lookback " + Digits(lookback) +
               " day(s), every " + Digits(interval) + " minute(s), query page " + Digits(maxQuery) + ", import up to " +
               Digits(maxStudies) + " studies and " + Digits(maxInstances) + " instance(s) per run.";
    r.SourceAETitle = p.Entity.AETitle;
    r.RuleId = ruleId;
    return r;
}

ConnectionDashboardConnectionActionResult ConnectionDashboardService::BuildConnectionCreateFailure(
    const std::string& detail, const std::optional<std::string>& aeTitle) {
    return Failure<ConnectionDashboardConnectionActionResult>("Connection not saved", detail, aeTitle);
}

ConnectionDashboardPullRuleActionResult ConnectionDashboardService::BuildPullRuleFailure(const std::string& detail,
                                                                                         const std::optional<std::string>& aeTitle) {
    return Failure<ConnectionDashboardPullRuleActionResult>("Pull rule not applied", detail, aeTitle);
}

ConnectionDashboardRecentPollRuleActionResult ConnectionDashboardService::BuildRecentPollRuleFailure(
    const std::string& detail, const std::optional<std::string>& aeTitle) {
    return Failure<ConnectionDashboardRecentPollRuleActionResult>("Recent poll rule not applied", detail, aeTitle);
}

ConnectionDashboardVerifyResult ConnectionDashboardService::BuildDraftVerifyFailure(const std::string& detail,
                                                                                    const std::optional<std::string>& aeTitle) {
    ConnectionDashboardVerifyResult r;
    r.Status = "validation-failed";
    r.Detail = detail;
    r.SourceAETitle = Normalize(aeTitle);
    return r;
}

} // namespace TalWinRT
