/*
 * Opens and ends one outgoing DICOM association over DCMTK, plain or with TLS, and reports what
 * the peer accepted. Open builds the network, the optional TLS layer and the proposed contexts,
 * sends the request, and hands back an object that owns all of it. The negotiated contexts are
 * copied once, right after acceptance, while AcceptedContextId asks the live association. Release
 * and Abort end the association early and leave its pointer null; the destructor aborts what is
 * still open and then frees the network and the TLS layer, in that order.
 */
#include "dicomhub/remote/RemoteDicomAssociation.h"
#include "dicomhub/network/DicomHubTransport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmtls/tlslayer.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace TalWinRT {

namespace {

// Gives nullopt for null and for blank text alike, so callers have one case for "nothing there".
// For " 1.2 " the first and last kept positions are 1 and 3, so three characters are copied.
std::optional<std::string> Trimmed(const char* text) {
    if (!text) {
        return std::nullopt;
    }
    std::string s(text);
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return std::nullopt;
    }
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::optional<std::string> NameOfUid(const std::optional<std::string>& uid) {
    if (!uid) {
        return std::nullopt;
    }
    // The toolkit gives null for a UID outside its dictionary, for example a private one; Trimmed
    // turns that into no name.
    return Trimmed(dcmFindNameOfUID(uid->c_str(), nullptr));
}

// The transport hides its socket from its users; a derived type may name the member.
struct TransportSocket : DcmTransportConnection {
    static DcmNativeSocketType Of(DcmTransportConnection* connection) {
        // A member pointer named through the derived type passes the access check, yet its type
        // belongs to the base class. It can therefore be applied to any connection, plain or TLS,
        // without casting the object to a type it is not.
        return (connection->*&TransportSocket::getSocket)();
    }
};

// Judged by the message, since timeouts arise in several layers under different codes. Leaving off
// the first letter matches both "Timeout" and "timeout". Open retries only what this recognizes.
bool IsTimeout(const OFCondition& cond) {
    const std::string text = cond.text() ? cond.text() : "";
    return text.find("imeout") != std::string::npos || text.find("timed out") != std::string::npos;
}

} // namespace

// Puts the three codes of an A-ASSOCIATE-RJ into words. A permanent rejection by the service user
// with reason 0x0103 has code 3 and gives "Permanent | ServiceUser | CallingAENotRecognized".
std::string RemoteDicomAssociation::DescribeRejection(int result, int source, int reason) {
    const char* resultName = result == ASC_RESULT_REJECTEDPERMANENT   ? "Permanent"
                             : result == ASC_RESULT_REJECTEDTRANSIENT ? "Transient"
                                                                      : "";
    const char* sourceName = source == ASC_SOURCE_SERVICEUSER                        ? "ServiceUser"
                             : source == ASC_SOURCE_SERVICEPROVIDER_ACSE_RELATED     ? "ServiceProviderACSE"
                             : source == ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED ? "ServiceProviderPresentation"
                                                                                     : "";
    // The toolkit carries the source in the high byte of the reason; a code means
    // different things under different sources.
    const int code = reason & 0xFF;
    const char* reasonName = "";
    if (source == ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED) {
        reasonName = code == 1 ? "TemporaryCongestion" : code == 2 ? "LocalLimitExceeded" : "";
    } else if (source == ASC_SOURCE_SERVICEPROVIDER_ACSE_RELATED) {
        reasonName = code == 1 ? "NoReasonGiven" : code == 2 ? "ProtocolVersionNotSupported" : "";
    } else {
        switch (code) {
            case 1: reasonName = "NoReasonGiven"; break;
            case 2: reasonName = "ApplicationContextNotSupported"; break;
            case 3: reasonName = "CallingAENotRecognized"; break;
            case 7: reasonName = "CalledAENotRecognized"; break;
            default: break;
        }
    }
    std::string out;
    // Codes without a name leave their part out along with its separator; when none is known the
    // text is empty.
    for (const char* part : {resultName, sourceName, reasonName}) {
        if (*part) {
            if (!out.empty()) {
                out += " | ";
            }
            out += part;
        }
    }
    return out;
}

