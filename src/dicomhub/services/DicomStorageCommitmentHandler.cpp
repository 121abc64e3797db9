/*
 * Answers storage commitment requests (N-ACTION) and starts the delivery of the report that
 * follows. Serve reads the data set, has the request checked and journalled, sends the response on
 * the same association, and only then posts the delivery to the thread pool. The journalled result
 * is the link between the two halves: it exists only for an accepted request, and without it no
 * delivery is started. Each stage writes one diagnostic line of the same shape, so that a
 * transaction can be followed by its UID. Failure details travel as fixed strings, which are
 * matched to choose the response status.
 */
#include "dicomhub/services/DicomStorageCommitmentHandler.h"

#include "appcore/App.h"
#include "dicomhub/repository/LocalDicomAnsweredIntakes.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/services/DicomServiceResponses.h"
#include "dicomhub/services/LocalDicomStorageCommitmentPendingReports.h"
#include "dicomhub/services/LocalDicomStorageCommitmentService.h"
#include "platform/imaging/DicomCheckedRead.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/ThreadPool.h"

#include <algorithm>
#include <chrono>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <fmt/format.h>

#include <fmt/ranges.h>

#include <cstring>

namespace TalWinRT {

namespace {

namespace Texts = LocalDicomStorageCommitmentTexts;
using Text = Platform::Runtime::Text;
using Service = LocalDicomStorageCommitmentService;

constexpr const char* kCategory = Service::LogCategory;
constexpr const char* kOperatorAction =
    "operatorAction=register-enable-requestor-ae-with-storage-commitment-callback-host-port-and-listener";

// Applies the commitment store's own text rule. Callers here take an empty result to mean that
// there is nothing to show, and print a placeholder or leave the part out.
std::optional<std::string> Norm(const std::optional<std::string>& v) {
    return LocalDicomStorageCommitmentStore::NormalizeText(v);
}

void Log(const std::string& message, std::exception_ptr ex = nullptr) {
    App::AppendSupportDiagnosticAsync(kCategory, message, ex);
}

// A missing transaction and a transaction without a policy both read as LocalRetained, so the log
// lines that use this always name a policy.
std::string PolicyOrDefault(const std::optional<LocalDicomStorageCommitmentTransactionRecord>& t) {
    const auto p = t ? Norm(t->DurabilityPolicy) : std::nullopt;
    return p ? *p : std::string(Texts::LocalRetained);
}

} // namespace

// The receiver and the repository service are set up together: one gets the handler for incoming
// requests, the other the object for reports still pending.
void DicomStorageCommitmentHandler::Register() {
    DicomReceiver::SetServiceHandler(DicomServiceKind::StorageCommitment,
                                     std::make_shared<DicomStorageCommitmentHandler>());
    LocalDicomRepositoryService::SetPendingCommitmentReports(std::make_shared<LocalDicomStorageCommitmentPendingReports>());
}

// Checks only that the request is addressed to the push model and asks for the supported action. A
// missing transaction UID or an empty reference list still returns true, with those parts left
// empty for the service to judge. On false, failureDetail holds a string that
// GetStorageCommitmentFailureStatus knows, and out has not been touched.
bool DicomStorageCommitmentHandler::TryBuildStorageCommitmentRequest(const T_DIMSE_Message& request,
                                                                     DcmDataset* dataSet,
                                                                     const std::string& requestorAETitle,
                                                                     LocalDicomStorageCommitmentRequest& out,
                                                                     std::string& failureDetail) {
    const auto& rq = request.msg.NActionRQ;
    if (std::strcmp(rq.RequestedSOPClassUID, Texts::PushModelSopClassUid) != 0) {
        failureDetail = "unsupported-sop-class";
        return false;
    }
    if (std::strcmp(rq.RequestedSOPInstanceUID, Texts::PushModelSopInstanceUid) != 0) {
        failureDetail = "unsupported-sop-instance";
        return false;
    }
    if (rq.ActionTypeID != DicomReceiver::StorageCommitmentPushModelActionTypeId) {
        failureDetail = "unsupported-action-type";
        return false;
    }
    // Clears whatever the caller's object held, since the references below are appended.
    out = {};
    out.RequestorAETitle = requestorAETitle;
    out.TransactionUid = DicomServiceResponses::GetOptionalDatasetValue(dataSet, DCM_TransactionUID);
    DcmSequenceOfItems* sequence = nullptr;
    // A null data set is tolerated here and by GetOptionalDatasetValue, and leads to a request
    // without UID or references. The sequence still belongs to the data set, while the values are
    // copied out as strings.
    if (dataSet && dataSet->findAndGetSequence(DCM_ReferencedSOPSequence, sequence).good() && sequence) {
        for (unsigned long i = 0; i < sequence->card(); ++i) {
            DcmItem* item = sequence->getItem(i);
            // An item lacking one or both UIDs is kept with empty values, so the count stays that
            // of the sequence: three items, one without an instance UID, give three references.
            out.ReferencedInstances.push_back({DicomServiceResponses::GetOptionalDatasetValue(item, DCM_ReferencedSOPClassUID),
                                               DicomServiceResponses::GetOptionalDatasetValue(item, DCM_ReferencedSOPInstanceUID)});
        }
    }
    return true;
}

// The match is exact and case-sensitive, so a detail string renamed where it is produced silently
// turns into 0x0110, the general processing failure. That is also the answer for an absent detail
// and for details not listed, such as "untrusted-callback-destination".
uint16_t DicomStorageCommitmentHandler::GetStorageCommitmentFailureStatus(const std::optional<std::string>& detail) {
    const std::string d = detail.value_or("");
    if (d == "unsupported-sop-class") {
        return 0x0118;
    }
    if (d == "unsupported-sop-instance") {
        return 0x0112;
    }
    if (d == "unsupported-action-type") {
        return 0x0123;
    }
    if (d == "missing-transaction-uid" || d == "missing-referenced-sops") {
        return 0x0121;
    }
    if (d == "duplicate-transaction-uid") {
        return 0x0210;
    }
    return 0x0110;
}

// The status and accepted go together: accepted is filled only when 0x0000 is returned, and it is
// cleared first so that an earlier value cannot trigger a delivery.
uint16_t DicomStorageCommitmentHandler::OnNActionRequestAsync(
    const T_DIMSE_Message& request, DcmDataset* dataSet, const std::string& requestorAETitle,
    std::optional<LocalDicomStorageCommitmentPrepareResult>& accepted) {
    accepted.reset();
    const int actionType = request.msg.NActionRQ.ActionTypeID;
    LocalDicomStorageCommitmentRequest scRequest;
    std::string failure;
    if (!TryBuildStorageCommitmentRequest(request, dataSet, requestorAETitle, scRequest, failure)) {
        Log(BuildStorageCommitmentDiagnosticMessage("invalid-request", requestorAETitle, std::nullopt, actionType,
                                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, failure));
        return GetStorageCommitmentFailureStatus(failure);
    }
    // Taken once from the parsed request, so the later log lines for it show the same count.
    const int requested = static_cast<int>(scRequest.ReferencedInstances.size());
    Log(BuildStorageCommitmentDiagnosticMessage("request", requestorAETitle, scRequest.TransactionUid, actionType,
                                                requested, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    LocalDicomStorageCommitmentPrepareResult result;
    try {
        // The journal entry has to exist before success is answered, because the delivery later
        // finds the transaction by its UID.
        result = Service::Instance()->PrepareAndJournalAsync(scRequest);
    } catch (...) {
        // The exception ends here and becomes a status, so the requester still gets a response
        // instead of a silent association.
        Log(BuildStorageCommitmentDiagnosticMessage("error", requestorAETitle, scRequest.TransactionUid, actionType,
                                                    requested, std::nullopt, std::nullopt, std::nullopt,
                                                    "prepare-and-journal-exception"),
            std::current_exception());
        return 0x0110;
    }
    if (!result.Accepted) {
        Log(BuildStorageCommitmentDiagnosticMessage(
            "rejected", requestorAETitle, scRequest.TransactionUid, actionType, requested, std::nullopt, std::nullopt,
            DescribeStorageCommitmentCallbackDestination(result.Transaction),
            BuildStorageCommitmentDetail(result.FailureDetail, result.CallbackResolutionDetail)));
        return GetStorageCommitmentFailureStatus(result.FailureDetail);
    }
    // This refers into result, so everything that needs it must be logged before result is moved
    // into accepted.
    const auto& t = result.Transaction;
    Log(BuildStorageCommitmentDiagnosticMessage(
        "journaled", requestorAETitle, scRequest.TransactionUid, actionType, requested,
        t ? std::optional<int>(t->SuccessCount) : std::nullopt, t ? std::optional<int>(t->FailureCount) : std::nullopt,
        DescribeStorageCommitmentCallbackDestination(t),
        BuildStorageCommitmentDetail(std::nullopt, result.CallbackResolutionDetail).value_or("") +
            " durabilityPolicy=" + PolicyOrDefault(t)));
    accepted = std::move(result);
    // Success means that the request was taken on. It does not depend on FailureCount, which is
    // only logged here.
    return 0x0000;
}

bool DicomStorageCommitmentHandler::Serve(const DicomServiceAssociation& association, T_DIMSE_Message& request) {
    // Every instance answered Success before this request is in its answer, although its
    // row may still be on its way; waited for within the association's own bound.
    LocalDicomAnsweredIntakes::WaitForEarlier(std::chrono::seconds(std::max(1, association.DimseTimeoutSeconds)));
    const auto& rq = request.msg.NActionRQ;
    std::unique_ptr<DcmDataset> dataSet;
    bool refused = false;
    if (rq.DataSetType != DIMSE_DATASET_NULL) {
        T_ASC_PresentationContextID dataPresId = 0;
        DcmDataset* received = nullptr;
        // Read with the association's time-out: a requester that sends the command and then
        // nothing must not hold the association and its worker for good.
        const OFCondition cond = Platform::Imaging::ReceiveCheckedDataSet(
            association.Association, DIMSE_NONBLOCKING, association.DimseTimeoutSeconds, &dataPresId, &received);
        dataSet.reset(received);
        if (Platform::Imaging::IsStructureRefusal(cond)) {
            // It arrived whole, so the association can go on with an answer; nothing of it
            // is journalled and no report follows.
            Log(std::string("stage=request-data-set-refused detail=") + cond.text());
            refused = true;
        } else if (cond.bad()) {
            // The association failed while the data set was being read, so no response is
            // attempted and nothing has been journalled.
            return false;
        }
    }
    std::optional<LocalDicomStorageCommitmentPrepareResult> accepted;
    // A refused data set skips the handler, which leaves accepted empty, so the requester gets
    // 0x0110 and no delivery is posted.
    const uint16_t status =
        refused ? uint16_t{0x0110} : OnNActionRequestAsync(request, dataSet.get(), association.CallingAETitle, accepted);

    T_DIMSE_Message rsp{};
    rsp.CommandField = DIMSE_N_ACTION_RSP;
    auto& r = rsp.msg.NActionRSP;
    r.MessageIDBeingRespondedTo = rq.MessageID;
    OFStandard::strlcpy(r.AffectedSOPClassUID, rq.RequestedSOPClassUID, sizeof r.AffectedSOPClassUID);
    OFStandard::strlcpy(r.AffectedSOPInstanceUID, rq.RequestedSOPInstanceUID, sizeof r.AffectedSOPInstanceUID);
    r.ActionTypeID = rq.ActionTypeID;
    // These bits tell DCMTK which optional fields to include; without them the copied UIDs and the
    // action type would be left out of the response.
    r.opts = O_NACTION_AFFECTEDSOPCLASSUID | O_NACTION_AFFECTEDSOPINSTANCEUID | O_NACTION_ACTIONTYPEID;
    r.DimseStatus = status;
    r.DataSetType = DIMSE_DATASET_NULL;
    // The outcome is kept rather than returned at once, because the delivery below has to be
    // posted even when the answer could not be sent.
    const bool sent = DIMSE_sendMessageUsingMemoryData(association.Association, association.PresentationContextId,
                                                       &rsp, nullptr, nullptr, nullptr, nullptr)
                          .good();
    if (accepted) {
        // The report goes out on an association of its own, after the answer, whatever
        // becomes of this one: the transaction is journalled either way.
        const std::string requestor = association.CallingAETitle;
        // The task can run after Serve has returned and the association is gone, so it owns a copy
        // of the calling title and the moved result and must not capture the association.
        Platform::Runtime::ThreadPool::Default()->Post(
            [requestor, result = std::move(*accepted)] { AttemptStorageCommitmentEventReportDeliveryAsync(requestor, result); });
    }
    return sent;
}

// Runs on a pool thread with nobody waiting for its result, so the outcome is visible only in the
// log and in the stored delivery state. Without a transaction there is no UID to deliver, and it
// returns without a log line.
void DicomStorageCommitmentHandler::AttemptStorageCommitmentEventReportDeliveryAsync(
    const std::string& requestor, const std::optional<LocalDicomStorageCommitmentPrepareResult>& prepare) {
    if (!prepare || !prepare->Transaction) {
        return;
    }
    const auto& t = prepare->Transaction;
    const int requested = static_cast<int>(prepare->ReferencedInstances.size());
    // Worked out before the try block because the error line in the handler needs it as well.
    const std::string destination = DescribeStorageCommitmentCallbackDestination(t);
    try {
        Log(BuildStorageCommitmentDiagnosticMessage("event-report-attempt", requestor, t->TransactionUid, std::nullopt,
                                                    requested, t->SuccessCount, t->FailureCount, destination,
                                                    "journal-driven-dispatch durabilityPolicy=" + PolicyOrDefault(t)));
        // Only the UID is handed over; the counts and the destination in prepare serve the log
        // lines.
        const auto result = Service::Instance()->DeliverPendingEventReportAsync(t->TransactionUid);
        // Pending durability is tested first, so that a report merely held back is not logged as
        // failed just because Delivered is false.
        const char* stage = result.PendingDurability ? "event-report-pending-durability"
                            : result.Delivered       ? "event-report-succeeded"
                                                     : "event-report-failed";
        // The delivery may return a newer record, whose counts and destination are then logged;
        // otherwise the one from the preparation stands in.
        const auto& rt = result.Transaction ? result.Transaction : t;
        Log(BuildStorageCommitmentDiagnosticMessage(stage, requestor, t->TransactionUid, std::nullopt, requested,
                                                    rt->SuccessCount, rt->FailureCount,
                                                    DescribeStorageCommitmentCallbackDestination(rt),
                                                    BuildStorageCommitmentDeliveryDetail(result)));
    } catch (...) {
        // Held before the state update is tried, so the log line below reports the delivery error
        // and not one raised by the update.
        const auto ex = std::current_exception();
        try {
            // Records the failure against the transaction. If this throws too, the error is
            // swallowed so that it neither escapes into the thread pool nor prevents the log line
            // below.
            Service::Instance()->UpdateReportDeliveryStateAsync(t->TransactionUid,
                                                                LocalDicomStorageCommitmentReportDeliveryState::EventReportFailed,
                                                                "event-report-dispatch-exception", true);
        } catch (...) {
        }
        Log(BuildStorageCommitmentDiagnosticMessage("event-report-error", requestor, t->TransactionUid, std::nullopt,
                                                    requested, t->SuccessCount, t->FailureCount, destination,
                                                    "event-report-dispatch-exception"),
            ex);
    }
}

// Absent numbers are left out, while a 0 is printed; the text fields always appear, with a
// placeholder if empty. Two references from STORE1 without a known destination give "stage=request
// requestorAe=STORE1 transactionUid=1.2.3 actionTypeId=1 requestedCount=2 callbackDestination=n/a
// detail=n/a".
std::string DicomStorageCommitmentHandler::BuildStorageCommitmentDiagnosticMessage(
    const std::string& stage, const std::optional<std::string>& requestorAETitle,
    const std::optional<std::string>& transactionUid, std::optional<int> actionTypeId, std::optional<int> requestedCount,
    std::optional<int> successCount, std::optional<int> failureCount,
    const std::optional<std::string>& callbackDestination, const std::optional<std::string>& detail) {
    std::string m = fmt::format("stage={} requestorAe={} transactionUid={}", stage,
                                Norm(requestorAETitle).value_or("(unknown)"), Norm(transactionUid).value_or("(none)"));
    if (actionTypeId) {
        m += " actionTypeId=" + std::to_string(*actionTypeId);
    }
    if (requestedCount) {
        m += " requestedCount=" + std::to_string(*requestedCount);
    }
    if (successCount) {
        m += " successCount=" + std::to_string(*successCount);
    }
    if (failureCount) {
        m += " failureCount=" + std::to_string(*failureCount);
    }
    m += " callbackDestination=" + Norm(callbackDestination).value_or("n/a");
    m += " detail=" + Norm(detail).value_or("n/a");
    return m;
}

// Separates no transaction at all ("n/a") from a transaction with gaps, where each missing part is
// marked on its own: title ARCHIVE, no host and port 104 give "ARCHIVE@(unknown):104". A port of 0
// or below counts as missing.
std::string DicomStorageCommitmentHandler::DescribeStorageCommitmentCallbackDestination(
    const std::optional<LocalDicomStorageCommitmentTransactionRecord>& t) {
    if (!t) {
        return "n/a";
    }
    return Norm(t->ReportDestinationAETitle).value_or("(unknown)") + "@" +
           Norm(t->ReportDestinationHost).value_or("(unknown)") + ":" +
           (t->ReportDestinationPort > 0 ? std::to_string(t->ReportDestinationPort) : std::string("(unknown)"));
}

// Returns nothing instead of an empty text when there are no parts, which the message builder
// shows as "n/a".
std::optional<std::string> DicomStorageCommitmentHandler::BuildStorageCommitmentDetail(
    const std::optional<std::string>& failureDetail, const std::optional<std::string>& callbackResolution) {
    std::vector<std::string> parts;
    if (const auto f = Norm(failureDetail)) {
        parts.push_back("failureDetail=" + *f);
    }
    if (const auto c = Norm(callbackResolution)) {
        parts.push_back("callbackResolution=" + *c);
    }
    // Adds the hint on what an operator has to set up for this one failure. The comparison ignores
    // case, unlike the one that chooses the response status.
    if (failureDetail && Text::EqualsIgnoreCase(*failureDetail, "untrusted-callback-destination")) {
        parts.push_back(kOperatorAction);
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    return fmt::format("{}", fmt::join(parts, " "));
}

// Lists only what stands out: an attempt appears only if it was not made, and the number of
// pending references only while durability is pending. The text can be empty, for example after an
// attempted delivery that brought no status, policy or failure detail.
std::string DicomStorageCommitmentHandler::BuildStorageCommitmentDeliveryDetail(
    const std::optional<LocalDicomStorageCommitmentReportDeliveryResult>& result) {
    if (!result) {
        return "missing-delivery-result";
    }
    std::vector<std::string> parts;
    if (!result->Attempted) {
        parts.push_back("attempted=false");
    }
    if (const auto s = Norm(result->ResponseStatus)) {
        parts.push_back("responseStatus=" + *s);
    }
    if (result->PendingDurability) {
        parts.push_back("pendingDurability=true");
        parts.push_back("pendingReferences=" + std::to_string(result->PendingReferenceCount));
    }
    if (result->Transaction) {
        // No default policy is filled in here, unlike in PolicyOrDefault, so a missing policy is
        // simply not mentioned.
        if (const auto p = Norm(result->Transaction->DurabilityPolicy)) {
            parts.push_back("durabilityPolicy=" + *p);
        }
    }
    if (const auto f = Norm(result->FailureDetail)) {
        parts.push_back("failureDetail=" + *f);
    }
    return fmt::format("{}", fmt::join(parts, " "));
}

} // namespace TalWinRT
