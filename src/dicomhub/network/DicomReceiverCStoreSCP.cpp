#include "dicomhub/network/DicomReceiverCStoreSCP.h"

#include "dicomhub/network/DicomAssociationNegotiation.h"
#include "dicomhub/network/DicomReceiverKinds.h"
#include "dicomhub/repository/LocalDicomRepositoryKinds.h"
#include "dicomhub/settings/DicomHubText.h"
#include "dicomhub/repository/LocalDicomIncomingInstance.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "platform/runtime/Guid.h"
#include "platform/storage/ApplicationData.h"
#include "appcore/App.h"
#include "appcore/AppFolders.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrmf.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <cstring>
#include <ios>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace TalWinRT {

namespace {

using T = DicomHubText;
using Platform::Runtime::Text;

constexpr const char* kSourceKind = LocalDicomSourceKinds::CStore;
constexpr const char* kReceiveCategory = "DicomReceive";

std::string Value(const std::optional<std::string>& s, const char* placeholder) {
    return T::OrPlaceholder(s ? std::optional<std::string>(Text::Trim(*s)) : std::nullopt, placeholder);
}

std::optional<std::string> TrimmedOrNone(const char* s) {
    if (!s) {
        return std::nullopt;
    }
    std::string t = Text::Trim(s);
    if (t.empty()) {
        return std::nullopt;
    }
    return t;
}

// A C-STORE whose data set cannot be understood; answered 0110.
class ReceiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool IsInputOutputError(const std::exception& ex) {
    if (dynamic_cast<const fs::filesystem_error*>(&ex) || dynamic_cast<const std::ios_base::failure*>(&ex)) {
        return true;
    }
    if (auto* sys = dynamic_cast<const std::system_error*>(&ex)) {
        return sys->code().category() == std::generic_category() || sys->code().category() == std::system_category();
    }
    return false;
}

// Read once, wholly: the preflight and the registration use the same parse after the file
// has moved into the working folder.
std::unique_ptr<LocalDicomIncomingInstance> ReadIncoming(const fs::path& file) {
    try {
        return std::make_unique<LocalDicomIncomingInstance>(file);
    } catch (const std::runtime_error& ex) {
        throw ReceiveError(std::string("The received data set could not be read: ") + ex.what());
    }
}

std::string ReadStudyInstanceUid(const LocalDicomIncomingInstance& incoming) {
    DcmElement* element = nullptr;
    if (incoming.Copy().Dataset().findAndGetElement(DCM_StudyInstanceUID, element).bad() || !element) {
        throw ReceiveError("The received data set has no Study Instance UID.");
    }
    if (element->getVM() != 1) {
        throw ReceiveError("The Study Instance UID of the received data set is not a single value.");
    }
    OFString value;
    element->getOFString(value, 0);
    std::string uid = Text::Trim(value.c_str());
    if (uid.empty()) {
        throw ReceiveError("The Study Instance UID of the received data set is empty.");
    }
    return uid;
}

// The working copy is named by a UID from the network: only a well-formed UID becomes a
// file name, and the result must stay directly inside the working folder.
fs::path WorkingFileFor(const fs::path& workingFolder, const std::string& workingFileName) {
    fs::path candidate = workingFolder / workingFileName;
    if (candidate.parent_path() != workingFolder || candidate.filename() != fs::path(workingFileName)) {
        throw ReceiveError("The working file name leaves the working folder.");
    }
    return candidate;
}

void MoveIntoPlace(const fs::path& temp, const fs::path& target) {
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (!ec) {
        return;
    }
    fs::copy_file(temp, target, fs::copy_options::overwrite_existing);
    fs::remove(temp, ec);
}

void Log(const std::string& message) {
    App::AppendSupportDiagnosticAsync(kReceiveCategory, message);
}

} // namespace

// ================================================================ messages

