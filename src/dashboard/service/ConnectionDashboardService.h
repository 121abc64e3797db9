#pragma once

#include "dashboard/service/ConnectionDashboardActionRecords.h"
#include "dashboard/service/ConnectionDashboardRecords.h"
#include "dashboard/service/DicomTrafficEventRow.h"
#include "dashboard/service/Hfa3HistoricalExportEvidence.h"
#include "dashboard/service/IConnectionDashboardService.h"
#include "dashboard/service/StatusEvaluation.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/remote/RemoteDicomVerification.h"
#include "dicomhub/services/LocalDicomModalityWorklistEntry.h"
#include "dicomhub/services/LocalDicomModalityWorklistSyncState.h"
#include "dicomhub/settings/DicomAutomationProfile.h"
#include "dicomhub/settings/DicomAutomationRule.h"
#include "dicomhub/settings/DicomMwlPreset.h"
#include "dicomhub/settings/DicomRemoteApplicationEntity.h"
#include "dicomhub/settings/DicomSettings.h"
#include "platform/runtime/DateTimeOffset.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TalWinRT {

// The back end of the dashboard pages: folds the hub's settings, the listener's state, the
// worklist cache, the support log and the retained index into one snapshot, and carries the
// few actions the pages offer. Holds no lock and caches nothing, so refreshes may overlap;
// its only state is the status evaluator.
class ConnectionDashboardService : public IConnectionDashboardService {
public:
    using ListenerStatus = DicomReceiver::ListenerStatus;
    using DicomSettings = Entities::DicomSettings;
    using RemoteAe = Entities::DicomRemoteApplicationEntity;
    using Rule = Entities::DicomAutomationRule;
    using Profile = Entities::DicomAutomationProfile;
    using Preset = Entities::DicomMwlPreset;
    using SyncState = LocalDicomModalityWorklistSyncState;
    using WorklistEntry = LocalDicomModalityWorklistEntry;
    using Parts = std::initializer_list<std::optional<std::string>>;

    static constexpr int32_t MaxTrafficLogTailBytes = 262144;
    static constexpr int32_t Hfa3RetainedIndexPerSopClassLimit = 2000;
    // Raw Data, Encapsulated PDF, Ophthalmic Photography 8 Bit, Visual Field Static Perimetry.
    static const std::vector<std::string> Hfa3HistoricalExportSopClassUids;

    static std::shared_ptr<ConnectionDashboardService> Instance();

    ConnectionDashboardService() = default;

    // ---- Service operations ----

    ConnectionDashboardSnapshot GetSnapshotAsync() override;
    ConnectionDashboardMwlPresetActionResult SetActiveMwlPresetAsync(const std::optional<std::string>& presetId) override;
    ConnectionDashboardProfileActionResult EnsureProfileAsync(const std::optional<std::string>& templateId) override;

    // ---- Text helpers (blank: missing, empty or white space only) ----

    // Missing for a blank text, else the trimmed text.
    static std::optional<std::string> Normalize(const std::optional<std::string>& text);
    // The first value that is not blank, trimmed; missing when there is none.
    static std::optional<std::string> Coalesce(Parts values);
    static std::optional<std::string> Coalesce(const std::vector<std::optional<std::string>>& values);
    // The non-blank parts, trimmed and joined; missing (not "") when none remains.
    static std::optional<std::string> JoinDisplayParts(std::string_view separator, Parts parts);
    static std::optional<std::string> JoinDisplayParts(std::string_view separator,
                                                       const std::vector<std::optional<std::string>>& parts);
    // A date-time with offset shown in local time as "MMM d, h:mm tt"; any other text trimmed.
    static std::optional<std::string> FormatTimestamp(const std::optional<std::string>& text);
    // The date-time with offset, or the minimum value when the text does not parse.
    static Platform::Runtime::DateTimeOffset ParseTimestampOrMin(const std::optional<std::string>& text);
    static std::optional<Platform::Runtime::DateTimeOffset> TryParseTimestamp(const std::optional<std::string>& text);
    // An entry equals expected, both trimmed, ignoring case.
    static bool Contains(const std::vector<std::string>& values, const std::optional<std::string>& expected);
    // The text holds one of the tokens, ignoring case.
    static bool ContainsAny(const std::optional<std::string>& text, std::initializer_list<std::string_view> tokens);
    static std::string BuildEndpoint(const std::optional<std::string>& host, int32_t port);
    // Ordinal comparison ignoring case, for the sort keys of the rows.
    static int CompareIgnoreCase(std::string_view a, std::string_view b);

