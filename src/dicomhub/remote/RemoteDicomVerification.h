#pragma once

#include "dicomhub/remote/RemoteDicomAuditCaptureResult.h"
#include "dicomhub/settings/DicomRemoteApplicationEntity.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// One negotiated presentation context of an association the remote client opened.
struct RemoteDicomPresentationContextObservation {
    std::optional<std::string> AbstractSyntaxUid;
    std::optional<std::string> AbstractSyntaxName;
    // "Accept", "RejectUser", "RejectNoReason", "RejectAbstractSyntaxNotSupported",
    // "RejectTransferSyntaxesNotSupported", or "Proposed" without an answer.
    std::optional<std::string> Result;
    std::optional<std::string> AcceptedTransferSyntaxUid;
    std::optional<std::string> AcceptedTransferSyntaxName;
    bool operator==(const RemoteDicomPresentationContextObservation&) const = default;
};

struct RemoteDicomVerificationCriteria {
    std::optional<std::string> AuditSource;
    std::optional<Entities::DicomRemoteApplicationEntity> Source;
};

struct RemoteDicomVerificationResponse {
    bool Attempted = false;
    bool Succeeded = false;
    std::optional<std::string> FailureDetail;
    std::optional<std::string> ResponseStatus;
    std::optional<std::string> DiagnosticMessage;
    std::optional<std::string> AuditFolderPath;
    std::optional<std::string> AuditRequestArtifactPath;
    std::optional<std::string> AuditResponseArtifactPath;
    std::optional<std::string> AuditSummaryArtifactPath;
    bool AssociationAccepted = false;
    bool AssociationRejected = false;
    std::optional<std::string> AssociationRejectionDetail;
    bool VerificationPresentationContextAccepted = false;
    bool VerificationSucceeded = false;
    bool QueryCapabilityAccepted = false;
    bool RetrieveCapabilityAccepted = false;
    bool StudyRootQueryModelAccepted = false;
    int32_t AcceptedStoragePresentationContextCount = 0;
    std::vector<std::string> ObservedServices;
    std::vector<std::string> ObservedQueryModels;
    std::vector<RemoteDicomPresentationContextObservation> PresentationContexts;
    std::optional<RemoteDicomAuditCaptureResult> AuditCapture;
};

} // namespace TalWinRT
