/*
 * Recognises an image by its first bytes, reads its header and decodes its frames, through Qt for
 * JPEG, PNG, BMP and GIF and through TiffDocument for TIFF. The CreateFrom functions end in
 * CreateFromBytes, which fills an Impl with the source bytes and the header's facts; pixels are
 * decoded later, on request. DecodeFrame gives a frame at full size, which GetPixelData and
 * CopyRgbPixels turn upright and convert. DecodeFrame0Scaled is a cheaper way to a small frame 0,
 * and returns none where the caller has to fall back on the full decode.
 */
#include "platform/imaging/BitmapDecoder.h"

#include "platform/imaging/ImagingException.h"
#include "platform/imaging/PixelBound.h"
#include "platform/imaging/QtImageSupport.h"
#include "platform/imaging/TiffDocument.h"

#include <fmt/format.h>
#include <png.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>

namespace Platform::Imaging {

// The header fields are set in CreateFromBytes and read afterwards. frame0 is filled later, by the
// const DecodeFrame, which is why it and its lock are mutable.
struct BitmapDecoder::Impl {
    // Kept for the decoder's life: each decode through Qt reads straight from this memory, without
    // a copy.
    std::vector<uint8_t> bytes;
    BitmapFormat format = BitmapFormat::Unknown;
    uint32_t frameCount = 1;
    uint32_t width = 0;
    uint32_t height = 0;
    // For the formats read through Qt, 96 stays when ReadResolution finds no usable value.
    double dpiX = 96.0;
    double dpiY = 96.0;
    bool hasAlpha = false;
    ImageProperties props;
    // Has a value exactly when format is Tiff.
    std::optional<TiffDocument> tiff;
    // Frame 0 of a Qt format, decoded once.
    mutable std::mutex lock;
    mutable std::optional<QImage> frame0;
};

namespace {

std::vector<uint8_t> ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ImagingException(fmt::format("cannot open {}", file.string()));
    // Read in one go at the size the file has; one that grows meanwhile is read to its end.
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // A size that cannot be had gives an empty buffer; the read of no bytes then succeeds, and the
    // whole file comes in through the iterators below. A file that has shrunk hits its end in
    // read, and resize cuts the buffer to what arrived.
    std::vector<uint8_t> bytes(ec ? 0 : static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (in) bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return bytes;
}

const char* QtFormatName(BitmapFormat f) {
    switch (f) {
    case BitmapFormat::Jpeg: return "jpeg";
    case BitmapFormat::Png: return "png";
    case BitmapFormat::Bmp: return "bmp";
    case BitmapFormat::Gif: return "gif";
    default: return "";
    }
}

// Two decimals hide the loss from storing whole units: 300 dpi is 11811 pixels a metre in a PNG,
// and 11811 * 0.0254 = 299.9994 comes back as 300.
double Rounded(double dpi) { return std::round(dpi * 100.0) / 100.0; }

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Read from the headers themselves: Qt only gives a resolution with decoded pixels and
// fills in its screen default when the file has none, which must read as 96 instead.
void ReadResolution(const std::vector<uint8_t>& b, BitmapFormat format, double& dpiX, double& dpiY) {
    const size_t n = b.size();
    if (format == BitmapFormat::Png) {
        // Chunks follow the 8-byte signature: four bytes of length, four of type, the data, four
        // of checksum. A chunk thus takes 12 + len bytes.
        size_t at = 8;
        while (at + 12 <= n) {
            uint32_t len = Be32(&b[at]);
            const uint8_t* type = &b[at + 4];
            // pHYs has to stand before the first IDAT, so the search can end there. The loop
            // condition keeps n - at - 12 from wrapping below zero, and the comparison with len
            // keeps the chunk within the data.
            if (std::memcmp(type, "IDAT", 4) == 0 || len > n - at - 12) return;
            if (std::memcmp(type, "pHYs", 4) == 0 && len == 9) {
                uint32_t x = Be32(&b[at + 8]), y = Be32(&b[at + 12]);
                // Unit 1 is the metre. Any other unit gives just an aspect ratio, and the caller's
                // values stay.
                if (b[at + 16] == 1 && x > 0 && y > 0) { dpiX = Rounded(x * 0.0254); dpiY = Rounded(y * 0.0254); }
                return;
            }
            at += 12 + len;
        }
    } else if (format == BitmapFormat::Jpeg) {
        // Segments follow the two-byte start marker. The start of scan data (0xDA) or the end of
        // the image (0xD9) closes the search.
        size_t at = 2;
        while (at + 4 <= n && b[at] == 0xFF) {
            uint8_t marker = b[at + 1];
            if (marker == 0xDA || marker == 0xD9) return;
            size_t len = size_t{b[at + 2]} << 8 | b[at + 3];
            // The length counts its own two bytes but not the marker, so a value below 2 is
            // malformed and the next segment starts at at + 2 + len.
            if (len < 2 || at + 2 + len > n) return;
            const uint8_t* seg = &b[at + 4];
            // A length of 16 leaves 14 bytes from seg on, which covers seg[11], the last one read.
            if (marker == 0xE0 && len >= 16 && std::memcmp(seg, "JFIF\0", 5) == 0) {
                uint8_t units = seg[7];
                uint16_t x = static_cast<uint16_t>(seg[8] << 8 | seg[9]), y = static_cast<uint16_t>(seg[10] << 8 | seg[11]);
                if ((units == 1 || units == 2) && x > 0 && y > 0) {
                    // Unit 2 is dots per centimetre: 118 * 2.54 = 299.72 dpi.
                    double f = units == 2 ? 2.54 : 1.0;
                    dpiX = Rounded(x * f);
                    dpiY = Rounded(y * f);
                }
                return;
            }
            at += 2 + len;
        }
    } else if (format == BitmapFormat::Bmp && n >= 46) {
        uint32_t header = uint32_t(b[14]) | uint32_t(b[15]) << 8 | uint32_t(b[16]) << 16 | uint32_t(b[17]) << 24;
        // Headers shorter than 40 bytes lack the resolution fields at 38 and 42. The test for n >=
        // 46 above covers the last byte read, 45.
        if (header < 40) return;
        auto le32 = [&](size_t at) { return static_cast<int32_t>(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24); };
        int32_t x = le32(38), y = le32(42);
        if (x > 0 && y > 0) { dpiX = Rounded(x * 0.0254); dpiY = Rounded(y * 0.0254); }
    }
}

} // namespace

BitmapDecoder::BitmapDecoder(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}
// A move passes on the pointer to Impl, whose mutex could not be moved itself. The moved-from
// decoder is then fit just for assignment or destruction.
BitmapDecoder::BitmapDecoder(BitmapDecoder&&) noexcept = default;
BitmapDecoder& BitmapDecoder::operator=(BitmapDecoder&&) noexcept = default;
// Defined here because destroying an Impl needs its full definition.
BitmapDecoder::~BitmapDecoder() = default;

// The signature tests check the size before they look at a byte, so short data fails them instead
// of being read past its end.
BitmapFormat BitmapDecoder::DetectFormat(const std::vector<uint8_t>& b) {
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return BitmapFormat::Jpeg;
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() >= 8 && std::equal(png, png + 8, b.begin())) return BitmapFormat::Png;
    if (b.size() >= 6 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8') return BitmapFormat::Gif;
    if (b.size() >= 14 && b[0] == 'B' && b[1] == 'M') return BitmapFormat::Bmp;
    if (TiffDocument::LooksLikeTiff(b)) return BitmapFormat::Tiff;
    return BitmapFormat::Unknown;
}

BitmapDecoder BitmapDecoder::CreateFromFile(const std::filesystem::path& file) { return CreateFromBytes(ReadAll(file)); }

BitmapDecoder BitmapDecoder::CreateFromFile(const std::filesystem::path& file, BitmapFormat required) {
    std::vector<uint8_t> bytes = ReadAll(file);
    // Goes by the contents and not by the file name's extension.
    BitmapFormat found = DetectFormat(bytes);
    if (found != required) {
        throw ImagingException(fmt::format("{} is no {} image", file.filename().string(), ToString(required)));
    }
    return CreateFromBytes(std::move(bytes));
}

BitmapDecoder BitmapDecoder::CreateFromBytes(std::vector<uint8_t> bytes) {
    QtImageSupport::EnsureReady();
    auto impl = std::make_unique<Impl>();
    impl->format = DetectFormat(bytes);
    if (impl->format == BitmapFormat::Unknown) throw ImagingException("the data is no image of a supported format");
    // Has to come before the move below, which takes the contents of bytes away.
    impl->props = ImageProperties::FromBytes(bytes);
    impl->bytes = std::move(bytes);
    if (impl->format == BitmapFormat::Tiff) {
        impl->tiff = TiffDocument::FromBytes(impl->bytes);
        if (impl->tiff->PageCount() == 0) throw ImagingException("the TIFF has no pages");
        TiffDocument::Page head = impl->tiff->ReadPageHeader(0);
        impl->frameCount = impl->tiff->PageCount();
        CheckPixelCount(head.Width, head.Height);
        impl->width = head.Width;
        impl->height = head.Height;
        impl->dpiX = head.DpiX;
        impl->dpiY = head.DpiY;
        impl->hasAlpha = head.HasAlpha;
        impl->props.Orientation = head.Orientation;
    } else {
        // fromRawData does not copy: data points into impl->bytes, which must stay unchanged while
        // the reader is in use.
        QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(impl->bytes.data()),
                                                  static_cast<qsizetype>(impl->bytes.size()));
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, QtFormatName(impl->format));
        // Keeps the stored orientation. ApplyOrientation turns the image later, and with both it
        // would be turned twice.
        reader.setAutoTransform(false);
        QSize size = reader.size();
        if (!reader.canRead() || !size.isValid() || size.isEmpty()) {
            throw ImagingException(fmt::format("cannot read the {} header: {}", ToString(impl->format), reader.errorString().toStdString()));
        }
        // Runs on the header's numbers, before any pixels are decoded.
        CheckPixelCount(static_cast<uint64_t>(size.width()), static_cast<uint64_t>(size.height()));
        int count = reader.imageCount();
        // Qt gives 0 when the number of images cannot be determined and -1 on an error; both count
        // as one frame.
        impl->frameCount = count > 0 ? static_cast<uint32_t>(count) : 1;
        impl->width = static_cast<uint32_t>(size.width());
        impl->height = static_cast<uint32_t>(size.height());
        // PNG and BMP orientation is not EXIF; only JPEG carries one here.
        if (impl->format != BitmapFormat::Jpeg) impl->props.Orientation = 1;
        QImage::Format stored = reader.imageFormat();
        // A one-pixel image of the stored format tells whether that format has alpha, without
        // decoding the file.
        impl->hasAlpha = stored != QImage::Format_Invalid && QImage(1, 1, stored).hasAlphaChannel();
        ReadResolution(impl->bytes, impl->format, impl->dpiX, impl->dpiY);
    }
    return BitmapDecoder(std::move(impl));
}