    // ---- Shared evaluations ----

    StatusEvaluation EvaluateListener(const ListenerStatus* status) const;
    StatusEvaluation EvaluateMwl(const SyncState* state) const;
    static std::string BuildMwlDetail(const SyncState* state);
    static std::string DescribeSourceDetail(const std::optional<std::string>& text);
    static std::string FormatCounter(int32_t count);
    static std::string FormatAvailableCounter(bool available, int32_t count);
    // The token is among the entity's observed services or, failing that, its allowed ones.
    static bool HasService(const RemoteAe* entity, const std::optional<std::string>& serviceToken);

    // ---- Listener and worklist rows ----

    ConnectionDashboardRow BuildLocalListenerRow(const DicomSettings* settings, const ListenerStatus* status) const;
    static void ApplyLocalListenerCapabilities(ConnectionDashboardRow* row, const ListenerStatus* status);
    ConnectionDashboardRow BuildMwlRow(const SyncState* state) const;
    // Never fail: a store that cannot be read gives no state and no entries.
    static std::optional<SyncState> TryGetMwlStateAsync();
    static std::vector<WorklistEntry> TryGetMwlEntriesAsync();
    static std::vector<ConnectionDashboardWorklistRow> BuildWorklistRows(const std::vector<WorklistEntry>& entries);
    static ConnectionDashboardWorklistRow BuildWorklistRow(const WorklistEntry* entry);
    static std::string BuildScheduledDisplayText(const WorklistEntry* entry);
    static std::optional<std::string> FormatDicomDateTime(const std::optional<std::string>& date,
                                                          const std::optional<std::string>& time);
    static std::vector<ConnectionDashboardMwlPresetRow> BuildMwlPresetRows(const std::vector<Preset>& presets,
                                                                           const std::optional<std::string>& activeId);
    static ConnectionDashboardMwlPresetRow BuildMwlPresetRow(const Preset* preset,
                                                             const std::optional<std::string>& activeId);
    static std::string BuildActiveMwlPresetText(const std::vector<Preset>& presets,
                                                const std::optional<std::string>& activeId);

    // ---- Remote source rows ----

    struct RemoteSourceReadiness {
        bool QueryReady = false;
        std::optional<std::string> QueryDetail;
        bool RetrieveReady = false;
        std::optional<std::string> RetrieveDetail;
    };
    enum class CapabilitySlot : int32_t { Verification = 0, Query = 1, Retrieve = 2, StorageCommitment = 3, MoveDestination = 4 };

