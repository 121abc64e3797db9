/*
 * Pulls title, capture date and orientation out of the TIFF-structured metadata of a JPEG or TIFF
 * held in memory. A JPEG is walked segment by segment to its Exif block, while other input is
 * tried as a TIFF block from its first byte. ReadTiffBlock then goes through the first directory
 * and the Exif directory it points to, with TiffBlock doing the checked reads in the block's byte
 * order. Malformed metadata is no error: the fields it would have filled keep their defaults.
 */
#include "platform/imaging/ImageProperties.h"

#include "platform/imaging/ImagingException.h"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace Platform::Imaging {

namespace {

// Every offset comes from the file, so every read is checked against the block.
class TiffBlock {
public:
    TiffBlock(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    // Must succeed before any other read, since it sets the byte order that U16 and U32 use, even
    // for the magic number here.
    bool Init() {
        if (mSize < 8) return false;
        if (mData[0] == 'I' && mData[1] == 'I') mLittle = true;
        else if (mData[0] == 'M' && mData[1] == 'M') mLittle = false;
        else return false;
        uint16_t magic = 0;
        return U16(2, magic) && magic == 42;
    }
    bool U16(size_t at, uint16_t& v) const {
        // Testing at > mSize first keeps the unsigned subtraction from wrapping, and at + 2 is
        // never formed, so a huge offset cannot overflow past the check.
        if (at > mSize || mSize - at < 2) return false;
        v = mLittle ? static_cast<uint16_t>(mData[at] | mData[at + 1] << 8) : static_cast<uint16_t>(mData[at] << 8 | mData[at + 1]);
        return true;
    }
    bool U32(size_t at, uint32_t& v) const {
        if (at > mSize || mSize - at < 4) return false;
        const uint8_t* p = mData + at;
        v = mLittle ? (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24)
                    : (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
        return true;
    }

    struct Entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        size_t valueAt = 0; // where the value bytes start
        size_t valueSize = 0;
    };

    // An entry that lies outside the block ends the walk, as later ones lie further out. An entry
    // with an unknown type or an unreachable value is only skipped. What reaches fn has its whole
    // value inside the block, so callbacks may read valueSize bytes at valueAt unchecked.
    template <typename Fn>
    void ForEachEntry(uint32_t ifdOffset, Fn&& fn) const {
        uint16_t n = 0;
        if (!U16(ifdOffset, n)) return;
        for (uint16_t i = 0; i < n; ++i) {
            // Entries are 12 bytes each after the 2-byte count: with the directory at 8, entry 2
            // starts at 8 + 2 + 24 = 34.
            size_t at = static_cast<size_t>(ifdOffset) + 2 + static_cast<size_t>(i) * 12;
            Entry e;
            if (!U16(at, e.tag) || !U16(at + 2, e.type) || !U32(at + 4, e.count)) return;
            size_t unit = TypeSize(e.type);
            if (unit == 0) continue;
            // Dividing bounds the product below without computing it: in a block of 1000 bytes, an
            // 8-byte type may have a count of 125 at most.
            if (e.count > mSize / unit) continue;
            e.valueSize = unit * e.count;
            // Values of up to four bytes sit in the entry itself; longer ones leave an offset
            // there, counted from the start of the block.
            if (e.valueSize <= 4) {
                e.valueAt = at + 8;
            } else {
                uint32_t off = 0;
                if (!U32(at + 8, off)) continue;
                e.valueAt = off;
            }
            if (e.valueAt > mSize || mSize - e.valueAt < e.valueSize) continue;
            fn(e);
        }
    }

    const uint8_t* Data() const { return mData; }

private:
    // Bytes per value of a TIFF field type; 0 makes ForEachEntry skip the entry.
    static size_t TypeSize(uint16_t type) {
        switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
        }
    }
    const uint8_t* mData;
    size_t mSize;
    bool mLittle = true;
};

std::string TrimText(std::string s) {
    while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
    size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
}

// XP tags hold UTF-16LE whatever the block's byte order.
std::string Utf16LeToUtf8(const uint8_t* p, size_t size) {
    std::string out;
    for (size_t i = 0; i + 1 < size; i += 2) {
        uint32_t c = p[i] | p[i + 1] << 8;
        if (c == 0) break;
        // i + 3 < size keeps the low half of the pair inside the buffer.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < size) {
            uint32_t lo = p[i + 2] | p[i + 3] << 8;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step of i then
                // consumes the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        if (c < 0x80) out += static_cast<char>(c);
        else if (c < 0x800) { out += static_cast<char>(0xC0 | c >> 6); out += static_cast<char>(0x80 | (c & 0x3F)); }
        else if (c < 0x10000) { out += static_cast<char>(0xE0 | c >> 12); out += static_cast<char>(0x80 | (c >> 6 & 0x3F)); out += static_cast<char>(0x80 | (c & 0x3F)); }
        else { out += static_cast<char>(0xF0 | c >> 18); out += static_cast<char>(0x80 | (c >> 12 & 0x3F)); out += static_cast<char>(0x80 | (c >> 6 & 0x3F)); out += static_cast<char>(0x80 | (c & 0x3F)); }
    }
    return out;
}

std::optional<std::chrono::local_seconds> ParseExifDateTime(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // "YYYY:MM:DD HH:MM:SS"; blank or zeroed fields mean the device had no date.
    if (std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6) return std::nullopt;
    using namespace std::chrono;
    // An all-zero date scans as six numbers and is refused by ymd.ok(), as there is no month 0; a
    // blank one already fails the scan.
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Second 60 is let through for leap seconds and rolls over into the next minute.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60 || h < 0 || mi < 0 || s < 0) return std::nullopt;
    return local_days{ymd} + hours{h} + minutes{mi} + seconds{s};
}

