/*
 * Reads TIFF pages from memory and encodes single pages back to bytes, with libtiff doing its I/O
 * through callbacks on a MemoryStream. A read first takes the page's header, checks its size, then
 * has ReadRows decode bands that StraightRgba turns into straight RGBA. The libtiff handle and its
 * current directory are shared by the reading methods, so each selects its page under the lock.
 * Encoding uses a stream and handle of its own and needs no lock.
 */
#include "platform/imaging/TiffDocument.h"

#include "platform/imaging/ImagingException.h"
#include "platform/imaging/PixelBound.h"

#include <fmt/format.h>
#include <tiffio.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace Platform::Imaging {

namespace {

// libtiff works on a client stream; ours is a byte vector, read or grown by writes.
struct MemoryStream {
    std::vector<uint8_t> data;
    // May lie past the end of data after a seek: reads there return nothing, and a write fills the
    // gap with zeros.
    uint64_t pos = 0;
    // The first libtiff message since the last clear, used as the text of the exceptions thrown
    // here.
    std::string error;
};

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t size) {
    auto* s = static_cast<MemoryStream*>(h);
    if (size <= 0 || s->pos >= s->data.size()) return 0;
    // Trims the request to what remains: asking for 100 bytes at position 950 of 1000 yields 50.
    uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), s->data.size() - s->pos);
    std::memcpy(buf, s->data.data() + s->pos, n);
    s->pos += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t size) {
    auto* s = static_cast<MemoryStream*>(h);
    if (size <= 0) return 0;
    uint64_t end = s->pos + static_cast<uint64_t>(size);
    // Grows only when the write passes the end, so libtiff can seek back and patch offsets it
    // wrote earlier without cutting off what follows.
    if (end > s->data.size()) s->data.resize(end);
    std::memcpy(s->data.data() + s->pos, buf, static_cast<size_t>(size));
    s->pos = end;
    return size;
}
toff_t SeekProc(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<MemoryStream*>(h);
    // The offset type is unsigned, so a backward seek arrives as a huge number; the signed casts
    // turn it back into a negative step. A target before the start is refused and leaves pos where
    // it was.
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(s->pos) : static_cast<int64_t>(s->data.size());
    int64_t next = base + static_cast<int64_t>(off);
    if (next < 0) return static_cast<toff_t>(-1);
    s->pos = static_cast<uint64_t>(next);
    return s->pos;
}
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<MemoryStream*>(h)->data.size(); }
// Zero means the data cannot be mapped, which makes libtiff read through ReadProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int ErrorProc(TIFF*, void* user, const char* module, const char* fmtText, va_list ap) {
    auto* s = static_cast<MemoryStream*>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, fmtText, ap);
    // Later messages are often consequences of the first, so the first one is kept until someone
    // clears it.
    if (s->error.empty()) s->error = module ? fmt::format("{}: {}", module, text) : std::string(text);
    // A nonzero result marks the message as handled, so libtiff does not pass it on to its global
    // handler.
    return 1;
}
int WarningProc(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The handle keeps the address of s as its client data and as the target for errors, so s must
// neither move nor die before the handle is closed. Returns an empty pointer on failure, with the
// reason, if libtiff gave one, in s.error.
TiffPtr OpenClient(MemoryStream& s, const char* mode) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, ErrorProc, &s);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, WarningProc, &s);
    TIFF* t = TIFFClientOpenExt("memory", mode, &s, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                UnmapProc, opts);
    TIFFOpenOptionsFree(opts);
    return TiffPtr(t);
}

double ToDpi(float value, uint16_t unit) {
    // Written as a negated comparison so that NaN is caught along with zero and negative values.
    if (!(value > 0) || !std::isfinite(value)) return 96.0;
    // Dots per centimetre become dots per inch: 100 gives 254.
    if (unit == RESUNIT_CENTIMETER) return value * 2.54;
    if (unit == RESUNIT_NONE) return 96.0;
    return value;
}

} // namespace