std::string DicomReceiver::CStoreSCP::BuildCStoreReceiveDiagnosticMessage(
    const std::string& stage, const std::optional<std::string>& requestorAETitle,
    const std::optional<std::string>& sopInstanceUid, const std::optional<std::string>& studyInstanceUid,
    const std::optional<std::string>& workingFileName, const std::string& cStoreStatus,
    const std::optional<std::string>& detail) {
    return "stage=" + Value(stage, "(unknown)") + " requestorAe=" + Value(requestorAETitle, "(unknown)") +
           " sopInstanceUid=" + Value(sopInstanceUid, "(unknown)") +
           " studyInstanceUid=" + Value(studyInstanceUid, "(unknown)") +
           " workingFile=" + Value(workingFileName, "(unknown)") + " cStoreStatus=" + Value(cStoreStatus, "(unknown)") +
           " detail=" + Value(detail, "(none)");
}

std::string DicomReceiver::CStoreSCP::BuildCStoreRetainedPreflightDiagnosticMessage(
    const std::optional<std::string>& requestorAETitle, const std::optional<std::string>& sopInstanceUid,
    const std::optional<std::string>& studyInstanceUid, const std::optional<std::string>& workingFileName,
    const LocalDicomRepositoryReceivePreflightResult& r) {
    return "stage=c-store-retained-preflight outcome=" + Value(r.Outcome, "(unknown)") +
           " requestorAe=" + Value(requestorAETitle, "(unknown)") +
           " sopInstanceUid=" + Value(sopInstanceUid, "(unknown)") +
           " preflightSopInstanceUid=" + Value(r.SopInstanceUid, "(unknown)") +
           " studyInstanceUid=" + Value(studyInstanceUid, "(unknown)") +
           " existingHash=" + Value(r.ExistingContentHash, "(none)") +
           " incomingHash=" + Value(r.IncomingContentHash, "(none)") +
           " existingFile=" + Value(r.ExistingFilePath, "(none)") +
           " quarantineFile=" + Value(r.QuarantinePath, "(none)") +
           " workingFile=" + Value(workingFileName, "(unknown)") +
           " detail=" + DicomReceiverOutcomes::SkipWorkingFolderProcessing;
}

std::string DicomReceiver::CStoreSCP::BuildCStoreRetainedRegistrationDiagnosticMessage(
    const std::optional<std::string>& requestorAETitle, const std::optional<std::string>& sopInstanceUid,
    const std::optional<std::string>& studyInstanceUid, const std::optional<std::string>& workingFileName,
    const std::optional<LocalDicomRepositoryRegistrationResult>& r) {
    const bool ok = r && r->Succeeded;
    const std::string outcome =
        ok ? std::string(DicomReceiverOutcomes::RetainedRegistered)
           : Value(r ? r->FailureDetail : std::nullopt, DicomReceiverOutcomes::RegistrationFailed);
    return "stage=c-store-retained-registration outcome=" + outcome +
           " requestorAe=" + Value(requestorAETitle, "(unknown)") +
           " sopInstanceUid=" + Value(sopInstanceUid, "(unknown)") +
           " studyInstanceUid=" + Value(studyInstanceUid, "(unknown)") +
           " existingHash=" + Value(r ? r->ExistingContentHash : std::nullopt, "(none)") +
           " incomingHash=" + Value(r ? r->IncomingContentHash : std::nullopt, "(none)") +
           " quarantineFile=" + Value(r ? r->QuarantinePath : std::nullopt, "(none)") +
           " workingFile=" + Value(workingFileName, "(unknown)") + " detail=" +
           (ok ? DicomReceiverOutcomes::RetainedOriginalPreserved
               : DicomReceiverOutcomes::RetainedRegistrationDidNotSucceed);
}

// ================================================================ intake

fs::path DicomReceiver::CStoreSCP::ReceiveTempFolder() {
    return AppFolders::PathsUnder(Platform::Storage::ApplicationData::LocalFolderPath()).DicomTemp / "c-store-receive";
}

void DicomReceiver::CStoreSCP::TryDeleteWorkingFileAsync(const fs::path& workingFile, const std::string& reason,
                                                        const std::optional<std::string>& outcome,
                                                        const std::optional<std::string>& sopInstanceUid) {
    std::error_code ec;
    if (workingFile.empty() || !fs::exists(workingFile, ec)) {
        return;
    }
    try {
        fs::remove(workingFile);
    } catch (const std::exception& ex) {
        App::AppendSupportDiagnosticAsync(
            kReceiveCategory,
            "stage=c-store-delete-working-failed reason=" + Value(reason, "(unknown)") +
                " outcome=" + Value(outcome, "(unknown)") + " sopInstanceUid=" + Value(sopInstanceUid, "(unknown)") +
                " workingFile=" + Value(workingFile.string(), "(unknown)"),
            &ex);
    }
}

