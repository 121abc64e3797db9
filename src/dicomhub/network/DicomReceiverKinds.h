#pragma once

// The words of the listener's support-log lines: stages, outcomes and details that the
// support staff search for as exact text.

namespace TalWinRT {

// The "stage=" of a C-STORE line.
struct DicomReceiverStages {
    static constexpr const char* CStoreAccepted = "c-store-accepted";
    static constexpr const char* CStoreQueueTriggerFailed = "c-store-queue-trigger-failed";
};

// The "outcome=" and "detail=" of a C-STORE line.
struct DicomReceiverOutcomes {
    static constexpr const char* RetainedRegistered = "retained-registered";
    static constexpr const char* RegistrationFailed = "registration-failed";
    static constexpr const char* RetainedOriginalPreserved =
        "retained-original-preserved-before-working-folder-processing";
    static constexpr const char* RetainedRegistrationDidNotSucceed = "retained-registration-did-not-succeed";
    static constexpr const char* SkipWorkingFolderProcessing = "skip-working-folder-processing";
    static constexpr const char* WorkingFolderTriggerQueued = "working-folder-trigger-queued";
    static constexpr const char* WorkingFolderTriggerFailed = "working-folder-trigger-failed";
    static constexpr const char* CapturePipelineNotRegistered = "capture-pipeline-not-registered";
};

// Why the working copy of a received instance was removed again.
struct DicomReceiverWorkingFileRemovals {
    static constexpr const char* PreflightStopped = "preflight-stopped";
    static constexpr const char* RegistrationConflict = "registration-conflict";
    static constexpr const char* RegistrationFailed = "registration-failed";
};

// The detail of a refused association when the allow-list gave none.
struct DicomReceiverAssociationDetails {
    static constexpr const char* AllowListCheckFailed = "allow-list-check-failed";
    static constexpr const char* CallingAeNotAllowed = "calling-ae-not-allowed";
};

} // namespace TalWinRT
