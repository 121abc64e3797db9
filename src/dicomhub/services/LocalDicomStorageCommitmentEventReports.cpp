#include "dicomhub/services/LocalDicomStorageCommitmentService.h"
#include "dicomhub/network/DicomHubTransport.h"
#include "dicomhub/network/DicomPeerTls.h"

#include "appcore/App.h"
#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "dicomhub/settings/DicomSettings.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/ThreadPoolTimer.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcvrui.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmtls/tlslayer.h>

#include <fmt/format.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

namespace TalWinRT {

namespace {

namespace Texts = LocalDicomStorageCommitmentTexts;
using Text = Platform::Runtime::Text;
using Transaction = LocalDicomStorageCommitmentTransactionRecord;
using Reference = LocalDicomStorageCommitmentReferenceRecord;
using DeliveryState = LocalDicomStorageCommitmentReportDeliveryState;
using Result = LocalDicomStorageCommitmentReportDeliveryResult;

std::mutex gTimeoutsLock;
LocalDicomStorageCommitmentReportTimeouts gTimeouts;
LocalDicomStorageCommitmentReportRetryPauses gRetryPauses;

// Failures that another attempt may overcome: the requester refused the report or could
// not be reached. A transaction without references or destination stays as it is.
bool IsRetryable(const std::optional<std::string>& failureDetail) {
    return failureDetail && (failureDetail->rfind("event-report-send-exception", 0) == 0 ||
                             failureDetail->rfind("event-report-response-failed", 0) == 0);
}

std::optional<std::string> Norm(const std::optional<std::string>& v) {
    return LocalDicomStorageCommitmentStore::NormalizeText(v);
}

std::string UidOr(const std::optional<std::string>& value, const char* fallback) {
    const auto v = Norm(value);
    return v && DcmUniqueIdentifier::checkStringValue(OFString(v->c_str()), "1").good() ? *v : std::string(fallback);
}

void PutUid(DcmItem& item, const DcmTagKey& tag, const std::optional<std::string>& value) {
    const auto v = Norm(value);
    if (v) {
        item.putAndInsertString(tag, v->c_str());
    }
}

constexpr T_ASC_PresentationContextID kRoleContext = 1;
constexpr T_ASC_PresentationContextID kDefaultRoleContext = 3;

std::string ConditionText(const OFCondition& c) { return c.text() ? std::string(c.text()) : std::string("error"); }

// DCMTK keeps the socket of an association to itself; its connection type names it
// only to the classes derived from it.
struct SocketOf : DcmTransportConnection {
    static DcmNativeSocketType Get(DcmTransportConnection* c) { return (c->*(&SocketOf::getSocket))(); }
};

// Owns the network, the association and the TLS layer of one report.
struct ReportAssociation {
    T_ASC_Network* Net = nullptr;
    T_ASC_Association* Assoc = nullptr;
    std::unique_ptr<DcmTLSTransportLayer> Tls;
    ~ReportAssociation() {
        if (Assoc) {
            ASC_destroyAssociation(&Assoc);
        }
        if (Net) {
            ASC_dropNetwork(&Net);
        }
    }
};

} // namespace

void LocalDicomStorageCommitmentService::SetReportTimeouts(const LocalDicomStorageCommitmentReportTimeouts& t) {
    std::lock_guard lock(gTimeoutsLock);
    gTimeouts = t;
}

LocalDicomStorageCommitmentReportTimeouts LocalDicomStorageCommitmentService::ReportTimeouts() {
    std::lock_guard lock(gTimeoutsLock);
    return gTimeouts;
}

void LocalDicomStorageCommitmentService::SetReportRetryPauses(const LocalDicomStorageCommitmentReportRetryPauses& p) {
    std::lock_guard lock(gTimeoutsLock);
    gRetryPauses = p;
}

LocalDicomStorageCommitmentReportRetryPauses LocalDicomStorageCommitmentService::ReportRetryPauses() {
    std::lock_guard lock(gTimeoutsLock);
    return gRetryPauses;
}

std::string LocalDicomStorageCommitmentService::BuildEventReportFailureDetail(const std::optional<std::string>& code,
                                                                              const std::optional<std::string>& detail) {
    std::string out = Norm(code).value_or("event-report-failure");
    if (const auto d = Norm(detail)) {
        out += " detail=" + *d;
    }
    return out;
}

Result LocalDicomStorageCommitmentService::CreateDeliveryResult(bool attempted, bool delivered,
                                                                const std::optional<std::string>& failureDetail,
                                                                const std::optional<std::string>& responseStatus,
                                                                const std::optional<Transaction>& transaction,
                                                                bool pendingDurability, int32_t pendingCount) {
    Result r;
    r.Attempted = attempted;
    r.Delivered = delivered;
    r.FailureDetail = Norm(failureDetail);
    r.ResponseStatus = Norm(responseStatus);
    r.Transaction = transaction;
    r.PendingDurability = pendingDurability;
    r.PendingReferenceCount = pendingCount;
    return r;
}

std::shared_ptr<DcmDataset> LocalDicomStorageCommitmentService::BuildEventReportDataset(
    const Transaction& transaction, const std::vector<Reference>& references) {
    auto ds = std::make_shared<DcmDataset>();
    PutUid(*ds, DCM_TransactionUID, transaction.TransactionUid);
    std::vector<const Reference*> succeeded, failed;
    for (const auto& r : references) {
        (IsSuccessfulReference(&r) ? succeeded : failed).push_back(&r);
    }
    const auto addItems = [&](const DcmTagKey& sequence, const std::vector<const Reference*>& items, bool withReason) {
        for (size_t i = 0; i < items.size(); ++i) {
            DcmItem* item = nullptr;
            ds->findOrCreateSequenceItem(sequence, item, static_cast<signed long>(i));
            PutUid(*item, DCM_ReferencedSOPClassUID, items[i]->SopClassUid);
            PutUid(*item, DCM_ReferencedSOPInstanceUID, items[i]->SopInstanceUid);
            if (withReason && items[i]->FailureReasonCode) {
                item->putAndInsertUint16(DCM_FailureReason, static_cast<Uint16>(*items[i]->FailureReasonCode));
            }
        }
    };
    if (!succeeded.empty()) {
        addItems(DCM_ReferencedSOPSequence, succeeded, false);
    }
    if (!failed.empty()) {
        addItems(DCM_FailedSOPSequence, failed, true);
    }
    return ds;
}

LocalDicomStorageCommitmentEventReportRequest LocalDicomStorageCommitmentService::BuildEventReportRequest(
    const Transaction& transaction, const std::vector<Reference>& references) {
    LocalDicomStorageCommitmentEventReportRequest req;
    req.AffectedSopClassUid = UidOr(transaction.RequestSopClassUid, Texts::PushModelSopClassUid);
    req.AffectedSopInstanceUid = UidOr(transaction.RequestSopInstanceUid, Texts::PushModelSopInstanceUid);
    req.DataSet = BuildEventReportDataset(transaction, references);
    req.EventTypeId = req.DataSet->tagExists(DCM_FailedSOPSequence) ? 2 : 1;
    return req;
}

bool LocalDicomStorageCommitmentService::IsSuccessfulEventReportResponse(
    const std::optional<LocalDicomStorageCommitmentEventReportResponse>& r) {
    // Only the success class (0000H) counts; a warning is a failed report.
    return r && r->Status == 0x0000;
}

std::optional<LocalDicomStorageCommitmentEventReportResponse> LocalDicomStorageCommitmentService::SendEventReportOverDicom(
    const std::string& host, int32_t port, bool useTls, const std::string& callingAETitle,
    const std::string& calledAETitle, const LocalDicomStorageCommitmentEventReportRequest& request) {
    const auto timeouts = ReportTimeouts();
    LowerHubConnectBound(timeouts.ConnectSeconds);
    ReportAssociation a;
    OFCondition c = ASC_initializeNetwork(NET_REQUESTOR, 0, timeouts.AcseSeconds, &a.Net);
    if (c.bad()) {
        throw std::runtime_error(ConditionText(c));
    }
    if (!useTls) {
        c = GuardHubNetwork(a.Net);
        if (c.bad()) {
            throw std::runtime_error(ConditionText(c));
        }
    }
    T_ASC_Parameters* params = nullptr;
    c = ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU);
    if (c.bad()) {
        throw std::runtime_error(ConditionText(c));
    }
    if (useTls) {
        a.Tls = std::make_unique<DcmTLSTransportLayer>(NET_REQUESTOR, nullptr, OFTrue);
        try {
            // The requester's certificate must be of its trust and issued for the host the
            // report goes to.
            const auto peer = DicomConfigService::GetRegisteredDicomRemoteApplicationEntity(calledAETitle);
            ConfigurePeerTls(*a.Tls, host, DicomPeerTlsTrust::Of(peer ? &*peer : nullptr));
        } catch (...) {
            ASC_destroyAssociationParameters(&params);
            throw;
        }
        c = GuardHubNetwork(a.Net, a.Tls.get());
        if (c.good()) {
            c = ASC_setTransportLayerType(params, OFTrue);
        }
        if (c.bad()) {
            ASC_destroyAssociationParameters(&params);
            throw std::runtime_error(ConditionText(c));
        }
    }
    ASC_setAPTitles(params, callingAETitle.c_str(), calledAETitle.c_str(), nullptr);
    const std::string peer = host + ":" + std::to_string(port);
    ASC_setPresentationAddresses(params, "localhost", peer.c_str());
    const char* syntaxes[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
    // The hub is the commitment SCP opening the association, so it proposes the SCP role;
    // a second context without role selection reaches requesters that refuse the first.
    ASC_addPresentationContext(params, kRoleContext, request.AffectedSopClassUid.c_str(), syntaxes, 2,
                               ASC_SC_ROLE_SCP);
    ASC_addPresentationContext(params, kDefaultRoleContext, request.AffectedSopClassUid.c_str(), syntaxes, 2);
    c = ASC_requestAssociation(a.Net, params, &a.Assoc);
    if (c.bad()) {
        if (!a.Assoc) {
            ASC_destroyAssociationParameters(&params);
        }
        if (c == DUL_ASSOCIATIONREJECTED) {
            throw std::runtime_error("Association rejected by " + calledAETitle + "@" + peer);
        }
        throw std::runtime_error(ConditionText(c));
    }
    if (auto* transport = DUL_getTransportConnection(a.Assoc->DULassociation)) {
        int one = 1;
        setsockopt(SocketOf::Get(transport), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    T_ASC_PresentationContextID presId = 0;
    for (const T_ASC_PresentationContextID id : {kRoleContext, kDefaultRoleContext}) {
        T_ASC_PresentationContext pc;
        if (presId == 0 && ASC_findAcceptedPresentationContext(a.Assoc->params, id, &pc).good() &&
            pc.resultReason == ASC_P_ACCEPTANCE) {
            presId = id;
        }
    }
    if (presId == 0) {
        ASC_abortAssociation(a.Assoc);
        throw std::runtime_error("No accepted presentation context for " + request.AffectedSopClassUid);
    }
    T_DIMSE_Message rq{};
    rq.CommandField = DIMSE_N_EVENT_REPORT_RQ;
    auto& er = rq.msg.NEventReportRQ;
    er.MessageID = a.Assoc->nextMsgID++;
    OFStandard::strlcpy(er.AffectedSOPClassUID, request.AffectedSopClassUid.c_str(), sizeof er.AffectedSOPClassUID);
    OFStandard::strlcpy(er.AffectedSOPInstanceUID, request.AffectedSopInstanceUid.c_str(),
                        sizeof er.AffectedSOPInstanceUID);
    er.EventTypeID = request.EventTypeId;
    er.DataSetType = DIMSE_DATASET_PRESENT;
    c = DIMSE_sendMessageUsingMemoryData(a.Assoc, presId, &rq, nullptr, request.DataSet.get(), nullptr, nullptr,
                                         nullptr);
    if (c.bad()) {
        ASC_abortAssociation(a.Assoc);
        throw std::runtime_error(ConditionText(c));
    }
    std::optional<LocalDicomStorageCommitmentEventReportResponse> response;
    T_DIMSE_Message rsp{};
    T_ASC_PresentationContextID rspPresId = 0;
    DcmDataset* statusDetail = nullptr;
    c = DIMSE_receiveCommand(a.Assoc, DIMSE_NONBLOCKING, timeouts.DimseSeconds, &rspPresId, &rsp, &statusDetail);
    bool released = false;
    if (c.good() && rsp.CommandField == DIMSE_N_EVENT_REPORT_RSP) {
        LocalDicomStorageCommitmentEventReportResponse r;
        r.Status = rsp.msg.NEventReportRSP.DimseStatus;
        OFString comment;
        if (statusDetail && statusDetail->findAndGetOFString(DCM_ErrorComment, comment).good() && !comment.empty()) {
            r.ErrorComment = comment.c_str();
        }
        response = r;
        if (rsp.msg.NEventReportRSP.DataSetType != DIMSE_DATASET_NULL) {
            // Passed over unparsed: nothing of it is used.
            DIC_UL bytes = 0, pdvs = 0;
            DIMSE_ignoreDataSet(a.Assoc, DIMSE_NONBLOCKING, timeouts.DimseSeconds, &bytes, &pdvs);
        }
    } else if (c == DUL_PEERREQUESTEDRELEASE) {
        ASC_acknowledgeRelease(a.Assoc);
        released = true;
    }
    delete statusDetail;
    if (!released) {
        if (c.good() || c == DIMSE_NODATAAVAILABLE) {
            if (ASC_releaseAssociation(a.Assoc).bad()) {
                ASC_abortAssociation(a.Assoc);
            }
        } else if (c != DUL_PEERABORTEDASSOCIATION) {
            ASC_abortAssociation(a.Assoc);
        }
    }
    return response;
}

// ============================================================== delivery

std::shared_ptr<std::mutex> LocalDicomStorageCommitmentService::TransactionLock(const std::string& uid) {
    std::lock_guard lock(mDeliveryLocksLock);
    for (auto it = mDeliveryLocks.begin(); it != mDeliveryLocks.end();) {
        it = it->second.expired() ? mDeliveryLocks.erase(it) : std::next(it);
    }
    auto& slot = mDeliveryLocks[uid];
    auto m = slot.lock();
    if (!m) {
        m = std::make_shared<std::mutex>();
        slot = m;
    }
    return m;
}

Result LocalDicomStorageCommitmentService::DeliverPendingEventReportAsync(const std::optional<std::string>& transactionUid) {
    if (!Norm(transactionUid)) {
        throw std::invalid_argument("transactionUid");
    }
    // The N-ACTION, the start-up replay and a cloud mapping may each trigger the same
    // transaction; one at a time, the later ones find it delivered instead of sending it
    // again (and cannot record a failure over a success).
    const std::string uid = *Norm(transactionUid);
    Result result;
    {
        const auto lock = TransactionLock(uid);
        std::lock_guard guard(*lock);
        result = DeliverLocked(uid);
    }
    if (result.Attempted && !result.Delivered && IsRetryable(result.FailureDetail)) {
        ScheduleRetry(uid);
    } else if (result.Delivered) {
        ForgetRetry(uid);
    }
    return result;
}

void LocalDicomStorageCommitmentService::ScheduleRetry(const std::string& uid) {
    const auto pauses = ReportRetryPauses();
    std::weak_ptr<LocalDicomStorageCommitmentService> weak = weak_from_this();
    if (weak.expired()) {
        return; // not a shared service: nothing outlives the call
    }
    std::lock_guard lock(mRetriesLock);
    Retry& retry = mRetries[uid];
    auto pause = pauses.First;
    for (int i = 0; i < retry.Failures && pause < pauses.Longest; ++i) {
        pause *= 2;
    }
    pause = std::min(pause, pauses.Longest);
    ++retry.Failures;
    // The timer's own tick holds it while it runs, so replacing it from there is safe.
    retry.Timer = Platform::Runtime::ThreadPoolTimer::CreateTimer(
        [weak, uid](Platform::Runtime::ThreadPoolTimer& timer) {
            const auto self = weak.lock();
            if (!self || timer.IsCancelled()) {
                return;
            }
            try {
                self->DeliverPendingEventReportAsync(uid);
            } catch (const std::exception& ex) {
                App::AppendSupportDiagnosticAsync(
                    LogCategory, fmt::format("stage=event-report-retry-error transactionUid={}", uid), &ex);
            }
        },
        pause);
    App::AppendSupportDiagnosticAsync(
        LogCategory, fmt::format("stage=event-report-retry-scheduled transactionUid={} failures={} pauseSeconds={}",
                                 uid, retry.Failures,
                                 std::chrono::duration_cast<std::chrono::seconds>(pause).count()));
}

void LocalDicomStorageCommitmentService::ForgetRetry(const std::string& uid) {
    std::lock_guard lock(mRetriesLock);
    mRetries.erase(uid);
}

Result LocalDicomStorageCommitmentService::DeliverLocked(const std::string& transactionUid) {
    _store->InitializeAsync();
    auto transaction = _store->TryGetTransactionAsync(transactionUid);
    if (!transaction) {
        return CreateDeliveryResult(false, false, "missing-transaction", std::nullopt, std::nullopt, false, 0);
    }
    if (transaction->ReportDeliveryState &&
        Text::EqualsIgnoreCase(*transaction->ReportDeliveryState, Texts::EventReportSucceeded)) {
        return CreateDeliveryResult(false, true, std::nullopt, "Success", transaction, false, 0);
    }
    auto references = _store->GetReferencesAsync(transaction->TransactionUid);
    const std::string policy =
        DicomConfigService::NormalizeDicomStorageCommitmentDurabilityPolicy(transaction->DurabilityPolicy);
    if (Text::EqualsIgnoreCase(policy, Texts::CorlaneCloud)) {
        references = RefreshPendingCorlaneCloudReferencesAsync(&*transaction, references);
        const int32_t pending = CountPendingReferences(references);
        if (pending > 0) {
            return CreateDeliveryResult(false, false, "pending-corlane-cloud-durability", std::nullopt, transaction,
                                        true, pending);
        }
    } else {
        references = RevalidateLocalRetainedReferencesBeforeReportAsync(&*transaction, references);
    }
    const auto failCounted = [&](const std::string& detail, const std::optional<std::string>& status) {
        _store->UpdateReportDeliveryStateAsync(transaction->TransactionUid, DeliveryState::EventReportFailed, detail,
                                               true);
        return CreateDeliveryResult(true, false, detail, status, transaction, false, 0);
    };
    if (references.empty()) {
        return failCounted("missing-journal-references", std::nullopt);
    }
    if (Text::IsBlank(transaction->ReportDestinationHost) || Text::IsBlank(transaction->ReportDestinationAETitle) ||
        transaction->ReportDestinationPort <= 0) {
        return failCounted("invalid-report-destination", std::nullopt);
    }
    std::string calling = Entities::DicomSettings::DefaultAETitle;
    if (const auto settings = DicomConfigService::dicomSettings()) {
        if (const auto title = Norm(settings->AETitle())) {
            calling = *title;
        }
    }
    const auto request = BuildEventReportRequest(*transaction, references);
    const std::string called = *Norm(transaction->ReportDestinationAETitle);
    std::optional<LocalDicomStorageCommitmentEventReportResponse> response;
    try {
        const auto entity = DicomConfigService::GetRegisteredDicomRemoteApplicationEntity(called);
        const bool useTls = entity && entity->UseTls;
        response = SendEventReportOverDicom(*Norm(transaction->ReportDestinationHost),
                                            transaction->ReportDestinationPort, useTls, calling, called, request);
    } catch (const std::exception& ex) {
        return failCounted(BuildEventReportFailureDetail("event-report-send-exception", ex.what()), std::nullopt);
    }
    const std::optional<std::string> status =
        response ? Norm(RemoteDicomQueryRetrieveService::DescribeStatus(response->Status, response->ErrorComment)) : std::nullopt;
    if (IsSuccessfulEventReportResponse(response)) {
        _store->UpdateReportDeliveryStateAsync(transaction->TransactionUid, DeliveryState::EventReportSucceeded,
                                               std::nullopt, true);
        return CreateDeliveryResult(true, true, std::nullopt, status.value_or("Success"), transaction, false, 0);
    }
    return failCounted(BuildEventReportFailureDetail("event-report-response-failed",
                                                     status ? *status : std::string("response-missing")),
                       status);
}

int LocalDicomStorageCommitmentService::DeliverPendingEventReportsForSopAsync(
    const std::optional<std::string>& sopInstanceUid) {
    const auto sop = Norm(sopInstanceUid);
    if (!sop) {
        return 0;
    }
    _store->InitializeAsync();
    int delivered = 0;
    for (const auto& uid : _store->GetOutstandingTransactionUidsForSopAsync(*sop)) {
        try {
            const auto r = DeliverPendingEventReportAsync(uid);
            delivered += r.Delivered ? 1 : 0;
            App::AppendSupportDiagnosticAsync(
                LogCategory,
                fmt::format("stage=cloud-mapping-trigger transactionUid={} sopInstanceUid={} delivered={} "
                            "pendingDurability={} pendingReferences={} failureDetail={}",
                            uid, *sop, r.Delivered ? "True" : "False", r.PendingDurability ? "True" : "False",
                            r.PendingReferenceCount, r.FailureDetail.value_or("n/a")));
        } catch (const std::exception& ex) {
            App::AppendSupportDiagnosticAsync(
                LogCategory, fmt::format("stage=cloud-mapping-trigger-error transactionUid={} sopInstanceUid={}", uid, *sop),
                &ex);
        }
    }
    return delivered;
}

} // namespace TalWinRT
