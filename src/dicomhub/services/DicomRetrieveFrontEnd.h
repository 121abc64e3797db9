#pragma once

#include "dicomhub/network/DicomServiceHandler.h"
#include "dicomhub/services/DicomServiceResponses.h"
#include "dicomhub/services/LocalDicomRetrieveCriteria.h"
#include "dicomhub/services/LocalDicomRetrieveInstance.h"
#include "dicomhub/settings/DicomRemoteApplicationEntity.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

class DcmDataset;

namespace TalWinRT {

// The listener's C-GET and C-MOVE: the identifier becomes retrieve criteria, the retrieve
// service names the instances, and each goes out as one C-STORE sub-operation (back on
// the requester's association for C-GET, on a new association to the registered
// destination for C-MOVE), answered by pending responses and a final one with the
// sub-operation counts. Lines go to "DicomRetrieve" (C-GET) and "DicomMove" (C-MOVE).
class DicomRetrieveFrontEnd : public IDicomServiceHandler {
public:
    static constexpr const char* RetrieveCategory = "DicomRetrieve";
    static constexpr const char* MoveCategory = "DicomMove";

    bool Serve(const DicomServiceAssociation& association, T_DIMSE_Message& request) override;
    // The cloud asks that no requester waits for any longer (cancelled, or past the
    // resolution's bound) are told to stop and waited for, up to 5 s; one still inside a
    // cloud call then is left to end on its own, and the support log says so.
    void StopBackgroundWork() override;

    // The identifier of a C-GET or C-MOVE, with the C-MOVE's destination.
    struct RetrieveRequest {
        DcmDataset* Identifier = nullptr;
        std::optional<std::string> MoveDestination;
        // Bounds each wait for a C-STORE response and the move association's messages.
        int DimseTimeoutSeconds = 60;
        // The request's command as it arrived. With it the pending responses go out on the
        // requester's association as the sub-operations end, and a C-CANCEL-RQ is heard;
        // without it they are returned with the final one.
        const T_DIMSE_Message* Command = nullptr;
    };

    // Both wait for the index, for the cloud within DicomCloudAsks'
    // Bound (past it the retained matches are sent, and each UID the cloud
    // was asked for counts as a failed sub-operation), and for every sub-operation, and
    // send every match in order of study, series and instance number. C-GET
    // sub-operations are sent on the association, on a context where the requester took
    // the storage SCP role, and each waits for the requester's C-STORE-RSP within the
    // DIMSE time-out. A cancel stops the sub-operations still to come and answers Cancel
    // with the counts. What they return is what is still to be sent: the final response
    // (after the pending ones when the request has no command); false in
    // associationUsable when the requester's association broke.
    static BufferedCGetResponses OnCGetRequestAsync(const DicomServiceAssociation& association,
                                                    const RetrieveRequest* request, bool& associationUsable);
    static BufferedCMoveResponses OnCMoveRequestAsync(const DicomServiceAssociation* requester,
                                                      const RetrieveRequest* request, bool& associationUsable);

    // Throws std::invalid_argument when the identifier has no Query/Retrieve Level. The
    // unique keys must be single UIDs, a list only at the level retrieved, and hold no
    // wildcard; the criteria carry no limit.
    static bool TryBuildLocalRetrieveCriteria(const RetrieveRequest* request,
                                              std::optional<LocalDicomRetrieveCriteria>& criteria,
                                              std::string& failureDetail);
    static bool TryBuildLocalRetrieveCriteria(const std::string& queryRetrieveLevel, DcmDataset* dataset,
                                              std::optional<LocalDicomRetrieveCriteria>& criteria,
                                              std::string& failureDetail);

    // The Error Comment (at most 64 characters) of a refused request's failure detail.
    static std::string DescribeRefusal(const std::string& failureDetail);

    static std::string BuildRetrieveFilterSummary(const LocalDicomRetrieveCriteria* criteria);
    static std::string GetQueryRetrieveLevelValue(LocalDicomRetrieveLevel level);
    static std::string BuildRetrieveInstanceSourceKey(const LocalDicomRetrieveInstance* instance);
    static std::string BuildRetrieveInstanceSourceSummary(const std::vector<LocalDicomRetrieveInstance>& instances);
    static std::string BuildRetrieveSubOperationDetail(const LocalDicomRetrieveInstance* instance,
                                                       const std::optional<uint16_t>& responseStatus,
                                                       const std::optional<std::string>& failureDetail);
    static bool IsSuccessfulStoreResponse(const std::optional<uint16_t>& status);
    static bool IsWarningStoreResponse(const std::optional<uint16_t>& status);
    static std::string DescribeRemoteApplicationEntity(const Entities::DicomRemoteApplicationEntity* entity);

    struct Counts {
        std::optional<int> Resolved, Completed, Failures, Warnings;
    };
    static std::string BuildRetrieveDiagnosticMessage(const std::string& stage,
                                                      const LocalDicomRetrieveCriteria* criteria,
                                                      const std::string& requestedKeys, const Counts& counts,
                                                      const std::optional<std::string>& detail);
    static std::string BuildMoveDiagnosticMessage(const std::string& stage, const LocalDicomRetrieveCriteria* criteria,
                                                  const std::string& requestedKeys,
                                                  const std::optional<std::string>& moveDestination,
                                                  const Entities::DicomRemoteApplicationEntity* entity,
                                                  const std::optional<std::string>& registryDecision,
                                                  const Counts& counts, const std::optional<std::string>& detail);

    // One C-GET sub-operation on the requester's association: the C-STORE-RSP status, or
    // nothing with the failure detail ("missing-instance", "missing-retrieve-file",
    // "no-accepted-presentation-context", "store-response-timeout",
    // "suboperation-exception"). A cancel of the retrieve retrieveMessageId heard while the
    // response is awaited sets cancelRequested.
    static std::optional<uint16_t> SendRetrieveSubOperation(const DicomServiceAssociation& association,
                                                            const LocalDicomRetrieveInstance* instance,
                                                            std::optional<std::string>& failureDetail,
                                                            bool& associationUsable, uint16_t retrieveMessageId,
                                                            bool& cancelRequested);

    // One C-MOVE sub-operation.
    struct MoveSubOperationResult {
        const LocalDicomRetrieveInstance* Instance = nullptr;
        std::optional<uint16_t> Response;
        std::optional<std::string> FailureDetail;
        // What the prepared C-STORE request sends.
        std::string FilePath, SopClassUid, SopInstanceUid, TransferSyntaxUid;
    };
};

} // namespace TalWinRT
