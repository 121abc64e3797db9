#include "dicomhub/services/LocalDicomModalityWorklistFindHandler.h"

#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/services/LocalDicomModalityWorklistService.h"
#include "dicomhub/services/LocalDicomModalityWorklistServiceText.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmnet/dimse.h>

#include <memory>
#include <vector>

namespace TalWinRT {

namespace {

constexpr Uint16 kUnableToProcess = 0xC000;

struct Response {
    Uint16 Status;
    std::shared_ptr<DcmDataset> Identifier;
};

} // namespace

bool LocalDicomModalityWorklistFindHandler::Serve(const DicomServiceAssociation& association,
                                                  T_DIMSE_Message& request) {
    T_DIMSE_C_FindRQ& rq = request.msg.CFindRQ;
    T_ASC_PresentationContextID dataPresId = 0;
    DcmDataset* received = nullptr;
    if (rq.DataSetType != DIMSE_DATASET_NULL) {
        if (DIMSE_receiveDataSetInMemory(association.Association, DIMSE_BLOCKING, association.DimseTimeoutSeconds,
                                         &dataPresId, &received, nullptr, nullptr)
                .bad()) {
            return false;
        }
    }
    const std::unique_ptr<DcmDataset> identifier(received);

    std::vector<Response> responses;
    try {
        const auto result = LocalDicomModalityWorklistService::Instance()->QueryAsync(
            identifier.get(), association.CallingAETitle.empty() ? std::nullopt
                                                                 : std::optional(association.CallingAETitle));
        if (!result.Success) {
            WorklistText::Log("stage=query-failed detail=" + WorklistText::Normalize(result.FailureDetail).value_or("unknown"));
            responses.push_back({kUnableToProcess, nullptr});
        } else {
            for (const auto& dataset : result.ResponseDatasets) {
                responses.push_back({STATUS_Pending, dataset});
            }
            responses.push_back({STATUS_Success, nullptr});
        }
    } catch (...) {
        WorklistText::Log("stage=query-exception detail=provider-exception", std::current_exception());
        responses.assign({{kUnableToProcess, nullptr}});
    }

    for (const auto& response : responses) {
        T_DIMSE_C_FindRSP rsp{};
        rsp.MessageIDBeingRespondedTo = rq.MessageID;
        OFStandard::strlcpy(rsp.AffectedSOPClassUID, rq.AffectedSOPClassUID, sizeof rsp.AffectedSOPClassUID);
        rsp.opts = O_FIND_AFFECTEDSOPCLASSUID;
        rsp.DimseStatus = response.Status;
        rsp.DataSetType = response.Identifier ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
        if (DIMSE_sendFindResponse(association.Association, association.PresentationContextId, &rq, &rsp,
                                   response.Identifier.get(), nullptr)
                .bad()) {
            return false;
        }
    }
    return true;
}

void LocalDicomModalityWorklistService::RegisterWithListener() {
    DicomReceiver::SetServiceHandler(DicomServiceKind::WorklistFind,
                                     std::make_shared<LocalDicomModalityWorklistFindHandler>());
}

} // namespace TalWinRT