// Gives the frame as stored, not turned upright. The Qt path holds the lock through the decode, so
// callers on several threads wait for one another and frame 0 is not decoded twice; later frames
// are decoded again on each call.
QImage BitmapDecoder::DecodeFrame(uint32_t frameIndex) const {
    if (frameIndex >= mImpl->frameCount) {
        throw ImagingException(fmt::format("frame {} does not exist ({} frames)", frameIndex, mImpl->frameCount));
    }
    if (mImpl->format == BitmapFormat::Tiff) {
        TiffDocument::Page page = mImpl->tiff->ReadPage(frameIndex);
        QImage img(static_cast<int>(page.Width), static_cast<int>(page.Height), QImage::Format_RGBA8888);
        if (img.isNull()) throw std::bad_alloc();
        for (uint32_t y = 0; y < page.Height; ++y) {
            std::memcpy(img.scanLine(static_cast<int>(y)), &page.Rgba[static_cast<size_t>(y) * page.Width * 4], static_cast<size_t>(page.Width) * 4);
        }
        return img;
    }
    std::lock_guard guard(mImpl->lock);
    if (frameIndex == 0 && mImpl->frame0) return *mImpl->frame0;
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(mImpl->bytes.data()),
                                              static_cast<qsizetype>(mImpl->bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QtFormatName(mImpl->format));
    reader.setAutoTransform(false);
    QImage img;
    // Animated formats compose each frame on the ones before, so read forward to it.
    for (uint32_t i = 0; i <= frameIndex; ++i) {
        if (!reader.read(&img)) {
            QSize size = reader.size().isValid() ? reader.size() : QSize(static_cast<int>(mImpl->width), static_cast<int>(mImpl->height));
            // The reader's failure may come from lack of memory, so an image of the same size is
            // tried: if that cannot be allocated either, the failure is reported as bad_alloc and
            // not as bad data.
            if (QImage(size, QImage::Format_ARGB32).isNull()) throw std::bad_alloc();
            throw ImagingException(fmt::format("cannot decode {} frame {}: {}", ToString(mImpl->format), i,
                                               reader.errorString().toStdString()));
        }
    }
    // The cached image and the returned one share their pixels until one of them is written to, as
    // QImage copies on write.
    if (frameIndex == 0) mImpl->frame0 = img;
    return img;
}

