#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Dicomhub::Export {

enum class VirtualDicomExportIdentityStatus : int32_t {
    Unsupported = 0,
    GeneratedBitmapCandidate = 1,
    EncapsulatedPdfCandidate = 2,
    // Kept for stored manifests and callers that name it; Resolve never gives it.
    PdfDeferred = 3,
};

// The stable DICOM identity of a cloud image that is not itself a DICOM object.
struct VirtualDicomExportIdentity {
    VirtualDicomExportIdentityStatus Status = VirtualDicomExportIdentityStatus::Unsupported;
    std::optional<std::string> FileType;
    std::optional<std::string> StudyInstanceUid;
    std::optional<std::string> SeriesInstanceUid;
    std::optional<std::string> SopInstanceUid;
    std::optional<std::string> SopClassUid;
    std::optional<std::string> StudyDate;
    std::optional<std::string> Modality;
    std::optional<std::string> UnsupportedReason;

    bool IsGeneratedBitmapCandidate() const { return Status == VirtualDicomExportIdentityStatus::GeneratedBitmapCandidate; }
    bool IsEncapsulatedPdfCandidate() const { return Status == VirtualDicomExportIdentityStatus::EncapsulatedPdfCandidate; }
    bool IsPdfDeferred() const { return Status == VirtualDicomExportIdentityStatus::PdfDeferred; }

    static VirtualDicomExportIdentity Unsupported(std::optional<std::string> fileType, std::optional<std::string> reason) {
        VirtualDicomExportIdentity identity;
        identity.FileType = std::move(fileType);
        identity.UnsupportedReason = std::move(reason);
        return identity;
    }
};

} // namespace Dicomhub::Export