// Lives on the heap so that moving a TiffDocument moves just the pointer, and the stream address
// held by libtiff stays valid.
struct TiffDocument::Impl {
    MemoryStream stream;
    // Declared after stream and so destroyed before it: TIFFClose may still call back into the
    // stream.
    TiffPtr tiff;
    // libtiff keeps one current directory per handle.
    std::mutex lock;
};

// The special members are defined here because destroying the unique_ptr needs the complete Impl.
TiffDocument::TiffDocument(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}
TiffDocument::TiffDocument(TiffDocument&&) noexcept = default;
TiffDocument& TiffDocument::operator=(TiffDocument&&) noexcept = default;
TiffDocument::~TiffDocument() = default;

bool TiffDocument::LooksLikeTiff(const std::vector<uint8_t>& b) {
    // The byte order mark comes first, then the version in that order: 42 for classic TIFF, 43 for
    // BigTIFF. Fewer than four bytes are no TIFF.
    return b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                             (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)));
}

TiffDocument TiffDocument::FromBytes(std::vector<uint8_t> bytes) {
    if (!LooksLikeTiff(bytes)) throw ImagingException("not a TIFF file");
    auto impl = std::make_unique<Impl>();
    // The bytes must be in their final place before OpenClient hands out the stream's address. The
    // "m" in the mode turns memory mapping off.
    impl->stream.data = std::move(bytes);
    impl->tiff = OpenClient(impl->stream, "rm");
    if (!impl->tiff) {
        throw ImagingException(fmt::format("cannot open TIFF: {}", impl->stream.error.empty() ? "damaged header" : impl->stream.error));
    }
    uint32_t pages = TIFFNumberOfDirectories(impl->tiff.get());
    TiffDocument doc(std::move(impl));
    doc.mPageCount = pages;
    return doc;
}

TiffDocument::Page TiffDocument::ReadPageHeader(uint32_t index) const {
    // Held only for this call. ReadPage and ReadPageRows let it go before ReadRows locks again,
    // since the mutex is not recursive.
    std::lock_guard guard(mImpl->lock);
    TIFF* t = mImpl->tiff.get();
    if (index >= mPageCount || !TIFFSetDirectory(t, static_cast<tdir_t>(index))) {
        throw ImagingException(fmt::format("TIFF page {} does not exist ({} pages)", index, mPageCount));
    }
    Page p;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.Width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.Height);
    float xres = 0, yres = 0;
    uint16_t unit = RESUNIT_INCH;
    // The unit must be known before the resolutions are converted. A page without resolution tags
    // keeps the 96 dpi defaults of Page.
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres)) p.DpiX = ToDpi(xres, unit);
    if (TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres)) p.DpiY = ToDpi(yres, unit);
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    // Values outside 1 to 8 have no meaning as an orientation and are read as upright.
    p.Orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &p.Compression);
    uint16_t extra = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    // Just the first extra sample decides; one of unspecified kind does not count as alpha. The
    // array belongs to libtiff and is used here while the directory is still current.
    p.HasAlpha = extra > 0 && extraTypes && (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
    if (p.Width == 0 || p.Height == 0) throw ImagingException(fmt::format("TIFF page {} has no pixels", index));
    return p;
}

namespace {

// libtiff hands out associated alpha; the buffers here are straight alpha.
void StraightRgba(const uint32_t* raster, size_t count, bool hasAlpha, uint8_t* out) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = raster[i];
        uint8_t a = static_cast<uint8_t>(TIFFGetA(v));
        uint8_t r = static_cast<uint8_t>(TIFFGetR(v)), g = static_cast<uint8_t>(TIFFGetG(v)), b = static_cast<uint8_t>(TIFFGetB(v));
        // Alpha 0 would divide by zero and 255 changes nothing, so both keep their colours as they
        // are.
        if (hasAlpha && a != 0 && a != 255) {
            // Undoes the premultiplication with rounding: r = 64 at a = 128 gives (16320 + 64) /
            // 128 = 128. The cap handles a colour above its alpha, such as 200 at 100, which would
            // give 510.
            r = static_cast<uint8_t>(std::min(255, (r * 255 + a / 2) / a));
            g = static_cast<uint8_t>(std::min(255, (g * 255 + a / 2) / a));
            b = static_cast<uint8_t>(std::min(255, (b * 255 + a / 2) / a));
        }
        uint8_t* o = out + i * 4;
        o[0] = r; o[1] = g; o[2] = b; o[3] = hasAlpha ? a : 255;
    }
}

} // namespace