uint16_t DicomReceiver::CStoreSCP::OnCStoreRequestAsync(const StoreRequest& request) {
    try {
        const fs::path& temp = request.TempFile;
        const auto incoming = ReadIncoming(temp);
        const std::string study = ReadStudyInstanceUid(*incoming);
        if (Text::IsBlank(request.AffectedSopInstanceUid)) {
            throw ReceiveError("The C-STORE request has no Affected SOP Instance UID.");
        }
        const std::string sop = Text::Trim(*request.AffectedSopInstanceUid);
        if (!T::IsValidUid(sop)) {
            throw ReceiveError("The Affected SOP Instance UID of the C-STORE request is not a valid UID.");
        }
        const std::optional<std::string> ae =
            request.RequestorAETitle ? TrimmedOrNone(request.RequestorAETitle->c_str()) : std::nullopt;
        const std::string workingName = sop + ".dcm";

        const fs::path workingFolder =
            AppFolders::PathsUnder(Platform::Storage::ApplicationData::LocalFolderPath()).Working;
        fs::create_directories(workingFolder);
        const fs::path workingFile = WorkingFileFor(workingFolder, workingName);
        MoveIntoPlace(temp, workingFile);
        const std::string sourceWorkingName = ae ? *ae : workingName;

        auto repository = LocalDicomRepositoryService::Instance();
        const auto preflight = repository->TryEvaluateIncomingCachedDicomAsync(workingFile, sourceWorkingName,
                                                                               std::string(kSourceKind), *incoming);
        if (!preflight.ContinueProcessing) {
            Log(BuildCStoreRetainedPreflightDiagnosticMessage(ae, sop, study, workingName, preflight));
            TryDeleteWorkingFileAsync(workingFile, DicomReceiverWorkingFileRemovals::PreflightStopped,
                                      preflight.Outcome, preflight.SopInstanceUid);
            return 0x0000;
        }

        const auto registration = repository->TryRegisterCachedDicomDetailedAsync(
            workingFile, sourceWorkingName, Platform::Runtime::Guid::Empty(), std::string(kSourceKind), *incoming);
        Log(BuildCStoreRetainedRegistrationDiagnosticMessage(ae, sop, study, workingName, registration));
        if (!registration.Succeeded && registration.FailureDetail &&
            Text::EqualsIgnoreCase(*registration.FailureDetail,
                                   LocalDicomRegistrationFailures::RetainedConflictQuarantined)) {
            TryDeleteWorkingFileAsync(workingFile, DicomReceiverWorkingFileRemovals::RegistrationConflict,
                                      registration.FailureDetail, sop);
            return 0x0000;
        }

        bool queued = false;
        std::string queueFailure;
        if (auto pipeline = DicomReceiver::CapturePipeline()) {
            try {
                queued = pipeline->TryQueueWorkingFolderProcessFromDicomReceive(workingName, sop, study, ae,
                                                                                queueFailure);
            } catch (const std::exception& ex) {
                queued = false;
                queueFailure = std::string("exception: ") + ex.what();
            }
        } else {
            queueFailure = DicomReceiverOutcomes::CapturePipelineNotRegistered;
        }
        Log(BuildCStoreReceiveDiagnosticMessage(DicomReceiverStages::CStoreAccepted, ae, sop, study, workingName,
                                                "0x0000",
                                                queued ? DicomReceiverOutcomes::WorkingFolderTriggerQueued
                                                       : DicomReceiverOutcomes::WorkingFolderTriggerFailed));
        if (!queued) {
            Log(BuildCStoreReceiveDiagnosticMessage(DicomReceiverStages::CStoreQueueTriggerFailed, ae, sop, study,
                                                    workingName, "0x0000", queueFailure));
        }
        return 0x0000;
    } catch (const std::exception& ex) {
        const bool io = IsInputOutputError(ex);
        const char* message = io ? "Failed to process DICOM file from server" : "Failed to receive DICOM file from server";
        App::LogTelemetry(message, &ex);
        App::LogSlack(message, "Dicom SCP error", &ex);
        std::error_code ec;
        fs::remove(request.TempFile, ec);
        return io ? 0x0213 : 0x0110;
    } catch (...) {
        const std::runtime_error ex("Unknown error.");
        App::LogTelemetry("Failed to receive DICOM file from server", &ex);
        App::LogSlack("Failed to receive DICOM file from server", "Dicom SCP error", &ex);
        std::error_code ec;
        fs::remove(request.TempFile, ec);
        return 0x0110;
    }
}

