#pragma once

// The failure words of the loose-folder import, which its results carry and its support-log
// lines repeat; the support staff compare them as exact text.

namespace TalWinRT {

// LocalDicomFilesystemImportResult::FailureDetail and the items' FailureDetail (besides a
// registration's own failure, passed through).
struct LocalDicomFilesystemImportFailures {
    static constexpr const char* MissingRequest = "missing-request";
    static constexpr const char* MissingSourceFolder = "missing-source-folder";
    static constexpr const char* ImportIncomplete = "import-incomplete";
    static constexpr const char* MissingFilePath = "missing-file-path";
    static constexpr const char* MissingRequiredDicomIdentity = "missing-required-dicom-identity";
    static constexpr const char* RetainedRegistrationFailed = "retained-registration-failed";
    static constexpr const char* RegistrationLimitReached = "registration-limit-reached";
    static constexpr const char* Exception = "exception";
};

} // namespace TalWinRT
