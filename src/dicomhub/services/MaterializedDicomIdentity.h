#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace TalWinRT {

// What a DICOM file on disk says about itself.
struct MaterializedDicomIdentity {
    std::optional<std::string> SopInstanceUid;
    std::optional<std::string> StudyInstanceUid;
    std::optional<std::string> SeriesInstanceUid;
    std::optional<std::string> SopClassUid;
    std::optional<std::string> TransferSyntaxUid;
    std::optional<int32_t> InstanceNumber;
};

} // namespace TalWinRT