namespace {

// Rows of RGBA (straight alpha) averaged, box by box, into an image at most as large.
class RowScaler {
public:
    // Both target sizes must lie between 1 and the source size. With 10 columns to 4, x * 4 / 10
    // sends the columns to 0 0 0 1 1 2 2 2 3 3, and mCount becomes 3, 2, 3, 2. A wider target
    // would leave columns with a count of 0, by which Emit would divide.
    RowScaler(uint32_t width, uint32_t height, uint32_t toWidth, uint32_t toHeight)
        : mWidth(width), mHeight(height), mOut(int(toWidth), int(toHeight), QImage::Format_RGBA8888),
          mSums(size_t(toWidth) * 4), mColumn(width), mCount(toWidth) {
        if (mOut.isNull()) throw std::bad_alloc();
        for (uint32_t x = 0; x < width; ++x) {
            mColumn[x] = uint32_t(uint64_t(x) * toWidth / width);
            ++mCount[mColumn[x]];
        }
    }
    // Expects mHeight calls, from the top row down, each with mWidth * 4 bytes.
    void Add(const uint8_t* rgba) {
        const uint32_t target = uint32_t(uint64_t(mRow) * uint32_t(mOut.height()) / mHeight);
        for (uint32_t x = 0; x < mWidth; ++x) {
            uint64_t* s = &mSums[size_t(mColumn[x]) * 4];
            const uint8_t* p = rgba + size_t(x) * 4;
            s[0] += p[0]; s[1] += p[1]; s[2] += p[2]; s[3] += p[3];
        }
        ++mRows;
        ++mRow;
        // A target row is done when the next source row falls into another one, or when there is
        // none. With 5 rows to 2, rows 0 to 2 go to target 0 and rows 3 and 4 to target 1, so the
        // test holds after rows 2 and 4.
        const bool last = mRow == mHeight || uint32_t(uint64_t(mRow) * uint32_t(mOut.height()) / mHeight) != target;
        if (last) Emit(target);
    }
    // Moves the image out, so it is to be called once, after the last row; until then, rows not
    // yet emitted hold undefined pixels.
    QImage Result() { return std::move(mOut); }

private:
    void Emit(uint32_t y) {
        uint8_t* out = mOut.scanLine(int(y));
        for (size_t x = 0; x < mCount.size(); ++x) {
            const uint64_t n = uint64_t(mCount[x]) * mRows;
            // Adding n / 2 rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3,
            // where plain division would give 2.
            for (int c = 0; c < 4; ++c) out[x * 4 + size_t(c)] = uint8_t((mSums[x * 4 + size_t(c)] + n / 2) / n);
        }
        std::fill(mSums.begin(), mSums.end(), 0);
        mRows = 0;
    }