// Has three outcomes: an open association; null with rejectionDetail filled when the peer refused;
// or RemoteDicomAssociationError for other failures. A caller must test for null before using the
// result.
std::unique_ptr<RemoteDicomAssociation> RemoteDicomAssociation::Open(const Target& target,
                                                                     const std::vector<ProposedContext>& contexts,
                                                                     std::optional<std::string>& rejectionDetail) {
    // Cleared first, so a detail left from an earlier call cannot be taken for this one's.
    rejectionDetail.reset();
    LowerHubConnectBound(RequestTimeoutSeconds);
    // Context IDs are the odd numbers 1 to 255, which makes 128 contexts the most: 2 * 128 - 1 is
    // 255, while 129 would need 257. An empty list is refused here too, because the unsigned
    // subtraction wraps to a huge value.
    if (2 * contexts.size() - 1 > 255) {
        throw RemoteDicomAssociationError("Too many presentation contexts configured for this association!");
    }
    // Each attempt starts from nothing, with its own network, TLS layer and parameters; those of
    // the timed-out attempt are freed as self leaves scope. Attempts count from 1, so
    // MaxTimedOutRequests is the total number of requests, not of repeats.
    for (int attempt = 1;; ++attempt) {
        std::unique_ptr<RemoteDicomAssociation> self(new RemoteDicomAssociation());
        OFCondition cond = ASC_initializeNetwork(NET_REQUESTOR, 0, RequestTimeoutSeconds, &self->mNetwork);
        if (cond.bad()) {
            throw RemoteDicomAssociationError(cond.text());
        }
        DcmTLSTransportLayer* tls = nullptr;
        if (target.UseTls) {
            tls = new DcmTLSTransportLayer(NET_REQUESTOR, nullptr, OFTrue);
            // Stored before it is configured, so that the destructor frees the layer when
            // ConfigurePeerTls throws.
            self->mTlsLayer = tls;
            // The peer's certificate must chain to its trust and name the host we called.
            try {
                ConfigurePeerTls(*tls, target.Host, target.Trust);
            } catch (const std::exception& e) {
                throw RemoteDicomAssociationError(e.what());
            }
        }
        cond = GuardHubNetwork(self->mNetwork, tls);
        if (cond.bad()) {
            throw RemoteDicomAssociationError(cond.text());
        }
        T_ASC_Parameters* params = nullptr;
        // The largest PDU the toolkit takes, as the listener offers: a retrieve's instances
        // then come in an eighth of the reads and waits of the default's.
        cond = ASC_createAssociationParameters(&params, ASC_MAXIMUMPDUSIZE);
        if (cond.bad()) {
            throw RemoteDicomAssociationError(cond.text());
        }
        ASC_setAPTitles(params, target.CallingAETitle.c_str(), target.CalledAETitle.c_str(), nullptr);
        const std::string peer = target.Host + ":" + std::to_string(target.Port);
        ASC_setPresentationAddresses(params, "localhost", peer.c_str());
        if (target.UseTls) {
            ASC_setTransportLayerType(params, OFTrue);
        }
        // IDs run 1, 3, 5 and so on, in the order of contexts. After a 128th context the step
        // wraps from 255 to 1, but no further context is there to take it.
        unsigned char id = 1;
        for (const auto& c : contexts) {
            std::vector<const char*> syntaxes;
            for (const auto& ts : c.TransferSyntaxes) {
                syntaxes.push_back(ts.c_str());
            }
            // With the SCP role this side may receive on the association it opened, as a C-GET
            // needs: the peer sends the instances back as C-STORE requests on the same
            // association.
            cond = ASC_addPresentationContext(params, id, c.AbstractSyntax.c_str(), syntaxes.data(),
                                              static_cast<int>(syntaxes.size()),
                                              c.ProposeScpRole ? ASC_SC_ROLE_SCP : ASC_SC_ROLE_DEFAULT);
            if (cond.bad()) {
                // No association owns the parameters yet, so the destructor of self would not
                // reach them.
                ASC_destroyAssociationParameters(&params);
                throw RemoteDicomAssociationError(cond.text());
            }
            id = static_cast<unsigned char>(id + 2);
        }
        cond = ASC_requestAssociation(self->mNetwork, params, &self->mAssociation);
        if (cond.good()) {
            // Small DIMSE messages one after another: without this the kernel holds each
            // back for the previous one's acknowledgement.
            if (DcmTransportConnection* tc = DUL_getTransportConnection(self->mAssociation->DULassociation)) {
                // The result of setsockopt is not looked at: without the option the association
                // still works, only with more waiting.
                int on = 1;
                setsockopt(TransportSocket::Of(tc), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            }
            self->mContexts = self->ReadContexts();
            return self;
        }
        // Comes before the timeout test because a rejection is the peer's answer: it is reported
        // to the caller, neither thrown nor tried again.
        if (cond == DUL_ASSOCIATIONREJECTED) {
            T_ASC_RejectParameters rej;
            ASC_getRejectParameters(self->mAssociation ? self->mAssociation->params : params, &rej);
            rejectionDetail = DescribeRejection(rej.result, rej.source, rej.reason);
            return nullptr;
        }
        // Once an association object exists it holds the parameters and frees them when it is
        // destroyed; freeing them here as well would be a double free.
        if (!self->mAssociation) {
            ASC_destroyAssociationParameters(&params);
        }
        if (!IsTimeout(cond) || attempt >= MaxTimedOutRequests) {
            throw RemoteDicomAssociationError(cond.text());
        }
    }
}

RemoteDicomAssociation::~RemoteDicomAssociation() {
    if (mAssociation) {
        // A request that failed early can leave an association object without a DUL connection;
        // there is nothing to abort then, only memory to free.
        if (mAssociation->DULassociation) {
            ASC_abortAssociation(mAssociation);
        }
        ASC_destroyAssociation(&mAssociation);
    }
    if (mNetwork) {
        ASC_dropNetwork(&mNetwork);
    }
    // Last, because the association and network may use the layer until they are gone. The cast
    // gives delete the type the layer was created with; for a plain connection the pointer is null
    // and nothing happens.
    delete static_cast<DcmTLSTransportLayer*>(mTlsLayer);
}

std::vector<RemoteDicomPresentationContextObservation> RemoteDicomAssociation::ReadContexts() const {
    std::vector<RemoteDicomPresentationContextObservation> out;
    if (!mAssociation || !mAssociation->params) {
        return out;
    }
    const int count = ASC_countPresentationContexts(mAssociation->params);
    for (int i = 0; i < count; ++i) {
        T_ASC_PresentationContext pc;
        // An unreadable context is skipped, so the list can be shorter than count, and a position
        // in it is no substitute for a context ID.
        if (ASC_getPresentationContext(mAssociation->params, i, &pc).bad()) {
            continue;
        }
        RemoteDicomPresentationContextObservation o;
        o.AbstractSyntaxUid = Trimmed(pc.abstractSyntax);
        o.AbstractSyntaxName = NameOfUid(o.AbstractSyntaxUid);
        switch (pc.resultReason) {
            case ASC_P_ACCEPTANCE: o.Result = "Accept"; break;
            case ASC_P_USERREJECTION: o.Result = "RejectUser"; break;
            case ASC_P_NOREASON: o.Result = "RejectNoReason"; break;
            case ASC_P_ABSTRACTSYNTAXNOTSUPPORTED: o.Result = "RejectAbstractSyntaxNotSupported"; break;
            case ASC_P_TRANSFERSYNTAXESNOTSUPPORTED: o.Result = "RejectTransferSyntaxesNotSupported"; break;
            default: o.Result = "Proposed"; break;
        }
        // A transfer syntax is agreed only for an accepted context; for the others both fields
        // stay unset.
        if (pc.resultReason == ASC_P_ACCEPTANCE) {
            o.AcceptedTransferSyntaxUid = Trimmed(pc.acceptedTransferSyntax);
            o.AcceptedTransferSyntaxName = NameOfUid(o.AcceptedTransferSyntaxUid);
        }
        out.push_back(std::move(o));
    }
    return out;
}

// Zero means that no context was accepted for this syntax or that the association has ended. It
// cannot be mistaken for an ID, as those are odd.
unsigned char RemoteDicomAssociation::AcceptedContextId(const std::string& abstractSyntax) const {
    if (!mAssociation) {
        return 0;
    }
    return ASC_findAcceptedPresentationContextID(mAssociation, abstractSyntax.c_str());
}

// True means an orderly end, or that no association was left to end. If the peer does not complete
// the release, the association is aborted and the answer is false; a second call then returns
// true.
bool RemoteDicomAssociation::Release() {
    if (!mAssociation) {
        return true;
    }
    const bool released = ASC_releaseAssociation(mAssociation).good();
    if (!released) {
        ASC_abortAssociation(mAssociation);
    }
    // Frees the association and nulls the pointer on both paths, which keeps the destructor from
    // aborting it again.
    ASC_destroyAssociation(&mAssociation);
    return released;
}

// Can be called repeatedly or after Release. The network and TLS layer stay until the destructor.
void RemoteDicomAssociation::Abort() {
    if (mAssociation) {
        ASC_abortAssociation(mAssociation);
        ASC_destroyAssociation(&mAssociation);
    }
}

} // namespace TalWinRT
