#pragma once

#include "dicomhub/services/LocalDicomRetrieveLevel.h"

#include <cstdint>
#include <optional>
#include <string>

namespace TalWinRT {

// What a C-GET or C-MOVE asks for; blank UIDs are no filter.
struct LocalDicomRetrieveCriteria {
    LocalDicomRetrieveLevel Level = LocalDicomRetrieveLevel::Study;
    std::optional<std::string> StudyInstanceUid;
    std::optional<std::string> SeriesInstanceUid;
    std::optional<std::string> SopInstanceUid;
    std::optional<std::string> SopClassUid;
    // Below 1: every match.
    int32_t MaxInstances = 0;
};

} // namespace TalWinRT
