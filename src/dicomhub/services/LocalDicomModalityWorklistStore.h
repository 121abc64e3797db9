#pragma once

#include "dicomhub/services/LocalDicomModalityWorklistEntry.h"
#include "dicomhub/services/LocalDicomModalityWorklistSyncState.h"

#include <cstdint>
#include "platform/sqlite/SqliteStoreFile.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

class SqliteConnection;

// The modality worklist cache ("dicom-mwl-cache.db" in dicom-store/index): the items of
// one location and one sync-state row. Every operation opens its own connection (WAL, so
// a modality's query never waits for a sync's write) and every write is one transaction.
// SQLite and file errors reach the caller.
class LocalDicomModalityWorklistStore {
public:
    static constexpr const char* DatabaseFileName = "dicom-mwl-cache.db";
    static constexpr const char* SyncStateKey = "default";

    static std::shared_ptr<LocalDicomModalityWorklistStore> Instance();
    // Installs a fresh store (tests, and a change of the local data folder).
    static void ResetInstance();

    // Creates the folders, the file and the schema once per process and data folder; a
    // failure leaves the store uninitialised, so the next operation tries again.
    void InitializeAsync();

    std::optional<LocalDicomModalityWorklistSyncState> GetSyncStateAsync();
    // The rows of the location in scheduled order; empty for a blank location, without
    // touching the database.
    std::vector<LocalDicomModalityWorklistEntry> GetEntriesAsync(const std::optional<std::string>& locationId);
    // Every row of the cache is replaced by entries and the whole sync-state row is rewritten.
    void ReplaceEntriesAsync(const std::optional<std::string>& locationId, const std::optional<std::string>& sourceMode,
                             const std::optional<std::string>& sourceDetail,
                             const std::vector<LocalDicomModalityWorklistEntry>& entries,
                             const std::optional<std::string>& lastAttemptUtc,
                             const std::optional<std::string>& lastSuccessUtc,
                             const std::optional<std::string>& lastFailureDetail,
                             const std::optional<std::string>& lastResultStatus,
                             const std::optional<std::string>& lastClearedUtc);
    // Removes the listed rows of the location (ids trimmed, blanks and repeats ignoring case
    // dropped) and writes the location's remaining count; the number of rows removed.
    int32_t DeleteEntriesAsync(const std::optional<std::string>& locationId,
                               const std::vector<std::optional<std::string>>& worklistItemIds);

    static std::filesystem::path DatabasePath();

private:
    std::filesystem::path EnsureDatabaseFileAsync();

    SqliteStoreFile _file;
};

} // namespace TalWinRT
