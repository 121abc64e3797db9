#pragma once

#include "dicomhub/settings/DicomAutomationProfile.h"
#include "dicomhub/settings/DicomAutomationRule.h"
#include "dicomhub/settings/DicomMwlPreset.h"
#include "dicomhub/settings/DicomRemoteApplicationEntity.h"
#include "dicomhub/settings/DicomSettings.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// The DICOM part of the settings service: the hub settings record and the stores of
// remote application entities, automation rules and profiles and worklist presets. The
// scalar settings live in the local settings container; the four lists and the active
// preset id live in one file per key under "dicom-settings" in the local data folder, with
// a "<key>.Storage" marker in the container (older versions kept the lists in the
// container itself, which is still read as a fallback). Every operation is blocking and
// may be called from any thread.
class DicomConfigService {
public:
    using DicomSettings = Entities::DicomSettings;
    using RemoteAe = Entities::DicomRemoteApplicationEntity;
    using Rule = Entities::DicomAutomationRule;
    using Profile = Entities::DicomAutomationProfile;
    using Preset = Entities::DicomMwlPreset;

    static constexpr const char* DICOM_AETITLE_TOKEN = "DicomAeTitle";
    static constexpr const char* DICOM_PORT_TOKEN = "DicomPort";
    static constexpr const char* DICOM_USE_IPV6 = "UseIpv6";
    static constexpr const char* DICOM_REMOTE_AE_REGISTRY_TOKEN = "DicomRemoteAeRegistry";
    static constexpr const char* DICOM_AUTOMATION_RULES_TOKEN = "DicomAutomationRules";
    static constexpr const char* DICOM_AUTOMATION_PROFILES_TOKEN = "DicomAutomationProfiles";
    static constexpr const char* DICOM_MWL_PRESETS_TOKEN = "DicomMwlPresets";
    static constexpr const char* DICOM_ACTIVE_MWL_PRESET_TOKEN = "DicomActiveMwlPreset";
    static constexpr const char* DICOM_CLOUD_QUERY_RETRIEVE_DISCOVERY_TOKEN = "DicomCloudQueryRetrieveDiscovery";
    static constexpr const char* DICOM_CLOUD_QUERY_RETRIEVE_MATERIALIZATION_TOKEN =
        "DicomCloudQueryRetrieveMaterialization";
    static constexpr const char* DicomSettingsBlobFolderName = "dicom-settings";
    static constexpr const char* DicomSettingFileMarkerSuffix = ".Storage";
    static constexpr const char* LoadFailureText = "Failed to load saved DICOM settings";
    static constexpr const char* ManagedRemoteRetrieveAcceptRulePrefix = "remote-retrieve-accept-";

    // ---- Settings record and per-key store ----

    // The cached record; null until LoadDicomSettings or EnsureDicomSettings first ran.
    static std::shared_ptr<DicomSettings> dicomSettings();
    // The cached record, created and filled on first call. A failure while filling is
    // written to the error log (Config) and shown in an OK dialog that the call waits on
    // ("Failed to load saved DICOM settings"); the record is returned as far as it was
    // filled. Never null.
    static std::shared_ptr<DicomSettings> LoadDicomSettings();
    // Creates and fills the record when missing; storage errors reach the caller.
    static void EnsureDicomSettings();
    // Writes the cached record. Only a save with removeEmptyRemoteApplicationEntityRegistry
    // may clear a stored registry: an empty in-memory list otherwise puts the stored one back.
    // Throws when the settings could not be written.
    static void SaveDicomSettings(bool removeEmptyRemoteApplicationEntityRegistry = false);
    // The listener's AE title, port and IPv6 use, written and flushed before the record takes
    // them: a refused value (invalid_argument) or a write the disk refuses (runtime_error)
    // leaves the record, the stored file and the next start as they were.
    static void SaveListenerSettings(const std::string& aeTitle, int32_t port, bool useIpv6);

    static std::optional<std::string> GetPersistedDicomSettingValue(const std::string& token,
                                                                    bool preferFreshPackageLocalValues);
    static bool HasPersistedDicomSettingValue(const std::string& token);
    // A blank value deletes the file and both container keys.
    static void SavePersistedDicomSettingValue(const std::string& token,
                                               const std::optional<std::string>& serializedValue);
    static std::optional<std::string> TryReadPersistedDicomSettingFileValue(
        const std::optional<std::filesystem::path>& localFolderPath, const std::string& token);
    // A missing localFolderPath means the current local data folder.
    static std::filesystem::path GetPersistedDicomSettingFilePath(
        const std::optional<std::filesystem::path>& localFolderPath, const std::string& token);
    static std::string NormalizeDicomSettingFileName(const std::optional<std::string>& token);

