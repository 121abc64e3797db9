#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"

#include "dicomhub/remote/RemoteDicomServiceText.h"

#include "appcore/App.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/settings/DicomConfigService.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace TalWinRT {

namespace {

using RemoteDicomText::EqualsIgnoringCase;
using RemoteDicomText::Lower;
using RemoteDicomText::OrNone;

enum class StatusState { Success, Warning, Failure, Cancel, Pending };

StatusState StateOf(uint16_t status) {
    if (status == 0x0000) return StatusState::Success;
    if (status == 0xFF00 || status == 0xFF01) return StatusState::Pending;
    if (status == 0xFE00) return StatusState::Cancel;
    if (status == 0x0001 || status == 0x0107 || status == 0x0116 || (status & 0xF000) == 0xB000) {
        return StatusState::Warning;
    }
    return StatusState::Failure;
}

// Descriptions of the statuses the hub's services send and receive; others fall back
// to the meaning of their range.
std::string DescriptionOf(uint16_t status) {
    static const std::map<uint16_t, const char*> table = {
        {0x0000, "Success"},
        {0xFF00, "Pending"},
        {0xFF01, "Matches are continuing - Warning that one or more Optional Keys were not supported"},
        {0xFE00, "Cancel"},
        {0x0001, "Requested optional Attributes are not supported"},
        {0x0107, "Attribute list error"},
        {0x0116, "Attribute Value Out of Range"},
        {0xB000, "Sub-operations Complete - One or more Failures"},
        {0xB006, "Elements Discarded"},
        {0xB007, "Data Set does not match SOP Class"},
        {0x0110, "Processing failure"},
        {0x0112, "No such SOP Instance"},
        {0x0117, "Invalid object instance"},
        {0x0118, "No such SOP Class"},
        {0x0119, "Class-Instance conflict"},
        {0x0122, "SOP Class not supported"},
        {0x0124, "Not authorized"},
        {0x0210, "Duplicate invocation"},
        {0x0211, "Unrecognized operation"},
        {0x0212, "Mistyped argument"},
        {0x0213, "Resource limitation"},
        {0xA700, "Out of Resources"},
        {0xA701, "Out of Resources - Unable to calculate number of matches"},
        {0xA702, "Out of Resources - Unable to perform sub-operations"},
        {0xA801, "Move Destination unknown"},
        {0xA900, "Identifier does not match SOP Class"},
        {0xC000, "Unable to process"},
    };
    if (const auto it = table.find(status); it != table.end()) {
        return it->second;
    }
    if ((status & 0xF000) == 0xA000) return "Refused";
    if ((status & 0xF000) == 0xB000) return "Warning";
    if ((status & 0xF000) == 0xC000) return "Unable to process";
    return "Unknown status";
}

} // namespace

const std::vector<std::string> RemoteDicomQueryRetrieveService::DefaultNegotiationTransferSyntaxes = {
    "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2"};

const std::vector<std::string> RemoteDicomQueryRetrieveService::AcceptedRetrieveStoreTransferSyntaxes = {
    "1.2.840.10008.1.2.1",     "1.2.840.10008.1.2.2",     "1.2.840.10008.1.2",       "1.2.840.10008.1.2.1.99",
    "1.2.840.10008.1.2.4.50",  "1.2.840.10008.1.2.4.51",  "1.2.840.10008.1.2.4.52",  "1.2.840.10008.1.2.4.53",
    "1.2.840.10008.1.2.4.54",  "1.2.840.10008.1.2.4.55",  "1.2.840.10008.1.2.4.56",  "1.2.840.10008.1.2.4.57",
    "1.2.840.10008.1.2.4.70",  "1.2.840.10008.1.2.4.58",  "1.2.840.10008.1.2.4.59",  "1.2.840.10008.1.2.4.60",
    "1.2.840.10008.1.2.4.61",  "1.2.840.10008.1.2.4.62",  "1.2.840.10008.1.2.4.63",  "1.2.840.10008.1.2.4.64",
    "1.2.840.10008.1.2.4.65",  "1.2.840.10008.1.2.4.66",  "1.2.840.10008.1.2.4.80",  "1.2.840.10008.1.2.4.81",
    "1.2.840.10008.1.2.4.90",  "1.2.840.10008.1.2.4.91",  "1.2.840.10008.1.2.4.92",  "1.2.840.10008.1.2.4.93",
    "1.2.840.10008.1.2.4.94",  "1.2.840.10008.1.2.4.95",  "1.2.840.10008.1.2.5",     "1.2.840.10008.1.2.4.100",
    "1.2.840.10008.1.2.4.101", "1.2.840.10008.1.2.4.102", "1.2.840.10008.1.2.4.103", "1.2.840.10008.1.2.4.104",
    "1.2.840.10008.1.2.4.105", "1.2.840.10008.1.2.4.106", "1.2.840.10008.1.2.4.107", "1.2.840.10008.1.2.4.108"};

