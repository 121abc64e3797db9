#pragma once

#include <cstdint>
#include <optional>
#include <vector>

class DcmPixelSequence;

namespace Platform::Imaging {

// The stored bytes of one frame of encapsulated pixel data. A frame may span several
// fragments; they are told apart by the basic offset table or, when that is empty, by the
// start marker of the codestream (JPEG FF D8, JPEG 2000 FF 4F or a JP2 signature box).
class DicomFrameFragments {
public:
    enum class StartMarker { Jpeg, Jpeg2000 };

    // Nothing when the frame does not exist or the sequence holds no fragments.
    static std::optional<std::vector<uint8_t>> FrameBytes(DcmPixelSequence& pixels, uint32_t numberOfFrames,
                                                          uint32_t frameIndex, StartMarker marker);
};

} // namespace Platform::Imaging
