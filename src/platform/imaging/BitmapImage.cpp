#include "platform/imaging/BitmapImage.h"

#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/ImagingException.h"
#include "platform/imaging/QtImageSupport.h"
#include "platform/storage/RandomAccessStream.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageIOHandler>
#include <QImageReader>

#include <cmath>
#include <new>

namespace Platform::Imaging {

namespace {

std::mutex gHookLock;
std::function<void()> gDecodeHook;

// The height that keeps the aspect ratio at the given width, at least one pixel.
int HeightFor(int width, int storedWidth, int storedHeight) {
    if (storedWidth <= 0) return 0;
    return std::max(1, static_cast<int>(std::lround(double(width) * storedHeight / storedWidth)));
}

QImage DecodeWithQt(const std::vector<uint8_t>& bytes, BitmapFormat format, int decodeWidth) {
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format == BitmapFormat::Jpeg ? "jpeg" : format == BitmapFormat::Png ? "png"
                                 : format == BitmapFormat::Bmp ? "bmp" : format == BitmapFormat::Gif ? "gif" : "");
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty()) throw ImagingException("the data is no image of a supported format");
    if (decodeWidth > 0) {
        // The decode width is the width as shown; a quarter turn makes it the stored height.
        const bool swaps = reader.transformation() & QImageIOHandler::TransformationRotate90;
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

QImage DecodeWithDecoder(std::vector<uint8_t> bytes, int decodeWidth) {
    BitmapDecoder decoder = BitmapDecoder::CreateFromBytes(std::move(bytes));
    QImage image = QtImageSupport::ToQImage(decoder.GetPixelData());
    if (decodeWidth > 0 && image.width() != decodeWidth) {
        image = image.scaled(decodeWidth, HeightFor(decodeWidth, image.width(), image.height()), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
        if (image.isNull()) throw std::bad_alloc();
    }
    return image;
}

} // namespace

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
    std::vector<uint8_t> bytes = stream.ReadToEnd();
    SetSource(bytes);
}

void BitmapImage::SetSource(std::span<const uint8_t> bytes) {
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(gHookLock);
            hook = gDecodeHook;
        }
        if (hook) hook();
    }
    QtImageSupport::EnsureReady();
    const int32_t width = DecodePixelWidth();
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    const BitmapFormat format = BitmapDecoder::DetectFormat(copy);
    QImage image;
    switch (format) {
    case BitmapFormat::Unknown: throw ImagingException("the data is no image of a supported format");
    case BitmapFormat::Tiff: image = DecodeWithDecoder(std::move(copy), width); break;
    default: image = DecodeWithQt(copy, format, width); break;
    }
    std::lock_guard lock(mLock);
    mImage = std::move(image);
}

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
    return mImage;
}

} // namespace Platform::Imaging