RemoteDicomQueryRetrieveService& RemoteDicomQueryRetrieveService::Instance() {
    static RemoteDicomQueryRetrieveService instance;
    return instance;
}

// ================================================================ helpers

std::optional<std::string> RemoteDicomQueryRetrieveService::NormalizeText(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    const auto b = value->find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) {
        return std::nullopt;
    }
    const auto e = value->find_last_not_of(" \t\r\n\f\v");
    return value->substr(b, e - b + 1);
}

std::string RemoteDicomQueryRetrieveService::JoinDisplayParts(const std::optional<std::string>& separator,
                                                               const std::vector<std::optional<std::string>>& parts) {
    const std::string sep = separator.value_or(" ");
    std::string out;
    bool first = true;
    for (const auto& part : parts) {
        const auto p = NormalizeText(part);
        if (!p) {
            continue;
        }
        if (!first) {
            out += sep;
        }
        out += *p;
        first = false;
    }
    return out;
}

std::string RemoteDicomQueryRetrieveService::DescribeRemoteApplicationEntity(
    const std::optional<Entities::DicomRemoteApplicationEntity>& source) {
    if (!source) {
        return "n/a";
    }
    return NormalizeText(source->AETitle).value_or("(unknown)") + "@" + NormalizeText(source->Host).value_or("(unknown)") +
           ":" + (source->Port > 0 ? std::to_string(source->Port) : std::string("(unknown)"));
}

std::string RemoteDicomQueryRetrieveService::GetLocalAETitleAsync() {
    auto settings = DicomConfigService::dicomSettings();
    if (!settings) {
        settings = DicomConfigService::LoadDicomSettings();
    }
    if (!settings) {
        return "STORESCP";
    }
    return NormalizeText(settings->AETitle()).value_or("STORESCP");
}

std::optional<std::string> RemoteDicomQueryRetrieveService::GetOptionalDatasetValue(DcmDataset* dataset,
                                                                                    const DcmTagKey& tag) {
    if (!dataset) {
        return std::nullopt;
    }
    DcmElement* element = nullptr;
    if (dataset->findAndGetElement(tag, element).bad() || !element || element->getVM() != 1) {
        return std::nullopt;
    }
    OFString value;
    if (element->getOFStringArray(value).bad()) {
        return std::nullopt;
    }
    return NormalizeText(std::string(value.c_str(), value.length()));
}