// ================================================================ association

DicomReceiver::CStoreSCP::CStoreSCP(T_ASC_Association* association, const DicomAssociationServer::Options& options)
    : mAssociation(association), mOptions(options) {}

void DicomReceiver::CStoreSCP::Run() {
    if (OnReceiveAssociationRequestAsync()) {
        ServeDimse();
    }
}

bool DicomReceiver::CStoreSCP::OnReceiveAssociationRequestAsync() {
    T_ASC_Parameters* params = mAssociation->params;
    char calling[65] = {};
    char called[65] = {};
    ASC_getAPTitles(params, calling, sizeof calling, called, sizeof called, nullptr, 0);
    std::string calledAe = called;
    while (!calledAe.empty() && calledAe.back() == ' ') {
        calledAe.pop_back();
    }
    const std::optional<std::string> callingAe = TrimmedOrNone(calling);

    auto settingsSource = DicomReceiver::SettingsSource();
    const auto settings = settingsSource->CurrentSettings();
    const std::string ownAe = settings && settings->AETitle ? *settings->AETitle : std::string();
    if (calledAe != ownAe) {
        T_ASC_RejectParameters rej = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                      ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED};
        ASC_rejectAssociation(mAssociation, &rej);
        return false;
    }

    DicomInboundAssociationDecision decision;
    try {
        decision = settingsSource->IsInboundDicomAssociationAllowed(callingAe);
    } catch (const std::exception&) {
        decision = {false, DicomReceiverAssociationDetails::AllowListCheckFailed};
    }
    if (!decision.Allowed) {
        App::AppendDiagnosticLogAsync("support.log", "DicomAssociation",
                                      "Association rejected | callingAe=" + Value(callingAe, "(none)") +
                                          " | calledAe=" + Value(calledAe, "(none)") + " | detail=" +
                                          Value(decision.Detail, DicomReceiverAssociationDetails::CallingAeNotAllowed));
        T_ASC_RejectParameters rej = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                      ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED};
        ASC_rejectAssociation(mAssociation, &rej);
        return false;
    }

    if (DicomReceiver::IsTemporarilyCongested()) {
        T_ASC_RejectParameters rej = {ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED,
                                      ASC_REASON_SP_PRES_TEMPORARYCONGESTION};
        ASC_rejectAssociation(mAssociation, &rej);
        return false;
    }

    const int count = ASC_countPresentationContexts(params);
    for (int i = 0; i < count; ++i) {
        T_ASC_PresentationContext pc;
        if (ASC_getPresentationContext(params, i, &pc).bad()) {
            continue;
        }
        DicomProposedContext proposed;
        proposed.Id = pc.presentationContextID;
        proposed.AbstractSyntax = pc.abstractSyntax;
        for (int t = 0; t < pc.transferSyntaxCount; ++t) {
            proposed.TransferSyntaxes.emplace_back(pc.proposedTransferSyntaxes[t]);
        }
        const DicomContextAnswer answer = DicomAssociationNegotiation::Answer(proposed);
        if (answer.Result == DicomAssociationNegotiation::ResultAcceptance) {
            ASC_acceptPresentationContext(params, pc.presentationContextID, answer.TransferSyntax->c_str());
        } else {
            ASC_refusePresentationContext(params, pc.presentationContextID,
                                          answer.Result == DicomAssociationNegotiation::ResultNoReason
                                              ? ASC_P_NOREASON
                                              : ASC_P_TRANSFERSYNTAXESNOTSUPPORTED);
        }
    }
    // Acknowledged even when nothing was accepted; the requester sees every refusal.
    return ASC_acknowledgeAssociation(mAssociation).good();
}

