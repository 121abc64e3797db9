#include "dicomhub/services/LocalDicomStorageCommitmentPendingReports.h"

#include "dicomhub/services/LocalDicomStorageCommitmentService.h"

namespace TalWinRT {

void LocalDicomStorageCommitmentPendingReports::DeliverPendingEventReportsForSopAsync(const std::string& sopInstanceUid) {
    LocalDicomStorageCommitmentService::Instance()->DeliverPendingEventReportsForSopAsync(sopInstanceUid);
}

} // namespace TalWinRT