    uint32_t mWidth, mHeight;
    QImage mOut;
    std::vector<uint64_t> mSums;
    std::vector<uint32_t> mColumn;
    std::vector<uint32_t> mCount;
    uint32_t mRows = 0;
    uint32_t mRow = 0;
};

struct PngInput {
    const uint8_t* Data;
    size_t Size;
    size_t At = 0;
};

void ReadPngBytes(png_structp png, png_bytep out, png_size_t length) {
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    // At never passes Size, so the subtraction cannot wrap. png_error does not return; it jumps
    // back to the setjmp in DecodePngScaled.
    if (in->Size - in->At < length) png_error(png, "the data ends early");
    std::memcpy(out, in->Data + in->At, length);
    in->At += length;
}

// Replaces libpng's default warning handler, which prints to stderr.
void QuietPng(png_structp, png_const_charp) {}

// What the PNG decode keeps, on the heap: libpng reports an error by a long jump back into
// DecodePngScaled, past which only objects in memory keep their state for the cleanup.
struct PngDecode {
    PngInput Input;
    std::vector<uint8_t> Row;
    std::optional<RowScaler> Scaler;
    std::optional<QImage> Out;
};

// Returns none when libpng reports an error or the image is interlaced. Out is set after the last
// row, so a file that breaks off midway gives none and not a half-filled image.
std::optional<QImage> DecodePngScaled(const std::vector<uint8_t>& bytes, uint32_t toWidth, uint32_t toHeight) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, QuietPng);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    const auto state = std::make_unique<PngDecode>(PngDecode{{bytes.data(), bytes.size()}, {}, {}, {}});
    PngDecode* const d = state.get();
    // An error inside the block comes back here with a nonzero value, which skips the block and
    // goes on to the cleanup.
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &d->Input, ReadPngBytes);
        png_read_info(png, info);
        const uint32_t width = png_get_image_width(png, info);
        const uint32_t height = png_get_image_height(png, info);
        // Interlaced rows come in seven passes over the whole image: the full decode's.
        if (png_get_interlace_type(png, info) == PNG_INTERLACE_NONE && width > 0 && height > 0) {
            // Every kind of PNG as 8-bit RGBA.
            png_set_expand(png);
            // The expansion above turns palettes and low-bit greys into 8-bit samples and tRNS
            // into alpha. This step keeps the high byte of 16-bit samples, and the filler of 0xFF
            // goes to images that still have no alpha channel.
            png_set_strip_16(png);
            png_set_gray_to_rgb(png);
            png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
            png_read_update_info(png, info);
            // The row size is right once png_read_update_info has taken in the conversions. A
            // larger row than expected would overrun Row.
            if (png_get_rowbytes(png, info) == size_t(width) * 4) {
                d->Row.resize(size_t(width) * 4);
                // The smaller of the two sizes is taken because RowScaler cannot enlarge.
                d->Scaler.emplace(width, height, std::min(toWidth, width), std::min(toHeight, height));
                for (uint32_t y = 0; y < height; ++y) {
                    png_read_row(png, d->Row.data(), nullptr);
                    d->Scaler->Add(d->Row.data());
                }
                d->Out = d->Scaler->Result();
            }
        }
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return std::move(d->Out);
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// An uncompressed BMP of 24 or 32 bits a pixel (what devices and Qt write), row by row from
// its bytes; none for any other kind, which Qt's reader decodes whole.
std::optional<QImage> DecodeBmpScaled(const std::vector<uint8_t>& b, uint32_t toWidth, uint32_t toHeight) {
    // 54 is the 14-byte file header plus the 40-byte info header, which covers the fields read
    // below, up to byte 33.
    if (b.size() < 54 || Le32(&b[14]) < 40) return std::nullopt;
    const uint32_t offset = Le32(&b[10]);
    const int32_t width = static_cast<int32_t>(Le32(&b[18]));
    const int32_t rawHeight = static_cast<int32_t>(Le32(&b[22]));
    const uint16_t bits = uint16_t(b[28] | b[29] << 8);
    const uint32_t compression = Le32(&b[30]);
    // INT32_MIN is refused because its negation below would overflow.
    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN || (bits != 24 && bits != 32) || compression != 0)
        return std::nullopt;
    const uint32_t w = uint32_t(width);
    const uint32_t h = uint32_t(rawHeight < 0 ? -rawHeight : rawHeight);
    // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 9 bytes, and (72 + 31) / 32 *
    // 4 = 12.
    const uint64_t stride = (uint64_t(w) * bits + 31) / 32 * 4;
    // Dividing instead of multiplying keeps a huge width and height from overflowing the check.
    // stride is at least 4, as w is at least 1.
    if (offset > b.size() || (b.size() - offset) / stride < h) return std::nullopt;
    RowScaler scaler(w, h, std::min(toWidth, w), std::min(toHeight, h));
    std::vector<uint8_t> row(size_t(w) * 4);
    const size_t step = bits / 8;
    for (uint32_t y = 0; y < h; ++y) {
        // Bottom-up unless the height is negative.
        const uint32_t stored = rawHeight > 0 ? h - 1 - y : y;
        const uint8_t* in = b.data() + offset + stored * stride;
        for (uint32_t x = 0; x < w; ++x) {
            // Pixels are stored as blue, green, red, while the scaler's rows start with red.
            row[size_t(x) * 4 + 0] = in[x * step + 2];
            row[size_t(x) * 4 + 1] = in[x * step + 1];
            row[size_t(x) * 4 + 2] = in[x * step + 0];
            row[size_t(x) * 4 + 3] = 255; // the fourth byte of BI_RGB is no alpha
        }
        scaler.Add(row.data());
    }
    return scaler.Result();
}

} // namespace

