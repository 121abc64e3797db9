#pragma once

#include "dicomhub/repository/LocalDicomPendingCommitmentReports.h"

namespace TalWinRT {

// The repository's cloud-mapping hook, answered by the storage-commitment service: the
// transactions waiting for the instance's cloud original are tried again.
class LocalDicomStorageCommitmentPendingReports : public LocalDicomPendingCommitmentReports {
public:
    void DeliverPendingEventReportsForSopAsync(const std::string& sopInstanceUid) override;
};

} // namespace TalWinRT
