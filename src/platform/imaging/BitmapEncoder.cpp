#include "platform/imaging/BitmapEncoder.h"

#include "platform/imaging/ImagingException.h"
#include "platform/imaging/QtImageSupport.h"
#include "platform/imaging/TiffDocument.h"
#include "platform/storage/GroupedSync.h"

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
#include <exception>
#include <new>

namespace Platform::Imaging {

namespace {

QByteArray EncodeWithQt(const QImage& image, const char* format, int quality = -1) {
    QByteArray out;
    // Room for a file of half the pixels' size at once, so that the encoder's output is not
    // moved as it grows; pages never written cost nothing.
    out.reserve(static_cast<qsizetype>(std::min<qint64>(image.sizeInBytes() / 2, qint64{1} << 30)) + 65536);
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
    return out;
}

std::vector<uint8_t> WriteWithQt(const QImage& image, const char* format, int quality = -1) {
    const QByteArray out = EncodeWithQt(image, format, quality);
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
// The transformed pixels of source in source's own format.
QByteArray EncodeLike(const BitmapDecoder& source, const QImage& img, BitmapFormat format) {
    const BitmapAlphaMode alpha = source.HasAlpha() ? BitmapAlphaMode::Straight : BitmapAlphaMode::Ignore;
    if (format == BitmapFormat::Tiff) {
        SoftwareBitmap bmp = QtImageSupport::ToSoftwareBitmap(img, alpha);
        bmp.SetDpi(source.DpiX(), source.DpiY());
        const auto bytes = BitmapEncoder::Encode(bmp, format);
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    }
    // The same pixels Encode would be given, without the round trip through a bitmap copy.
    QImage out = img.convertToFormat(alpha == BitmapAlphaMode::Ignore ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    if (out.isNull()) throw std::bad_alloc();
    out.setDotsPerMeterX(static_cast<int>(std::lround(source.DpiX() / 0.0254)));
    out.setDotsPerMeterY(static_cast<int>(std::lround(source.DpiY() / 0.0254)));
    QtImageSupport::EnsureReady();
    switch (format) {
    case BitmapFormat::Png: return EncodeWithQt(out, "png");
    case BitmapFormat::Jpeg: return EncodeWithQt(out, "jpeg", 90);
    case BitmapFormat::Bmp: return EncodeWithQt(out, "bmp");
    default: throw ImagingException("no encoder for this format");
    }
}

// A name beside destination that no other write of this process uses.
std::filesystem::path TempSibling(const std::filesystem::path& destination) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp = destination;
    temp += fmt::format(".tmp-{}-{}", ::getpid(), counter++);
    return temp;
}

std::string_view View(const QByteArray& bytes) { return {bytes.constData(), static_cast<size_t>(bytes.size())}; }

struct PendingFile {
    std::filesystem::path destination;
    std::string_view bytes;
};

// Each file's bytes written to a temporary sibling; all of them flushed together (each
// one's writeback started before any is waited for), then each renamed over its
// destination in order, placed told the index of each one in place. A file that cannot be
// written leaves its destination and those after it as they were and raises once the ones
// before it are in place.
void WriteFilesAtomically(const std::vector<PendingFile>& files, const std::function<void(size_t)>& placed) {
    std::vector<std::filesystem::path> temps;
    Platform::Storage::GroupedSync sync;
    const auto discard = [&] {
        std::error_code ec;
        for (const auto& t : temps) std::filesystem::remove(t, ec);
    };
    size_t written = 0;
    std::optional<ImagingException> failure;
    for (; written < files.size(); ++written) {
        const auto& f = files[written];
        std::filesystem::path temp = TempSibling(f.destination);
        ::unlink(temp.c_str()); // a leftover of an earlier process with this process id
        try {
            // Renditions and crops of patients' images: readable by the owner alone.
            sync.AddText(temp, f.bytes, 0600);
        } catch (const std::exception& e) {
            failure.emplace(fmt::format("cannot write {}: {}", f.destination.string(), e.what()));
            break;
        }
        temps.push_back(std::move(temp));
    }
    try {
        sync.FlushFiles();
    } catch (const std::exception& e) {
        discard();
        throw ImagingException(fmt::format("cannot write {}: {}", files.front().destination.string(), e.what()));
    }
    for (size_t i = 0; i < temps.size(); ++i) {
        std::error_code ec;
        std::filesystem::rename(temps[i], files[i].destination, ec);
        if (ec) {
            discard();
            throw ImagingException(fmt::format("cannot replace {}: {}", files[i].destination.string(), ec.message()));
        }
        placed(i);
    }
    if (failure) throw *failure;
}
} // namespace

void BitmapEncoder::TranscodeWithThumbnail(
    const BitmapDecoder& source, const BitmapTransform& transform, const std::filesystem::path& destination,
    const std::function<std::pair<uint32_t, uint32_t>(uint32_t width, uint32_t height)>& thumbnailSize,
    const std::filesystem::path& thumbnail, std::optional<BitmapFormat> writeAs, bool applyOrientation,
    bool* destinationWritten) {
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
    const QByteArray bytes = EncodeLike(source, img, format);
    const auto placed = [&](size_t i) {
        if (i == 0 && destinationWritten) *destinationWritten = true;
    };
    if (!thumbnailSize) {
        WriteFilesAtomically({{destination, View(bytes)}}, placed);
        return;
    }
    // The thumbnail is made before either file is written, so that both reach the disk in
    // one flush; a thumbnail that cannot be made leaves the destination written all the same.
    QByteArray thumbnailBytes;
    std::exception_ptr thumbnailFailure;
    try {
        const auto [w, h] = thumbnailSize(static_cast<uint32_t>(img.width()), static_cast<uint32_t>(img.height()));
        const int tw = static_cast<int>(std::max<uint32_t>(w, 1));
        const int th = static_cast<int>(std::max<uint32_t>(h, 1));
        if (tw != img.width() || th != img.height()) {
            img = img.scaled(tw, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (img.isNull()) throw std::bad_alloc();
        }
        thumbnailBytes = EncodeLike(source, img, format);
    } catch (...) {
        thumbnailFailure = std::current_exception();
    }
    if (thumbnailFailure) {
        WriteFilesAtomically({{destination, View(bytes)}}, placed);
        std::rethrow_exception(thumbnailFailure);
    }
    WriteFilesAtomically({{destination, View(bytes)}, {thumbnail, View(thumbnailBytes)}}, placed);
}

void BitmapEncoder::WriteFileAtomically(const std::filesystem::path& destination, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path temp = TempSibling(destination);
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
