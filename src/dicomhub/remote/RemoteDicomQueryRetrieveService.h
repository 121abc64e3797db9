#pragma once

#include "dicomhub/remote/RemoteDicomAssociation.h"
#include "dicomhub/remote/RemoteDicomVerification.h"
#include "dicomhub/repository/LocalDicomIndexRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DcmDataset;
class DcmTagKey;

namespace TalWinRT {

// The hub's DICOM service user toward registered remote application entities: verifies,
// queries, lists study details and retrieves by C-GET. Each operation opens its own
// association, reports refusals and network failures in its response rather than
// throwing, and writes its one-line diagnostics to the support log under "RemoteDicomScu".
// Operations block until done; callers on the UI thread run them in the background.
class RemoteDicomQueryRetrieveService {
public:
    static constexpr const char* LogCategory = "RemoteDicomScu";
    static const std::vector<std::string> DefaultNegotiationTransferSyntaxes;
    static const std::vector<std::string> AcceptedRetrieveStoreTransferSyntaxes;
    static constexpr int MaxTargetedRetrieveStorePresentationContexts = 120;
    static constexpr int AuditSupportLogTailLineCount = 120;
    static constexpr int AuditSupportLogMaxLineLength = 320;

    static constexpr const char* VerificationSopClassUid = "1.2.840.10008.1.1";
    static constexpr const char* StudyRootFindSopClassUid = "1.2.840.10008.5.1.4.1.2.2.1";
    static constexpr const char* StudyRootGetSopClassUid = "1.2.840.10008.5.1.4.1.2.2.3";

    static RemoteDicomQueryRetrieveService& Instance();

    // ---- verification
    RemoteDicomVerificationResponse VerifyAsync(const RemoteDicomVerificationCriteria* criteria);
    static std::optional<std::string> ValidateVerificationCriteria(
        const std::optional<Entities::DicomRemoteApplicationEntity>& source);
    // The contexts proposed beside the C-ECHO's own: Study Root FIND and GET, then one
    // per image storage class with the SCP role proposed.
    using ProposedContext = RemoteDicomAssociation::ProposedContext;
    static std::vector<ProposedContext> BuildVerificationPresentationContexts();
    // The negotiated contexts ordered by abstract syntax UID (ignoring case, stable).
    static std::vector<RemoteDicomPresentationContextObservation> BuildPresentationContextObservations(
        const RemoteDicomAssociation* association);
    static bool HasAcceptedPresentationContext(const std::vector<RemoteDicomPresentationContextObservation>& contexts,
                                               const std::optional<std::string>& abstractSyntax);
    static int32_t CountAcceptedStoragePresentationContexts(
        const std::vector<RemoteDicomPresentationContextObservation>& contexts);
    static std::string BuildVerificationDiagnosticMessage(
        const std::optional<std::string>& stage, const std::optional<Entities::DicomRemoteApplicationEntity>& source,
        const std::optional<std::string>& responseStatus, const std::optional<std::string>& detail);
    static RemoteDicomVerificationResponse CreateVerificationResponse(
        bool attempted, bool succeeded, const std::optional<std::string>& failureDetail,
        const std::optional<std::string>& responseStatus, bool associationAccepted, bool associationRejected,
        const std::optional<std::string>& associationRejectionDetail, bool verificationPresentationContextAccepted,
        bool verificationSucceeded, bool queryCapabilityAccepted, bool retrieveCapabilityAccepted,
        bool studyRootQueryModelAccepted, int32_t acceptedStoragePresentationContextCount,
        std::vector<std::string> observedServices, std::vector<std::string> observedQueryModels,
        std::vector<RemoteDicomPresentationContextObservation> presentationContexts);
    // The image storage SOP classes of the toolkit's dictionary: under the standard root,
    // not retired, "Image Storage", not storage commitment.
    static const std::vector<std::string>& ImageStorageSopClassUids();

    // ---- helpers of every operation
    static std::optional<std::string> NormalizeText(const std::optional<std::string>& value);
    static std::string JoinDisplayParts(const std::optional<std::string>& separator,
                                        const std::vector<std::optional<std::string>>& parts);
    static std::string DescribeRemoteApplicationEntity(const std::optional<Entities::DicomRemoteApplicationEntity>& source);
    // The calling AE title of every association of the service.
    static std::string GetLocalAETitleAsync();
    static std::optional<std::string> GetOptionalDatasetValue(DcmDataset* dataset, const DcmTagKey& tag);
    static std::optional<int32_t> GetOptionalInt32(DcmDataset* dataset, const DcmTagKey& tag);
    static int32_t CountPendingResponses(const std::vector<uint16_t>& statuses);
    static bool IsSuccessfulFinalStatus(const std::optional<uint16_t>& status);
    // "Success", "Pending", "Cancel"; else "Warning [b000: ...]" / "Failure [a702: ...]",
    // with " -> " and the Error Comment when there is one.
    static std::string DescribeStatus(uint16_t status, const std::optional<std::string>& errorComment = std::nullopt);
    std::optional<LocalDicomIndexRecord> TryGetLocalRetainedRecordAsync(const std::optional<std::string>& sopInstanceUid);

private:
    RemoteDicomQueryRetrieveService() = default;
    // The audit capture of a verification; it sets the diagnostic message, the capture and
    // the four audit paths. Until captures are written it hands the response back as it is.
    RemoteDicomVerificationResponse AttachVerificationAuditAsync(const RemoteDicomVerificationCriteria& criteria,
                                                                 RemoteDicomVerificationResponse response);
};

} // namespace TalWinRT
