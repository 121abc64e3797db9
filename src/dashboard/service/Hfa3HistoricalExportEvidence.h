#pragma once

#include "dicomhub/repository/LocalDicomIndexRecord.h"
#include "dicomhub/services/LocalDicomStorageCommitmentRecords.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// What the support-log tail, the retained index and the commitment journal show of an
// HFA3 inbound migration.
struct Hfa3HistoricalExportEvidence {
    // Null when the evidence covers all sources.
    std::optional<std::string> SourceAETitle;
    int32_t SupportLogParsedEventCount = 0;
    std::optional<std::string> SupportLogScopeText;
    int32_t RecentReceivedCount = 0;
    int32_t RecentAcceptedCount = 0;
    int32_t RecentDuplicateCount = 0;
    int32_t RecentConflictCount = 0;
    int32_t RecentSucceededCommitmentCount = 0;
    int32_t RecentFailedCommitmentCount = 0;
    bool RetainedIndexAvailable = false;
    int32_t RetainedIndexCount = 0;
    int32_t CloudConfirmedIndexCount = 0;
    bool RetainedIndexCapped = false;
    bool RetainedIndexSourceScoped = false;
    std::vector<LocalDicomIndexRecord> RetainedIndexRows;
    bool CommitmentJournalAvailable = false;
    int32_t PendingCommitmentCount = 0;
    std::vector<LocalDicomStorageCommitmentTransactionSnapshot> CommitmentTransactions;
};

} // namespace TalWinRT
