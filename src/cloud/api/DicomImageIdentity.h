#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace TalWinRT {

// The DICOM identity of one cloud image, read from the cloud's tag reply. The hub services
// present cloud images as DICOM objects with it.
class DicomImageIdentity {
public:
    std::optional<std::string> StudyInstanceUid;
    std::optional<std::string> SeriesInstanceUid;
    std::optional<std::string> SopInstanceUid;
    std::optional<std::string> SopClassUid;
    std::optional<int32_t> Rows;
    std::optional<int32_t> Columns;
};

} // namespace TalWinRT