    ConnectionDashboardRow BuildRemoteSourceRow(const RemoteAe* entity, const std::vector<Rule>& rules,
                                                const DicomSettings* settings, const ListenerStatus* status,
                                                const Hfa3HistoricalExportEvidence* evidence) const;
    // As above with the readiness already resolved (the snapshot resolves each entity once).
    ConnectionDashboardRow BuildRemoteSourceRow(const RemoteAe* entity, const std::vector<Rule>& rules,
                                                const DicomSettings* settings, const ListenerStatus* status,
                                                const Hfa3HistoricalExportEvidence* evidence,
                                                const RemoteSourceReadiness& readiness) const;
    StatusEvaluation EvaluateRemoteSource(const RemoteAe* entity) const;
    StatusEvaluation EvaluateRemoteSource(const RemoteAe* entity, const RemoteSourceReadiness& readiness) const;
    // Re-reads the persisted register through the settings service.
    static RemoteSourceReadiness ResolveRemoteSourceReadiness(const RemoteAe* entity);
    // Against a register already read from the settings service.
    static RemoteSourceReadiness ResolveRemoteSourceReadiness(const RemoteAe* entity, const std::vector<RemoteAe>& registry);
    static bool RequiresRemoteQueryRetrieveReadiness(const RemoteAe* entity);
    static bool IsVerified(const RemoteAe* entity);
    static bool HasVerificationAttempt(const RemoteAe* entity);
    static std::string BuildRoleKind(const RemoteAe* entity);
    static std::string BuildRemoteSourceRoleLabel(const RemoteAe* entity);
    static std::string BuildRemoteSourceDirectionLabel(const RemoteAe* entity);
    static std::string BuildRemoteSourceDetail(const RemoteAe* entity);
    static std::string BuildRemoteSourceDetail(const RemoteAe* entity, const RemoteSourceReadiness& readiness);
    static std::string BuildRemoteSourceShortDetail(const RemoteAe* entity);
    static std::string BuildRemoteSourceShortDetail(const RemoteAe* entity, const RemoteSourceReadiness& readiness);
    static std::string BuildRemoteSourceMetric(const RemoteAe* entity);
    static std::string BuildRemoteSourceMetric(const RemoteAe* entity, const RemoteSourceReadiness& readiness);
    static std::string BuildRemoteVerificationDetail(const RemoteAe* entity);
    static std::string BuildRemoteSourceReadinessDetail(const RemoteSourceReadiness* readiness);
    static std::string BuildServiceList(const RemoteAe* entity);
    static std::string BuildQueryModelList(const RemoteAe* entity);
    static void ApplyRemoteSourceCapabilities(ConnectionDashboardRow* row, const RemoteAe* entity);
    static void ApplyCapability(ConnectionDashboardRow* row, CapabilitySlot slot, bool observed, bool configured,
                                const std::optional<std::string>& observedLabel,
                                const std::optional<std::string>& configuredLabel);
    static std::optional<std::string> BuildCapabilityText(const std::string& serviceName,
                                                          const std::optional<std::string>& label);
    static void ApplyRemoteSourceAffordances(ConnectionDashboardRow* row, const RemoteAe* entity,
                                             const std::vector<Rule>& rules);
    void ApplyRemoteSourceOperationState(ConnectionDashboardRow* row, const RemoteAe* entity,
                                         const std::vector<Rule>& rules) const;
    static std::vector<Rule> FindAllLinkedAutomationRules(const RemoteAe* entity, const std::vector<Rule>& rules);
    static std::vector<Rule> FindLinkedAutomationRules(const RemoteAe* entity, const std::vector<Rule>& rules);
    // Points into rules; null when no rule has a run time.
    static const Rule* FindLatestRunRule(const std::vector<Rule>& rules);
    static StatusEvaluation EvaluateRuleRun(const Rule* rule);
    static std::string BuildRuleRunDetail(const Rule* rule);
    static std::string BuildLinkedRulesPrimaryText(const std::vector<Rule>& rules);
    static std::string BuildLinkedRulesDetailText(const std::vector<Rule>& rules);
    static std::optional<std::string> BuildLinkedRuleDetail(const Rule* rule);
    // The predicates of the aggregate remote-source status; false for no entity.
    static bool IsRemoteSourceEnabled(const RemoteAe* entity);
    static bool IsRemoteSourceVerificationFailed(const RemoteAe* entity);
    static bool IsRemoteSourceVerifiedAndUsable(const RemoteAe* entity, const RemoteSourceReadiness& readiness);
    static bool IsRemoteSourceQueryRetrieveReady(const RemoteAe* entity, const RemoteSourceReadiness& readiness);

    // ---- Automation rule rows ----

    static std::vector<ConnectionDashboardAutomationRuleRow> BuildAutomationRuleRows(const std::vector<Rule>& rules);
    static ConnectionDashboardAutomationRuleRow BuildAutomationRuleRow(const Rule* rule);
    static bool IsDashboardSupportedAutomationRuleKind(const Rule* rule);
    static bool IsDashboardRunnableAutomationRule(const Rule* rule);
    static bool HasDashboardRequiredAutomationFilter(const Rule* rule);
    static bool IsStableAutomationFilterValue(const std::optional<std::string>& value);
    static bool IsStablePullRuleFilterValue(const std::optional<std::string>& value);
    static bool IsRecentSourceAutomationRule(const Rule* rule);
    static bool IsManagedRemoteRetrieveAcceptAutomationRule(const Rule* rule);
    static std::optional<std::string> BuildAutomationRuleSourceText(const Rule* rule);
    static std::optional<std::string> BuildAutomationRuleTriggerText(const Rule* rule);
    static std::optional<std::string> BuildAutomationRuleActionText(const Rule* rule);
    static std::optional<std::string> BuildAutomationRuleSafetyText(const Rule* rule);
    static std::optional<std::string> BuildManagedPolicySafetyText(const Rule* rule);
    static std::optional<std::string> BuildAutomationRuleLastRunText(const Rule* rule);
    static std::optional<std::string> BuildAutomationRuleFilterText(const Rule* rule);
    static std::optional<std::string> BuildAutomationRuleDetailText(const Rule* rule, bool runnable, bool sourcePolicy);
    // Reads whether the rule runner's poll scheduler is running.
    static ConnectionDashboardRow BuildAutomationRow(const std::vector<Rule>& rules);
    static std::string BuildAutomationDetail(const std::vector<Rule>& rules);
    static StatusEvaluation EvaluateLatestRuleRun(const std::vector<Rule>& rules);
    static std::string BuildLatestRuleRunDetail(const std::vector<Rule>& rules);
    // Rules that exist, are enabled and are not source policy rules.
    static int32_t CountEnabledOperatorRules(const std::vector<Rule>& rules);

