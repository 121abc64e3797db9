#pragma once

#include <memory>
#include <string>

struct T_ASC_Association;
struct T_DIMSE_Message;

namespace TalWinRT {

// The DIMSE services the listener hands to a service of the hub rather than answering
// itself. A C-FIND goes to WorklistFind when its SOP class is the modality worklist's,
// else to QueryRetrieveFind.
enum class DicomServiceKind { QueryRetrieveFind, WorklistFind, Get, Move, StorageCommitment };

// The association a request arrived on, as a handler sees it.
struct DicomServiceAssociation {
    T_ASC_Association* Association = nullptr;
    // The presentation context of the request's command.
    unsigned char PresentationContextId = 0;
    int DimseTimeoutSeconds = 60;
    // Trimmed; empty when the requester sent none.
    std::string CallingAETitle;
    std::string CalledAETitle;
    std::string PeerHost;
};

// One service of the hub behind the listener. The listener has read the request's
// command; the handler receives its data set (if any), does the work and sends every
// response on the association. A handler registers with DicomReceiver::SetServiceHandler;
// without one, the listener answers the request as an unrecognised operation.
class IDicomServiceHandler {
public:
    virtual ~IDicomServiceHandler() = default;
    // False when the association can no longer carry a message (a receive or send
    // failed); the listener then aborts it. Throws nothing: a failure of the service is
    // an answer to the requester.
    virtual bool Serve(const DicomServiceAssociation& association, T_DIMSE_Message& request) = 0;
    // Called as the listener stops, once no association runs: work the handler still has
    // in the background ends, or is left within a bound of the handler's.
    virtual void StopBackgroundWork() {}
};

} // namespace TalWinRT
