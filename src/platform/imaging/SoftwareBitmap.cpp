/*
 * Keeps an owned BGRA buffer whose byte count is tied to width and height on construction, so
 * PixelAt only has to check its coordinates before indexing.
 */
#include "platform/imaging/SoftwareBitmap.h"

#include "platform/imaging/ImagingException.h"

#include <fmt/format.h>

namespace Platform::Imaging {

const char* ToString(BitmapFormat format) {
    switch (format) {
    case BitmapFormat::Jpeg: return "JPEG";
    case BitmapFormat::Png: return "PNG";
    case BitmapFormat::Bmp: return "BMP";
    case BitmapFormat::Gif: return "GIF";
    case BitmapFormat::Tiff: return "TIFF";
    case BitmapFormat::Unknown: break;
    }
    return "unknown";
}

SoftwareBitmap::SoftwareBitmap(uint32_t width, uint32_t height, std::vector<uint8_t> pixels,
                               BitmapAlphaMode alphaMode, double dpiX, double dpiY)
    : mWidth(width), mHeight(height), mPixels(std::move(pixels)), mAlphaMode(alphaMode), mDpiX(dpiX), mDpiY(dpiY) {
    // The test uses mPixels because pixels has already been moved from. A 2x3 bitmap needs 2 * 3 *
    // 4 = 24 bytes.
    if (mPixels.size() != static_cast<size_t>(width) * height * 4) {
        throw ImagingException(fmt::format("pixel buffer of {} bytes does not hold {}x{} BGRA pixels",
                                           mPixels.size(), width, height));
    }
}

std::vector<uint8_t> SoftwareBitmap::DetachPixelData() {
    std::vector<uint8_t> out = std::move(mPixels);
    // A moved-from vector has no promised content, so it is emptied explicitly; the zero sizes
    // then make PixelAt throw for all coordinates.
    mPixels.clear();
    mWidth = mHeight = 0;
    return out;
}

std::array<uint8_t, 4> SoftwareBitmap::PixelAt(uint32_t x, uint32_t y) const {
    if (x >= mWidth || y >= mHeight) throw ImagingException(fmt::format("pixel ({}, {}) is outside {}x{}", x, y, mWidth, mHeight));
    // At width 3, pixel (1, 2) starts at byte (2 * 3 + 1) * 4 = 28.
    const uint8_t* p = &mPixels[(static_cast<size_t>(y) * mWidth + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

} // namespace Platform::Imaging
