#pragma once

#include "platform/imaging/ImagingException.h"

#include <fmt/format.h>

#include <cstdint>

namespace Platform::Imaging {

// The most pixels an image may have to be decoded: well above the largest device image
// (wide-field montages of about 8,000 x 8,000), far below what a small file can claim in its
// header (a 1 MB PNG of 20,000 x 20,000 took 3 GB to decode whole).
constexpr uint64_t kMaxDecodedPixels = 100'000'000;

// Refuses, with the reason, an image whose header gives more than kMaxDecodedPixels: the
// check every decoder road passes, from the header, before any full decode.
inline void CheckPixelCount(uint64_t width, uint64_t height) {
    if (width != 0 && height > kMaxDecodedPixels / width) {
        throw ImagingException(fmt::format("the image is {} x {} pixels, more than the {} million we decode", width,
                                           height, kMaxDecodedPixels / 1'000'000));
    }
}

} // namespace Platform::Imaging