    static bool IsCloudQueryRetrieveDiscoveryEnabled();
    static bool IsCloudQueryRetrieveMaterializationEnabled();
    // Write the switch to the container and then set the record's; a write that fails
    // throws and leaves both as they were.
    static void SetCloudQueryRetrieveDiscoveryEnabled(bool isEnabled);
    static void SetCloudQueryRetrieveMaterializationEnabled(bool isEnabled);

    // Read the stored list (normalised), assign it to the cached record when there is one
    // and return it. A missing, blank or unparsable value reads as empty (presets: as the
    // built-ins).
    static std::vector<RemoteAe> LoadPersistedDicomRemoteApplicationEntities(bool preferFreshPackageLocalValues);
    static std::vector<Rule> LoadPersistedDicomAutomationRules(bool preferFreshPackageLocalValues);
    static std::vector<Profile> LoadPersistedDicomAutomationProfiles(bool preferFreshPackageLocalValues);
    static std::vector<Preset> LoadPersistedDicomMwlPresets(bool preferFreshPackageLocalValues);
    static std::string LoadPersistedActiveDicomMwlPresetId(bool preferFreshPackageLocalValues);

    // ---- Remote application entities ----

    static std::vector<RemoteAe> NormalizeDicomRemoteApplicationEntities(const std::vector<RemoteAe>& entities);
    static std::vector<std::string> NormalizeDistinctTokens(
        const std::vector<std::string>& values,
        const std::function<std::optional<std::string>(const std::optional<std::string>&)>& normalizeToken);
    static std::optional<std::string> NormalizeDicomRemoteApplicationEntityServiceToken(
        const std::optional<std::string>& value);
    static std::optional<std::string> NormalizeDicomRemoteApplicationEntityQueryModelToken(
        const std::optional<std::string>& value);
    static std::string NormalizeDicomRemoteRetrieveAcceptPolicy(const std::optional<std::string>& value);
    static std::string NormalizeDicomStorageCommitmentDurabilityPolicy(const std::optional<std::string>& value);
    static std::optional<std::string> NormalizeDicomAutomationTrustLevel(const std::optional<std::string>& value);

    static std::vector<RemoteAe> GetRegisteredDicomRemoteApplicationEntities();
    static std::optional<RemoteAe> GetRegisteredDicomRemoteApplicationEntity(const std::optional<std::string>& aeTitle);
    static std::vector<RemoteAe> SaveRegisteredDicomRemoteApplicationEntities(
        const std::vector<RemoteAe>& remoteApplicationEntities);
    // Replaces the entries titled previousAETitle or the entry's own title; the entry goes last.
    static std::vector<RemoteAe> UpsertRegisteredDicomRemoteApplicationEntity(
        const RemoteAe& remoteApplicationEntity, const std::optional<std::string>& previousAETitle = std::nullopt);
    static bool RemoveRegisteredDicomRemoteApplicationEntity(const std::optional<std::string>& aeTitle);
    // Changes the stored entry titled aeTitle in place, re-read under the store's write
    // lock, so that an edit or a removal made meanwhile stands. False (nothing written)
    // when no entry carries the title.
    static bool UpdateRegisteredDicomRemoteApplicationEntity(const std::optional<std::string>& aeTitle,
                                                             const std::function<void(RemoteAe&)>& update);
    static bool HasObservedDicomRemoteApplicationEntityCapabilities(const RemoteAe& entity);