    // ---- Connection profiles ----

    struct DicomProfileDefinition {
        std::string TemplateId;
        std::string DisplayName;
        std::string Category;
        std::string Summary;
        std::string SetupDetail;
        std::string ProofDetail;
        std::string PolicyDetail;
        std::string ValidationPrompt;
        std::optional<std::string> SetupRoleKind;
        std::string Notes;
    };

    static std::vector<DicomProfileDefinition> GetProfileDefinitions();
    static std::optional<DicomProfileDefinition> FindProfileDefinition(const std::optional<std::string>& templateId);
    // Points into profiles; the first record tracking the template.
    static const Profile* FindProfileByTemplate(const std::vector<Profile>& profiles, const std::string& templateId);
    std::vector<ConnectionDashboardProfileRow> BuildProfileRows(const std::vector<Profile>& profiles,
                                                                const ListenerStatus* status,
                                                                const std::vector<DicomTrafficEventRow>& traffic,
                                                                const Hfa3HistoricalExportEvidence* evidence) const;
    StatusEvaluation EvaluateProfile(const Profile* profile) const;
    static std::string BuildProfileSetupDetail(const Profile* profile, const DicomProfileDefinition& definition);
    static std::string BuildProfileProofDetail(const DicomProfileDefinition& definition, const ListenerStatus* status,
                                               const std::vector<DicomTrafficEventRow>& traffic,
                                               const Hfa3HistoricalExportEvidence* evidence);
    static std::string BuildHfa3ProfileProofDetail(const DicomProfileDefinition& definition,
                                                   const ListenerStatus* status,
                                                   const Hfa3HistoricalExportEvidence* evidence);
    static std::string BuildConnectionValidationDetail(const std::optional<std::string>& templateId,
                                                       bool identityUnchanged);

    // ---- Snapshot ----

    StatusEvaluation EvaluateRemoteSources(const std::vector<RemoteAe>& entities) const;
    // readiness[i] is that of entities[i].
    StatusEvaluation EvaluateRemoteSources(const std::vector<RemoteAe>& entities,
                                           const std::vector<RemoteSourceReadiness>& readiness) const;
    static ConnectionDashboardOperationRow BuildOperationRow(const std::string& name, StatusKind kind,
                                                             const std::optional<std::string>& label,
                                                             const std::optional<std::string>& detail,
                                                             const std::string& countText);
    static std::string BuildRemoteSourcesSummary(const std::vector<RemoteAe>& entities);
    static std::string BuildRemoteSourcesSummary(const std::vector<RemoteAe>& entities,
                                                 const std::vector<RemoteSourceReadiness>& readiness);
    static std::string BuildOverallSummary(const std::vector<ConnectionDashboardRow>& rows);
    static std::string BuildCloudQueryRetrieveDiscoveryText(bool discovery, bool materialization);
    static std::string BuildCloudQueryRetrieveMaterializationText(bool materialization);

    // ---- Traffic feed and HFA3 evidence ----

