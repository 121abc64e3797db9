#pragma once

#include "dicomhub/services/LocalDicomModalityWorklistSyncState.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DcmDataset;

namespace TalWinRT {

// The outcome of a sync request.
struct LocalDicomModalityWorklistSyncResult {
    bool Attempted = false;
    bool Succeeded = false;
    std::optional<std::string> FailureDetail;
    int32_t EntryCount = 0;
    std::optional<LocalDicomModalityWorklistSyncState> SyncState;
};

// The matching keys of one worklist C-FIND, each trimmed, none when the request has no value.
struct LocalDicomModalityWorklistCriteria {
    std::optional<std::string> PatientId;
    std::optional<std::string> PatientName;
    std::optional<std::string> AccessionNumber;
    std::optional<std::string> RequestedProcedureId;
    std::optional<std::string> RequestedProcedureDescription;
    std::optional<std::string> ScheduledProcedureStepId;
    std::optional<std::string> ScheduledProcedureStepDescription;
    std::optional<std::string> ScheduledStartDate;
    std::optional<std::string> ScheduledStartTime;
    std::optional<std::string> Modality;
    std::optional<std::string> ScheduledStationAETitle;
    std::optional<std::string> ScheduledStationName;
    // A C-FIND answered Success must hold every match: the cached list (what the cloud
    // gave for the location) is answered whole unless a caller bounds it.
    int32_t MaxResults = INT32_MAX;
};

// The answer to a worklist query: one finished response identifier per matching item.
struct LocalDicomModalityWorklistQueryResult {
    bool Success = false;
    std::optional<std::string> FailureDetail;
    std::vector<std::shared_ptr<DcmDataset>> ResponseDatasets;
    int32_t CachedEntryCount = 0;
    std::optional<LocalDicomModalityWorklistSyncState> SyncState;
};

// The outcome of removing cached items.
struct LocalDicomModalityWorklistCacheMutationResult {
    int32_t RemovedCount = 0;
    int32_t RemainingCount = 0;
    std::optional<LocalDicomModalityWorklistSyncState> SyncState;
};

} // namespace TalWinRT
