// The JPEG 2000 bridge: a code stream (or JP2 file) decoded into a frame whose layout the
// first bytes choose, as a data set's attributes would.
#include "platform/imaging/DicomJpeg2000Codec.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    Platform::Imaging::DicomJpeg2000Codec::FrameLayout layout;
    layout.rows = uint16_t(1 + data[0] % 64);
    layout.columns = uint16_t(1 + data[1] % 64);
    layout.samplesPerPixel = data[2] % 2 ? 3 : 1;
    layout.bitsAllocated = data[3] % 2 ? 16 : 8;
    std::vector<uint8_t> frame(layout.FrameSize());
    (void)Platform::Imaging::DicomJpeg2000Codec::DecodeCodestream(data + 4, size - 4, layout, frame.data());
    return 0;
}
