#include "platform/imaging/BitmapEncoder.h"

#include "platform/imaging/ImagingException.h"
#include "platform/imaging/QtImageSupport.h"
#include "platform/imaging/TiffDocument.h"

#include <fmt/format.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <cerrno>
#include <cstring>
#include <new>

namespace Platform::Imaging {

namespace {

std::vector<uint8_t> WriteWithQt(const QImage& image, const char* format, int quality = -1) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    // PNG is lossless at every level: zlib's fastest writes a 12-megapixel rendition several
    // times sooner than its default, for files about a fifth larger.
    if (std::strcmp(format, "png") == 0) writer.setCompression(1);
    if (!writer.write(image)) {
        throw ImagingException(fmt::format("cannot encode {}: {}", format, writer.errorString().toStdString()));
    }
    return std::vector<uint8_t>(out.begin(), out.end());
}

} // namespace

std::vector<uint8_t> BitmapEncoder::EncodePng(const SoftwareBitmap& bitmap) { return Encode(bitmap, BitmapFormat::Png); }

void BitmapEncoder::SavePng(const SoftwareBitmap& bitmap, const std::filesystem::path& destination) {
    WriteFileAtomically(destination, EncodePng(bitmap));
}

std::vector<uint8_t> BitmapEncoder::Encode(const SoftwareBitmap& bitmap, BitmapFormat format) {
    QtImageSupport::EnsureReady();
    switch (format) {
    case BitmapFormat::Png: return WriteWithQt(QtImageSupport::ToQImage(bitmap), "png");
    case BitmapFormat::Jpeg: return WriteWithQt(QtImageSupport::ToQImage(bitmap).convertToFormat(QImage::Format_RGB32), "jpeg", 90);
    case BitmapFormat::Bmp: return WriteWithQt(QtImageSupport::ToQImage(bitmap), "bmp");
    case BitmapFormat::Tiff: {
        TiffDocument::Page page;
        page.Width = bitmap.PixelWidth();
        page.Height = bitmap.PixelHeight();
        page.HasAlpha = bitmap.AlphaMode() != BitmapAlphaMode::Ignore;
        page.DpiX = bitmap.DpiX();
        page.DpiY = bitmap.DpiY();
        page.Compression = 5; // LZW
        QImage src = QtImageSupport::ToQImage(bitmap).convertToFormat(page.HasAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
        if (src.isNull()) throw std::bad_alloc();
        page.Rgba.resize(static_cast<size_t>(page.Width) * page.Height * 4);
        for (uint32_t y = 0; y < page.Height; ++y) {
            std::memcpy(&page.Rgba[static_cast<size_t>(y) * page.Width * 4], src.constScanLine(static_cast<int>(y)), static_cast<size_t>(page.Width) * 4);
        }
        return TiffDocument::EncodePage(page);
    }
    case BitmapFormat::Gif: throw ImagingException("GIF images cannot be written");
    case BitmapFormat::Unknown: break;
    }
    throw ImagingException("no encoder for this format");
}

void BitmapEncoder::Transcode(const BitmapDecoder& source, const BitmapTransform& transform,
                              const std::filesystem::path& destination) {
    TranscodeWithThumbnail(source, transform, destination, nullptr, {});
}

namespace {
// The transformed pixels of source written to destination in source's own format.
void WriteLike(const BitmapDecoder& source, const QImage& img, const std::filesystem::path& destination,
               BitmapFormat format) {
    const BitmapAlphaMode alpha = source.HasAlpha() ? BitmapAlphaMode::Straight : BitmapAlphaMode::Ignore;
    if (format == BitmapFormat::Tiff) {
        SoftwareBitmap bmp = QtImageSupport::ToSoftwareBitmap(img, alpha);
        bmp.SetDpi(source.DpiX(), source.DpiY());
        BitmapEncoder::WriteFileAtomically(destination, BitmapEncoder::Encode(bmp, format));
        return;
    }
    // The same pixels Encode would be given, without the round trip through a bitmap copy.
    QImage out = img.convertToFormat(alpha == BitmapAlphaMode::Ignore ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    if (out.isNull()) throw std::bad_alloc();
    out.setDotsPerMeterX(static_cast<int>(std::lround(source.DpiX() / 0.0254)));
    out.setDotsPerMeterY(static_cast<int>(std::lround(source.DpiY() / 0.0254)));
    QtImageSupport::EnsureReady();
    switch (format) {
    case BitmapFormat::Png: BitmapEncoder::WriteFileAtomically(destination, WriteWithQt(out, "png")); return;
    case BitmapFormat::Jpeg: BitmapEncoder::WriteFileAtomically(destination, WriteWithQt(out, "jpeg", 90)); return;
    case BitmapFormat::Bmp: BitmapEncoder::WriteFileAtomically(destination, WriteWithQt(out, "bmp")); return;
    default: throw ImagingException("no encoder for this format");
    }
}
} // namespace

void BitmapEncoder::TranscodeWithThumbnail(
    const BitmapDecoder& source, const BitmapTransform& transform, const std::filesystem::path& destination,
    const std::function<std::pair<uint32_t, uint32_t>(uint32_t width, uint32_t height)>& thumbnailSize,
    const std::filesystem::path& thumbnail, std::optional<BitmapFormat> writeAs, bool applyOrientation) {
    const BitmapFormat format = writeAs.value_or(source.DecoderFormat());
    if (format == BitmapFormat::Gif) throw ImagingException("GIF images cannot be written");
    const uint16_t orientation = applyOrientation ? source.Properties().Orientation : 1;
    std::optional<QImage> reduced;
    // A scale to half the size or less without a crop (a thumbnail) decodes a JPEG at the
    // reduced size at once.
    if (!thumbnailSize && !transform.Bounds && transform.ScaledWidth > 0 && transform.ScaledHeight > 0 &&
        transform.ScaledWidth * 2 <= source.OrientedPixelWidth() &&
        transform.ScaledHeight * 2 <= source.OrientedPixelHeight()) {
        const bool swap = QtImageSupport::SwapsAxes(orientation);
        reduced = source.DecodeFrame0Scaled(swap ? transform.ScaledHeight : transform.ScaledWidth,
                                            swap ? transform.ScaledWidth : transform.ScaledHeight);
    }
    QImage img = QtImageSupport::ApplyOrientation(reduced ? std::move(*reduced) : source.DecodeFrame(0), orientation);
    if (transform.Bounds) {
        const BitmapBounds& b = *transform.Bounds;
        if (b.Width <= 0 || b.Height <= 0 || b.X < 0 || b.Y < 0 || int64_t{b.X} + b.Width > img.width() ||
            int64_t{b.Y} + b.Height > img.height()) {
            throw ImagingException(fmt::format("crop bounds x={} y={} width={} height={} do not fit a {}x{} image",
                                               b.X, b.Y, b.Width, b.Height, img.width(), img.height()));
        }
        img = img.copy(b.X, b.Y, b.Width, b.Height);
        if (img.isNull()) throw std::bad_alloc();
    }
    if (transform.ScaledWidth > 0 || transform.ScaledHeight > 0) {
        int w = transform.ScaledWidth > 0 ? static_cast<int>(transform.ScaledWidth) : img.width();
        int h = transform.ScaledHeight > 0 ? static_cast<int>(transform.ScaledHeight) : img.height();
        if (w != img.width() || h != img.height()) {
            img = img.scaled(w, h, Qt::IgnoreAspectRatio,
                             transform.InterpolationMode == BitmapInterpolationMode::Linear ? Qt::SmoothTransformation
                                                                                           : Qt::FastTransformation);
            if (img.isNull()) throw std::bad_alloc();
        }
    }
    WriteLike(source, img, destination, format);
    if (!thumbnailSize) return;
    const auto [w, h] = thumbnailSize(static_cast<uint32_t>(img.width()), static_cast<uint32_t>(img.height()));
    const int tw = static_cast<int>(std::max<uint32_t>(w, 1));
    const int th = static_cast<int>(std::max<uint32_t>(h, 1));
    if (tw != img.width() || th != img.height()) {
        img = img.scaled(tw, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (img.isNull()) throw std::bad_alloc();
    }
    WriteLike(source, img, thumbnail, format);
}

void BitmapEncoder::WriteFileAtomically(const std::filesystem::path& destination, const std::vector<uint8_t>& bytes) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp = destination;
    temp += fmt::format(".tmp-{}-{}", ::getpid(), counter++);
    // Renditions and crops of patients' images: readable by the owner alone.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw ImagingException(fmt::format("cannot write {}: {}", destination.string(), std::strerror(errno)));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = errno;
            ::close(fd);
            std::filesystem::remove(temp);
            throw ImagingException(fmt::format("cannot write {}: {}", destination.string(), std::strerror(err)));
        }
        done += static_cast<size_t>(n);
    }
    int syncError = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && syncError == 0) syncError = errno;
    if (syncError != 0) {
        std::filesystem::remove(temp);
        throw ImagingException(fmt::format("cannot write {}: {}", destination.string(), std::strerror(syncError)));
    }
    std::error_code ec;
    std::filesystem::rename(temp, destination, ec);
    if (ec) {
        std::filesystem::remove(temp);
        throw ImagingException(fmt::format("cannot replace {}: {}", destination.string(), ec.message()));
    }
}

} // namespace Platform::Imaging
