/*
 * Keeps the registry of remote DICOM peers and decides which of them may be called or may call in.
 * Writers take the store lock, load the list, change it and pass it to the save method, which
 * normalises the whole list before committing it. Outgoing lookups share one resolver that finds a
 * peer by AE title, checks its state, then its services and query models, and reports the outcome
 * in a detail code. Inbound calls follow a separate path with its own allow-list rule. Titles are
 * compared without regard to case throughout.
 */
#include "dicomhub/settings/DicomConfigService.h"

#include "dicomhub/settings/DicomRemoteEntityKinds.h"

#include "dicomhub/settings/DicomHubText.h"

#include <algorithm>

namespace TalWinRT {

namespace {
using HubText = DicomHubText;
using Platform::Runtime::Text;

// An entry without a title matches nothing. The title argument is expected to be trimmed already,
// as nothing is trimmed here.
bool TitleMatches(const std::optional<std::string>& entryTitle, const std::string& title) {
    return entryTitle && Text::EqualsIgnoreCase(*entryTitle, title);
}
} // namespace

// Folds the accepted spellings into one token per service, so "echo" and "c-echo" both become
// "verification". Unlike the policy normalisers below, there is no default: null tells list
// callers to drop the value and the service check that nothing is required.
std::optional<std::string> DicomConfigService::NormalizeDicomRemoteApplicationEntityServiceToken(
    const std::optional<std::string>& value) {
    return HubText::MapToken(
        value,
        {{"verification", {"echo", "c-echo", "verification"}},
         {"move-destination", {"move", "move-destination", "c-move-destination"}},
         {"remote-query", {"query", "query-source", "remote-query", "remote-query-source"}},
         {"remote-retrieve", {"c-get", "retrieve", "remote-get", "retrieve-source", "remote-retrieve"}},
         {"storage-commitment-callback",
          {"storage-commitment", "storagecommitment", "commitment-callback", "storage-commitment-callback"}}},
        std::nullopt);
}

std::optional<std::string> DicomConfigService::NormalizeDicomRemoteApplicationEntityQueryModelToken(
    const std::optional<std::string>& value) {
    return HubText::MapToken(value, {{"study-root", {"studyroot", "study-root", "study", "study-root-find"}}},
                             std::nullopt);
}

// Automatic acceptance has to be asked for by one of these spellings; a missing, misspelt or
// unknown value ends up as "manual".
std::string DicomConfigService::NormalizeDicomRemoteRetrieveAcceptPolicy(const std::optional<std::string>& value) {
    std::optional<std::string> token = HubText::Token(value);
    if (token && (*token == "auto" || *token == "automatic" || *token == "auto-accept" || *token == "autoaccept")) {
        return "auto";
    }
    return "manual";
}

// Falls back to "local-retained" for null and unknown input, so a typing error never selects the
// cloud policy.
std::string DicomConfigService::NormalizeDicomStorageCommitmentDurabilityPolicy(
    const std::optional<std::string>& value) {
    std::optional<std::string> token = HubText::Token(value);
    if (token && (*token == "cloud" || *token == "corlane" || *token == "talvane" || *token == "tal-vane" ||
                  *token == "corlane-cloud")) {
        return "corlane-cloud";
    }
    return "local-retained";
}

// Null means that no level was recognised, which differs from "untrusted": the word "unknown" is
// an explicit spelling of that level.
std::optional<std::string> DicomConfigService::NormalizeDicomAutomationTrustLevel(
    const std::optional<std::string>& value) {
    return HubText::MapToken(value,
                             {{"known-pacs", {"pacs", "known-pacs"}},
                              {"manual-review", {"manual", "manual-review"}},
                              {"trusted-office-device", {"trusted", "office-device", "trusted-office-device"}},
                              {"untrusted", {"unknown", "untrusted"}}},
                             std::nullopt);
}

// Keeps the order of first appearance and drops values the normaliser rejects. Duplicates are
// detected after mapping, so {"echo", "c-echo", "query"} run through the service normaliser gives
// {"verification", "remote-query"}.
std::vector<std::string> DicomConfigService::NormalizeDistinctTokens(
    const std::vector<std::string>& values,
    const std::function<std::optional<std::string>(const std::optional<std::string>&)>& normalizeToken) {
    std::vector<std::string> result;
    for (const std::string& value : values) {
        std::optional<std::string> token = normalizeToken(value);
        if (Text::IsBlank(token) || HubText::ContainsIgnoreCase(result, *token)) {
            continue;
        }
        result.push_back(*token);
    }
    return result;
}

// Keeps only entries that could be called: title and host must be non-blank and the port within 1
// to 65535. Each entry is rebuilt field by field, so a field added to the type has to be copied
// here or saving will lose it. Output order follows input order.
std::vector<DicomConfigService::RemoteAe> DicomConfigService::NormalizeDicomRemoteApplicationEntities(
    const std::vector<RemoteAe>& entities) {
    std::vector<RemoteAe> result;
    std::vector<std::string> taken;
    for (const RemoteAe& entry : entities) {
        std::optional<std::string> title = HubText::TrimmedOrNull(entry.AETitle);
        std::optional<std::string> host = HubText::TrimmedOrNull(entry.Host);
        if (!title || !host || entry.Port < 1 || entry.Port > 65535 || HubText::ContainsIgnoreCase(taken, *title)) {
            continue;
        }
        // The title is claimed only once the entry has passed the checks. With "PACS1" on port 0
        // followed by "pacs1" on port 104, the first is dropped without blocking the second; if
        // both were valid, the first would win.
        taken.push_back(*title);
        RemoteAe e;
        std::optional<std::string> friendly = HubText::TrimmedOrNull(entry.FriendlyName);
        // Falls back to the AE title, so a kept entry has a name to display.
        e.FriendlyName = friendly ? friendly : title;
        e.AETitle = title;
        e.Host = host;
        e.Port = entry.Port;
        e.IsEnabled = entry.IsEnabled;
        e.UseTls = entry.UseTls;
        e.TlsCaFile = HubText::TrimmedOrNull(entry.TlsCaFile);
        e.TlsPinnedCertificateFile = HubText::TrimmedOrNull(entry.TlsPinnedCertificateFile);
        e.RequireAeAllowlist = entry.RequireAeAllowlist;
        e.IsMarkedOffline = entry.IsMarkedOffline;
        e.ProfileId = NormalizeDicomAutomationRuleId(entry.ProfileId);
        e.SourceRole = NormalizeDicomAutomationSourceRole(entry.SourceRole);
        e.TrustLevel = NormalizeDicomAutomationTrustLevel(entry.TrustLevel);
        e.Notes = HubText::TrimmedOrNull(entry.Notes);
        e.AllowedServices = NormalizeDistinctTokens(entry.AllowedServices, NormalizeDicomRemoteApplicationEntityServiceToken);
        e.PreferredQueryModels =
            NormalizeDistinctTokens(entry.PreferredQueryModels, NormalizeDicomRemoteApplicationEntityQueryModelToken);
        e.ObservedServices =
            NormalizeDistinctTokens(entry.ObservedServices, NormalizeDicomRemoteApplicationEntityServiceToken);
        e.ObservedQueryModels =
            NormalizeDistinctTokens(entry.ObservedQueryModels, NormalizeDicomRemoteApplicationEntityQueryModelToken);
        e.RetrieveAcceptPolicy = NormalizeDicomRemoteRetrieveAcceptPolicy(entry.RetrieveAcceptPolicy);
        e.StorageCommitmentDurabilityPolicy =
            NormalizeDicomStorageCommitmentDurabilityPolicy(entry.StorageCommitmentDurabilityPolicy);
        e.LastVerificationStatus = HubText::Token(entry.LastVerificationStatus);
        e.LastVerificationDetail = HubText::TrimmedOrNull(entry.LastVerificationDetail);
        e.LastVerificationAt = HubText::TrimmedOrNull(entry.LastVerificationAt);
        // Stays plain text and is not parsed as a time. Any non-blank value marks the peer's
        // capabilities as observed, which moves most service checks and the query model check from
        // the configured lists to the observed ones.
        e.ObservedCapabilitiesAt = HubText::TrimmedOrNull(entry.ObservedCapabilitiesAt);
        e.SetupStatus = NormalizeDicomAutomationSetupStatus(entry.SetupStatus);
        e.LastValidationStatus = HubText::Token(entry.LastValidationStatus);
        e.LastValidationDetail = HubText::TrimmedOrNull(entry.LastValidationDetail);
        e.LastValidationAt = HubText::TrimmedOrNull(entry.LastValidationAt);
        result.push_back(std::move(e));
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// Registry operations

std::vector<DicomConfigService::RemoteAe> DicomConfigService::GetRegisteredDicomRemoteApplicationEntities() {
    return LoadPersistedDicomRemoteApplicationEntities(true);
}

// Finds an entry whatever its state, disabled and offline ones included; callers about to open a
// connection should use the TryResolve methods. A blank title gives nullopt without loading the
// registry.
std::optional<DicomConfigService::RemoteAe> DicomConfigService::GetRegisteredDicomRemoteApplicationEntity(
    const std::optional<std::string>& aeTitle) {
    std::optional<std::string> title = HubText::TrimmedOrNull(aeTitle);
    if (!title) {
        return std::nullopt;
    }
    for (RemoteAe& entry : LoadPersistedDicomRemoteApplicationEntities(true)) {
        if (TitleMatches(entry.AETitle, *title)) {
            return std::move(entry);
        }
    }
    return std::nullopt;
}

// Replaces the whole registry with the given list, so a peer missing from it is removed. The
// return value is read back from the settings record after the commit and can be shorter than the
// input, because normalisation drops unusable and duplicate entries.
std::vector<DicomConfigService::RemoteAe> DicomConfigService::SaveRegisteredDicomRemoteApplicationEntities(
    const std::vector<RemoteAe>& remoteApplicationEntities) {
    std::lock_guard write(StoreWriteLock());
    EnsureDicomSettings();
    // Taking the current lists first lets the commit keep the settings held beside the peers; only
    // Remote is replaced.
    SavedLists lists = ListsOf(*dicomSettings());
    lists.Remote = NormalizeDicomRemoteApplicationEntities(remoteApplicationEntities);
    CommitLists(std::move(lists), true);
    return dicomSettings()->RemoteApplicationEntities();
}

// Adds a peer or replaces the one with the same title, and also covers renaming. Changing "CT1" to
// "CT2" with previousAETitle "CT1" removes both old titles and leaves a single "CT2". The entry
// moves to the end of the list even when it was only edited.
std::vector<DicomConfigService::RemoteAe> DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(
    const RemoteAe& remoteApplicationEntity, const std::optional<std::string>& previousAETitle) {
    // The save method takes this same lock again on the same thread, so the mutex behind
    // StoreWriteLock must be recursive. Holding it here keeps the load, the change and the save
    // together as one step for other writers.
    std::lock_guard write(StoreWriteLock());
    std::vector<RemoteAe> entries = LoadRegistryForChange();
    auto removeTitle = [&](const std::optional<std::string>& raw) {
        std::optional<std::string> title = HubText::TrimmedOrNull(raw);
        if (!title) {
            return;
        }
        std::erase_if(entries, [&](const RemoteAe& entry) { return TitleMatches(entry.AETitle, *title); });
    };
    removeTitle(previousAETitle);
    // Has to happen before the push: normalisation keeps the first entry of a title, so an old one
    // left in the list would win over the new one.
    removeTitle(remoteApplicationEntity.AETitle);
    entries.push_back(remoteApplicationEntity);
    return SaveRegisteredDicomRemoteApplicationEntities(entries);
}

bool DicomConfigService::RemoveRegisteredDicomRemoteApplicationEntity(const std::optional<std::string>& aeTitle) {
    std::lock_guard write(StoreWriteLock());
    std::optional<std::string> title = HubText::TrimmedOrNull(aeTitle);
    if (!title) {
        return false;
    }
    std::vector<RemoteAe> entries = LoadRegistryForChange();
    size_t removed = std::erase_if(entries, [&](const RemoteAe& entry) { return TitleMatches(entry.AETitle, *title); });
    // Nothing matched, so the store is not written and the caller learns that the title was
    // unknown.
    if (removed == 0) {
        return false;
    }
    SaveRegisteredDicomRemoteApplicationEntities(entries);
    return true;
}

// Loads the registry, lets the callback edit the matching entry in place and saves the full list.
// The callback runs with the write lock held, so it must not wait for another thread that needs
// the lock, and it must not keep the reference, which points into a local list.
bool DicomConfigService::UpdateRegisteredDicomRemoteApplicationEntity(const std::optional<std::string>& aeTitle,
                                                                       const std::function<void(RemoteAe&)>& update) {
    std::lock_guard write(StoreWriteLock());
    std::optional<std::string> title = HubText::TrimmedOrNull(aeTitle);
    // An empty std::function would throw when called, so it is turned away along with a blank
    // title.
    if (!title || !update) {
        return false;
    }
    std::vector<RemoteAe> entries = LoadRegistryForChange();
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const RemoteAe& entry) { return TitleMatches(entry.AETitle, *title); });
    if (it == entries.end()) {
        return false;
    }
    update(*it);
    SaveRegisteredDicomRemoteApplicationEntities(entries);
    return true;
}

// The timestamp decides, not the observed lists. A peer that was probed and offered nothing
// therefore counts as observed, which is different from one that was never probed.
bool DicomConfigService::HasObservedDicomRemoteApplicationEntityCapabilities(const RemoteAe& entity) {
    return !Text::IsBlank(entity.ObservedCapabilitiesAt);
}

// ---------------------------------------------------------------------------------------
// Resolution

bool DicomConfigService::IsAllowedForRequiredDicomRemoteApplicationEntityService(
    const RemoteAe& entry, const std::optional<std::string>& requiredService, bool allowLegacyUnscopedService,
    std::string& detail) {
    std::optional<std::string> required = NormalizeDicomRemoteApplicationEntityServiceToken(requiredService);
    // No requirement, so no restriction; the general resolver relies on this by passing nullopt.
    if (!required) {
        return true;
    }
    bool observed = HasObservedDicomRemoteApplicationEntityCapabilities(entry);
    // Normalised again although saved entries already are, because the resolver also accepts a
    // list supplied by its caller.
    std::vector<std::string> allowed =
        NormalizeDistinctTokens(entry.AllowedServices, NormalizeDicomRemoteApplicationEntityServiceToken);
    // The hub calls these peers as destinations, so what they offered as SCPs says nothing.
    bool destinationService = *required == "storage-commitment-callback" || *required == "move-destination";
    if (destinationService) {
        if (HubText::ContainsIgnoreCase(allowed, *required)) {
            return true;
        }
    } else if (observed) {
        std::vector<std::string> observedServices =
            NormalizeDistinctTokens(entry.ObservedServices, NormalizeDicomRemoteApplicationEntityServiceToken);
        if (HubText::ContainsIgnoreCase(observedServices, *required)) {
            return true;
        }
        // The configured list is not consulted here: a peer with "remote-query" allowed but only
        // "verification" observed is refused for a query.
        detail = DicomRemoteEntityResolutionDetails::ServiceNotObserved;
        return false;
    }
    // An entry with no recognised service was never scoped, and the caller's flag decides whether
    // that is acceptable. Both outcomes set detail, so it can be filled in even when the result is
    // true.
    if (allowed.empty()) {
        detail = allowLegacyUnscopedService ? DicomRemoteEntityResolutionDetails::ServiceLegacyUnscoped
                                            : DicomRemoteEntityResolutionDetails::ServiceNotConfigured;
        return allowLegacyUnscopedService;
    }
    if (HubText::ContainsIgnoreCase(allowed, *required)) {
        return true;
    }
    detail = DicomRemoteEntityResolutionDetails::ServiceNotAllowed;
    return false;
}

// Follows the same pattern as the service check, without the exception for destinations: observed
// models win once capabilities were recorded, otherwise the preferred models count.
bool DicomConfigService::IsAllowedForRequiredDicomRemoteQueryModel(const RemoteAe& entry,
                                                                   const std::optional<std::string>& requiredQueryModel,
                                                                   bool allowLegacyUnscopedQueryModel,
                                                                   std::string& detail) {
    std::optional<std::string> required = NormalizeDicomRemoteApplicationEntityQueryModelToken(requiredQueryModel);
    if (!required) {
        return true;
    }
    if (HasObservedDicomRemoteApplicationEntityCapabilities(entry)) {
        std::vector<std::string> observedModels =
            NormalizeDistinctTokens(entry.ObservedQueryModels, NormalizeDicomRemoteApplicationEntityQueryModelToken);
        // The legacy flag has no say here. Once a peer has been probed, an empty model list is a
        // refusal, whereas an unprobed peer with no preferred models can still pass through the
        // flag.
        if (observedModels.empty()) {
            detail = DicomRemoteEntityResolutionDetails::QueryModelNotObserved;
            return false;
        }
        if (HubText::ContainsIgnoreCase(observedModels, *required)) {
            return true;
        }
        detail = DicomRemoteEntityResolutionDetails::QueryModelNotAllowed;
        return false;
    }
    std::vector<std::string> preferred =
        NormalizeDistinctTokens(entry.PreferredQueryModels, NormalizeDicomRemoteApplicationEntityQueryModelToken);
    if (preferred.empty()) {
        detail = allowLegacyUnscopedQueryModel ? DicomRemoteEntityResolutionDetails::QueryModelLegacyUnscoped
                                               : DicomRemoteEntityResolutionDetails::QueryModelNotConfigured;
        return allowLegacyUnscopedQueryModel;
    }
    if (HubText::ContainsIgnoreCase(preferred, *required)) {
        return true;
    }
    detail = DicomRemoteEntityResolutionDetails::QueryModelNotAllowed;
    return false;
}

// Checks the title before loading, so a blank one is reported without reading the registry. The
// rest is left to the overload that takes a list.
bool DicomConfigService::TryResolveEnabledDicomRemoteApplicationEntityCore(
    const std::optional<std::string>& aeTitle, const std::optional<std::string>& requiredService,
    bool allowLegacyUnscopedService, const std::optional<std::string>& requiredQueryModel,
    bool allowLegacyUnscopedQueryModel, std::optional<RemoteAe>& remoteApplicationEntity, std::string& detail) {
    remoteApplicationEntity.reset();
    std::optional<std::string> title = HubText::TrimmedOrNull(aeTitle);
    if (!title) {
        detail = DicomRemoteEntityResolutionDetails::MissingAeTitle;
        return false;
    }
    return TryResolveEnabledDicomRemoteApplicationEntityCore(LoadPersistedDicomRemoteApplicationEntities(true), title,
                                                             requiredService, allowLegacyUnscopedService,
                                                             requiredQueryModel, allowLegacyUnscopedQueryModel,
                                                             remoteApplicationEntity, detail);
}

// Works on a given list and stops at the first failed check, so the order fixes which reason is
// reported: a peer both disabled and offline is reported as disabled. The output entity is cleared
// at the start and filled only on success, so callers never see a leftover from an earlier call.
bool DicomConfigService::TryResolveEnabledDicomRemoteApplicationEntityCore(
    const std::vector<RemoteAe>& entries, const std::optional<std::string>& aeTitle,
    const std::optional<std::string>& requiredService, bool allowLegacyUnscopedService,
    const std::optional<std::string>& requiredQueryModel, bool allowLegacyUnscopedQueryModel,
    std::optional<RemoteAe>& remoteApplicationEntity, std::string& detail) {
    remoteApplicationEntity.reset();
    std::optional<std::string> title = HubText::TrimmedOrNull(aeTitle);
    if (!title) {
        detail = DicomRemoteEntityResolutionDetails::MissingAeTitle;
        return false;
    }
    if (entries.empty()) {
        detail = DicomRemoteEntityResolutionDetails::RegistryEmpty;
        return false;
    }
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const RemoteAe& entry) { return TitleMatches(entry.AETitle, *title); });
    if (it == entries.end()) {
        detail = DicomRemoteEntityResolutionDetails::UnknownDestination;
        return false;
    }
    if (!it->IsEnabled) {
        detail = DicomRemoteEntityResolutionDetails::DestinationDisabled;
        return false;
    }
    if (it->IsMarkedOffline) {
        detail = DicomRemoteEntityResolutionDetails::DestinationOffline;
        return false;
    }
    if (!IsAllowedForRequiredDicomRemoteApplicationEntityService(*it, requiredService, allowLegacyUnscopedService,
                                                                 detail)) {
        return false;
    }
    if (!IsAllowedForRequiredDicomRemoteQueryModel(*it, requiredQueryModel, allowLegacyUnscopedQueryModel, detail)) {
        return false;
    }
    // Assigned last, because a check that passed through a legacy flag has already written its own
    // detail.
    detail = DicomRemoteEntityResolutionDetails::Resolved;
    // Copied, since the list may be a temporary that is gone once the call returns.
    remoteApplicationEntity = *it;
    return true;
}