    // Resolution of an enabled, online entry for a service; detail is one of the fixed
    // codes ("resolved" on success) and the entry is set only on success.
    static bool TryResolveEnabledDicomRemoteApplicationEntityCore(
        const std::optional<std::string>& aeTitle, const std::optional<std::string>& requiredService,
        bool allowLegacyUnscopedService, const std::optional<std::string>& requiredQueryModel,
        bool allowLegacyUnscopedQueryModel, std::optional<RemoteAe>& remoteApplicationEntity, std::string& detail);
    // The same resolution against a register already read with
    // LoadPersistedDicomRemoteApplicationEntities(true), for callers that resolve many entries at once.
    static bool TryResolveEnabledDicomRemoteApplicationEntityCore(
        const std::vector<RemoteAe>& registry, const std::optional<std::string>& aeTitle,
        const std::optional<std::string>& requiredService, bool allowLegacyUnscopedService,
        const std::optional<std::string>& requiredQueryModel, bool allowLegacyUnscopedQueryModel,
        std::optional<RemoteAe>& remoteApplicationEntity, std::string& detail);
    static bool TryResolveEnabledDicomRemoteQuerySource(const std::optional<std::string>& aeTitle,
                                                        std::optional<RemoteAe>& remoteApplicationEntity,
                                                        std::string& detail);
    static bool TryResolveEnabledDicomRemoteRetrieveSource(const std::optional<std::string>& aeTitle,
                                                           std::optional<RemoteAe>& remoteApplicationEntity,
                                                           std::string& detail);
    static bool TryResolveEnabledDicomMoveDestination(const std::optional<std::string>& aeTitle,
                                                      std::optional<RemoteAe>& remoteApplicationEntity,
                                                      std::string& detail);
    static bool TryResolveEnabledDicomStorageCommitmentCallbackDestination(
        const std::optional<std::string>& aeTitle, std::optional<RemoteAe>& remoteApplicationEntity,
        std::string& detail);
    static bool TryResolveEnabledDicomRemoteApplicationEntity(const std::optional<std::string>& aeTitle,
                                                              std::optional<RemoteAe>& remoteApplicationEntity,
                                                              std::string& detail);
    static bool IsAllowedForRequiredDicomRemoteApplicationEntityService(const RemoteAe& entry,
                                                                       const std::optional<std::string>& requiredService,
                                                                       bool allowLegacyUnscopedService,
                                                                       std::string& detail);
    static bool IsAllowedForRequiredDicomRemoteQueryModel(const RemoteAe& entry,
                                                          const std::optional<std::string>& requiredQueryModel,
                                                          bool allowLegacyUnscopedQueryModel, std::string& detail);

    // The inbound allow-list: in force while an enabled entry requires it, and then it
    // admits exactly the enabled, online entries that require it. A registry that cannot
    // be read or parsed refuses everybody ("allowlist-registry-unreadable").
    static bool IsInboundDicomAssociationAllowed(const std::optional<std::string>& callingAETitle, std::string& detail);
    // What the panels and the listener show while the stored registry cannot be read or
    // parsed (naming its file), or nothing while it can. No save is made meanwhile: its
    // base would be the empty list the failed read gave.
    static std::optional<std::string> DescribeUnreadableRegistry();

    // ---- Automation rules and profiles ----

    // Lower case, every non-alphanumeric run one '-', '-' trimmed; nothing for a blank text
    // and "" for a text of separators only.
    static std::optional<std::string> NormalizeDicomAutomationRuleId(const std::optional<std::string>& value);
    static std::optional<std::string> NormalizeDicomAutomationToken(const std::optional<std::string>& value);
    static std::optional<std::string> NormalizeDicomAutomationSourceKind(const std::optional<std::string>& value);
    static std::optional<std::string> NormalizeDicomAutomationSourceRole(const std::optional<std::string>& value);
    static std::string NormalizeDicomAutomationTriggerKind(const std::optional<std::string>& value);
    static std::optional<std::string> NormalizeDicomAutomationActionKind(const std::optional<std::string>& value);
    static std::optional<std::string> NormalizeDicomAutomationTargetKind(const std::optional<std::string>& value);
    static std::string NormalizeDicomAutomationAcceptancePolicy(const std::optional<std::string>& value);
    static std::string NormalizeDicomAutomationConflictPolicy(const std::optional<std::string>& value);
    static std::optional<std::string> NormalizeDicomAutomationQueryMode(const std::optional<std::string>& value);
    static std::optional<std::string> NormalizeDicomAutomationSetupStatus(const std::optional<std::string>& value);
    static std::optional<std::string> NormalizeDicomAutomationProfileTemplateId(const std::optional<std::string>& value);
    static int32_t NormalizeDicomAutomationPollIntervalMinutes(int32_t value);
    static int32_t NormalizeDicomAutomationLookbackDays(int32_t value);
    static int32_t NormalizeDicomAutomationLimit(int32_t value);

    static std::vector<Rule> NormalizeDicomAutomationRules(const std::vector<Rule>& rules);
    static std::vector<Profile> NormalizeDicomAutomationProfiles(const std::vector<Profile>& profiles);

    static std::vector<Rule> GetRegisteredDicomAutomationRules();
    static std::vector<Rule> SaveRegisteredDicomAutomationRules(const std::vector<Rule>& automationRules);
    static std::vector<Rule> UpsertRegisteredDicomAutomationRule(
        const Rule& automationRule, const std::optional<std::string>& previousRuleId = std::nullopt);
    static bool RemoveRegisteredDicomAutomationRule(const std::optional<std::string>& ruleId);
    // Writes the last-run and checkpoint fields of rules that ran into the stored rules of
    // the same id, under the store's write lock; everything else stored stays as it is now
    // (a rule edited meanwhile keeps its edit, one removed meanwhile stays removed). A
    // checkpoint is written only where the run moved it from its value in rulesAsRunStarted
    // and the stored one still holds that value, so a reset made during the run stands.
    static std::vector<Rule> SaveDicomAutomationRuleRunStates(const std::vector<Rule>& ranRules,
                                                              const std::vector<Rule>& rulesAsRunStarted);

