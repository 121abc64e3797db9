#pragma once

#include "dicomhub/services/LocalDicomStorageCommitmentRecords.h"

#include "platform/sqlite/SqliteStoreFile.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// The storage-commitment journal ("dicom-storage-commitment.db" in dicom-store/index): one
// row per accepted request and one per requested instance, with the outcome of its
// event report. Every operation opens its own connection; multi-row writes are one SQLite
// transaction. SQLite and file errors reach the caller.
class LocalDicomStorageCommitmentStore {
public:
    static constexpr const char* DatabaseFileName = "dicom-storage-commitment.db";

    static std::shared_ptr<LocalDicomStorageCommitmentStore> Instance();
    // Installs a fresh store (tests, and a change of the local data folder).
    static void ResetInstance();

    // Creates the folders and the file, or brings an older file to the current schema,
    // once per process and data folder; a failure leaves it to the next operation.
    void InitializeAsync();

    void CreateTransactionAsync(const std::optional<LocalDicomStorageCommitmentTransactionRecord>& transaction,
                                const std::vector<LocalDicomStorageCommitmentReferenceRecord>& references);
    void UpdateReferencesAsync(const std::optional<std::string>& transactionUid,
                               const std::vector<LocalDicomStorageCommitmentReferenceRecord>& references);
    void UpdateTransactionCountsAsync(const std::optional<std::string>& transactionUid, int32_t successCount,
                                      int32_t failureCount);
    void UpdateReportDeliveryStateAsync(const std::optional<std::string>& transactionUid,
                                        LocalDicomStorageCommitmentReportDeliveryState state,
                                        const std::optional<std::string>& failureDetail, bool incrementAttempts);
    std::optional<LocalDicomStorageCommitmentTransactionRecord> TryGetTransactionAsync(
        const std::optional<std::string>& transactionUid);
    std::vector<LocalDicomStorageCommitmentReferenceRecord> GetReferencesAsync(
        const std::optional<std::string>& transactionUid);
    // Oldest first; a maximum of 0 or less means 100. afterReceivedUtc/afterTransactionUid,
    // when given, continue after that transaction in the same order (the start-up
    // replay's batches).
    std::vector<LocalDicomStorageCommitmentTransactionRecord> GetOutstandingTransactionsAsync(
        int maximumCount, const std::optional<std::string>& afterReceivedUtc = std::nullopt,
        const std::optional<std::string>& afterTransactionUid = std::nullopt);
    std::vector<std::string> GetOutstandingTransactionUidsForSopAsync(const std::optional<std::string>& sopInstanceUid);
    std::vector<LocalDicomStorageCommitmentTransactionSnapshot> GetRecentTransactionsAsync(
        const std::optional<std::string>& requestorAETitle, const std::vector<std::string>& sopClassUids,
        int maximumCount);

    static std::string SerializeDeliveryState(LocalDicomStorageCommitmentReportDeliveryState state);
    // Nothing for a missing, empty or white-space value, else the trimmed value.
    static std::optional<std::string> NormalizeText(const std::optional<std::string>& value);

    static std::filesystem::path DatabasePath();

private:
    SqliteStoreFile _file;
};

} // namespace TalWinRT
