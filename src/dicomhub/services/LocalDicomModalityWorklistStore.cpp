#include "dicomhub/services/LocalDicomModalityWorklistStore.h"

#include "appcore/AppFolders.h"
#include "dicomhub/services/LocalDicomModalityWorklistSchema.sql.h"
#include "dicomhub/services/LocalDicomModalityWorklistServiceText.h"
#include "dicomhub/settings/DicomHubText.h"
#include "platform/runtime/GuardedSlot.h"
#include "platform/runtime/Text.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteStoreFile.h"
#include "platform/sqlite/SqliteTransaction.h"
#include "platform/sqlite/SqliteSchema.h"
#include "platform/storage/ApplicationData.h"

#include <fmt/format.h>

namespace TalWinRT {

namespace {

using Platform::Runtime::Text;

Platform::Runtime::GuardedSlot<LocalDicomModalityWorklistStore> gInstance;

constexpr const char* kColumns =
    "worklist_item_id, location_id, source_item_id, patient_id, patient_name, patient_birth_date, patient_sex, "
    "accession_number, requested_procedure_id, requested_procedure_description, scheduled_procedure_step_id, "
    "scheduled_procedure_step_description, scheduled_station_ae_title, scheduled_station_name, "
    "scheduled_performing_physician_name, modality, scheduled_start_utc, scheduled_start_date, "
    "scheduled_start_time, source_kind, source_payload_json, last_synced_utc";

// Files made before the store recorded a version hold the same five objects, all created
// with IF NOT EXISTS, so adopting one is running the script over it.
void AdoptUnversionedFile(SqliteConnection& c) { c.Execute(std::string(EmbeddedSql::LocalDicomModalityWorklistSchema)); }

const SqliteSchema& CacheSchema() {
    static const SqliteSchema schema{
        "MWL cache", 1, EmbeddedSql::LocalDicomModalityWorklistSchema, {{1, AdoptUnversionedFile}}};
    return schema;
}

std::optional<std::string> NormalizeText(const std::optional<std::string>& raw) {
    return DicomHubText::TrimmedOrNull(raw);
}

void AddEntryParameters(SqliteStatement& s, const LocalDicomModalityWorklistEntry& e, const std::string& now) {
    s.BindText("$worklistItemId", e.WorklistItemId.value_or(""));
    s.BindText("$locationId", e.LocationId.value_or(""));
    s.BindText("$sourceItemId", e.SourceItemId.value_or(""));
    s.BindText("$patientId", e.PatientId);
    s.BindText("$patientName", e.PatientName);
    s.BindText("$patientBirthDate", e.PatientBirthDate);
    s.BindText("$patientSex", e.PatientSex);
    s.BindText("$accessionNumber", e.AccessionNumber);
    s.BindText("$requestedProcedureId", e.RequestedProcedureId);
    s.BindText("$requestedProcedureDescription", e.RequestedProcedureDescription);
    s.BindText("$scheduledProcedureStepId", e.ScheduledProcedureStepId);
    s.BindText("$scheduledProcedureStepDescription", e.ScheduledProcedureStepDescription);
    s.BindText("$scheduledStationAETitle", e.ScheduledStationAETitle);
    s.BindText("$scheduledStationName", e.ScheduledStationName);
    s.BindText("$scheduledPerformingPhysicianName", e.ScheduledPerformingPhysicianName);
    s.BindText("$modality", e.Modality);
    s.BindText("$scheduledStartUtc", e.ScheduledStartUtc.value_or(now));
    s.BindText("$scheduledStartDate", e.ScheduledStartDate);
    s.BindText("$scheduledStartTime", e.ScheduledStartTime);
    s.BindText("$sourceKind", e.SourceKind.value_or(""));
    s.BindText("$sourcePayloadJson", e.SourcePayloadJson);
    s.BindText("$lastSyncedUtc", e.LastSyncedUtc.value_or(now));
}

LocalDicomModalityWorklistEntry ReadEntry(const SqliteStatement& s) {
    LocalDicomModalityWorklistEntry e;
    e.WorklistItemId = s.GetString(0);
    e.LocationId = s.GetString(1);
    e.SourceItemId = s.GetString(2);
    e.PatientId = s.GetNullableString(3);
    e.PatientName = s.GetNullableString(4);
    e.PatientBirthDate = s.GetNullableString(5);
    e.PatientSex = s.GetNullableString(6);
    e.AccessionNumber = s.GetNullableString(7);
    e.RequestedProcedureId = s.GetNullableString(8);
    e.RequestedProcedureDescription = s.GetNullableString(9);
    e.ScheduledProcedureStepId = s.GetNullableString(10);
    e.ScheduledProcedureStepDescription = s.GetNullableString(11);
    e.ScheduledStationAETitle = s.GetNullableString(12);
    e.ScheduledStationName = s.GetNullableString(13);
    e.ScheduledPerformingPhysicianName = s.GetNullableString(14);
    e.Modality = s.GetNullableString(15);
    e.ScheduledStartUtc = s.GetString(16);
    e.ScheduledStartDate = s.GetNullableString(17);
    e.ScheduledStartTime = s.GetNullableString(18);
    e.SourceKind = s.GetString(19);
    e.SourcePayloadJson = s.GetNullableString(20);
    e.LastSyncedUtc = s.GetString(21);
    return e;
}

} // namespace

std::shared_ptr<LocalDicomModalityWorklistStore> LocalDicomModalityWorklistStore::Instance() {
    return gInstance.GetOrCreate([] { return std::make_shared<LocalDicomModalityWorklistStore>(); });
}

void LocalDicomModalityWorklistStore::ResetInstance() {
    gInstance.Set(std::make_shared<LocalDicomModalityWorklistStore>());
}

std::filesystem::path LocalDicomModalityWorklistStore::DatabasePath() {
    return AppFolders::PathsUnder(Platform::Storage::ApplicationData::LocalFolderPath()).DicomIndex /
           DatabaseFileName;
}

std::filesystem::path LocalDicomModalityWorklistStore::EnsureDatabaseFileAsync() {
    const auto path = DatabasePath();
    std::filesystem::create_directories(path.parent_path());
    return path;
}

void LocalDicomModalityWorklistStore::InitializeAsync() {
    _file.EnsureReady(DatabasePath(), CacheSchema());
}

std::optional<LocalDicomModalityWorklistSyncState> LocalDicomModalityWorklistStore::GetSyncStateAsync() {
    InitializeAsync();
    SqliteConnection c(EnsureDatabaseFileAsync());
    auto s = c.Prepare(
        "SELECT active_location_id, source_mode, source_detail, last_attempt_utc, last_success_utc, "
        "last_failure_detail, last_result_status, cached_entry_count, last_cleared_utc FROM mwl_sync_state WHERE "
        "state_key = $stateKey;");
    s.BindText("$stateKey", std::string(SyncStateKey));
    if (!s.Step()) {
        return std::nullopt;
    }
    LocalDicomModalityWorklistSyncState state;
    state.ActiveLocationId = s.GetNullableString(0);
    state.SourceMode = s.GetNullableString(1);
    state.SourceDetail = s.GetNullableString(2);
    state.LastAttemptUtc = s.GetNullableString(3);
    state.LastSuccessUtc = s.GetNullableString(4);
    state.LastFailureDetail = s.GetNullableString(5);
    state.LastResultStatus = s.GetNullableString(6);
    state.CachedEntryCount = s.IsNull(7) ? 0 : static_cast<int32_t>(s.GetInt64(7));
    state.LastClearedUtc = s.GetNullableString(8);
    return state;
}

std::vector<LocalDicomModalityWorklistEntry> LocalDicomModalityWorklistStore::GetEntriesAsync(
    const std::optional<std::string>& locationId) {
    const auto location = NormalizeText(locationId);
    if (!location) {
        return {};
    }
    InitializeAsync();
    SqliteConnection c(EnsureDatabaseFileAsync());
    auto s = c.Prepare(fmt::format("SELECT {} FROM mwl_worklist_items WHERE location_id = $locationId ORDER BY "
                                   "scheduled_start_date, scheduled_start_time, patient_name, patient_id, "
                                   "worklist_item_id;",
                                   kColumns));
    s.BindText("$locationId", *location);
    std::vector<LocalDicomModalityWorklistEntry> entries;
    while (s.Step()) {
        entries.push_back(ReadEntry(s));
    }
    return entries;
}

void LocalDicomModalityWorklistStore::ReplaceEntriesAsync(
    const std::optional<std::string>& locationId, const std::optional<std::string>& sourceMode,
    const std::optional<std::string>& sourceDetail, const std::vector<LocalDicomModalityWorklistEntry>& entries,
    const std::optional<std::string>& lastAttemptUtc, const std::optional<std::string>& lastSuccessUtc,
    const std::optional<std::string>& lastFailureDetail, const std::optional<std::string>& lastResultStatus,
    const std::optional<std::string>& lastClearedUtc) {
    InitializeAsync();
    SqliteConnection c(EnsureDatabaseFileAsync());
    SqliteTransaction tx(c);
    c.Execute("DELETE FROM mwl_worklist_items;");
    const std::string now = WorklistText::RoundTripUtc(WorklistText::UtcNow());
    const std::string insertSql = fmt::format(
            "INSERT INTO mwl_worklist_items ({}) VALUES ($worklistItemId, $locationId, $sourceItemId, $patientId, "
            "$patientName, $patientBirthDate, $patientSex, $accessionNumber, $requestedProcedureId, "
            "$requestedProcedureDescription, $scheduledProcedureStepId, $scheduledProcedureStepDescription, "
            "$scheduledStationAETitle, $scheduledStationName, $scheduledPerformingPhysicianName, $modality, "
            "$scheduledStartUtc, $scheduledStartDate, $scheduledStartTime, $sourceKind, $sourcePayloadJson, "
            "$lastSyncedUtc);",
        kColumns);
    for (const auto& entry : entries) {
        auto insert = c.Prepare(insertSql);
        AddEntryParameters(insert, entry, now);
        insert.Run();
    }
    auto state = c.Prepare(
        "INSERT OR REPLACE INTO mwl_sync_state (state_key, active_location_id, source_mode, source_detail, "
        "last_attempt_utc, last_success_utc, last_failure_detail, last_result_status, cached_entry_count, "
        "last_cleared_utc) VALUES ($stateKey, $activeLocationId, $sourceMode, $sourceDetail, $lastAttemptUtc, "
        "$lastSuccessUtc, $lastFailureDetail, $lastResultStatus, $cachedEntryCount, $lastClearedUtc);");
    state.BindText("$stateKey", std::string(SyncStateKey));
    state.BindText("$activeLocationId", NormalizeText(locationId));
    state.BindText("$sourceMode", NormalizeText(sourceMode));
    state.BindText("$sourceDetail", NormalizeText(sourceDetail));
    state.BindText("$lastAttemptUtc", NormalizeText(lastAttemptUtc));
    state.BindText("$lastSuccessUtc", NormalizeText(lastSuccessUtc));
    state.BindText("$lastFailureDetail", NormalizeText(lastFailureDetail));
    state.BindText("$lastResultStatus", NormalizeText(lastResultStatus));
    state.BindInt64("$cachedEntryCount", static_cast<int64_t>(entries.size()));
    state.BindText("$lastClearedUtc", NormalizeText(lastClearedUtc));
    state.Run();
    tx.Commit();
}

int32_t LocalDicomModalityWorklistStore::DeleteEntriesAsync(const std::optional<std::string>& locationId,
                                                           const std::vector<std::optional<std::string>>& worklistItemIds) {
    const auto location = NormalizeText(locationId);
    std::vector<std::string> ids;
    for (const auto& raw : worklistItemIds) {
        const auto id = NormalizeText(raw);
        if (id && !DicomHubText::ContainsIgnoreCase(ids, *id)) {
            ids.push_back(*id);
        }
    }
    if (!location || ids.empty()) {
        return 0;
    }
    InitializeAsync();
    SqliteConnection c(EnsureDatabaseFileAsync());
    SqliteTransaction tx(c);
    std::string names;
    for (size_t i = 0; i < ids.size(); ++i) {
        names += fmt::format("{}$worklistItemId{}", i == 0 ? "" : ", ", i);
    }
    auto remove = c.Prepare(fmt::format(
        "DELETE FROM mwl_worklist_items WHERE location_id = $locationId AND worklist_item_id IN ({});", names));
    remove.BindText("$locationId", *location);
    for (size_t i = 0; i < ids.size(); ++i) {
        remove.BindText(fmt::format("$worklistItemId{}", i).c_str(), ids[i]);
    }
    remove.Run();
    const int32_t removed = c.Changes();
    auto count = c.Prepare("SELECT COUNT(*) FROM mwl_worklist_items WHERE location_id = $locationId;");
    count.BindText("$locationId", *location);
    const int64_t remaining = count.Step() ? count.GetInt64(0) : 0;
    auto update =
        c.Prepare("UPDATE mwl_sync_state SET cached_entry_count = $cachedEntryCount WHERE state_key = $stateKey;");
    update.BindInt64("$cachedEntryCount", remaining);
    update.BindText("$stateKey", std::string(SyncStateKey));
    update.Run();
    tx.Commit();
    return removed;
}

} // namespace TalWinRT
