#pragma once

#include "dicomhub/network/DicomServiceHandler.h"

namespace TalWinRT {

// The listener's worklist C-FIND: the identifier goes to the worklist service, and its
// answer comes back as pending responses, one per item, and a final Success; a failed or
// throwing query is answered "Unable to process" (C000). The responses are built whole
// before the first is sent.
class LocalDicomModalityWorklistFindHandler : public IDicomServiceHandler {
public:
    bool Serve(const DicomServiceAssociation& association, T_DIMSE_Message& request) override;
};

} // namespace TalWinRT
