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

    // Where every frame of one sequence starts, found once: linear in the fragments (an
    // offset table is resolved by binary search), so that decoding every frame of an object
    // of many fragments costs no more than reading them. The fragments stay the sequence's.
    class Table {
    public:
        // Nothing when the frames cannot be told apart or the sequence holds no fragments.
        static std::optional<Table> Build(DcmPixelSequence& pixels, uint32_t numberOfFrames, StartMarker marker);
        // The frame's bytes; frameIndex below Frames().
        std::vector<uint8_t> Frame(uint32_t frameIndex) const;
        uint32_t Frames() const { return static_cast<uint32_t>(mStarts.size()); }

    private:
        struct Fragment {
            const uint8_t* data = nullptr;
            uint32_t size = 0;
        };
        std::vector<Fragment> mFragments;
        std::vector<size_t> mStarts; // the first fragment of each frame
    };
};

} // namespace Platform::Imaging