    // The newest DICOM events of the support-log tail, oldest first; never fails.
    static std::vector<DicomTrafficEventRow> TryGetRecentDicomTrafficAsync();
    // The retained rows of a source as TryGetHfa3RetainedIndexRecordsAsync gives them.
    struct Hfa3RetainedRows {
        std::vector<LocalDicomIndexRecord> Records;
        bool Capped = false;
    };
    // Evidence of the given traffic, scoped to a source AE title when one is given, with the
    // source's retained rows when they were read already (nullptr: read here).
    static Hfa3HistoricalExportEvidence TryBuildHfa3HistoricalExportEvidenceAsync(
        const std::vector<DicomTrafficEventRow>& traffic, const std::optional<std::string>& sourceAETitle,
        const Hfa3RetainedRows* retained = nullptr);
    // The retained rows of each source (by its normalized name) as
    // TryGetHfa3RetainedIndexRecordsAsync gives them for it alone, read in one pass over the
    // index per class for all of them: the classes have no index of their own, so each query
    // reads the whole table. Storage errors reach the caller.
    static std::map<std::string, Hfa3RetainedRows> TryGetHfa3RetainedIndexRecordsBySourceAsync(
        const std::vector<std::string>& sources);
    // The HFA3 panel of a remote source row set up under the HFA3 profile; other rows stay
    // as they are.
    // The readiness of an HFA3 sender's panel from the listener and that sender's evidence.
    static void EvaluateHfa3Readiness(ConnectionDashboardHfa3HistoricalExportRunSurface& panel,
                                      const ListenerStatus* status, const Hfa3HistoricalExportEvidence& evidence);
    static void ApplyHfa3HistoricalExportSurface(ConnectionDashboardRow* row, const RemoteAe* entity,
                                                 const DicomSettings* settings, const ListenerStatus* status,
                                                 const Hfa3HistoricalExportEvidence* evidence);
    // On a new record when none is given.
    static std::string BuildHfa3EvidenceSummary(const Hfa3HistoricalExportEvidence* evidence);
    static bool IsHfa3Profile(const std::optional<std::string>& profileId);

    // ---- Traffic feed (the support-log tail) ----

    // Every DICOM event of the support-log tail, oldest first; never fails. The evidence
    // counts these; the feed shows only the newest.
    static std::vector<DicomTrafficEventRow> TryGetDicomTrafficTailAsync();
    // The feed's newest events of a tail, oldest first.
    static std::vector<DicomTrafficEventRow> TakeRecentDicomTraffic(const std::vector<DicomTrafficEventRow>& tail);
    // The non-blank lines of the last MaxTrafficLogTailBytes bytes, in file order; empty
    // when the file cannot be read.
    static std::vector<std::string> ReadRecentLogLines(const std::filesystem::path& path);
    static std::optional<DicomTrafficEventRow> TryParseDicomTrafficEvent(const std::optional<std::string>& line);
    static std::optional<std::string> ExtractBetween(const std::optional<std::string>& text, std::string_view startMarker,
                                                     std::string_view endMarker);
    static std::optional<std::string> ExtractTokenValue(std::string_view text, std::string_view key);
    static bool IsDicomTrafficCategory(const std::optional<std::string>& category);
    static std::string NormalizeTrafficCategory(const std::optional<std::string>& category);
    static std::string ResolveTrafficDirection(const std::optional<std::string>& category);
    static std::optional<std::string> ResolveTrafficPeerAETitle(const std::optional<std::string>& message);
    static bool IsFailureTrafficMessage(const std::optional<std::string>& message);
    // True when the line's stage token ends in "-error".
    static bool IsErrorStageTrafficMessage(const std::optional<std::string>& message);
    // Only Kind and Label are set.
    static StatusEvaluation EvaluateTrafficEvent(const std::optional<std::string>& category,
                                                 const std::optional<std::string>& message);
    static std::string BuildTrafficSummary(const std::optional<std::string>& category,
                                           const std::optional<std::string>& message);
    static std::string BuildQueryRetrieveTrafficSummary(const std::optional<std::string>& stage,
                                                        const std::optional<std::string>& message);
    static std::optional<std::string> AbbreviateUid(const std::optional<std::string>& uid);
    static Platform::Runtime::DateTimeOffset ParseLogTimestamp(const std::optional<std::string>& text);
    static std::string FormatLogTimestamp(const std::optional<std::string>& text);
    static bool IsTrafficEventForSource(const DicomTrafficEventRow* row, const std::optional<std::string>& sourceAETitle);

    // ---- HFA3 evidence ----

