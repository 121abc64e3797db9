#pragma once

// The words of the retained repository: what its index stores, what its results carry
// (callers compare them as exact text) and what its support-log lines say. Stored rows and
// the searches of the support staff rely on exactly these texts.

namespace TalWinRT {

// dicom_instances.retention_state
struct LocalDicomRetentionStates {
    static constexpr const char* Retained = "retained";
};

// dicom_instances.cloud_original_state
struct LocalDicomCloudOriginalStates {
    static constexpr const char* Unknown = "unknown";
    static constexpr const char* Confirmed = "confirmed";
};

// dicom_instances.source_kind, as the hub's own intakes write it.
struct LocalDicomSourceKinds {
    static constexpr const char* ImgInboxCache = "imginbox-cache";
    static constexpr const char* CStore = "dicom-c-store";
    static constexpr const char* FilesystemDicom = "filesystem-dicom";
};

// dicom_instance_conflicts.resolution_state
struct LocalDicomConflictResolutionStates {
    static constexpr const char* Quarantined = "quarantined";
};

// LocalDicomRepositoryRegistrationResult::FailureDetail.
struct LocalDicomRegistrationFailures {
    static constexpr const char* MissingCachedFile = "missing-cached-file";
    static constexpr const char* MissingRecord = "missing-record";
    static constexpr const char* InvalidSopInstanceUid = "invalid-sop-instance-uid";
    static constexpr const char* RetainedConflictQuarantined = "retained-conflict-quarantined";
    static constexpr const char* RegistrationException = "registration-exception";
};

// LocalDicomRepositoryReceivePreflightResult::Outcome.
struct LocalDicomPreflightOutcomes {
    static constexpr const char* MissingCachedFile = "missing-cached-file";
    static constexpr const char* NewInstance = "new-instance";
    static constexpr const char* ExistingRowNeedsRefresh = "existing-row-needs-refresh";
    static constexpr const char* RetainedInvalidQuarantined = "retained-invalid-quarantined";
    static constexpr const char* RetainedConflictQuarantined = "retained-conflict-quarantined";
    static constexpr const char* RetainedDuplicateNeedsCloudImport = "retained-duplicate-needs-cloud-import";
    static constexpr const char* RetainedDuplicateSkipped = "retained-duplicate-skipped";
    static constexpr const char* RetainedIndexFileMissing = "retained-index-file-missing";
    static constexpr const char* RetainedDuplicateRestoredContinueImport =
        "retained-duplicate-restored-continue-import";
    static constexpr const char* RetainedIndexFileMissingContinueImport = "retained-index-file-missing-continue-import";
    static constexpr const char* PreflightException = "preflight-exception";
};

// Whether the cloud holds a retained instance's original durably, as the commitment
// service and the preflight describe it.
struct LocalDicomCloudDurabilityKinds {
    static constexpr const char* MissingRetainedRow = "missing-retained-row";
    static constexpr const char* CloudOriginalConfirmed = "cloud-original-confirmed";
    static constexpr const char* CloudOriginalNotConfirmed = "cloud-original-not-confirmed";
};

// The support-log lines of the cloud-original reconciliation: their stage and detail.
struct LocalDicomCloudMappingKinds {
    static constexpr const char* UnspecifiedSource = "unspecified";
    static constexpr const char* Skip = "skip";
    static constexpr const char* Confirmed = "confirmed";
    static constexpr const char* NoMatch = "no-match";
    static constexpr const char* Error = "error";

    static constexpr const char* EmptyAppImageId = "empty-app-image-id";
    static constexpr const char* NoRetainedRowForAppImageId = "no-retained-row-for-app-image-id";
    static constexpr const char* Exception = "exception";
    static constexpr const char* CloudOriginalMapped = "cloud-original-mapped";
    static constexpr const char* CloudOriginalMappedQuerylessCacheIdentity =
        "cloud-original-mapped-queryless-cache-identity";
    static constexpr const char* MissingHdImgUrl = "missing-hdimgurl";
    static constexpr const char* InvalidOrRelativeHdImgUrl = "invalid-or-relative-hdimgurl";
    static constexpr const char* NonHttpSchemeHdImgUrl = "non-http-scheme-hdimgurl";
    static constexpr const char* MissingQuerylessHdImgIdentity = "missing-queryless-hdimg-identity";
    static constexpr const char* UnknownHdImgUrlState = "unknown-hdimgurl-state";
};

} // namespace TalWinRT