std::optional<int32_t> RemoteDicomQueryRetrieveService::GetOptionalInt32(DcmDataset* dataset, const DcmTagKey& tag) {
    if (!dataset) {
        return std::nullopt;
    }
    DcmElement* element = nullptr;
    if (dataset->findAndGetElement(tag, element).bad() || !element || element->getVM() != 1) {
        return std::nullopt;
    }
    Sint32 s32 = 0;
    if (element->getSint32(s32).good()) {
        return s32;
    }
    Uint16 u16 = 0;
    if (element->getUint16(u16).good()) {
        return u16;
    }
    Uint32 u32 = 0;
    if (element->getUint32(u32).good() && u32 <= 0x7FFFFFFFu) {
        return static_cast<int32_t>(u32);
    }
    // Integer strings (IS) hold their value as text.
    OFString text;
    if (element->getOFString(text, 0).good()) {
        try {
            size_t used = 0;
            const std::string t = NormalizeText(std::string(text.c_str())).value_or("");
            const long long v = std::stoll(t, &used);
            if (used == t.size() && v >= INT32_MIN && v <= INT32_MAX) {
                return static_cast<int32_t>(v);
            }
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

int32_t RemoteDicomQueryRetrieveService::CountPendingResponses(const std::vector<uint16_t>& statuses) {
    return static_cast<int32_t>(
        std::count_if(statuses.begin(), statuses.end(), [](uint16_t s) { return StateOf(s) == StatusState::Pending; }));
}

bool RemoteDicomQueryRetrieveService::IsSuccessfulFinalStatus(const std::optional<uint16_t>& status) {
    if (!status) {
        return false;
    }
    const StatusState state = StateOf(*status);
    return state == StatusState::Success || state == StatusState::Pending || state == StatusState::Warning;
}

std::string RemoteDicomQueryRetrieveService::DescribeStatus(uint16_t status,
                                                            const std::optional<std::string>& errorComment) {
    const StatusState state = StateOf(status);
    if (state == StatusState::Success || state == StatusState::Pending || state == StatusState::Cancel) {
        return DescriptionOf(status);
    }
    std::string text = fmt::format("{} [{:04x}: {}]", state == StatusState::Warning ? "Warning" : "Failure", status,
                                   DescriptionOf(status));
    if (const auto comment = NormalizeText(errorComment)) {
        text += " -> " + *comment;
    }
    return text;
}

std::optional<LocalDicomIndexRecord> RemoteDicomQueryRetrieveService::TryGetLocalRetainedRecordAsync(
    const std::optional<std::string>& sopInstanceUid) {
    const auto uid = NormalizeText(sopInstanceUid);
    if (!uid) {
        return std::nullopt;
    }
    try {
        auto record = LocalDicomIndexStore::Instance()->TryGetInstanceAsync(sopInstanceUid);
        if (!record) {
            return std::nullopt;
        }
        const std::string state = record->RetentionState.empty() ? std::string("retained") : record->RetentionState;
        std::error_code ec;
        if (Lower(state) != "retained" || !NormalizeText(record->FilePath) ||
            !std::filesystem::exists(record->FilePath, ec)) {
            return std::nullopt;
        }
        return record;
    } catch (const std::exception& ex) {
        App::AppendSupportDiagnosticAsync(LogCategory,
                                          "stage=local-duplicate-check-error sopInstanceUid=" + *uid +
                                              " detail=local-index-lookup-failed",
                                          &ex);
        return std::nullopt;
    }
}

// ================================================================ verification

const std::vector<std::string>& RemoteDicomQueryRetrieveService::ImageStorageSopClassUids() {
    static const std::vector<std::string> uids = [] {
        std::vector<std::string> out;
        for (int i = 0; i < numberOfDcmAllStorageSOPClassUIDs; ++i) {
            const std::string uid = dcmAllStorageSOPClassUIDs[i];
            const std::string name = dcmFindNameOfUID(uid.c_str(), "");
            // The toolkit writes names without blanks and marks retired ones by a prefix.
            if (uid.rfind("1.2.840.10008", 0) != 0 || name.rfind("RETIRED_", 0) == 0 ||
                name.find("ImageStorage") == std::string::npos || name.rfind("StorageCommitment", 0) == 0) {
                continue;
            }
            out.push_back(uid);
        }
        return out;
    }();
    return uids;
}

std::optional<std::string> RemoteDicomQueryRetrieveService::ValidateVerificationCriteria(
    const std::optional<Entities::DicomRemoteApplicationEntity>& source) {
    if (!source) return std::string("missing-source");
    if (!NormalizeText(source->AETitle)) return std::string("missing-source-ae-title");
    if (!NormalizeText(source->Host)) return std::string("missing-source-host");
    if (source->Port < 1 || source->Port > 65535) return std::string("invalid-source-port");
    return std::nullopt;
}

std::vector<RemoteDicomQueryRetrieveService::ProposedContext>
RemoteDicomQueryRetrieveService::BuildVerificationPresentationContexts() {
    std::vector<ProposedContext> out;
    out.push_back({StudyRootFindSopClassUid, DefaultNegotiationTransferSyntaxes, false});
    out.push_back({StudyRootGetSopClassUid, DefaultNegotiationTransferSyntaxes, false});
    for (const auto& uid : ImageStorageSopClassUids()) {
        out.push_back({uid, AcceptedRetrieveStoreTransferSyntaxes, true});
    }
    return out;
}

std::vector<RemoteDicomPresentationContextObservation>
RemoteDicomQueryRetrieveService::BuildPresentationContextObservations(const RemoteDicomAssociation* association) {
    if (!association) {
        return {};
    }
    auto contexts = association->Contexts();
    std::stable_sort(contexts.begin(), contexts.end(), [](const auto& a, const auto& b) {
        return Lower(a.AbstractSyntaxUid.value_or("")) < Lower(b.AbstractSyntaxUid.value_or(""));
    });
    return contexts;
}

bool RemoteDicomQueryRetrieveService::HasAcceptedPresentationContext(
    const std::vector<RemoteDicomPresentationContextObservation>& contexts,
    const std::optional<std::string>& abstractSyntax) {
    const auto uid = NormalizeText(abstractSyntax);
    if (!uid) {
        return false;
    }
    return std::any_of(contexts.begin(), contexts.end(), [&](const auto& c) {
        return EqualsIgnoringCase(c.AbstractSyntaxUid, *uid) && EqualsIgnoringCase(c.Result, "Accept");
    });
}

int32_t RemoteDicomQueryRetrieveService::CountAcceptedStoragePresentationContexts(
    const std::vector<RemoteDicomPresentationContextObservation>& contexts) {
    std::set<std::string> storage;
    for (const auto& uid : ImageStorageSopClassUids()) {
        if (const auto u = NormalizeText(uid)) {
            storage.insert(Lower(*u));
        }
    }
    return static_cast<int32_t>(std::count_if(contexts.begin(), contexts.end(), [&](const auto& c) {
        const auto uid = NormalizeText(c.AbstractSyntaxUid);
        return EqualsIgnoringCase(c.Result, "Accept") && uid && storage.count(Lower(*uid));
    }));
}

std::string RemoteDicomQueryRetrieveService::BuildVerificationDiagnosticMessage(
    const std::optional<std::string>& stage, const std::optional<Entities::DicomRemoteApplicationEntity>& source,
    const std::optional<std::string>& responseStatus, const std::optional<std::string>& detail) {
    return "stage=" + OrNone(stage) + " sourceAeTitle=" + OrNone(source ? source->AETitle : std::nullopt) +
           " resolvedSource=" + DescribeRemoteApplicationEntity(source) + " responseStatus=" + OrNone(responseStatus) +
           " detail=" + OrNone(detail);
}

RemoteDicomVerificationResponse RemoteDicomQueryRetrieveService::CreateVerificationResponse(
    bool attempted, bool succeeded, const std::optional<std::string>& failureDetail,
    const std::optional<std::string>& responseStatus, bool associationAccepted, bool associationRejected,
    const std::optional<std::string>& associationRejectionDetail, bool verificationPresentationContextAccepted,
    bool verificationSucceeded, bool queryCapabilityAccepted, bool retrieveCapabilityAccepted,
    bool studyRootQueryModelAccepted, int32_t acceptedStoragePresentationContextCount,
    std::vector<std::string> observedServices, std::vector<std::string> observedQueryModels,
    std::vector<RemoteDicomPresentationContextObservation> presentationContexts) {
    RemoteDicomVerificationResponse r;
    r.Attempted = attempted;
    r.Succeeded = succeeded;
    r.FailureDetail = NormalizeText(failureDetail);
    r.ResponseStatus = NormalizeText(responseStatus);
    r.AssociationAccepted = associationAccepted;
    r.AssociationRejected = associationRejected;
    r.AssociationRejectionDetail = NormalizeText(associationRejectionDetail);
    r.VerificationPresentationContextAccepted = verificationPresentationContextAccepted;
    r.VerificationSucceeded = verificationSucceeded;
    r.QueryCapabilityAccepted = queryCapabilityAccepted;
    r.RetrieveCapabilityAccepted = retrieveCapabilityAccepted;
    r.StudyRootQueryModelAccepted = studyRootQueryModelAccepted;
    r.AcceptedStoragePresentationContextCount = acceptedStoragePresentationContextCount;
    r.ObservedServices = std::move(observedServices);
    r.ObservedQueryModels = std::move(observedQueryModels);
    r.PresentationContexts = std::move(presentationContexts);
    return r;
}

RemoteDicomVerificationResponse RemoteDicomQueryRetrieveService::VerifyAsync(
    const RemoteDicomVerificationCriteria* criteria) {
    if (!criteria) {
        throw std::invalid_argument("criteria");
    }
    const auto& source = criteria->Source;
    if (const auto refusal = ValidateVerificationCriteria(source)) {
        return AttachVerificationAuditAsync(
            *criteria, CreateVerificationResponse(false, false, refusal, std::nullopt, false, false, std::nullopt, false,
                                                  false, false, false, false, 0, {}, {}, {}));
    }
    App::AppendSupportDiagnosticAsync(LogCategory,
                                      BuildVerificationDiagnosticMessage("verify-start", source, std::nullopt, std::nullopt));

    std::optional<uint16_t> echoStatus;
    std::optional<std::string> echoComment;
    std::unique_ptr<RemoteDicomAssociation> accepted;
    std::optional<std::string> rejection;
    std::exception_ptr failure;
    try {
        RemoteDicomAssociation::Target target;
        target.CallingAETitle = GetLocalAETitleAsync();
        target.CalledAETitle = source->AETitle.value_or("");
        target.Host = *NormalizeText(source->Host);
        target.Port = source->Port;
        target.UseTls = source->UseTls;
        target.Trust = DicomPeerTlsTrust::Of(&*source);
        // The C-ECHO's own context comes first, as the toolkit numbers a request's context.
        std::vector<ProposedContext> contexts;
        contexts.push_back({VerificationSopClassUid, {"1.2.840.10008.1.2"}, false});
        for (auto& c : BuildVerificationPresentationContexts()) {
            contexts.push_back(std::move(c));
        }
        accepted = RemoteDicomAssociation::Open(target, contexts, rejection);
        if (!accepted) {
            throw RemoteDicomAssociationError("Association rejected: " + rejection.value_or("no detail"));
        }
        {
            const unsigned char echoContext = accepted->AcceptedContextId(VerificationSopClassUid);
            if (echoContext != 0) {
                DIC_US status = 0;
                DcmDataset* detail = nullptr;
                const OFCondition cond =
                    DIMSE_echoUser(accepted->Raw(), accepted->Raw()->nextMsgID++, DIMSE_NONBLOCKING,
                                   RemoteDicomAssociation::DimseTimeoutSeconds, &status, &detail);
                if (cond.good()) {
                    echoStatus = status;
                    if (detail) {
                        echoComment = GetOptionalDatasetValue(detail, DCM_ErrorComment);
                    }
                }
                delete detail;
                if (cond.bad()) {
                    throw RemoteDicomAssociationError(cond.text());
                }
            }
            accepted->Release();
        }
    } catch (const std::exception& ex) {
        failure = std::current_exception();
        App::AppendSupportDiagnosticAsync(
            LogCategory, BuildVerificationDiagnosticMessage("verify-error", source, std::nullopt, "verify-send-exception"),
            &ex);
    }

    const auto contexts = BuildPresentationContextObservations(accepted.get());
    const bool associationAccepted = accepted != nullptr;
    const bool verificationContext = HasAcceptedPresentationContext(contexts, std::string(VerificationSopClassUid));
    const bool queryAccepted = HasAcceptedPresentationContext(contexts, std::string(StudyRootFindSopClassUid));
    const bool retrieveAccepted = HasAcceptedPresentationContext(contexts, std::string(StudyRootGetSopClassUid));
    const bool verificationSucceeded = echoStatus && *echoStatus == 0x0000;
    std::vector<std::string> services;
    if (verificationContext || verificationSucceeded) services.push_back("verification");
    if (queryAccepted) services.push_back("remote-query");
    if (retrieveAccepted) services.push_back("remote-retrieve");
    std::vector<std::string> models;
    if (queryAccepted) models.push_back("study-root");
    const std::optional<std::string> responseStatus =
        echoStatus ? std::optional<std::string>(DescribeStatus(*echoStatus, echoComment)) : std::nullopt;
    const bool rejected = !associationAccepted && NormalizeText(rejection).has_value();
    std::optional<std::string> failureDetail;
    if (!associationAccepted) {
        failureDetail = rejected ? "association-rejected" : failure ? "verify-send-exception" : "association-not-accepted";
    }
    App::AppendSupportDiagnosticAsync(
        LogCategory,
        BuildVerificationDiagnosticMessage("verify-complete", source, responseStatus, failureDetail.value_or("success")));
    return AttachVerificationAuditAsync(
        *criteria, CreateVerificationResponse(true, associationAccepted, failureDetail, responseStatus,
                                              associationAccepted, rejected, rejection, verificationContext,
                                              verificationSucceeded, queryAccepted, retrieveAccepted, queryAccepted,
                                              CountAcceptedStoragePresentationContexts(contexts), services, models,
                                              contexts));
}

} // namespace TalWinRT