    // The retained rows of the four HFA3 classes (first row of a UID wins); capped is set
    // when any class's query returned its limit. Storage errors reach the caller.
    static std::vector<LocalDicomIndexRecord> TryGetHfa3RetainedIndexRecordsAsync(
        const std::optional<std::string>& sourceWorkingName, bool* capped = nullptr);
    static std::vector<DicomTrafficEventRow> ScopeHfa3TrafficEvents(const std::vector<DicomTrafficEventRow>& events,
                                                                    const std::optional<std::string>& sourceAETitle);
    static int32_t CountUniqueTrafficEvents(const std::vector<DicomTrafficEventRow>& events,
                                            const std::function<bool(const DicomTrafficEventRow&)>& predicate,
                                            std::string_view identityToken);
    static bool IsRecentCStoreReceivedEvent(const DicomTrafficEventRow& e);
    static bool IsRecentTalvaneAcceptedEvent(const DicomTrafficEventRow& e);
    static bool IsRecentDuplicateEvent(const DicomTrafficEventRow& e);
    static bool IsRecentConflictEvent(const DicomTrafficEventRow& e);
    static bool IsRecentSucceededCommitmentEvent(const DicomTrafficEventRow& e);
    static bool IsRecentFailedCommitmentEvent(const DicomTrafficEventRow& e);
    static bool IsPendingCommitmentTransaction(const LocalDicomStorageCommitmentTransactionSnapshot* snapshot);
    static std::vector<ConnectionDashboardEvidenceCounterRow> BuildHfa3HistoricalExportCounters(
        const Hfa3HistoricalExportEvidence* evidence, const std::optional<std::string>& durabilityPolicy);
    static ConnectionDashboardEvidenceCounterRow BuildEvidenceCounter(const std::string& label, const std::string& countText,
                                                                      const std::string& detailText, StatusKind kind);
    static std::string BuildHfa3ReceiverText(const DicomSettings* settings, const ListenerStatus* status);
    static std::string BuildHfa3SenderText(const RemoteAe* entity);

    // ---- HFA3 proof runs ----

    ConnectionDashboardHfa3MigrationRunSummaryResult WriteHfa3MigrationRunSummaryAsync(
        const ConnectionDashboardRow* row) override;
    static ConnectionDashboardHfa3HistoricalExportRunSurface BuildHfa3SummarySurface(
        const ConnectionDashboardHfa3HistoricalExportRunSurface* panel, const Hfa3HistoricalExportEvidence* evidence,
        const std::optional<std::string>& durabilityPolicy, const ListenerStatus* status);
    static std::filesystem::path CreateHfa3MigrationRunSummaryFolderAsync(const ConnectionDashboardRow* row,
                                                                         const Platform::Runtime::DateTimeOffset& collectedAt);
    static std::filesystem::path EnsureDiagnosticsFolderAsync();
    static std::filesystem::path WriteArtifactJsonFileAsync(const std::filesystem::path& folder, const std::string& fileName,
                                                            const nlohmann::ordered_json& value);
    static std::filesystem::path WriteArtifactTextFileAsync(const std::filesystem::path& folder, const std::string& fileName,
                                                            const std::string& text);
    static std::string BuildArtifactPathToken(const std::optional<std::string>& text);
    // Called with each artifact file's path before it is written; a hook that throws makes
    // that write fail (tests).
    using ArtifactWriteHook = std::function<void(const std::filesystem::path&)>;
    static void SetArtifactWriteHookForTests(std::shared_ptr<ArtifactWriteHook> hook);

    static nlohmann::ordered_json BuildHfa3MigrationRunSummaryArtifact(
        const ConnectionDashboardRow* row, const ConnectionDashboardHfa3HistoricalExportRunSurface* surface,
        const Hfa3HistoricalExportEvidence* evidence, const DicomSettings* settings, const ListenerStatus* status,
        const Platform::Runtime::DateTimeOffset& collectedAt);
    static std::vector<nlohmann::ordered_json> BuildHfa3RetainedBySopClassRows(const std::vector<LocalDicomIndexRecord>& records);
    static std::vector<nlohmann::ordered_json> BuildHfa3RetainedSampleRows(const std::vector<LocalDicomIndexRecord>& records,
                                                                           int32_t maxRows);
    static std::vector<nlohmann::ordered_json> BuildHfa3CommitmentTransactionRows(
        const std::vector<LocalDicomStorageCommitmentTransactionSnapshot>& snapshots, int32_t maxRows);
    static std::vector<nlohmann::ordered_json> BuildHfa3CommitmentReferenceRows(
        const std::vector<LocalDicomStorageCommitmentReferenceRecord>& references, int32_t maxRows);
    static std::string ResolveHfa3SopClassName(const std::optional<std::string>& sopClassUid);
    static std::string BuildHfa3MigrationRunSummaryMarkdown(
        const ConnectionDashboardRow* row, const ConnectionDashboardHfa3HistoricalExportRunSurface* surface,
        const Hfa3HistoricalExportEvidence* evidence, const DicomSettings* settings, const ListenerStatus* status,
        const Platform::Runtime::DateTimeOffset& collectedAt);
    static void AppendMarkdownField(std::string& builder, const std::string& label, const std::optional<std::string>& value);
    // "Ok", "Warn", "Err", "Pending" or "Idle".
    static std::string StatusKindName(StatusKind kind);

