/*
 * Plays the remote side of a storage commitment exchange over DCMTK, both as the sender of
 * requests and as the receiver of reports. Sending is synchronous: SendNActions opens one
 * association, runs Exchange for its requests in turn and returns the statuses. Receiving happens
 * on a thread started by the EventReportReceiver constructor, where Loop serves one association at
 * a time, records the reports and reacts as the mode says. Tests reach that thread through
 * SetMode, Reports and WaitForReports, which share one mutex with it.
 */
#include "dicomhub/services/StorageCommitmentPeers.h"

#include "dicomhub/HandedOverAccept.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmtls/tlslayer.h>

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace HubTest {

namespace {

// The sender offers both syntaxes, and the count it passes to ASC_addPresentationContext must
// match this array's length. The receiver accepts with the first entry, so the order matters too.
const char* kSyntaxes[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};

// DCMTK reads, writes and frees a data set with one call per nesting level: a deeply nested
// one needs a stack far larger than a test thread's.
void OnLargeStack(const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 512 shifted left by 20 is 536,870,912 bytes, or 512 MiB.
    pthread_attr_setstacksize(&attr, size_t{512} << 20);
    pthread_t thread;
    // The join below keeps the caller's callable alive for as long as the thread uses it, so a
    // plain pointer is enough. The const is cast away because pthread_create takes a void pointer.
    auto* arg = const_cast<std::function<void()>*>(&work);
    if (pthread_create(
            &thread, &attr,
            [](void* w) -> void* {
                (*static_cast<std::function<void()>*>(w))();
                return nullptr;
            },
            arg) == 0) {
        // When the thread can't be created the work does not run at all; SendNActions then finds
        // no statuses and reports -1.
        pthread_join(thread, nullptr);
    }
    pthread_attr_destroy(&attr);
}

// Sends one N-ACTION request and waits for its response. A DIMSE status is an unsigned 16-bit
// value, so -1 can't be mistaken for one.
int Exchange(T_ASC_Association* assoc, T_ASC_PresentationContextID presId, const NActionArgs& args) {
    DcmFileFormat file;
    DcmDataset built;
    // Points either at the data set built here or into the loaded file; both are locals that
    // outlive the send.
    DcmDataset* ds = &built;
    if (args.DataSetFile) {
        if (file.loadFile(OFFilename(args.DataSetFile->c_str())).bad()) {
            return -1;
        }
        ds = file.getDataset();
    }
    // The fields fill the built data set even when a file was loaded, but ds then points at the
    // file's contents and the fields are not sent.
    if (args.TransactionUid) {
        built.putAndInsertString(DCM_TransactionUID, args.TransactionUid->c_str());
    }
    for (size_t i = 0; i < args.Items.size(); ++i) {
        DcmItem* item = nullptr;
        // Creates the sequence with its first item and appends one item per index after that. With
        // no items the sequence is left out altogether rather than sent empty.
        built.findOrCreateSequenceItem(DCM_ReferencedSOPSequence, item, static_cast<signed long>(i));
        if (args.Items[i].first) {
            item->putAndInsertString(DCM_ReferencedSOPClassUID, args.Items[i].first->c_str());
        }
        // Both parts are optional, so an item that lacks the two of them still goes out, as an
        // item without elements.
        if (args.Items[i].second) {
            item->putAndInsertString(DCM_ReferencedSOPInstanceUID, args.Items[i].second->c_str());
        }
    }
    T_DIMSE_Message rq{};
    rq.CommandField = DIMSE_N_ACTION_RQ;
    auto& a = rq.msg.NActionRQ;
    // The counter belongs to the association, so successive requests on it carry different message
    // IDs.
    a.MessageID = assoc->nextMsgID++;
    OFStandard::strlcpy(a.RequestedSOPClassUID, UID_StorageCommitmentPushModelSOPClass, sizeof a.RequestedSOPClassUID);
    OFStandard::strlcpy(a.RequestedSOPInstanceUID, args.SopInstance.c_str(), sizeof a.RequestedSOPInstanceUID);
    a.ActionTypeID = args.ActionTypeId;
    // The command announces whether a data set follows, and the peer reads on accordingly. This
    // flag must therefore agree with the pointer passed to the send below.
    a.DataSetType = args.WithDataSet ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
    // A context ID of 0 means the peer accepted no context for the push model, so nothing is sent.
    if (presId == 0 ||
        DIMSE_sendMessageUsingMemoryData(assoc, presId, &rq, nullptr, args.WithDataSet ? ds : nullptr, nullptr,
                                         nullptr, nullptr)
            .bad()) {
        return -1;
    }
    T_DIMSE_Message rsp{};
    T_ASC_PresentationContextID rspId = 0;
    DcmDataset* detail = nullptr;
    int status = -1;
    // A failed receive or a message other than an N-ACTION response leaves the status at -1.
    if (DIMSE_receiveCommand(assoc, DIMSE_BLOCKING, 0, &rspId, &rsp, &detail).good() &&
        rsp.CommandField == DIMSE_N_ACTION_RSP) {
        status = rsp.msg.NActionRSP.DimseStatus;
    }
    // The receive call allocates the status detail and leaves it to the caller to free; it stays
    // null when the response has none.
    delete detail;
    return status;
}

} // namespace

// Calling front() is valid here because SendNActions puts -1 in a list that would otherwise be
// empty.
int SendNAction(int port, const NActionArgs& args) { return SendNActions(port, {args}).front(); }

std::vector<int> SendNActions(int port, const std::vector<NActionArgs>& requests) {
    std::vector<int> statuses;
    OnLargeStack([&] {
        T_ASC_Network* net = nullptr;
        // The check for an empty list must come first, since the titles below are read from the
        // first request.
        if (requests.empty() || ASC_initializeNetwork(NET_REQUESTOR, 0, 60, &net).bad()) {
            return;
        }
        T_ASC_Parameters* params = nullptr;
        ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU);
        ASC_setAPTitles(params, requests.front().CallingAe.c_str(), requests.front().CalledAe.c_str(), nullptr);
        const std::string peer = "127.0.0.1:" + std::to_string(port);
        ASC_setPresentationAddresses(params, "localhost", peer.c_str());
        // Presentation context IDs have to be odd in DICOM; 1 is the first one available.
        ASC_addPresentationContext(params, 1, UID_StorageCommitmentPushModelSOPClass, kSyntaxes, 2);
        T_ASC_Association* assoc = nullptr;
        if (ASC_requestAssociation(net, params, &assoc).good()) {
            const auto presId = ASC_findAcceptedPresentationContextID(assoc, UID_StorageCommitmentPushModelSOPClass);
            for (const auto& args : requests) {
                statuses.push_back(Exchange(assoc, presId, args));
                // After a failure the association may be broken or out of step, so the rest is not
                // sent. Three requests of which the second fails give, for example, 0 and -1: two
                // statuses, not three.
                if (statuses.back() < 0) {
                    break;
                }
            }
            if (ASC_releaseAssociation(assoc).bad()) {
                ASC_abortAssociation(assoc);
            }
            ASC_destroyAssociation(&assoc);
        } else {
            // Without an association the parameters still belong to this function; on success they
            // are released together with the association.
            ASC_destroyAssociationParameters(&params);
        }
        ASC_dropNetwork(&net);
    });
    // Reached for an empty request list, a network that can't be initialised, a refused
    // association or a thread that did not start.
    if (statuses.empty()) {
        statuses.push_back(-1);
    }
    return statuses;
}