// Gives frame 0 in its stored orientation, so the sizes are those before any turning. PNG, BMP and
// TIFF come out no larger than stored, while a JPEG is scaled to the size given. GIF and zero
// sizes give none. The result is not kept in frame0.
std::optional<QImage> BitmapDecoder::DecodeFrame0Scaled(uint32_t storedWidth, uint32_t storedHeight) const {
    if (storedWidth == 0 || storedHeight == 0) return std::nullopt;
    const BitmapFormat format = mImpl->format;
    if (format == BitmapFormat::Png || format == BitmapFormat::Tiff || format == BitmapFormat::Bmp) {
        std::optional<QImage> img;
        try {
            if (format == BitmapFormat::Png) {
                img = DecodePngScaled(mImpl->bytes, storedWidth, storedHeight);
            } else if (format == BitmapFormat::Bmp) {
                img = DecodeBmpScaled(mImpl->bytes, storedWidth, storedHeight);
            } else {
                RowScaler scaler(mImpl->width, mImpl->height, std::min(storedWidth, mImpl->width),
                                 std::min(storedHeight, mImpl->height));
                mImpl->tiff->ReadPageRows(0, [&](const uint8_t* rgba) { scaler.Add(rgba); });
                img = scaler.Result();
            }
        } catch (const std::bad_alloc&) {
            // Lack of memory is passed on, since the full decode would need still more.
            throw;
        } catch (...) {
            return std::nullopt; // the full decode reports the failure
        }
        // Without alpha every pixel is opaque: written without an alpha channel, as the full
        // decode's image would be.
        if (img && (!mImpl->hasAlpha || format == BitmapFormat::Bmp)) img->reinterpretAsFormat(QImage::Format_RGBX8888);
        return img;
    }
    if (mImpl->format != BitmapFormat::Jpeg) return std::nullopt;
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(mImpl->bytes.data()),
                                              static_cast<qsizetype>(mImpl->bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QtFormatName(mImpl->format));
    reader.setAutoTransform(false);
    // Has to be set before the read, so that Qt delivers the image at this size.
    reader.setScaledSize(QSize(static_cast<int>(storedWidth), static_cast<int>(storedHeight)));
    QImage img;
    if (!reader.read(&img)) return std::nullopt; // the full decode reports the failure
    return img;
}