// The service must be explicitly granted or observed, but the model is lenient: an unprobed peer
// allowing "remote-query" with no preferred models resolves, while one with no services listed
// does not.
bool DicomConfigService::TryResolveEnabledDicomRemoteQuerySource(const std::optional<std::string>& aeTitle,
                                                                 std::optional<RemoteAe>& remoteApplicationEntity,
                                                                 std::string& detail) {
    return TryResolveEnabledDicomRemoteApplicationEntityCore(aeTitle, "remote-query", false, "study-root", true,
                                                             remoteApplicationEntity, detail);
}

// Strict about the service like the query source. No query model is required, so the last flag has
// no effect.
bool DicomConfigService::TryResolveEnabledDicomRemoteRetrieveSource(const std::optional<std::string>& aeTitle,
                                                                    std::optional<RemoteAe>& remoteApplicationEntity,
                                                                    std::string& detail) {
    return TryResolveEnabledDicomRemoteApplicationEntityCore(aeTitle, "remote-retrieve", false, std::nullopt, true,
                                                             remoteApplicationEntity, detail);
}

// Accepts a peer with no services listed. Once it lists some, "move-destination" must be among
// them.
bool DicomConfigService::TryResolveEnabledDicomMoveDestination(const std::optional<std::string>& aeTitle,
                                                               std::optional<RemoteAe>& remoteApplicationEntity,
                                                               std::string& detail) {
    return TryResolveEnabledDicomRemoteApplicationEntityCore(aeTitle, "move-destination", true, std::nullopt, true,
                                                             remoteApplicationEntity, detail);
}