void DicomReceiver::CStoreSCP::ServeDimse() {
    for (;;) {
        T_DIMSE_Message msg;
        std::memset(&msg, 0, sizeof msg);
        T_ASC_PresentationContextID presId = 0;
        DcmDataset* statusDetail = nullptr;
        OFCondition cond = DIMSE_receiveCommand(mAssociation, DIMSE_NONBLOCKING, mOptions.DimseTimeoutSeconds,
                                                &presId, &msg, &statusDetail);
        delete statusDetail;
        if (cond == DUL_PEERREQUESTEDRELEASE) {
            ASC_acknowledgeRelease(mAssociation);
            return;
        }
        if (cond == DUL_PEERABORTEDASSOCIATION) {
            return;
        }
        if (cond.bad()) {
            // Silent past the time-out, a broken connection or a stop: end it.
            ASC_abortAssociation(mAssociation);
            return;
        }
        switch (msg.CommandField) {
            case DIMSE_C_ECHO_RQ:
                if (DIMSE_sendEchoResponse(mAssociation, presId, &msg.msg.CEchoRQ, OnCEchoRequestAsync(), nullptr)
                        .bad()) {
                    ASC_abortAssociation(mAssociation);
                    return;
                }
                break;
            case DIMSE_C_STORE_RQ:
                OnCStoreDimse(presId, msg);
                if (msg.CommandField == DIMSE_NOTHING) {
                    ASC_abortAssociation(mAssociation);
                    return;
                }
                break;
            case DIMSE_C_FIND_RQ:
            case DIMSE_C_GET_RQ:
            case DIMSE_C_MOVE_RQ:
            case DIMSE_N_ACTION_RQ:
                AnswerNotYetSupported(presId, msg);
                break;
            case DIMSE_N_CREATE_RQ:
            case DIMSE_N_SET_RQ:
            case DIMSE_N_GET_RQ:
            case DIMSE_N_DELETE_RQ:
            case DIMSE_N_EVENT_REPORT_RQ:
                AnswerUnsupported(presId, msg);
                break;
            case DIMSE_C_CANCEL_RQ:
                break; // nothing of ours is running that could be cancelled
            default:
                ASC_abortAssociation(mAssociation);
                return;
        }
    }
}

void DicomReceiver::CStoreSCP::OnCStoreDimse(unsigned char presId, T_DIMSE_Message& msg) {
    T_DIMSE_C_StoreRQ& req = msg.msg.CStoreRQ;
    std::error_code ec;
    const fs::path folder = ReceiveTempFolder();
    fs::create_directories(folder, ec);
    const fs::path temp = folder / ("rcv-" + Platform::Runtime::Guid::NewGuid().ToStringN() + ".dcm");

    DcmOutputFileStream* stream = nullptr;
    OFCondition cond = DIMSE_createFilestream(temp.c_str(), &req, mAssociation, presId, OFTrue, &stream);
    if (cond.good()) {
        T_ASC_PresentationContextID dataPresId = 0;
        cond = DIMSE_receiveDataSetInFile(mAssociation, DIMSE_NONBLOCKING, mOptions.DimseTimeoutSeconds, &dataPresId,
                                          stream, nullptr, nullptr);
        delete stream;
        if (cond.bad()) {
            // The toolkit-side failure of the data set (OnCStoreRequestExceptionAsync does
            // nothing more); the connection is gone or unusable.
            fs::remove(temp, ec);
            msg.CommandField = DIMSE_NOTHING;
            return;
        }
    } else {
        // No temporary file: drain the data set and refuse for lack of resources.
        DiscardDataSet(presId);
    }

    T_DIMSE_C_StoreRSP rsp;
    std::memset(&rsp, 0, sizeof rsp);
    rsp.MessageIDBeingRespondedTo = req.MessageID;
    OFStandard::strlcpy(rsp.AffectedSOPClassUID, req.AffectedSOPClassUID, sizeof rsp.AffectedSOPClassUID);
    OFStandard::strlcpy(rsp.AffectedSOPInstanceUID, req.AffectedSOPInstanceUID, sizeof rsp.AffectedSOPInstanceUID);
    rsp.opts = O_STORE_AFFECTEDSOPCLASSUID | O_STORE_AFFECTEDSOPINSTANCEUID;
    rsp.DataSetType = DIMSE_DATASET_NULL;
    if (cond.good()) {
        StoreRequest request;
        request.TempFile = temp;
        request.AffectedSopInstanceUid = std::string(req.AffectedSOPInstanceUID);
        char calling[65] = {};
        char called[65] = {};
        ASC_getAPTitles(mAssociation->params, calling, sizeof calling, called, sizeof called, nullptr, 0);
        request.RequestorAETitle = TrimmedOrNone(calling);
        rsp.DimseStatus = OnCStoreRequestAsync(request);
    } else {
        rsp.DimseStatus = 0x0213;
    }
    if (DIMSE_sendStoreResponse(mAssociation, presId, &req, &rsp, nullptr).bad()) {
        msg.CommandField = DIMSE_NOTHING;
    }
}

