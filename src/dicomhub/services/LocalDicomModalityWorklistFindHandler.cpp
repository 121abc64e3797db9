#include "dicomhub/services/LocalDicomModalityWorklistFindHandler.h"

#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/services/DicomServiceResponses.h"
#include "dicomhub/services/LocalDicomModalityWorklistService.h"
#include "dicomhub/services/LocalDicomModalityWorklistServiceText.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <memory>
#include <vector>

namespace TalWinRT {

bool LocalDicomModalityWorklistFindHandler::Serve(const DicomServiceAssociation& association,
                                                  T_DIMSE_Message& request) {
    std::unique_ptr<DcmDataset> identifier;
    switch (DicomServiceResponses::ReceiveRequestDataSet(association, request, identifier)) {
    case DicomServiceResponses::RequestDataSet::AssociationFailed: return false;
    case DicomServiceResponses::RequestDataSet::Refused:
        // The identifier arrived whole, so the association can go on with an answer.
        return DicomServiceResponses::SendFindResponses(
            association, request,
            BufferedCFindResponses(std::vector<DicomFindResponse>{{DicomServiceStatus::UnableToProcess, nullptr}}));
    case DicomServiceResponses::RequestDataSet::Received: break;
    }
    std::vector<DicomFindResponse> responses;
    try {
        const auto result = LocalDicomModalityWorklistService::Instance()->QueryAsync(
            identifier.get(), association.CallingAETitle.empty() ? std::nullopt
                                                                 : std::optional(association.CallingAETitle));
        if (!result.Success) {
            WorklistText::Log("stage=query-failed detail=" +
                              WorklistText::Normalize(result.FailureDetail).value_or("unknown"));
            responses.push_back({DicomServiceStatus::UnableToProcess, nullptr});
        } else {
            for (const auto& dataset : result.ResponseDatasets) {
                responses.push_back({DicomServiceStatus::Pending, dataset});
            }
            responses.push_back({DicomServiceStatus::Success, nullptr});
        }
    } catch (...) {
        WorklistText::Log("stage=query-exception detail=provider-exception", std::current_exception());
        responses.assign({{DicomServiceStatus::UnableToProcess, nullptr}});
    }
    return DicomServiceResponses::SendFindResponses(association, request, BufferedCFindResponses(std::move(responses)));
}

void LocalDicomModalityWorklistService::RegisterWithListener() {
    DicomReceiver::SetServiceHandler(DicomServiceKind::WorklistFind,
                                     std::make_shared<LocalDicomModalityWorklistFindHandler>());
}

} // namespace TalWinRT
