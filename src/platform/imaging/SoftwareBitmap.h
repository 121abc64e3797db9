#pragma once

#include "platform/imaging/BitmapTypes.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Platform::Imaging {

// Pixels as 8-bit blue, green, red, alpha, rows top to bottom without padding.
class SoftwareBitmap {
public:
    SoftwareBitmap() = default;
    // Takes ownership of pixels; throws ImagingException when the size does not match.
    SoftwareBitmap(uint32_t width, uint32_t height, std::vector<uint8_t> pixels,
                   BitmapAlphaMode alphaMode = BitmapAlphaMode::Ignore, double dpiX = 96.0, double dpiY = 96.0);

    uint32_t PixelWidth() const { return mWidth; }
    uint32_t PixelHeight() const { return mHeight; }
    BitmapAlphaMode AlphaMode() const { return mAlphaMode; }
    double DpiX() const { return mDpiX; }
    double DpiY() const { return mDpiY; }
    void SetDpi(double dpiX, double dpiY) { mDpiX = dpiX; mDpiY = dpiY; }
    bool IsEmpty() const { return mWidth == 0 || mHeight == 0; }

    const std::vector<uint8_t>& Pixels() const { return mPixels; }
    // Hands the pixel buffer to the caller; the bitmap is empty afterwards.
    std::vector<uint8_t> DetachPixelData();

    // Blue, green, red, alpha of one pixel.
    std::array<uint8_t, 4> PixelAt(uint32_t x, uint32_t y) const;

private:
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    std::vector<uint8_t> mPixels;
    BitmapAlphaMode mAlphaMode = BitmapAlphaMode::Ignore;
    double mDpiX = 96.0;
    double mDpiY = 96.0;
};

} // namespace Platform::Imaging