EventReportReceiver::EventReportReceiver(Mode mode, uint16_t status, std::string errorComment,
                                         std::optional<TlsIdentity> tls)
    : mMode(mode), mStatus(status), mComment(std::move(errorComment)) {
    // Port 0 lets the system pick a free port, so several receivers can run side by side. The
    // number chosen is read back from the socket below.
    ASC_initializeNetwork(NET_ACCEPTOR, 0, 30, &mNet);
    if (tls) {
        // A requester's own certificate; the hub is not asked for one.
        mTls = std::make_unique<DcmTLSTransportLayer>(NET_ACCEPTOR, nullptr, OFTrue);
        mTls->setPrivateKeyFile(tls->KeyFile.c_str(), DCF_Filetype_PEM);
        mTls->setCertificateFile(tls->CertificateFile.c_str(), DCF_Filetype_PEM);
        mTls->setCertificateVerification(DCV_ignoreCertificate);
        // OFFalse leaves ownership of the TLS layer with mTls. As a member it is destroyed after
        // the destructor's body has dropped the network, so the network does not outlive its
        // layer.
        ASC_setTransportLayer(mNet, mTls.get(), OFFalse);
    }
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(DUL_networkSocket(mNet->network), reinterpret_cast<sockaddr*>(&a), &len);
    mPort = ntohs(a.sin_port);
    // The thread starts last because Loop uses the network, the TLS layer and the mode straight
    // away.
    mThread = std::thread([this] { Loop(); });
}