bool DicomReceiver::CStoreSCP::DiscardDataSet(unsigned char presId) {
    (void)presId;
    T_ASC_PresentationContextID dataPresId = 0;
    DcmDataset* data = nullptr;
    OFCondition cond = DIMSE_receiveDataSetInMemory(mAssociation, DIMSE_NONBLOCKING, mOptions.DimseTimeoutSeconds,
                                                    &dataPresId, &data, nullptr, nullptr);
    delete data;
    return cond.good();
}

namespace {

bool HasDataSet(const T_DIMSE_Message& msg) {
    switch (msg.CommandField) {
        case DIMSE_C_FIND_RQ: return msg.msg.CFindRQ.DataSetType != DIMSE_DATASET_NULL;
        case DIMSE_C_GET_RQ: return msg.msg.CGetRQ.DataSetType != DIMSE_DATASET_NULL;
        case DIMSE_C_MOVE_RQ: return msg.msg.CMoveRQ.DataSetType != DIMSE_DATASET_NULL;
        case DIMSE_N_ACTION_RQ: return msg.msg.NActionRQ.DataSetType != DIMSE_DATASET_NULL;
        case DIMSE_N_CREATE_RQ: return msg.msg.NCreateRQ.DataSetType != DIMSE_DATASET_NULL;
        case DIMSE_N_SET_RQ: return msg.msg.NSetRQ.DataSetType != DIMSE_DATASET_NULL;
        case DIMSE_N_EVENT_REPORT_RQ: return msg.msg.NEventReportRQ.DataSetType != DIMSE_DATASET_NULL;
        default: return false;
    }
}

} // namespace

