/*
 * Converts between QImage and SoftwareBitmap and turns images upright by their EXIF orientation.
 * Both conversions pair an alpha mode with the same 32-bit format, so rows can be copied as raw
 * bytes. A null result from Qt is thrown as std::bad_alloc, while an empty input to a conversion
 * is an ImagingException.
 */
#include "platform/imaging/QtImageSupport.h"

#include "platform/imaging/ImagingException.h"

#include "platform/imaging/PixelBound.h"

#include <QImageReader>
#include <QTransform>

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace Platform::Imaging {

void QtImageSupport::EnsureReady() {
    static std::once_flag once;
    // The limit is in megabytes and holds for the whole process. Eight bytes per pixel covers 16
    // bits per channel: 800,000,000 >> 20 is 762, and the 1 rounds up so that an image of exactly
    // the maximum still fits.
    std::call_once(once, [] { QImageReader::setAllocationLimit(static_cast<int>((kMaxDecodedPixels * 8 >> 20) + 1)); });
}

QImage QtImageSupport::ApplyOrientation(QImage image, uint16_t orientation) {
    auto rotate = [](const QImage& img, int degrees) { return img.transformed(QTransform().rotate(degrees)); };
    QImage out;
    switch (orientation) {
    case 2: out = image.mirrored(true, false); break;
    case 3: out = image.mirrored(true, true); break;
    case 4: out = image.mirrored(false, true); break;
    // A quarter turn clockwise and then a left-right flip swaps x and y: in a 3 x 2 image, pixel
    // (2,0) goes to (1,2) and then to (0,2). Orientations 5 to 8 exchange width and height.
    case 5: out = rotate(image, 90).mirrored(true, false); break;
    case 6: out = rotate(image, 90); break;
    case 7: out = rotate(image, 90).mirrored(false, true); break;
    case 8: out = rotate(image, 270); break;
    default: return image;
    }
    if (out.isNull()) throw std::bad_alloc();
    return out;
}

SoftwareBitmap QtImageSupport::ToSoftwareBitmap(const QImage& image, BitmapAlphaMode alphaMode) {
    if (image.isNull()) throw ImagingException("no image to convert");
    // On a little-endian machine Qt's 32-bit ARGB formats lie in memory as B, G, R, A.
    QImage::Format target = alphaMode == BitmapAlphaMode::Ignore ? QImage::Format_RGB32
                            : alphaMode == BitmapAlphaMode::Premultiplied ? QImage::Format_ARGB32_Premultiplied
                                                                          : QImage::Format_ARGB32;
    QImage converted = image.convertToFormat(target);
    if (converted.isNull()) throw std::bad_alloc();
    const uint32_t w = static_cast<uint32_t>(converted.width());
    const uint32_t h = static_cast<uint32_t>(converted.height());
    // Widening before the multiplication keeps the byte count from overflowing 32 bits.
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
        std::memcpy(&pixels[static_cast<size_t>(y) * w * 4], converted.constScanLine(static_cast<int>(y)), static_cast<size_t>(w) * 4);
    }
    if (alphaMode == BitmapAlphaMode::Ignore) {
        // Byte 3 of each pixel is alpha; it is set opaque so that no leftover value shows if a
        // reader does look at it.
        for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;
    }
    return SoftwareBitmap(w, h, std::move(pixels), alphaMode);
}

QImage QtImageSupport::ToQImage(const SoftwareBitmap& bitmap) {
    if (bitmap.IsEmpty()) throw ImagingException("the bitmap has no pixels");
    QImage::Format format = bitmap.AlphaMode() == BitmapAlphaMode::Ignore ? QImage::Format_RGB32
                            : bitmap.AlphaMode() == BitmapAlphaMode::Premultiplied ? QImage::Format_ARGB32_Premultiplied
                                                                                   : QImage::Format_ARGB32;
    QImage img(static_cast<int>(bitmap.PixelWidth()), static_cast<int>(bitmap.PixelHeight()), format);
    if (img.isNull()) throw std::bad_alloc();
    const size_t rowBytes = static_cast<size_t>(bitmap.PixelWidth()) * 4;
    for (uint32_t y = 0; y < bitmap.PixelHeight(); ++y) {
        // Each row is overwritten in full, which matters because a new QImage starts with
        // uninitialised pixels.
        std::memcpy(img.scanLine(static_cast<int>(y)), &bitmap.Pixels()[y * rowBytes], rowBytes);
    }
    // Qt stores whole dots per metre: 96 DPI is 3779.5, rounded to 3780.
    img.setDotsPerMeterX(static_cast<int>(std::lround(bitmap.DpiX() / 0.0254)));
    img.setDotsPerMeterY(static_cast<int>(std::lround(bitmap.DpiY() / 0.0254)));
    return img;
}

} // namespace Platform::Imaging