void ReadTiffBlock(const uint8_t* data, size_t size, ImageProperties& props) {
    TiffBlock block(data, size);
    if (!block.Init()) return;
    uint32_t ifd0 = 0;
    if (!block.U32(4, ifd0)) return;
    // Both titles are collected first, so the choice between them does not depend on the order of
    // the entries.
    std::string description, xpTitle;
    uint32_t exifIfd = 0;
    block.ForEachEntry(ifd0, [&](const TiffBlock::Entry& e) {
        switch (e.tag) {
        case 0x0112: {
            uint16_t v = 1;
            if (e.type == 3 && block.U16(e.valueAt, v) && v >= 1 && v <= 8) props.Orientation = v;
            break;
        }
        case 0x010E:
            if (e.type == 2) description = TrimText(std::string(reinterpret_cast<const char*>(block.Data() + e.valueAt), e.valueSize));
            break;
        case 0x9C9B:
            if (e.type == 1 || e.type == 7) xpTitle = Utf16LeToUtf8(block.Data() + e.valueAt, e.valueSize);
            break;
        case 0x8769:
            if (e.type == 4 || e.type == 13) block.U32(e.valueAt, exifIfd);
            break;
        default: break;
        }
    });
    props.Title = !xpTitle.empty() ? TrimText(xpTitle) : description;
    // Only this one further directory is followed, so offsets that point back at each other cannot
    // cause an endless walk.
    if (exifIfd != 0 && exifIfd != ifd0) {
        block.ForEachEntry(exifIfd, [&](const TiffBlock::Entry& e) {
            if (e.tag == 0x9003 && e.type == 2) {
                // The copy gives sscanf a terminated string even if the value in the file lacks
                // its NUL.
                props.DateTaken = ParseExifDateTime(std::string(reinterpret_cast<const char*>(block.Data() + e.valueAt), e.valueSize));
            }
        });
    }
}

} // namespace

ImageProperties ImageProperties::FromBytes(const std::vector<uint8_t>& bytes) {
    ImageProperties props;
    const size_t n = bytes.size();
    if (n >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        size_t at = 2;
        while (at + 4 <= n && bytes[at] == 0xFF) {
            uint8_t marker = bytes[at + 1];
            // These markers stand alone, without a length field.
            if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) { at += 2; continue; }
            if (marker == 0xDA || marker == 0xD9) break; // image data follows; no metadata past here
            size_t len = static_cast<size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
            // The length counts its own two bytes but not the marker, so below 2 segSize would
            // wrap. A length of 16 means 14 bytes of payload and the next marker at at + 18.
            if (len < 2 || at + 2 + len > n) break;
            const uint8_t* seg = bytes.data() + at + 4;
            size_t segSize = len - 2;
            // Other metadata, such as XMP, also uses E1 segments, so the signature decides. TIFF
            // offsets count from the byte after it, hence seg + 6.
            if (marker == 0xE1 && segSize >= 6 && std::equal(seg, seg + 6, "Exif\0\0")) {
                ReadTiffBlock(seg + 6, segSize - 6, props);
                break;
            }
            at += 2 + len;
        }
    } else if (n >= 8) {
        // Init turns away formats without a TIFF header, which leaves the defaults.
        ReadTiffBlock(bytes.data(), n, props);
    }
    return props;
}

ImageProperties ImageProperties::FromFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ImagingException(fmt::format("cannot open {}", file.string()));
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return FromBytes(bytes);
}

} // namespace Platform::Imaging
