/*
 * Turns encoded image bytes into one upright picture, optionally at a requested display width, and
 * keeps it behind a lock. Both source setters end in Decode, which picks a path by the format
 * found in the content: PNG, BMP and TIFF try a reduced decode first and fall back to a full one,
 * while JPEG and GIF go straight to Qt. The requested width is read once per decode, so it must be
 * set before the source; changing it later leaves the current picture alone.
 */
#include "platform/imaging/BitmapImage.h"

#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/ImagingException.h"
#include "platform/imaging/PixelBound.h"
#include "platform/imaging/QtImageSupport.h"
#include "platform/imaging/TiffDocument.h"
#include "platform/storage/RandomAccessStream.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageIOHandler>
#include <QImageReader>

#include <cmath>
#include <new>

namespace Platform::Imaging {

namespace {

// Guards the hook below, which every BitmapImage in the process shares; each image's own state has
// mLock instead.
std::mutex gHookLock;
std::function<void()> gDecodeHook;

// The height that keeps the aspect ratio at the given width, at least one pixel.
int HeightFor(int width, int storedWidth, int storedHeight) {
    if (storedWidth <= 0) return 0;
    // For example, 4000x3000 at width 200 gives 150, while 1000x2 at width 100 rounds 0.2 down to
    // 0 and is raised to 1. Multiplying as double keeps large sizes from overflowing int.
    return std::max(1, static_cast<int>(std::lround(double(width) * storedHeight / storedWidth)));
}

QImage DecodeWithQt(const std::vector<uint8_t>& bytes, BitmapFormat format, int decodeWidth) {
    // fromRawData does not copy, so bytes must outlive the reader; the returned image holds its
    // own pixels.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format == BitmapFormat::Jpeg ? "jpeg" : format == BitmapFormat::Png ? "png"
                                 : format == BitmapFormat::Bmp ? "bmp" : format == BitmapFormat::Gif ? "gif" : "");
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty()) throw ImagingException("the data is no image of a supported format");
    // Checked on the header's full stored size, before read() allocates pixels, even when a small
    // width is requested.
    CheckPixelCount(static_cast<uint64_t>(stored.width()), static_cast<uint64_t>(stored.height()));
    if (decodeWidth > 0) {
        // The decode width is the width as shown; a quarter turn makes it the stored height.
        const bool swaps = reader.transformation() & QImageIOHandler::TransformationRotate90;
        // The scaled size applies before the rotation. Stored 4000x3000 with a quarter turn is
        // shown as 3000x4000; width 300 gives height 400, so 400x300 is requested here and read()
        // turns it into 300x400.
        if (swaps) {
            reader.setScaledSize(QSize(HeightFor(decodeWidth, stored.height(), stored.width()), decodeWidth));
        } else {
            reader.setScaledSize(QSize(decodeWidth, HeightFor(decodeWidth, stored.width(), stored.height())));
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        throw ImagingException("the image cannot be decoded: " + reader.errorString().toStdString());
    }
    return image;
}

// libtiff has no scaled decode: the first page is decoded whole, turned upright and scaled.
QImage DecodeTiff(std::vector<uint8_t> bytes, int decodeWidth) {
    const TiffDocument document = TiffDocument::FromBytes(std::move(bytes));
    if (document.PageCount() == 0) throw ImagingException("the TIFF has no pages");
    TiffDocument::Page page = document.ReadPage(0);
    // Straight alpha, as libtiff's pixels are once unassociated.
    QImage image = QImage(page.Rgba.data(), static_cast<int>(page.Width), static_cast<int>(page.Height),
                          page.HasAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888)
                       .copy();
    if (image.isNull()) throw std::bad_alloc();
    // The image above is a deep copy, so the page's buffer can go now instead of staying in memory
    // through the rotation and scaling.
    page.Rgba = {};
    image = QtImageSupport::ApplyOrientation(std::move(image), page.Orientation);
    // Compared after the rotation, so decodeWidth means the width as shown; a larger value
    // enlarges the picture.
    if (decodeWidth > 0 && image.width() != decodeWidth) {
        image = image.scaled(decodeWidth, HeightFor(decodeWidth, image.width(), image.height()), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
        if (image.isNull()) throw std::bad_alloc();
    }
    return image;
}

} // namespace

// A PNG, BMP or TIFF shown at half its width or less is decoded straight to that width (row by
// row, strip by strip) and then turned upright, so that its memory does not grow with the
// image; none when it is shown larger, or when that decode fails (the full decode reports it).
std::optional<QImage> BitmapImage::DecodeScaled(const BitmapDecoder& decoder, int decodeWidth) {
    const int shownWidth = static_cast<int>(decoder.OrientedPixelWidth());
    const int shownHeight = static_cast<int>(decoder.OrientedPixelHeight());
    // With a shown width of 4000, a request for 2000 passes and 2001 does not; 0 means full size
    // and also ends here.
    if (decodeWidth <= 0 || decodeWidth * 2 > shownWidth) return std::nullopt;
    const uint32_t w = static_cast<uint32_t>(decodeWidth);
    const uint32_t h = static_cast<uint32_t>(HeightFor(decodeWidth, shownWidth, shownHeight));
    const uint16_t orientation = decoder.Properties().Orientation;
    const bool swaps = QtImageSupport::SwapsAxes(orientation);
    // The decoder scales in stored orientation, so a quarter turn exchanges the two sizes before
    // the call.
    std::optional<QImage> image = decoder.DecodeFrame0Scaled(swaps ? h : w, swaps ? w : h);
    if (!image) return std::nullopt;
    return QtImageSupport::ApplyOrientation(std::move(*image), orientation);
}

// The size is the one before orientation is applied. Every failure, a missing file included, comes
// back as nullopt.
std::optional<std::pair<uint32_t, uint32_t>> BitmapImage::StoredSizeOfFile(const std::filesystem::path& file) {
    try {
        QtImageSupport::EnsureReady();
        // Qt reads the size from the header alone; TIFF goes through libtiff's header read.
        QImageReader reader(QString::fromStdString(file.string()));
        reader.setDecideFormatFromContent(true);
        if (reader.canRead() && reader.format() != "tiff") {
            const QSize size = reader.size();
            if (size.isValid() && !size.isEmpty()) {
                return std::make_pair(static_cast<uint32_t>(size.width()), static_cast<uint32_t>(size.height()));
            }
        }
        const BitmapDecoder decoder = BitmapDecoder::CreateFromFile(file);
        return std::make_pair(decoder.PixelWidth(), decoder.PixelHeight());
    } catch (...) {
        return std::nullopt;
    }
}

void BitmapImage::SetDecodeHookForTesting(std::function<void()> hook) {
    std::lock_guard lock(gHookLock);
    gDecodeHook = std::move(hook);
}

int32_t BitmapImage::DecodePixelWidth() const {
    std::lock_guard lock(mLock);
    return mDecodePixelWidth;
}

void BitmapImage::DecodePixelWidth(int32_t width) {
    std::lock_guard lock(mLock);
    mDecodePixelWidth = width < 0 ? 0 : width;
}

void BitmapImage::SetSourceAsync(Storage::RandomAccessStream& stream) {
    stream.Seek(0);
    Decode(stream.ReadToEnd());
}

void BitmapImage::SetSource(std::span<const uint8_t> bytes) { Decode(std::vector<uint8_t>(bytes.begin(), bytes.end())); }

void BitmapImage::Decode(std::vector<uint8_t> copy) {
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(gHookLock);
            // Copied under the lock but called after its release, so a hook may replace itself
            // without deadlocking.
            hook = gDecodeHook;
        }
        if (hook) hook();
    }
    QtImageSupport::EnsureReady();
    const int32_t width = DecodePixelWidth();
    const BitmapFormat format = BitmapDecoder::DetectFormat(copy);
    QImage image;
    switch (format) {
    case BitmapFormat::Unknown: throw ImagingException("the data is no image of a supported format");
    case BitmapFormat::Png:
    case BitmapFormat::Bmp:
    case BitmapFormat::Tiff: {
        const BitmapDecoder decoder = BitmapDecoder::CreateFromBytes(std::move(copy));
        if (auto scaled = DecodeScaled(decoder, width)) {
            image = std::move(*scaled);
        } else if (format == BitmapFormat::Tiff) {
            // DecodeTiff takes its bytes by value, so this copies the source; the Qt path below
            // reads the decoder's bytes in place.
            image = DecodeTiff(decoder.SourceBytes(), width);
        } else {
            image = DecodeWithQt(decoder.SourceBytes(), format, width);
        }
        break;
    }
    default: image = DecodeWithQt(copy, format, width); break;
    }
    // Locked only for the swap, so readers are not held up by a decode. An exception earlier
    // leaves the previous picture, and of two overlapping decodes the last to finish wins.
    std::lock_guard lock(mLock);
    mImage = std::move(image);
}

// Width of the decoded picture, not of the file: after a decode at width 300 it is 300.
uint32_t BitmapImage::PixelWidth() const {
    std::lock_guard lock(mLock);
    return static_cast<uint32_t>(mImage.width());
}

uint32_t BitmapImage::PixelHeight() const {
    std::lock_guard lock(mLock);
    return static_cast<uint32_t>(mImage.height());
}

QImage BitmapImage::Image() const {
    std::lock_guard lock(mLock);
    // QImage shares its pixels and copies them on write, so the caller's image stays unchanged
    // when a later decode replaces this one.
    return mImage;
}

} // namespace Platform::Imaging
