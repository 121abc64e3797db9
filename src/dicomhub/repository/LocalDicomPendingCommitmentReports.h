#pragma once

#include <string>

namespace TalWinRT {

// What the repository needs of the storage-commitment service: once the cloud holds an
// instance's original, the transactions waiting for it are re-evaluated. The service
// registers its implementation at start-up (LocalDicomRepositoryService::
// SetPendingCommitmentReports); without one there is nothing to wake.
class LocalDicomPendingCommitmentReports {
public:
    virtual ~LocalDicomPendingCommitmentReports() = default;
    // Re-evaluates the outstanding transactions that reference the instance and delivers
    // their event reports when nothing remains pending. Errors reach the caller.
    virtual void DeliverPendingEventReportsForSopAsync(const std::string& sopInstanceUid) = 0;
};

} // namespace TalWinRT
