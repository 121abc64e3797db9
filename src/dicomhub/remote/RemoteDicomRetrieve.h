#pragma once

#include "dicomhub/remote/RemoteDicomAuditCaptureResult.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

struct RemoteDicomRetrieveCriteria {
    std::optional<std::string> AuditSource;
    std::optional<std::string> SourceAETitle;
    std::optional<std::string> StudyInstanceUid;
    // Required when SopInstanceUid is given.
    std::optional<std::string> SeriesInstanceUid;
    std::optional<std::string> SopInstanceUid;
    // The SOP classes the caller expects, from an earlier image-level query.
    std::vector<std::string> ExpectedSopClassUids;
};

// One object the remote sent on the retrieve's association.
struct RemoteDicomRetrievedInstance {
    std::optional<std::string> SopInstanceUid;
    std::optional<std::string> StudyInstanceUid;
    std::optional<std::string> SeriesInstanceUid;
    bool Registered = false;
    std::optional<std::string> FailureDetail;
    std::optional<std::string> FailureArtifactPath;
    std::optional<std::string> RetainedFilePath;
    std::optional<std::string> RetainedSourceKind;
    std::optional<std::string> AppImageId;
    std::optional<std::string> CloudOriginalState;
    bool AlreadySavedLocally = false;
    bool SkippedBecauseAlreadySaved = false;
    std::optional<std::string> LocalContentSha256;
    std::optional<std::string> ExistingContentSha256;
    std::optional<std::string> IncomingContentSha256;
    bool AcceptanceAttempted = false;
    bool AcceptedIntoTalvane = false;
    bool AlreadyPresentInTalvane = false;
    std::optional<std::string> AcceptanceDetail;
};

struct RemoteDicomRetrieveResult {
    bool Attempted = false;
    bool Succeeded = false;
    std::optional<std::string> FailureDetail;
    std::optional<std::string> ResponseStatus;
    std::optional<std::string> SourceResolutionDetail;
    std::optional<std::string> DiagnosticMessage;
    std::optional<std::string> AuditFolderPath;
    std::optional<std::string> AuditRequestArtifactPath;
    std::optional<std::string> AuditResponseArtifactPath;
    std::optional<std::string> AuditSummaryArtifactPath;
    std::optional<std::string> StagingFolderPath;
    int32_t PendingResponseCount = 0;
    int32_t CompletedSubOperations = 0;
    int32_t FailedSubOperations = 0;
    int32_t WarningSubOperations = 0;
    int32_t ReceivedInstanceCount = 0;
    int32_t RegisteredInstanceCount = 0;
    int32_t AcceptedInstanceCount = 0;
    int32_t SkippedAlreadySavedInstanceCount = 0;
    // Ordered by SOP Instance UID.
    std::vector<RemoteDicomRetrievedInstance> Instances;
    std::optional<RemoteDicomAuditCaptureResult> AuditCapture;
};

} // namespace TalWinRT
