#pragma once

#include "dicomhub/services/LocalDicomStorageCommitmentRecords.h"

#include <optional>
#include <string>

namespace TalWinRT {

// Once per run, shortly after launch: the event reports of the storage-commitment
// transactions still outstanding in the journal are delivered again, each logged with
// "stage=startup-replay-..." lines (category "DicomStorageCommitment").
class StorageCommitmentStartupReplay {
public:
    // Claims App::aStorageCommitmentStartupReplayStarted and runs the replay on the thread
    // pool without waiting for it; false (and nothing done) when it was already claimed.
    static bool ReplayOutstandingStorageCommitmentTransactionsAsync();

    // The replay itself, on the calling thread. The outstanding transactions are walked
    // oldest first in batches of App::StorageCommitmentStartupReplayBatchSize, each tried
    // once, so that reports no peer takes never hold back the ones behind them.
    static void RunReplay();

    static std::string DescribeStorageCommitmentReplayDestination(
        const std::optional<LocalDicomStorageCommitmentTransactionRecord>& transaction);
    static std::string BuildStorageCommitmentReplayDetail(
        const std::optional<LocalDicomStorageCommitmentReportDeliveryResult>& result);
    static std::string NormalizeStorageCommitmentReplayText(const std::optional<std::string>& value,
                                                            const std::string& fallback);
};

} // namespace TalWinRT