// Lenient in the same way as the move destination: an empty service list passes, a list without
// the callback service is refused.
bool DicomConfigService::TryResolveEnabledDicomStorageCommitmentCallbackDestination(
    const std::optional<std::string>& aeTitle, std::optional<RemoteAe>& remoteApplicationEntity, std::string& detail) {
    return TryResolveEnabledDicomRemoteApplicationEntityCore(aeTitle, "storage-commitment-callback", true,
                                                             std::nullopt, true, remoteApplicationEntity, detail);
}

// Checks only that the peer is registered, enabled and not marked offline, as neither a service
// nor a model is required.
bool DicomConfigService::TryResolveEnabledDicomRemoteApplicationEntity(const std::optional<std::string>& aeTitle,
                                                                       std::optional<RemoteAe>& remoteApplicationEntity,
                                                                       std::string& detail) {
    return TryResolveEnabledDicomRemoteApplicationEntityCore(aeTitle, std::nullopt, true, std::nullopt, true,
                                                             remoteApplicationEntity, detail);
}

// One enabled entry that requires the allow-list puts it in force for every caller, not just for
// that peer. From then on a caller must be registered, enabled, not offline and carry the flag
// itself.
bool DicomConfigService::IsInboundDicomAssociationAllowed(const std::optional<std::string>& callingAETitle,
                                                          std::string& detail) {
    RegistryRead registry = ReadRegistry(true);
    if (!registry.Readable) {
        // Whether an allow-list is in force cannot be known: admitting everybody would
        // open the hub exactly when its configuration is damaged.
        detail = DicomInboundAssociationDetails::AllowlistRegistryUnreadable;
        return false;
    }
    // Offline describes reachability for outgoing calls; it must not switch the
    // allow-list off for every other caller.
    bool inForce = std::any_of(registry.Entries.begin(), registry.Entries.end(),
                               [](const RemoteAe& entry) { return entry.IsEnabled && entry.RequireAeAllowlist; });
    // Comes before the title check, so without an allow-list even a caller with a blank title is
    // admitted.
    if (!inForce) {
        detail = DicomInboundAssociationDetails::AllowlistNotRequired;
        return true;
    }
    std::optional<std::string> title = HubText::TrimmedOrNull(callingAETitle);
    if (!title) {
        detail = DicomInboundAssociationDetails::CallingAeMissing;
        return false;
    }
    auto it = std::find_if(registry.Entries.begin(), registry.Entries.end(),
                           [&](const RemoteAe& entry) { return TitleMatches(entry.AETitle, *title); });
    if (it == registry.Entries.end()) {
        detail = DicomInboundAssociationDetails::CallingAeNotRegistered;
        return false;
    }
    if (!it->IsEnabled) {
        detail = DicomInboundAssociationDetails::CallingAeDisabled;
        return false;
    }
    if (it->IsMarkedOffline) {
        detail = DicomInboundAssociationDetails::CallingAeOffline;
        return false;
    }
    // Being registered is not enough. If A carries the flag and B is enabled without it, A's flag
    // brings the list into force and B is refused here.
    if (!it->RequireAeAllowlist) {
        detail = DicomInboundAssociationDetails::CallingAeNotAllowlisted;
        return false;
    }
    detail = DicomInboundAssociationDetails::CallingAeAllowed;
    return true;
}

} // namespace TalWinRT
