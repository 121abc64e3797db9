/*
 * Connects the query and retrieve handlers to the receiver and disconnects them again; both
 * methods must name the same service kinds, or a handler would stay set after Unregister.
 */
#include "dicomhub/services/DicomQueryRetrieveServices.h"

#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/services/DicomQueryFrontEnd.h"
#include "dicomhub/services/DicomRetrieveFrontEnd.h"

#include <memory>

namespace TalWinRT {

void DicomQueryRetrieveServices::Register() {
    DicomReceiver::SetServiceHandler(DicomServiceKind::QueryRetrieveFind, std::make_shared<DicomQueryFrontEnd>());
    // C-GET and C-MOVE share this one object, so state it holds is common to both.
    const auto retrieve = std::make_shared<DicomRetrieveFrontEnd>();
    DicomReceiver::SetServiceHandler(DicomServiceKind::Get, retrieve);
    DicomReceiver::SetServiceHandler(DicomServiceKind::Move, retrieve);
}

void DicomQueryRetrieveServices::Unregister() {
    for (const auto kind : {DicomServiceKind::QueryRetrieveFind, DicomServiceKind::Get, DicomServiceKind::Move}) {
        DicomReceiver::SetServiceHandler(kind, nullptr);
    }
}

} // namespace TalWinRT
