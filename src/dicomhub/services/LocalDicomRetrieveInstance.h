/*
 * Carries one instance from LocalDicomRetrieveService to its caller, in the same shape for
 * retained files and cloud ones.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace TalWinRT {

// One DICOM file on local disk, ready to be sent as a C-STORE sub-operation.
struct LocalDicomRetrieveInstance {
    std::optional<std::string> SopInstanceUid;
    std::optional<std::string> StudyInstanceUid;
    std::optional<std::string> SeriesInstanceUid;
    std::optional<std::string> SopClassUid;
    std::optional<std::string> TransferSyntaxUid;
    std::optional<std::string> FilePath;
    std::optional<std::string> ContentSha256;
    std::optional<int32_t> InstanceNumber;
    // Retained rows get "retained-local" here, "local-retained" as availability and
    // "retained-repository" as detail.
    std::optional<std::string> ResultSource;
    std::optional<std::string> RetrieveAvailability;
    std::optional<std::string> MaterializationDetail;
    // This and the Source fields below are left at 0 or null for retained rows.
    int64_t SourceFileLength = 0;
    int64_t SourceBytesRead = 0;
    std::optional<std::string> SourceUrlKind;
    std::optional<std::string> SourceAccessTier;
    std::optional<std::string> SourceArchiveStatus;
};

} // namespace TalWinRT
