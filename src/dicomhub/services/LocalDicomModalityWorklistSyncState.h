#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace TalWinRT {

// The single row of mwl_sync_state: the outcome of the last sync, clear or removal.
struct LocalDicomModalityWorklistSyncState {
    std::optional<std::string> ActiveLocationId;
    std::optional<std::string> SourceMode;
    std::optional<std::string> SourceDetail;
    std::optional<std::string> LastAttemptUtc;
    std::optional<std::string> LastSuccessUtc;
    std::optional<std::string> LastFailureDetail;
    std::optional<std::string> LastResultStatus;
    int32_t CachedEntryCount = 0;
    std::optional<std::string> LastClearedUtc;

    bool operator==(const LocalDicomModalityWorklistSyncState&) const = default;
};

} // namespace TalWinRT
