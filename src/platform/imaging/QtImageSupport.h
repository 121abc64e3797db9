#pragma once

#include "platform/imaging/BitmapTypes.h"
#include "platform/imaging/SoftwareBitmap.h"

#include <QImage>

#include <cstdint>

namespace Platform::Imaging {

// The conversions between Qt's images and ours that the decoder, the encoder and the PDF
// renderer share.
class QtImageSupport {
public:
    // Sets Qt's decode limit to what kMaxDecodedPixels take at 8 bytes a pixel (16-bit
    // RGBA), a second guard behind CheckPixelCount for any Qt road that does not ask first.
    static void EnsureReady();

    static bool SwapsAxes(uint16_t orientation) { return orientation >= 5 && orientation <= 8; }
    // Turns the stored pixels into what the EXIF/TIFF orientation says is upright.
    static QImage ApplyOrientation(QImage image, uint16_t orientation);

    static SoftwareBitmap ToSoftwareBitmap(const QImage& image, BitmapAlphaMode alphaMode);
    static QImage ToQImage(const SoftwareBitmap& bitmap);
};

} // namespace Platform::Imaging