// The order matters: Loop uses mNet until it returns, so the network is dropped only after the
// join. On an open association Loop checks mStop between receives that wait about a second.
EventReportReceiver::~EventReportReceiver() {
    mStop = true;
    mThread.join();
    ASC_dropNetwork(&mNet);
}

// Takes effect with the next association, because Loop copies these three values once when an
// association arrives. Reports on one that is already being served keep the earlier behaviour.
void EventReportReceiver::SetMode(Mode mode, uint16_t status, std::string errorComment) {
    std::lock_guard l(mMutex);
    mMode = mode;
    mStatus = status;
    mComment = std::move(errorComment);
}

std::vector<EventReportReceiver::Report> EventReportReceiver::Reports() {
    std::lock_guard l(mMutex);
    // Returns a copy, so a test can walk through it while the thread goes on adding reports.
    return mReports;
}

bool EventReportReceiver::WaitForReports(size_t n) {
    std::unique_lock l(mMutex);
    // The predicate covers reports that arrived before the call as well as spurious wake-ups. It
    // compares the total since construction: to wait for one more after two reports, pass 3. A
    // false result means 120 seconds passed without reaching that total.
    return mChanged.wait_for(l, std::chrono::seconds(120), [&] { return mReports.size() >= n; });
}

void EventReportReceiver::Loop() {
    while (T_ASC_Association* assoc = HubTest::ReceiveHandedOverAssociation(mNet, mStop, mTls != nullptr)) {
        OFCondition c = EC_Normal;
        // Counted before the mode is looked at, so refused associations are included.
        ++mAssociations;
        // Copied under the lock so that mode, status and comment belong together and the lock
        // isn't held during network calls.
        Mode mode;
        uint16_t status;
        std::string comment;
        {
            std::lock_guard l(mMutex);
            mode = mMode;
            status = mStatus;
            comment = mComment;
        }
        if (mode == Mode::Refuse) {
            T_ASC_RejectParameters rej{ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                       ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED};
            ASC_rejectAssociation(assoc, &rej);
            ASC_dropAssociation(assoc);
            ASC_destroyAssociation(&assoc);
            continue;
        }
        // Each context is accepted in the role it proposes, as a requester of the push
        // model accepts the reporting SCP's role.
        std::map<int, int> roles;
        for (int i = 0; i < ASC_countPresentationContexts(assoc->params); ++i) {
            T_ASC_PresentationContext pc;
            if (ASC_getPresentationContext(assoc->params, i, &pc).good() &&
                std::string(pc.abstractSyntax) == UID_StorageCommitmentPushModelSOPClass) {
                ASC_acceptPresentationContext(assoc->params, pc.presentationContextID, kSyntaxes[0],
                                              pc.proposedRole);
                // Kept by context ID, so that each report can state the role proposed for the
                // context it came in on.
                roles[pc.presentationContextID] = static_cast<int>(pc.proposedRole);
            }
        }
        // An AE title has at most 16 characters, so 20 leaves room for the terminator.
        char calling[20] = {0};
        ASC_getAPTitles(assoc->params, calling, sizeof calling, nullptr, 0, nullptr, 0);
        if (ASC_acknowledgeAssociation(assoc).bad()) {
            ASC_dropAssociation(assoc);
            ASC_destroyAssociation(&assoc);
            continue;
        }
        bool open = true;
        while (open && !mStop) {
            T_DIMSE_Message msg{};
            T_ASC_PresentationContextID presId = 0;
            // Waits up to one second and then reports that no data is available, which brings the
            // loop back to its check of mStop. A blocking receive would keep the destructor
            // waiting for the peer.
            c = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 1, &presId, &msg, nullptr);
            if (c == DIMSE_NODATAAVAILABLE) {
                continue;
            }
            // The regular end of an association: the peer asks for release and gets its
            // acknowledgement. Other errors and unexpected commands lead to an abort below.
            if (c == DUL_PEERREQUESTEDRELEASE) {
                ASC_acknowledgeRelease(assoc);
                break;
            }
            if (c.bad() || msg.CommandField != DIMSE_N_EVENT_REPORT_RQ) {
                ASC_abortAssociation(assoc);
                break;
            }
            const auto& rq = msg.msg.NEventReportRQ;
            Report report;
            report.CallingAe = calling;
            report.EventTypeId = rq.EventTypeID;
            report.ContextRole = roles.count(presId) ? roles[presId] : -1;
            DcmDataset* ds = nullptr;
            // The data set follows the command on the connection, so it is read whatever the mode;
            // otherwise the next receive would meet it in place of a command.
            if (rq.DataSetType != DIMSE_DATASET_NULL) {
                DIMSE_receiveDataSetInMemory(assoc, DIMSE_BLOCKING, 0, &presId, &ds, nullptr, nullptr);
            }
            if (ds) {
                OFString v;
                if (ds->findAndGetOFString(DCM_TransactionUID, v).good()) {
                    report.TransactionUid = v.c_str();
                }
                DcmItem* item = nullptr;
                // The loop ends at the first index without an item, so a report that lacks the
                // sequence gives an empty list.
                for (long i = 0; ds->findAndGetSequenceItem(DCM_ReferencedSOPSequence, item, i).good(); ++i) {
                    item->findAndGetOFString(DCM_ReferencedSOPInstanceUID, v);
                    report.Succeeded.push_back(v.c_str());
                }
                for (long i = 0; ds->findAndGetSequenceItem(DCM_FailedSOPSequence, item, i).good(); ++i) {
                    v.clear();
                    item->findAndGetOFString(DCM_ReferencedSOPInstanceUID, v);
                    Uint16 reason = 0;
                    const bool hasReason = item->findAndGetUint16(DCM_FailureReason, reason).good();
                    // The reason is unsigned and 16 bits wide, which leaves -1 free to mean that
                    // the element was absent.
                    report.Failed.emplace_back(v.c_str(), hasReason ? reason : -1);
                }
                // The receive call allocated the data set for the caller; the report holds its own
                // copies of the strings.
                delete ds;
            }
            {
                // The report is recorded before any answer goes out. WaitForReports can therefore
                // return while the sender still waits for its response, and a test that checks
                // what the answer caused has to wait for that separately.
                std::lock_guard l(mMutex);
                mReports.push_back(report);
            }
            mChanged.notify_all();
            if (mode == Mode::Close) {
                ASC_abortAssociation(assoc);
                open = false;
            } else if (mode == Mode::Answer) {
                T_DIMSE_Message rsp{};
                rsp.CommandField = DIMSE_N_EVENT_REPORT_RSP;
                auto& r = rsp.msg.NEventReportRSP;
                r.MessageIDBeingRespondedTo = rq.MessageID;
                OFStandard::strlcpy(r.AffectedSOPClassUID, rq.AffectedSOPClassUID, sizeof r.AffectedSOPClassUID);
                OFStandard::strlcpy(r.AffectedSOPInstanceUID, rq.AffectedSOPInstanceUID,
                                    sizeof r.AffectedSOPInstanceUID);
                // These flags tell DCMTK which optional fields of the response are filled in; a
                // field without its flag is not encoded.
                r.opts = O_NEVENTREPORT_AFFECTEDSOPCLASSUID | O_NEVENTREPORT_AFFECTEDSOPINSTANCEUID |
                         O_NEVENTREPORT_EVENTTYPEID;
                r.EventTypeID = rq.EventTypeID;
                r.DimseStatus = status;
                r.DataSetType = DIMSE_DATASET_NULL;
                // Declared outside the condition so that it lives until the send. It travels as
                // status detail within the command, which is why the response still announces no
                // data set.
                std::unique_ptr<DcmDataset> detail;
                if (!comment.empty()) {
                    detail = std::make_unique<DcmDataset>();
                    detail->putAndInsertString(DCM_ErrorComment, comment.c_str());
                }
                if (DIMSE_sendMessageUsingMemoryData(assoc, presId, &rsp, detail.get(), nullptr, nullptr, nullptr)
                        .bad()) {
                    open = false;
                }
            }
            // Silent: the next receive waits for the requester to give up.
        }
        ASC_dropAssociation(assoc);
        ASC_destroyAssociation(&assoc);
    }
}

} // namespace HubTest