TiffDocument::Page TiffDocument::ReadPage(uint32_t index) const {
    Page p = ReadPageHeader(index);
    // Every page is asked, not only the first the decoder's header read saw.
    CheckPixelCount(p.Width, p.Height);
    // Multiplied in 64 bits, as two 32-bit sides can exceed 32 bits.
    const uint64_t count = static_cast<uint64_t>(p.Width) * p.Height;
    p.Rgba.resize(count * 4);
    uint64_t at = 0;
    // Converts straight into the page buffer; at moves on by the bytes of the rows delivered.
    ReadRows(index, p, [&](const uint32_t* raster, uint32_t rows) {
        StraightRgba(raster, size_t(rows) * p.Width, p.HasAlpha, &p.Rgba[at]);
        at += uint64_t(rows) * p.Width * 4;
    }, true);
    return p;
}

void TiffDocument::ReadPageRows(uint32_t index, const std::function<void(const uint8_t* rgba)>& row) const {
    Page p = ReadPageHeader(index);
    CheckPixelCount(p.Width, p.Height);
    // One row buffer is reused, so the pointer given to row is valid only during that call.
    std::vector<uint8_t> rgba(size_t(p.Width) * 4);
    ReadRows(index, p, [&](const uint32_t* raster, uint32_t rows) {
        for (uint32_t y = 0; y < rows; ++y) {
            StraightRgba(raster + size_t(y) * p.Width, p.Width, p.HasAlpha, rgba.data());
            // Runs while ReadRows holds the lock, so the callback must not read from the same
            // document: it would wait for itself.
            row(rgba.data());
        }
    }, false);
}

void TiffDocument::ReadRows(uint32_t index, const Page& p,
                            const std::function<void(const uint32_t* raster, uint32_t rows)>& band, bool whole) const {
    std::lock_guard guard(mImpl->lock);
    TIFF* t = mImpl->tiff.get();
    // Selected again because the lock was free since the header was read, and another thread may
    // have moved to a different page.
    if (!TIFFSetDirectory(t, static_cast<tdir_t>(index))) {
        throw ImagingException(fmt::format("TIFF page {} cannot be read", index));
    }
    // A strip at a time (libtiff decodes a strip from its start for every band, so a band
    // smaller than a strip would decode it again and again); tiled pages, whose bands would
    // cut through tiles, and the whole-page read take the page at once.
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // A 1000-row page in strips of 64 comes in 15 bands of 64 and a last one of 40. Zero rows per
    // strip must not get through, as the loop below would never advance.
    const uint32_t bandRows = whole || TIFFIsTiled(t) || rowsPerStrip == 0 ? p.Height : std::min(rowsPerStrip, p.Height);
    // Allocated before TIFFRGBAImageBegin, so a failed allocation leaves nothing of libtiff's to
    // release.
    std::unique_ptr<uint32_t[]> raster(new uint32_t[size_t(p.Width) * bandRows]);
    TIFFRGBAImage img;
    char emsg[1024] = {0};
    // ErrorProc keeps the first message, so an older one would otherwise be reported for this
    // page.
    mImpl->stream.error.clear();
    if (!TIFFRGBAImageOK(t, emsg) || !TIFFRGBAImageBegin(&img, t, 0, emsg)) {
        throw ImagingException(fmt::format("cannot decode TIFF page {}: {}", index, emsg));
    }
    // Asking for the stored orientation keeps libtiff from flipping rows; the caller
    // decides whether the orientation is applied.
    img.req_orientation = p.Orientation;
    for (uint32_t y = 0; y < p.Height; y += bandRows) {
        const uint32_t rows = std::min(bandRows, p.Height - y);
        // Tells libtiff which stored row the band starts at; the raster itself is filled from its
        // beginning each time.
        img.row_offset = static_cast<int>(y);
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, raster.get(), p.Width, rows)) {
            TIFFRGBAImageEnd(&img);
            throw ImagingException(fmt::format("cannot decode TIFF page {}: {}", index,
                                               mImpl->stream.error.empty() ? "damaged image data" : mImpl->stream.error));
        }
        // TIFFRGBAImage has no destructor, so a throwing callback must have it released here
        // before the exception goes on.
        try {
            band(raster.get(), rows);
        } catch (...) {
            TIFFRGBAImageEnd(&img);
            throw;
        }
    }
    TIFFRGBAImageEnd(&img);
}

