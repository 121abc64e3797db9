#pragma once

#include "model/OctFrameMetadata.h"

#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// The frames of one OCT series.
class OctImageMetadata {
public:
    std::optional<std::string> StudyInstanceUid;
    std::vector<OctFrameMetadata> Frames;
};

} // namespace TalWinRT
