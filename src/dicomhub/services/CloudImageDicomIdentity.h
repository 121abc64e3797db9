#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace TalWinRT {

// The DICOM identity a cloud image is presented under. Neither flag: the cloud's own tags
// of a DICOM image ("API identity").
struct CloudImageDicomIdentity {
    std::optional<std::string> StudyInstanceUid;
    std::optional<std::string> SeriesInstanceUid;
    std::optional<std::string> SopInstanceUid;
    std::optional<std::string> SopClassUid;
    std::optional<int32_t> Rows;
    std::optional<int32_t> Columns;
    bool IsVirtualGenerated = false;
    bool IsVirtualEncapsulatedPdf = false;
};

} // namespace TalWinRT