void DicomReceiver::CStoreSCP::AnswerUnsupported(unsigned char presId, T_DIMSE_Message& msg) {
    if (HasDataSet(msg) && !DiscardDataSet(presId)) {
        ASC_abortAssociation(mAssociation);
        return;
    }
    T_DIMSE_Message rsp;
    std::memset(&rsp, 0, sizeof rsp);
    constexpr uint16_t status = STATUS_N_UnrecognizedOperation;
    // Answers that carry the request's message id, the status and nothing else.
    const auto answerStatusOnly = [&](auto& r, const auto& rq) {
        r.MessageIDBeingRespondedTo = rq.MessageID;
        r.DimseStatus = status;
        r.DataSetType = DIMSE_DATASET_NULL;
    };
    switch (msg.CommandField) {
        case DIMSE_N_CREATE_RQ: {
            rsp.CommandField = DIMSE_N_CREATE_RSP;
            auto& r = rsp.msg.NCreateRSP;
            const auto& q = msg.msg.NCreateRQ;
            r.MessageIDBeingRespondedTo = q.MessageID;
            r.DimseStatus = status;
            r.DataSetType = DIMSE_DATASET_NULL;
            if (q.opts & O_NCREATE_AFFECTEDSOPINSTANCEUID) {
                OFStandard::strlcpy(r.AffectedSOPInstanceUID, q.AffectedSOPInstanceUID,
                                    sizeof r.AffectedSOPInstanceUID);
                r.opts = O_NCREATE_AFFECTEDSOPINSTANCEUID;
            }
            break;
        }
        case DIMSE_N_SET_RQ:
            rsp.CommandField = DIMSE_N_SET_RSP;
            answerStatusOnly(rsp.msg.NSetRSP, msg.msg.NSetRQ);
            break;
        case DIMSE_N_GET_RQ:
            rsp.CommandField = DIMSE_N_GET_RSP;
            answerStatusOnly(rsp.msg.NGetRSP, msg.msg.NGetRQ);
            break;
        case DIMSE_N_DELETE_RQ:
            rsp.CommandField = DIMSE_N_DELETE_RSP;
            answerStatusOnly(rsp.msg.NDeleteRSP, msg.msg.NDeleteRQ);
            break;
        case DIMSE_N_EVENT_REPORT_RQ:
            rsp.CommandField = DIMSE_N_EVENT_REPORT_RSP;
            answerStatusOnly(rsp.msg.NEventReportRSP, msg.msg.NEventReportRQ);
            break;
        default:
            return;
    }
    if (DIMSE_sendMessageUsingMemoryData(mAssociation, presId, &rsp, nullptr, nullptr, nullptr, nullptr).bad()) {
        ASC_abortAssociation(mAssociation);
    }
}

// C-FIND, C-GET, C-MOVE and N-ACTION arrive with the hub services; until then they are
// refused as unrecognised operations so that a requester gets an answer, not a hang.
void DicomReceiver::CStoreSCP::AnswerNotYetSupported(unsigned char presId, T_DIMSE_Message& msg) {
    if (HasDataSet(msg) && !DiscardDataSet(presId)) {
        ASC_abortAssociation(mAssociation);
        return;
    }
    T_DIMSE_Message rsp;
    std::memset(&rsp, 0, sizeof rsp);
    constexpr uint16_t status = STATUS_N_UnrecognizedOperation;
    // The query and retrieve answers have the same shape: the request's message id and
    // SOP class, the status, no data set.
    const auto answerQueryOrRetrieve = [&](auto& r, const auto& rq, auto affectedSopClassOption) {
        r.MessageIDBeingRespondedTo = rq.MessageID;
        OFStandard::strlcpy(r.AffectedSOPClassUID, rq.AffectedSOPClassUID, sizeof r.AffectedSOPClassUID);
        r.opts = affectedSopClassOption;
        r.DimseStatus = status;
        r.DataSetType = DIMSE_DATASET_NULL;
    };
    switch (msg.CommandField) {
        case DIMSE_C_FIND_RQ:
            rsp.CommandField = DIMSE_C_FIND_RSP;
            answerQueryOrRetrieve(rsp.msg.CFindRSP, msg.msg.CFindRQ, O_FIND_AFFECTEDSOPCLASSUID);
            break;
        case DIMSE_C_GET_RQ:
            rsp.CommandField = DIMSE_C_GET_RSP;
            answerQueryOrRetrieve(rsp.msg.CGetRSP, msg.msg.CGetRQ, O_GET_AFFECTEDSOPCLASSUID);
            break;
        case DIMSE_C_MOVE_RQ:
            rsp.CommandField = DIMSE_C_MOVE_RSP;
            answerQueryOrRetrieve(rsp.msg.CMoveRSP, msg.msg.CMoveRQ, O_MOVE_AFFECTEDSOPCLASSUID);
            break;
        case DIMSE_N_ACTION_RQ: {
            rsp.CommandField = DIMSE_N_ACTION_RSP;
            auto& r = rsp.msg.NActionRSP;
            r.MessageIDBeingRespondedTo = msg.msg.NActionRQ.MessageID;
            r.DimseStatus = status;
            r.DataSetType = DIMSE_DATASET_NULL;
            break;
        }
        default:
            return;
    }
    if (DIMSE_sendMessageUsingMemoryData(mAssociation, presId, &rsp, nullptr, nullptr, nullptr, nullptr).bad()) {
        ASC_abortAssociation(mAssociation);
    }
}

} // namespace TalWinRT
