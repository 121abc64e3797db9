#pragma once

#include "dicomhub/services/LocalDicomModalityWorklistResults.h"
#include "dicomhub/services/LocalDicomModalityWorklistStore.h"
#include "dicomhub/settings/DicomMwlPreset.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class DcmDataset;
class DcmItem;
struct DcmTagKey;

namespace TalWinRT {

class ModalityType;
class Patient;

// The hub's modality worklist: keeps the cache filled from the cloud's patient lists
// (today's or recent patients of the current location, fresh for 5 minutes), answers
// worklist C-FINDs from it and lets the configuration page and the dashboard inspect,
// remove and clear its items.
class LocalDicomModalityWorklistService {
public:
    static constexpr int CacheFreshnessMinutes = 5;
    // Texts hashed into the Study Instance UID of an item, so the UID stays the same for an
    // item and its scheduled date across queries and workstations.
    static constexpr const char* StudyUidNamespace = "talvane-local-mwl-study-v1";

    explicit LocalDicomModalityWorklistService(std::shared_ptr<LocalDicomModalityWorklistStore> store);

    static std::shared_ptr<LocalDicomModalityWorklistService> Instance();
    // Installs a fresh service on the current store instance (tests).
    static void ResetInstance();
    // Makes the listener answer worklist C-FINDs from Instance(); start-up calls it.
    static void RegisterWithListener();

    // ---- Sync
    void InitializeAsync();
    std::optional<LocalDicomModalityWorklistSyncState> GetSyncStateAsync();
    LocalDicomModalityWorklistSyncResult EnsureFreshCacheAsync(const std::optional<std::string>& reason,
                                                               bool forceRefresh);
    LocalDicomModalityWorklistSyncResult RefreshFromCorlaneAsync(const std::optional<std::string>& reason,
                                                                 bool forceRefresh) {
        return EnsureFreshCacheAsync(reason, forceRefresh);
    }

    // ---- Query
    // Catches nothing: errors of the store reach the caller.
    LocalDicomModalityWorklistQueryResult QueryAsync(const DcmDataset* requestDataset,
                                                     const std::optional<std::string>& callingAETitle);

    // ---- Administration
    std::vector<LocalDicomModalityWorklistEntry> GetCachedEntriesAsync();
    LocalDicomModalityWorklistCacheMutationResult RemoveCachedEntriesAsync(
        const std::optional<std::string>& reason, const std::vector<std::optional<std::string>>& worklistItemIds);
    void ClearCacheAsync(const std::optional<std::string>& reason);
    static std::optional<std::string> GetEffectiveStateCode(const std::optional<LocalDicomModalityWorklistSyncState>& state);

    // ---- Rules shared by the parts above (pure, public for their tests)
    static std::optional<std::string> ResolveActiveLocationId(
        const std::optional<LocalDicomModalityWorklistSyncState>& state);
    static bool IsFresh(const std::optional<LocalDicomModalityWorklistSyncState>& state);
    static bool ShouldRefresh(const std::optional<std::string>& activeLocationId,
                              const std::optional<LocalDicomModalityWorklistSyncState>& currentState,
                              bool forceRefresh, const std::optional<std::string>& sourceMode,
                              const std::optional<std::string>& sourceDetail);
    static std::optional<std::string> SanitizeDiagnosticDetail(const std::optional<std::string>& detail);
    static std::string BuildFailureDetail(const std::optional<std::string>& code,
                                          const std::optional<std::string>& message);

    using Preset = Entities::DicomMwlPreset;
    static std::string ResolvePresetSourceKind(const std::optional<Preset>& preset);
    static std::string ResolvePresetSourceMode(const std::optional<Preset>& preset);
    static std::string BuildSourceDetail(const std::optional<Preset>& preset);
    static int32_t ResolvePatientLimit(const std::optional<Preset>& preset);

    // Keys compared ignoring case.
    using ModalityLookup = std::map<std::string, std::string>;
    static ModalityLookup BuildModalityLookup(const std::vector<ModalityType>& modalityTypes);
    static std::optional<std::string> NormalizeModalityCode(const std::optional<std::string>& rawValue);
    static std::optional<std::string> ResolveModalityCode(const Patient& patient, const ModalityLookup& lookup);
    static std::optional<std::string> BuildWorklistIdentifier(std::string_view prefix,
                                                              const std::optional<std::string>& sourceItemId);
    static std::optional<std::string> BuildPersonName(const Patient& patient);
    static std::vector<LocalDicomModalityWorklistEntry> BuildEntries(const std::optional<std::string>& locationId,
                                                                     const std::vector<Patient>& patients,
                                                                     const ModalityLookup& lookup,
                                                                     const std::optional<Preset>& activePreset);

    static LocalDicomModalityWorklistCriteria BuildCriteria(const DcmDataset* requestDataset);
    static std::string BuildRequestedKeyList(const LocalDicomModalityWorklistCriteria& criteria);
    static bool IsAuthoritativeEmpty(const std::optional<LocalDicomModalityWorklistSyncState>& state);
    static std::vector<LocalDicomModalityWorklistEntry> ApplyCriteria(
        const std::vector<LocalDicomModalityWorklistEntry>& cachedEntries,
        const LocalDicomModalityWorklistCriteria& criteria);
    static bool MatchesFilter(const std::optional<std::string>& sourceValue,
                              const std::optional<std::string>& filterValue, bool blankMatches);
    static bool MatchesScheduledStart(const LocalDicomModalityWorklistEntry& entry,
                                      const LocalDicomModalityWorklistCriteria& criteria);
    static std::unique_ptr<DcmDataset> BuildWorklistDataset(const LocalDicomModalityWorklistEntry& entry,
                                                            const LocalDicomModalityWorklistCriteria& criteria,
                                                            const std::optional<std::string>& callingAETitle);
    // The first (or, with keepTail, the last) maxLength characters, never part of one.
    static std::optional<std::string> LimitValue(const std::optional<std::string>& rawValue, size_t maxLength,
                                                 bool keepTail);

private:
    std::vector<Patient> LoadPatientsForPresetAsync(const std::optional<Preset>& preset);
    LocalDicomModalityWorklistSyncResult PersistFailureStateAsync(
        const std::optional<std::string>& activeLocationId, const std::optional<std::string>& sourceMode,
        const std::optional<std::string>& sourceDetail, const std::string& attemptUtc,
        const std::optional<LocalDicomModalityWorklistSyncState>& currentState, const std::string& failureDetail,
        std::exception_ptr ex);

    std::shared_ptr<LocalDicomModalityWorklistStore> _store;
    std::mutex _syncLock;
};

} // namespace TalWinRT
