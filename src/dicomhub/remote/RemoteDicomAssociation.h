#pragma once

#include "dicomhub/remote/RemoteDicomVerification.h"
#include "dicomhub/network/DicomPeerTls.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct T_ASC_Association;
struct T_ASC_Network;
struct T_ASC_Parameters;

namespace TalWinRT {

// A failure to open or carry an association of the remote client: connection refused,
// time-out, TLS failure, abort. The message is the toolkit's text.
class RemoteDicomAssociationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One requester association of the remote client, open from Open until Release or the
// destructor (which aborts an association still open). Each association has its own
// network and time-outs; nothing here touches the listener's acceptor.
class RemoteDicomAssociation {
public:
    struct ProposedContext {
        std::string AbstractSyntax;
        std::vector<std::string> TransferSyntaxes;
        // Proposes that the remote take the SCU role and we the SCP role, for the C-STORE
        // sub-operations of a C-GET.
        bool ProposeScpRole = false;
    };
    struct Target {
        std::string Host;
        int Port = 0;
        bool UseTls = false;
        DicomPeerTlsTrust Trust;
        std::string CallingAETitle;
        std::string CalledAETitle;
    };
    // The association request is answered within this bound, or it timed out; three
    // timed-out requests in a row give up.
    static constexpr int RequestTimeoutSeconds = 5;
    static constexpr int MaxTimedOutRequests = 3;
    static constexpr int ReleaseTimeoutSeconds = 10;
    // A peer that stops answering in the middle of an exchange is given up on after this.
    static constexpr int DimseTimeoutSeconds = 60;

    // Requests the association. Returns it when accepted; nullptr with rejectionDetail set
    // when the remote rejected it ("Permanent | ServiceUser | CalledAENotRecognized").
    // Throws RemoteDicomAssociationError when it could not be opened at all.
    static std::unique_ptr<RemoteDicomAssociation> Open(const Target& target,
                                                        const std::vector<ProposedContext>& contexts,
                                                        std::optional<std::string>& rejectionDetail);
    ~RemoteDicomAssociation();
    RemoteDicomAssociation(const RemoteDicomAssociation&) = delete;
    RemoteDicomAssociation& operator=(const RemoteDicomAssociation&) = delete;

    T_ASC_Association* Raw() const { return mAssociation; }
    // The contexts as negotiated, in the association's order; kept after the release.
    const std::vector<RemoteDicomPresentationContextObservation>& Contexts() const { return mContexts; }
    // The identifier of an accepted context of that abstract syntax, 0 when none.
    unsigned char AcceptedContextId(const std::string& abstractSyntax) const;
    // Releases the association; false when the remote did not answer the release (it is
    // aborted then).
    bool Release();
    void Abort();

    // The names of the A-ASSOCIATE-RJ fields, joined by " | ".
    static std::string DescribeRejection(int result, int source, int reason);

private:
    RemoteDicomAssociation() = default;
    T_ASC_Network* mNetwork = nullptr;
    T_ASC_Association* mAssociation = nullptr;
    void* mTlsLayer = nullptr;
    std::vector<RemoteDicomPresentationContextObservation> mContexts;
    std::vector<RemoteDicomPresentationContextObservation> ReadContexts() const;
};

} // namespace TalWinRT
