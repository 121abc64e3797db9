#pragma once

#include "dicomhub/repository/LocalDicomIndexRecord.h"
#include "dicomhub/repository/LocalDicomQueryCriteria.h"

#include "platform/sqlite/SqliteStoreFile.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

enum class LocalDicomIndexUpsertResult { Inserted = 0, Updated = 1, Conflict = 2 };

class LocalDicomIndexGroupCommit;
class SqliteConnection;

// The index of retained instances ("dicom-index.db" in dicom-store/index): one row per
// SOP Instance UID and a journal of refused conflicting copies. Every operation opens
// its own connection, except the grouped upsert of registrations; SQLite and file errors
// reach the caller.
class LocalDicomIndexStore {
public:
    static constexpr const char* DatabaseFileName = "dicom-index.db";

    LocalDicomIndexStore();
    ~LocalDicomIndexStore();

    static std::shared_ptr<LocalDicomIndexStore> Instance();
    // Installs a fresh store (tests, and a change of the local data folder).
    static void ResetInstance();

    // Creates the folders and the file, or brings an older file to the current schema,
    // once per process and data folder.
    void InitializeAsync();

    std::optional<LocalDicomIndexRecord> TryGetInstanceAsync(const std::optional<std::string>& sopInstanceUid);
    std::vector<LocalDicomIndexRecord> QueryInstancesAsync(const LocalDicomQueryCriteria& criteria);
    // The same rows in the same order with only what an answer that groups them reads: the
    // UIDs, the patient, study and series keys, the file path and the wrapper mark. The
    // other fields are left empty (the retention state is the one matched).
    std::vector<LocalDicomIndexRecord> QueryInstanceKeysAsync(const LocalDicomQueryCriteria& criteria);
    std::vector<LocalDicomIndexRecord> QueryInstancesByAppImageIdAsync(const std::optional<std::string>& appImageId);
    LocalDicomIndexUpsertResult UpsertInstanceAsync(const LocalDicomIndexRecord& record);
    // The same upsert, committed together with those of concurrent callers on one shared
    // connection; returns once the row is durable. A non-empty folderToFlush is made
    // durable before the row (see LocalDicomIndexGroupCommit). With flush false the row is
    // committed but not flushed.
    LocalDicomIndexUpsertResult UpsertInstanceGroupedAsync(const LocalDicomIndexRecord& record,
                                                           const std::filesystem::path& folderToFlush,
                                                           bool flush = true);
    // The upserts of many rows in one transaction, committed without a flush: for a caller
    // that has made the files the rows name durable first and flushes the file system
    // before it reports them. Throws (and writes none of them) when the transaction fails.
    std::vector<LocalDicomIndexUpsertResult> UpsertInstancesAsync(const std::vector<const LocalDicomIndexRecord*>& records);
    // UpsertInstanceAsync for a row that already names a present file with the same bytes:
    // committed without a flush (see LocalDicomIndexGroupCommit::Refresh).
    LocalDicomIndexUpsertResult RefreshInstanceAsync(const LocalDicomIndexRecord& record);
    // TryGetInstanceAsync on a connection kept for registrations (the lookup before the
    // grouped upsert).
    std::optional<LocalDicomIndexRecord> TryGetInstanceSharedAsync(const std::optional<std::string>& sopInstanceUid);
    // The statements of TryGetInstanceAsync and UpsertInstanceAsync on a connection the
    // caller owns (the upsert inside the caller's transaction).
    static std::optional<LocalDicomIndexRecord> TryGetInstanceWith(SqliteConnection& connection,
                                                                   const std::string& sopInstanceUid);
    static LocalDicomIndexUpsertResult UpsertInstanceWith(SqliteConnection& connection,
                                                          const LocalDicomIndexRecord& record);
    bool TryUpdateCloudMappingAsync(const std::optional<std::string>& appImageId,
                                    const std::optional<std::string>& cloudHdImgUrl);
    bool TryUpdateAppImageIdAsync(const std::optional<std::string>& sopInstanceUid,
                                  const std::optional<std::string>& appImageId);
    // When the hub last refused a copy of the instance with other bytes (the journal's
    // time text, comparable with LastSeenUtc), or nothing when it never did.
    std::optional<std::string> TryGetLatestConflictUtcAsync(const std::string& sopInstanceUid);
    // The same on a connection kept for registrations.
    std::optional<std::string> TryGetLatestConflictUtcSharedAsync(const std::string& sopInstanceUid);
    static std::optional<std::string> TryGetLatestConflictUtcWith(SqliteConnection& connection,
                                                                  const std::string& sopInstanceUid);
    void RecordConflictAsync(const LocalDicomIndexRecord& record,
                             const std::optional<std::string>& existingContentSha256,
                             const std::optional<std::string>& incomingTempPath);

    // Full path of the database file under the current local data folder.
    static std::filesystem::path DatabasePath();

    // DICOM wildcards to a LIKE pattern with "\" as escape character.
    static std::string ConvertDicomPatternToSqlLike(const std::string& pattern);

private:
    std::shared_ptr<LocalDicomIndexGroupCommit> GroupCommit();

    SqliteStoreFile _file;

    std::mutex mGroupCommitLock;
    std::shared_ptr<LocalDicomIndexGroupCommit> mGroupCommit;
};

} // namespace TalWinRT
