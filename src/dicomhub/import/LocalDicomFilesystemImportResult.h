/*
 * Holds the outcome of one loose-folder import: totals for the run, an item for each reported
 * candidate and the folders that could not be read. The totals cover all candidates while Items
 * may stop at the item limit, so the counts must not be rebuilt from Items.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

struct LocalDicomFilesystemImportItemResult {
    std::string SourceFileName;
    std::string SourceFilePath;
    bool Candidate = true;
    bool ValidDicom = false;
    bool Registered = false;
    bool Imported = false;
    bool AlreadyRetainedBeforeImport = false;
    bool ConflictQuarantined = false;
    // Also set for a valid DICOM file whose registration failed or was never tried.
    bool Skipped = false;
    std::optional<std::string> FailureDetail;
    std::optional<std::string> FailureArtifactPath;
    std::optional<std::string> SopInstanceUid;
    std::optional<std::string> StudyInstanceUid;
    std::optional<std::string> SeriesInstanceUid;
    std::optional<std::string> RetainedFilePath;
    std::optional<std::string> RetainedSourceKind;
    std::optional<std::string> LocalContentSha256;
};

struct LocalDicomFilesystemImportFolderError {
    std::string FolderPath;
    std::string FailureDetail;
};

struct LocalDicomFilesystemImportResult {
    bool Attempted = false;
    bool Succeeded = false;
    std::optional<std::string> FailureDetail;
    std::optional<std::string> SourceFolderPath;
    std::optional<std::string> SourceLabel;
    bool Recursive = true;
    // Also true when the folder held exactly as many candidates as the limit allows.
    bool CandidateLimitReached = false;
    bool RegistrationLimitReached = false;
    int32_t ScannedFileCount = 0;
    int32_t CandidateFileCount = 0;
    int32_t ValidDicomFileCount = 0;
    int32_t RegisteredInstanceCount = 0;
    int32_t ImportedInstanceCount = 0;
    int32_t AlreadyRetainedInstanceCount = 0;
    int32_t ConflictCount = 0;
    int32_t InvalidCandidateCount = 0;
    // Counts candidates that were not registered; files that never became candidates are not in
    // it.
    int32_t SkippedFileCount = 0;
    int32_t FolderErrorCount = 0;
    std::vector<LocalDicomFilesystemImportItemResult> Items;
    std::vector<LocalDicomFilesystemImportFolderError> FolderErrors;
};

} // namespace TalWinRT