    static std::vector<Profile> GetRegisteredDicomAutomationProfiles();
    static std::vector<Profile> SaveRegisteredDicomAutomationProfiles(const std::vector<Profile>& automationProfiles);
    static std::vector<Profile> UpsertRegisteredDicomAutomationProfile(
        const Profile& automationProfile, const std::optional<std::string>& previousProfileId = std::nullopt);
    static bool RemoveRegisteredDicomAutomationProfile(const std::optional<std::string>& profileId);

    // The user's rules with the store-owned auto-accept rules rebuilt from the given registry.
    static std::vector<Rule> WithManagedRetrieveAcceptRules(const std::vector<Rule>& stored,
                                                            const std::vector<RemoteAe>& sources);
    static std::optional<std::string> BuildRemoteRetrieveAcceptAutomationRuleId(const RemoteAe& entity);
    static std::optional<Rule> BuildRemoteRetrieveAcceptAutomationRule(const RemoteAe& entity);
    static bool IsManagedRemoteRetrieveAcceptAutomationRule(const Rule& rule);

    // ---- Worklist presets ----

    static std::vector<Preset> NormalizeDicomMwlPresets(const std::vector<Preset>& presets);
    static std::optional<std::string> NormalizeDicomMwlPresetId(const std::optional<std::string>& value);
    static int32_t NormalizeDicomMwlPresetMaxEntries(int32_t value);
    static std::string NormalizeDicomMwlPresetSourceKind(const std::optional<std::string>& value);
    static std::string NormalizeDicomMwlPresetSourceMode(const std::optional<std::string>& value);
    static std::string BuildDicomMwlPresetSourceDetail(const std::optional<std::string>& sourceKind);
    static std::vector<Preset> BuildDefaultDicomMwlPresets();

    static std::vector<Preset> GetRegisteredDicomMwlPresets();
    static std::string GetActiveDicomMwlPresetId();
    // Never fails: falls back to the first built-in preset.
    static Preset GetActiveDicomMwlPreset();
    // False, and nothing changes, unless an enabled stored preset has that id.
    static bool SetActiveDicomMwlPreset(const std::optional<std::string>& presetId);

    // Drops the cached record so that the next call creates and fills a new one.
    static void ResetForTesting();

private:
    struct StoredValue {
        std::optional<std::string> Text;
        // The file or the container could not be read.
        bool ReadFailed = false;
    };
    static StoredValue LookupPersistedDicomSettingValue(const std::string& token, bool preferFresh);
    static void FillNewRecord(DicomSettings& settings, bool portParseFailureThrows);
    static void SetAsideUnparsableFile(const std::filesystem::path& file, const std::string& token);

    // The registry with a flag telling whether the stored value could be read and parsed.
    struct RegistryRead {
        std::vector<RemoteAe> Entries;
        bool Readable = true;
    };
    static RegistryRead ReadRegistry(bool preferFresh);
    // The stored entries as the base of a change; throws when the registry cannot be read.
    static std::vector<RemoteAe> LoadRegistryForChange();
    static void ThrowIfRegistryUnreadable();

    // The lists a save writes. A setter changes a copy, which reaches the running record only
    // once it is on disk, so that peers are never served what the page says was not saved.
    struct SavedLists {
        std::vector<RemoteAe> Remote;
        std::vector<Rule> Rules;
        std::vector<Profile> Profiles;
        std::vector<Preset> Presets;
        std::optional<std::string> ActivePreset;
    };
    static SavedLists ListsOf(const DicomSettings& record);
    static void WriteLists(SavedLists& lists, const DicomSettings& record, bool removeEmptyRemoteApplicationEntityRegistry);
    // Writes, waits until the settings are on disk and then sets the record's lists. When the
    // write fails, what was on disk is written back (as far as it can be) and it throws.
    static void CommitLists(SavedLists lists, bool removeEmptyRemoteApplicationEntityRegistry);
    static void FlushOrThrow();

    // Held by every operation that reads a stored list, changes it and writes it back, so
    // that two such operations on different threads do not drop each other's change.
    static std::recursive_mutex& StoreWriteLock();
};

} // namespace TalWinRT
