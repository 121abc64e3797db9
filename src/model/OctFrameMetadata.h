#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// One frame of an OCT series and where its scan line lies on the image it refers to.
class OctFrameMetadata {
public:
    int32_t FrameZeroBasedIndex = 0;
    std::optional<std::string> StackId;
    std::optional<int32_t> InStackPositionNumber;
    std::optional<double> ImagePositionPatientZ;
    std::optional<std::string> ReferencedSopInstanceUid;
    // Row and column pairs of the scan line's end points in the referenced image.
    std::vector<float> ReferenceCoordinates;
};

} // namespace TalWinRT
