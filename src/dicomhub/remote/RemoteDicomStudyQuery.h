#pragma once

#include "dicomhub/remote/RemoteDicomAuditCaptureResult.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

struct RemoteDicomStudyQueryCriteria {
    std::optional<std::string> AuditSource;
    std::optional<std::string> SourceAETitle;
    std::optional<std::string> PatientId;
    std::optional<std::string> PatientName;
    std::optional<std::string> PatientBirthDate;
    std::optional<std::string> AccessionNumber;
    std::optional<std::string> StudyInstanceUid;
    std::optional<std::string> StudyDate;
    // Sent both as Modality and as Modalities in Study.
    std::optional<std::string> Modality;
    // 0 or less: 50.
    int32_t MaxResults = 50;
    bool OrderByStudyDateBeforeLimit = false;
};

struct RemoteDicomStudyQueryResult {
    std::optional<std::string> SourceAETitle;
    std::optional<std::string> PatientId;
    std::optional<std::string> PatientName;
    std::optional<std::string> AccessionNumber;
    std::optional<std::string> StudyInstanceUid;
    std::optional<std::string> StudyDate;
    std::optional<std::string> StudyTime;
    std::optional<std::string> ModalitiesInStudy;
    std::optional<std::string> StudyDescription;
    std::optional<std::string> ReferringPhysicianName;
    std::optional<int32_t> MatchingSeriesCount;
    std::optional<int32_t> MatchingInstanceCount;
    bool operator==(const RemoteDicomStudyQueryResult&) const = default;
};

struct RemoteDicomStudyQueryResponse {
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
    int32_t PendingResponseCount = 0;
    std::vector<RemoteDicomStudyQueryResult> Results;
    std::optional<RemoteDicomAuditCaptureResult> AuditCapture;
};

struct RemoteDicomStudyDetailCriteria {
    std::optional<std::string> AuditSource;
    std::optional<std::string> SourceAETitle;
    std::optional<std::string> StudyInstanceUid;
    // 0 or less: 100 and 500.
    int32_t MaxSeriesResults = 100;
    int32_t MaxImageResults = 500;
};

struct RemoteDicomSeriesDetail {
    std::optional<std::string> SourceAETitle;
    std::optional<std::string> StudyInstanceUid;
    std::optional<std::string> SeriesInstanceUid;
    std::optional<std::string> Modality;
    std::optional<int32_t> SeriesNumber;
    std::optional<std::string> SeriesDescription;
    std::optional<int32_t> MatchingInstanceCount;
    int32_t RemoteInstanceCount = 0;
    int32_t LocalSavedInstanceCount = 0;
};

struct RemoteDicomInstanceDetail {
    std::optional<std::string> SourceAETitle;
    std::optional<std::string> StudyInstanceUid;
    std::optional<std::string> SeriesInstanceUid;
    std::optional<std::string> SopInstanceUid;
    std::optional<std::string> SopClassUid;
    std::optional<int32_t> InstanceNumber;
    bool IsSavedLocally = false;
    std::optional<std::string> LocalRetainedFilePath;
    std::optional<std::string> LocalContentSha256;
    std::optional<std::string> LocalSourceKind;
    std::optional<std::string> LocalAppImageId;
    // The study the retained copy belongs to: another study's object under the same SOP
    // Instance UID is not this instance.
    std::optional<std::string> LocalStudyInstanceUid;
};

struct RemoteDicomStudyDetailResponse {
    bool Attempted = false;
    // Every C-FIND of the call ended with a status that counts as successful.
    bool Succeeded = false;
    std::optional<std::string> FailureDetail;
    // The last final response's status text, "NoResponse" without one.
    std::optional<std::string> ResponseStatus;
    std::optional<std::string> SourceResolutionDetail;
    std::optional<std::string> DiagnosticMessage;
    int32_t PendingResponseCount = 0;
    std::vector<RemoteDicomSeriesDetail> Series;
    std::vector<RemoteDicomInstanceDetail> Instances;
};

} // namespace TalWinRT