std::vector<uint8_t> TiffDocument::EncodePage(const Page& page) {
    // Checked up front because the row loop indexes Rgba by width and height alone.
    if (page.Width == 0 || page.Height == 0 || page.Rgba.size() != static_cast<size_t>(page.Width) * page.Height * 4) {
        throw ImagingException("TIFF page to encode has no pixels");
    }
    MemoryStream s;
    // Declared after s, so that on an exception the handle closes while its stream still exists.
    TiffPtr t = OpenClient(s, "w");
    if (!t) throw ImagingException(fmt::format("cannot create TIFF: {}", s.error));
    const uint16_t spp = page.HasAlpha ? 4 : 3;
    uint16_t compression = page.Compression;
    // Other schemes, such as JPEG or fax, are replaced by LZW, which keeps the samples exact.
    if (compression != COMPRESSION_NONE && compression != COMPRESSION_LZW && compression != COMPRESSION_ADOBE_DEFLATE &&
        compression != COMPRESSION_PACKBITS) {
        compression = COMPRESSION_LZW;
    }
    TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, page.Width);
    TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, page.Height);
    TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The rows are written as given and marked upright; page.Orientation is not carried over, so a
    // caller who wants it applied must turn the pixels first.
    TIFFSetField(t.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t.get(), TIFFTAG_COMPRESSION, compression);
    if (page.HasAlpha) {
        // Matches the straight alpha in Rgba; marking it as associated would make readers divide
        // the colours by alpha.
        uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t.get(), TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(t.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t.get(), TIFFTAG_XRESOLUTION, static_cast<float>(page.DpiX));
    TIFFSetField(t.get(), TIFFTAG_YRESOLUTION, static_cast<float>(page.DpiY));
    // Asked for last because libtiff works out the default from the row size, which depends on the
    // fields set above.
    TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t.get(), 0));
    std::vector<uint8_t> row(static_cast<size_t>(page.Width) * spp);
    for (uint32_t y = 0; y < page.Height; ++y) {
        const uint8_t* src = &page.Rgba[static_cast<size_t>(y) * page.Width * 4];
        // Copies the first spp of four bytes, dropping alpha for RGB: pixel 5 goes from byte 20 to
        // byte 15.
        for (uint32_t x = 0; x < page.Width; ++x) std::memcpy(&row[static_cast<size_t>(x) * spp], src + static_cast<size_t>(x) * 4, spp);
        if (TIFFWriteScanline(t.get(), row.data(), y, 0) < 0) throw ImagingException(fmt::format("cannot write TIFF: {}", s.error));
    }
    if (!TIFFWriteDirectory(t.get())) throw ImagingException(fmt::format("cannot write TIFF: {}", s.error));
    // Closing can still write to the stream, so it has to happen before the bytes are taken.
    t.reset();
    // A member of a local is not moved implicitly; without std::move the whole file would be
    // copied.
    return std::move(s.data);
}

} // namespace Platform::Imaging