BitmapFormat BitmapDecoder::DecoderFormat() const { return mImpl->format; }
uint32_t BitmapDecoder::FrameCount() const { return mImpl->frameCount; }
uint32_t BitmapDecoder::PixelWidth() const { return mImpl->width; }
uint32_t BitmapDecoder::PixelHeight() const { return mImpl->height; }
// A stored 4000 by 3000 image whose orientation swaps the axes is 3000 wide here and 4000 high in
// OrientedPixelHeight.
uint32_t BitmapDecoder::OrientedPixelWidth() const {
    return QtImageSupport::SwapsAxes(mImpl->props.Orientation) ? mImpl->height : mImpl->width;
}
uint32_t BitmapDecoder::OrientedPixelHeight() const {
    return QtImageSupport::SwapsAxes(mImpl->props.Orientation) ? mImpl->width : mImpl->height;
}
double BitmapDecoder::DpiX() const { return mImpl->dpiX; }
double BitmapDecoder::DpiY() const { return mImpl->dpiY; }
bool BitmapDecoder::HasAlpha() const { return mImpl->hasAlpha; }
const ImageProperties& BitmapDecoder::Properties() const { return mImpl->props; }
const std::vector<uint8_t>& BitmapDecoder::SourceBytes() const { return mImpl->bytes; }