    // ---- Guided connection and rule setup ----

    ConnectionDashboardVerifyResult VerifyRemoteSourceAsync(const std::optional<std::string>& sourceAETitle) override;
    ConnectionDashboardVerifyResult VerifyConnectionDraftAsync(const ConnectionDashboardConnectionDraft* draft) override;
    ConnectionDashboardConnectionActionResult CreateConnectionAsync(const ConnectionDashboardConnectionDraft* draft) override;
    ConnectionDashboardPullRuleActionResult ApplyPullRuleAsync(const ConnectionDashboardPullRuleDraft* draft) override;
    ConnectionDashboardRecentPollRuleActionResult ApplyRecentSourcePollingRuleAsync(
        const ConnectionDashboardRecentPollRuleDraft* draft) override;
    // direction is accepted and ignored.
    static RemoteAe BuildRemoteApplicationEntityFromDraft(
        const std::string& roleKind, const std::string& friendlyName, const std::string& aeTitle, const std::string& host,
        int32_t port, const std::optional<std::string>& direction, const std::optional<std::string>& notes,
        const std::optional<std::string>& profileId, const RemoteAe* previousEntity,
        const std::optional<std::string>& lastVerificationStatus, const std::optional<std::string>& lastVerificationDetail,
        const std::optional<std::string>& lastVerificationAt, const std::optional<std::string>& observedCapabilitiesAt,
        bool isEnabled, bool useTls, bool requireAeAllowlist, bool isMarkedOffline,
        const std::vector<std::string>& allowedServices, const std::vector<std::string>& preferredQueryModels,
        const std::vector<std::string>& observedServices, const std::vector<std::string>& observedQueryModels);
    static std::vector<std::string> NormalizeTokens(const std::vector<std::string>& values);
    static void EnsureRemoteSourceToken(std::vector<std::string>* list, const std::optional<std::string>& token);
    static bool HasStablePullRuleFilter(const std::optional<std::string>& patientId,
                                        const std::optional<std::string>& accessionNumber,
                                        const std::optional<std::string>& studyInstanceUid);
    static std::string BuildGenericRemotePacsPullProfileId(const std::optional<std::string>& aeTitle);
    // now: the stamp of the observation, the current local time when missing.
    static void ApplyVerificationObservation(RemoteAe* entity, const RemoteDicomVerificationResponse* response,
                                             const std::optional<std::string>& now = std::nullopt);
    static ConnectionDashboardVerifyResult BuildVerifyResult(const RemoteAe* entity,
                                                             const RemoteDicomVerificationResponse* response);
    static std::optional<std::string> DetermineVerificationStatus(const RemoteDicomVerificationResponse* response);
    static std::optional<std::string> DetermineVerificationDetail(const RemoteDicomVerificationResponse* response);
    static ConnectionDashboardConnectionActionResult BuildConnectionCreateFailure(const std::string& detail,
                                                                                  const std::optional<std::string>& aeTitle);
    static ConnectionDashboardPullRuleActionResult BuildPullRuleFailure(const std::string& detail,
                                                                        const std::optional<std::string>& aeTitle);
    static ConnectionDashboardRecentPollRuleActionResult BuildRecentPollRuleFailure(const std::string& detail,
                                                                                    const std::optional<std::string>& aeTitle);
    static ConnectionDashboardVerifyResult BuildDraftVerifyFailure(const std::string& detail,
                                                                   const std::optional<std::string>& aeTitle);

private:
    // Runs the input through the evaluator at the current UTC time of the installed clock.
    StatusEvaluation Run(const StatusEvaluationInput& input) const;
    static Platform::Runtime::DateTimeOffset UtcNow();
    // Without a register the resolver reads the persisted one itself.
    static RemoteSourceReadiness ResolveReadiness(const RemoteAe* entity, const std::vector<RemoteAe>* registry);

    const StatusEvaluator mStatusEvaluator{};
};

} // namespace TalWinRT
