#pragma once

#include "dicomhub/network/DicomServiceHandler.h"
#include "dicomhub/services/LocalDicomStorageCommitmentRecords.h"

#include <cstdint>
#include <optional>
#include <string>

class DcmDataset;

namespace TalWinRT {

// The N-ACTION of the Storage Commitment Push Model: validates the request, has it
// journalled and judged, answers at once and then delivers the event report in the
// background on an association of its own. Every step writes a "DicomStorageCommitment"
// support-log line.
class DicomStorageCommitmentHandler : public IDicomServiceHandler {
public:
    bool Serve(const DicomServiceAssociation& association, T_DIMSE_Message& request) override;

    // Registers the handler with the listener and the commitment service with the
    // repository's cloud-mapping hook. The launch sequence calls it once; again is harmless.
    static void Register();

    // The N-ACTION's status for a request (dataSet may be null). An accepted request's
    // result is left in accepted: its report is to be delivered once the answer is out.
    static uint16_t OnNActionRequestAsync(const T_DIMSE_Message& request, DcmDataset* dataSet,
                                          const std::string& requestorAETitle,
                                          std::optional<LocalDicomStorageCommitmentPrepareResult>& accepted);
    static bool TryBuildStorageCommitmentRequest(const T_DIMSE_Message& request, DcmDataset* dataSet,
                                                 const std::string& requestorAETitle,
                                                 LocalDicomStorageCommitmentRequest& storageCommitmentRequest,
                                                 std::string& failureDetail);
    static uint16_t GetStorageCommitmentFailureStatus(const std::optional<std::string>& failureDetail);
    static void AttemptStorageCommitmentEventReportDeliveryAsync(
        const std::string& requestorAETitle, const std::optional<LocalDicomStorageCommitmentPrepareResult>& prepareResult);

    static std::string BuildStorageCommitmentDiagnosticMessage(
        const std::string& stage, const std::optional<std::string>& requestorAETitle,
        const std::optional<std::string>& transactionUid, std::optional<int> actionTypeId,
        std::optional<int> requestedCount, std::optional<int> successCount, std::optional<int> failureCount,
        const std::optional<std::string>& callbackDestination, const std::optional<std::string>& detail);
    static std::optional<std::string> BuildStorageCommitmentDetail(const std::optional<std::string>& failureDetail,
                                                                   const std::optional<std::string>& callbackResolution);
    static std::string BuildStorageCommitmentDeliveryDetail(
        const std::optional<LocalDicomStorageCommitmentReportDeliveryResult>& deliveryResult);
    static std::string DescribeStorageCommitmentCallbackDestination(
        const std::optional<LocalDicomStorageCommitmentTransactionRecord>& transaction);
};

} // namespace TalWinRT