// The ColorManagementMode argument is unnamed and has no effect on the result.
SoftwareBitmap BitmapDecoder::GetPixelData(BitmapAlphaMode alphaMode, ExifOrientationMode orientation, uint32_t frameIndex,
                                           ColorManagementMode) const {
    QImage img = DecodeFrame(frameIndex);
    if (orientation == ExifOrientationMode::RespectExifOrientation) {
        img = QtImageSupport::ApplyOrientation(std::move(img), mImpl->props.Orientation);
    }
    SoftwareBitmap bmp = QtImageSupport::ToSoftwareBitmap(img, alphaMode);
    bmp.SetDpi(DpiX(), DpiY());
    return bmp;
}

// destination is called at most once, with the size after any turning, and must give room for
// width * height * 3 bytes in rows without padding. When it returns null, nothing is written and
// the result is false.
bool BitmapDecoder::CopyRgbPixels(ExifOrientationMode orientation,
                                  const std::function<uint8_t*(uint32_t width, uint32_t height)>& destination,
                                  uint32_t frameIndex) const {
    QImage img = DecodeFrame(frameIndex);
    if (orientation == ExifOrientationMode::RespectExifOrientation) {
        img = QtImageSupport::ApplyOrientation(std::move(img), mImpl->props.Orientation);
    }
    // As GetPixelData with the alpha ignored; a frame decoded as RGB32 is not copied.
    const QImage rgb32 = img.convertToFormat(QImage::Format_RGB32);
    if (rgb32.isNull()) throw std::bad_alloc();
    // Drops this reference to the decoded pixels before destination is asked for its memory; for
    // frame 0 of a Qt format the cache still holds them.
    img = QImage();
    const auto width = static_cast<uint32_t>(rgb32.width());
    const auto height = static_cast<uint32_t>(rgb32.height());
    uint8_t* out = destination(width, height);
    if (!out) return false;
    for (uint32_t y = 0; y < height; ++y) {
        // Qt's RGB32 holds 0xffRRGGBB in each 32-bit word.
        const auto* in = reinterpret_cast<const uint32_t*>(rgb32.constScanLine(static_cast<int>(y)));
        uint8_t* row = out + static_cast<size_t>(y) * width * 3;
        for (uint32_t x = 0; x < width; ++x, row += 3) {
            const uint32_t p = in[x];
            row[0] = static_cast<uint8_t>(p >> 16);
            row[1] = static_cast<uint8_t>(p >> 8);
            row[2] = static_cast<uint8_t>(p);
        }
    }
    return true;
}

// Chooses the alpha mode from the header, so an opaque source is not given a meaningful alpha
// channel, and turns the image upright.
SoftwareBitmap BitmapDecoder::GetPixelData(uint32_t frameIndex) const {
    return GetPixelData(HasAlpha() ? BitmapAlphaMode::Straight : BitmapAlphaMode::Ignore,
                        ExifOrientationMode::RespectExifOrientation, frameIndex);
}

} // namespace Platform::Imaging
