#include "support/HostileDicom.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace TestKit {

namespace {

void U16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void U32(std::vector<uint8_t>& out, uint32_t v) {
    U16(out, uint16_t(v));
    U16(out, uint16_t(v >> 16));
}
void Tag(std::vector<uint8_t>& out, uint16_t group, uint16_t element) {
    U16(out, group);
    U16(out, element);
}

bool LongVr(const std::string& vr) {
    return vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN" || vr == "UT" || vr == "OF" || vr == "UC";
}

void Meta(std::vector<uint8_t>& out, const std::string& sopClass, const std::string& sop, const std::string& syntax) {
    out.assign(128, 0);
    out.insert(out.end(), {'D', 'I', 'C', 'M'});
    std::vector<uint8_t> group;
    HostileDicom::Element(group, 0x0002, 0x0001, "OB", std::string("\x00\x01", 2));
    HostileDicom::Element(group, 0x0002, 0x0002, "UI", sopClass);
    HostileDicom::Element(group, 0x0002, 0x0003, "UI", sop);
    HostileDicom::Element(group, 0x0002, 0x0010, "UI", syntax);
    HostileDicom::Element(group, 0x0002, 0x0012, "UI", "1.2.826.0.1.3680043.10.99");
    HostileDicom::Element(out, 0x0002, 0x0000, "UL", std::string("\0\0\0\0", 4));
    const uint32_t len = static_cast<uint32_t>(group.size());
    for (int i = 0; i < 4; ++i) out[out.size() - 4 + i] = uint8_t(len >> (8 * i));
    out.insert(out.end(), group.begin(), group.end());
}

void Identity(std::vector<uint8_t>& out, const std::string& sopClass, const std::string& sop) {
    HostileDicom::Element(out, 0x0008, 0x0016, "UI", sopClass);
    HostileDicom::Element(out, 0x0008, 0x0018, "UI", sop);
    HostileDicom::Element(out, 0x0008, 0x0060, "CS", "OT");
    HostileDicom::Element(out, 0x0010, 0x0010, "PN", "HOSTILE^NEST");
    HostileDicom::Element(out, 0x0010, 0x0020, "LO", "NEST-1");
    HostileDicom::Element(out, 0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.10.99.2");
    HostileDicom::Element(out, 0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.10.99.3");
}

constexpr const char* kSecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";

void Implicit(std::vector<uint8_t>& out, uint16_t group, uint16_t element, std::string value) {
    if (value.size() % 2) value.push_back('\0');
    Tag(out, group, element);
    U32(out, static_cast<uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}
void ImplicitUs(std::vector<uint8_t>& out, uint16_t group, uint16_t element, uint16_t value) {
    Implicit(out, group, element, std::string{char(value & 0xFF), char(value >> 8)});
}

// `depth` undefined-length sequences, each in an item of the one before: in implicit VR, as
// a command would carry them, or in explicit VR little endian.
void Nest(std::vector<uint8_t>& out, uint32_t depth, bool explicitVr) {
    for (uint32_t i = 0; i < depth; ++i) {
        Tag(out, 0x0040, 0xA730);
        if (explicitVr) out.insert(out.end(), {'S', 'Q', 0, 0});
        U32(out, 0xFFFFFFFFu);
        Tag(out, 0xFFFE, 0xE000);
        U32(out, 0xFFFFFFFFu);
    }
    for (uint32_t i = 0; i < depth; ++i) {
        Tag(out, 0xFFFE, 0xE00D);
        U32(out, 0);
        Tag(out, 0xFFFE, 0xE0DD);
        U32(out, 0);
    }
}

} // namespace

std::vector<uint8_t> HostileDicom::EchoCommand(uint32_t depth) {
    std::vector<uint8_t> out;
    Implicit(out, 0x0000, 0x0002, "1.2.840.10008.1.1");
    ImplicitUs(out, 0x0000, 0x0100, 0x0030);
    ImplicitUs(out, 0x0000, 0x0110, 1);
    ImplicitUs(out, 0x0000, 0x0800, 0x0101);
    Nest(out, depth, false);
    return out;
}

std::vector<uint8_t> HostileDicom::FindResponseCommand(uint16_t messageId, uint16_t status, uint32_t depth) {
    std::vector<uint8_t> out;
    Implicit(out, 0x0000, 0x0002, "1.2.840.10008.5.1.4.1.2.2.1");
    ImplicitUs(out, 0x0000, 0x0100, 0x8020);
    ImplicitUs(out, 0x0000, 0x0120, messageId);
    ImplicitUs(out, 0x0000, 0x0800, status == 0xFF00 ? 0x0000 : 0x0101);
    ImplicitUs(out, 0x0000, 0x0900, status);
    Nest(out, depth, false);
    return out;
}

std::vector<uint8_t> HostileDicom::FindRequestCommand(uint16_t messageId) {
    std::vector<uint8_t> out;
    Implicit(out, 0x0000, 0x0002, "1.2.840.10008.5.1.4.1.2.2.1");
    ImplicitUs(out, 0x0000, 0x0100, 0x0020);
    ImplicitUs(out, 0x0000, 0x0110, messageId);
    ImplicitUs(out, 0x0000, 0x0700, 0x0000);
    ImplicitUs(out, 0x0000, 0x0800, 0x0000);
    return out;
}

std::vector<uint8_t> HostileDicom::PData(uint8_t contextId, bool command, bool last, const std::vector<uint8_t>& bytes) {
    const uint32_t item = static_cast<uint32_t>(bytes.size() + 2);
    const uint32_t pdu = item + 4;
    std::vector<uint8_t> out = {0x04, 0x00, uint8_t(pdu >> 24), uint8_t(pdu >> 16), uint8_t(pdu >> 8), uint8_t(pdu),
                                uint8_t(item >> 24), uint8_t(item >> 16), uint8_t(item >> 8), uint8_t(item), contextId,
                                uint8_t((command ? 0x01 : 0x00) | (last ? 0x02 : 0x00))};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

void HostileDicom::Element(std::vector<uint8_t>& out, uint16_t group, uint16_t element, const char* vr,
                           const std::string& value) {
    std::string v = value;
    if (v.size() % 2) v.push_back(std::string(vr) == "UI" || std::string(vr) == "OB" ? '\0' : ' ');
    Tag(out, group, element);
    out.push_back(uint8_t(vr[0]));
    out.push_back(uint8_t(vr[1]));
    if (LongVr(vr)) {
        U16(out, 0);
        U32(out, static_cast<uint32_t>(v.size()));
    } else {
        U16(out, static_cast<uint16_t>(v.size()));
    }
    out.insert(out.end(), v.begin(), v.end());
}

std::vector<uint8_t> HostileDicom::NestedSequencesDataSet(uint32_t depth, const std::string& sop) {
    std::vector<uint8_t> out;
    Identity(out, kSecondaryCapture, sop);
    out.reserve(out.size() + 36 * size_t(depth));
    for (uint32_t i = 0; i < depth; ++i) {
        Tag(out, 0x0040, 0xA730); // Content Sequence
        out.push_back('S');
        out.push_back('Q');
        U16(out, 0);
        U32(out, 0xFFFFFFFF);
        Tag(out, 0xFFFE, 0xE000);
        U32(out, 0xFFFFFFFF);
    }
    for (uint32_t i = 0; i < depth; ++i) {
        Tag(out, 0xFFFE, 0xE00D);
        U32(out, 0);
        Tag(out, 0xFFFE, 0xE0DD);
        U32(out, 0);
    }
    return out;
}

std::vector<uint8_t> HostileDicom::NestedSequences(uint32_t depth, const std::string& sop) {
    std::vector<uint8_t> out;
    Meta(out, kSecondaryCapture, sop, "1.2.840.10008.1.2.1");
    const std::vector<uint8_t> ds = NestedSequencesDataSet(depth, sop);
    out.insert(out.end(), ds.begin(), ds.end());
    return out;
}

std::filesystem::path HostileDicom::WriteNestedSequences(const std::filesystem::path& file, uint32_t depth) {
    return Write(file, NestedSequences(depth));
}

std::filesystem::path HostileDicom::Write(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + file.string());
    return file;
}

std::vector<uint8_t> HostileDicom::PixelDataNest(uint32_t depth, const char* vr) {
    const std::string sop = "1.2.826.0.1.3680043.10.99.6";
    std::vector<uint8_t> out;
    Meta(out, kSecondaryCapture, sop, "1.2.840.10008.1.2.1");
    Identity(out, kSecondaryCapture, sop);
    const bool sequence = std::string(vr) == "SQ";
    // Each level: the element of undefined length (12 bytes, 8 in implicit VR), one item of
    // defined length holding the levels below it (8), and the sequence delimiter (8). Read as
    // fragments, the first item is one fragment that covers the whole nest.
    auto level = [&](uint32_t i) -> size_t { return (i == 0 || sequence ? 12 : 8) + 8 + 8; };
    std::vector<size_t> below(depth + 1, 0);
    for (uint32_t i = depth; i-- > 0;) below[i] = below[i + 1] + (i + 1 < depth ? level(i + 1) : 0);
    out.reserve(out.size() + 28 * size_t(depth));
    for (uint32_t i = 0; i < depth; ++i) {
        if (i == 0 || sequence) {
            Tag(out, 0x7FE0, 0x0010);
            out.push_back(uint8_t(vr[0]));
            out.push_back(uint8_t(vr[1]));
            U16(out, 0);
        } else {
            Tag(out, 0x0011, 0x1010); // implicit VR: a private element DCMTK knows nothing of
        }
        U32(out, 0xFFFFFFFFu);
        Tag(out, 0xFFFE, 0xE000);
        U32(out, static_cast<uint32_t>(below[i]));
    }
    for (uint32_t i = 0; i < depth; ++i) {
        Tag(out, 0xFFFE, 0xE0DD);
        U32(out, 0);
    }
    return out;
}

std::vector<uint8_t> HostileDicom::MetaGroupLengthHiding(uint32_t depth) {
    const std::string sop = "1.2.826.0.1.3680043.10.99.7";
    std::vector<uint8_t> out;
    Meta(out, kSecondaryCapture, sop, "1.2.840.10008.1.2");
    // (0002,0099): explicit VR "OB", 2 reserved bytes and a 4-byte length to the end; in
    // implicit VR its length is the bytes 'O' 'B' 0 0, that is 0x424F.
    Tag(out, 0x0002, 0x0099);
    out.insert(out.end(), {'O', 'B', 0, 0});
    const size_t lengthAt = out.size();
    U32(out, 0);
    constexpr size_t kImplicitLength = 0x424F;
    out.resize(lengthAt + kImplicitLength, 0);
    Implicit(out, 0x0008, 0x0016, kSecondaryCapture);
    Implicit(out, 0x0008, 0x0018, sop);
    Implicit(out, 0x0008, 0x0060, "OT");
    Implicit(out, 0x0010, 0x0010, "HOSTILE^META");
    Nest(out, depth, false);
    const uint32_t rest = static_cast<uint32_t>(out.size() - lengthAt - 4);
    for (int i = 0; i < 4; ++i) out[lengthAt + size_t(i)] = uint8_t(rest >> (8 * i));
    return out;
}

namespace {

std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& in) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

// The deflated data set: a stored block first (header byte, LEN, NLEN, then LEN bytes kept as
// they are) holding a group length (0008,0000) and a padding element, then the nest deflated.
// Read as it is in implicit VR, its first tag is the block's header and LEN, and its length
// the bytes NLEN's high byte, 08 00 00 (the group length's tag): 0x08xx. The padding is sized
// so that this length ends within the last 8 bytes of the stream, where DCMTK, and the check,
// stop at a few trailing bytes.
std::vector<uint8_t> DeflatedHiding(uint32_t depth) {
    std::vector<uint8_t> nest;
    Nest(nest, depth, true);
    const std::vector<uint8_t> rest = RawDeflate(nest);
    for (uint32_t pad = 0; pad < 4096; pad += 2) {
        const uint32_t stored = 12 + 12 + pad;
        const uint16_t len = static_cast<uint16_t>(stored);
        const uint16_t nlen = static_cast<uint16_t>(~len);
        const uint64_t plainLength = (nlen >> 8) | 0x0800u;
        const uint64_t size = 5 + stored + rest.size();
        if (size < 8 + plainLength || size > 8 + plainLength + 7) continue;
        std::vector<uint8_t> out = {0x00, uint8_t(len), uint8_t(len >> 8), uint8_t(nlen), uint8_t(nlen >> 8)};
        HostileDicom::Element(out, 0x0008, 0x0000, "UL", std::string("\0\0\0\0", 4));
        HostileDicom::Element(out, 0x0009, 0x1001, "OB", std::string(pad, '\0'));
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    }
    throw std::runtime_error("the nest does not deflate small enough to hide");
}

// Explicit VR little endian: (0042,0011) in OB, its reserved bytes chosen so that read in
// implicit VR its length ('O' 'B' and those two bytes) reaches past the nest; a padding
// element then fills the data set up to exactly that end.
std::vector<uint8_t> ExplicitHiding(uint32_t depth) {
    constexpr uint64_t kHeader = 14, kPadHeader = 12;
    const uint64_t needed = kHeader + 36ull * depth + kPadHeader - 8;
    const uint64_t steps = needed > 0x424F ? (needed - 0x424F + 0xFFFF) / 0x10000 : 0;
    const uint64_t implicitLength = 0x424F + (steps << 16);
    std::vector<uint8_t> out;
    Tag(out, 0x0042, 0x0011);
    out.insert(out.end(), {'O', 'B', uint8_t(steps), uint8_t(steps >> 8)});
    U32(out, 2);
    out.insert(out.end(), {0, 0});
    Nest(out, depth, true);
    const uint64_t pad = 8 + implicitLength - out.size() - kPadHeader;
    Tag(out, 0x0043, 0x1001);
    out.insert(out.end(), {'O', 'B', 0, 0});
    U32(out, static_cast<uint32_t>(pad));
    out.resize(out.size() + pad, 0);
    return out;
}

// Nests in implicit VR only: see ImplicitSyntaxHiding.
std::vector<uint8_t> ImplicitHiding(uint32_t depth) {
    constexpr uint32_t kImplicitLength = 0x424F; // 'O' 'B' 00 00 read as a 4-byte length
    std::vector<uint8_t> nest;
    Nest(nest, depth, false);
    std::vector<uint8_t> out;
    Tag(out, 0x0042, 0x0011);
    out.insert(out.end(), {'O', 'B', 0, 0});
    U32(out, static_cast<uint32_t>(kImplicitLength - 4 + nest.size()));
    out.resize(8 + kImplicitLength, 0);
    out.insert(out.end(), nest.begin(), nest.end());
    return out;
}

std::vector<uint8_t> SyntaxFile(const std::vector<HostileDicom::SyntaxElement>& syntax, const std::vector<uint8_t>& ds) {
    std::vector<uint8_t> out(128, 0);
    out.insert(out.end(), {'D', 'I', 'C', 'M'});
    std::vector<uint8_t> group;
    HostileDicom::Element(group, 0x0002, 0x0001, "OB", std::string("\x00\x01", 2));
    HostileDicom::Element(group, 0x0002, 0x0002, "UI", kSecondaryCapture);
    HostileDicom::Element(group, 0x0002, 0x0003, "UI", "1.2.826.0.1.3680043.10.99.8");
    for (const HostileDicom::SyntaxElement& e : syntax) HostileDicom::Element(group, 0x0002, 0x0010, e.Vr.c_str(), e.Value);
    HostileDicom::Element(group, 0x0002, 0x0012, "UI", "1.2.826.0.1.3680043.10.99");
    HostileDicom::Element(out, 0x0002, 0x0000, "UL", std::string("\0\0\0\0", 4));
    const uint32_t len = static_cast<uint32_t>(group.size());
    for (int i = 0; i < 4; ++i) out[out.size() - 4 + size_t(i)] = uint8_t(len >> (8 * i));
    out.insert(out.end(), group.begin(), group.end());
    out.insert(out.end(), ds.begin(), ds.end());
    return out;
}

} // namespace

std::vector<uint8_t> HostileDicom::ImplicitSyntaxHiding(const std::vector<SyntaxElement>& syntax, uint32_t depth) {
    return SyntaxFile(syntax, ImplicitHiding(depth));
}

std::vector<uint8_t> HostileDicom::SyntaxHiding(const std::vector<SyntaxElement>& syntax, bool deflated, uint32_t depth) {
    return SyntaxFile(syntax, deflated ? DeflatedHiding(depth) : ExplicitHiding(depth));
}

std::vector<HostileDicom::NamedFile> HostileDicom::SyntaxHidingFiles() {
    const std::string deflated = "1.2.840.10008.1.2.1.99";
    return {
        {"syntax-tab.dcm", SyntaxHiding({{"UI", deflated + "\t"}}, true, 20000)},
        {"syntax-inner-space.dcm", SyntaxHiding({{"UI", "1.2.840.10008.1.2.1 .99"}}, true, 20000)},
        {"syntax-name.dcm", SyntaxHiding({{"UI", "Little Endian Implicit"}}, false, 11000)},
        {"syntax-lo.dcm", SyntaxHiding({{"LO", " 1.2.840.10008.1.2"}}, false, 11000)},
    };
}

namespace {

// Raw deflate of the bytes in a stream of their own, ended by a full flush (byte aligned, no
// last block, no reference before its start): such pieces concatenate into one stream, and
// a piece of zeros can be repeated as it is.
std::vector<uint8_t> FlushedDeflate(const std::vector<uint8_t>& in, bool last) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) throw std::runtime_error("deflate failed");
    return out;
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) { out.insert(out.end(), more.begin(), more.end()); }

} // namespace

std::vector<uint8_t> HostileDicom::DeflatedPastTheBoundDataSet(uint64_t bound, uint32_t depth, const std::string& sop) {
    constexpr uint64_t kChunk = 1u << 20, kElement = 64ull << 20, kHeader = 12;
    std::vector<uint8_t> head;
    Identity(head, kSecondaryCapture, sop);
    if (bound < head.size() + kHeader) throw std::invalid_argument("bound too small for the identity");
    uint64_t left = bound - head.size();
    std::vector<uint8_t> out = FlushedDeflate(head, false);
    // An 8-byte pattern rather than zeros: it deflates almost as far (1.5 MB a GiB) and
    // inflates four times faster, since zlib copies a match of distance 1 byte by byte.
    auto filler = [](uint64_t n) {
        std::vector<uint8_t> b(n);
        for (uint64_t i = 0; i < n; ++i) b[i] = uint8_t(i & 7);
        return b;
    };
    const std::vector<uint8_t> chunk = FlushedDeflate(filler(kChunk), false);
    for (uint16_t element = 0x1000; left > 0; ++element) {
        uint64_t size = std::min(left, kElement);
        // The last element takes what is left; one too small for a header joins the one before.
        if (left - size > 0 && left - size < kHeader) size -= kHeader;
        std::vector<uint8_t> header;
        Tag(header, 0x0029, element);
        header.insert(header.end(), {'O', 'B', 0, 0});
        U32(header, static_cast<uint32_t>(size - kHeader));
        Append(out, FlushedDeflate(header, false));
        uint64_t value = size - kHeader;
        for (; value >= kChunk; value -= kChunk) Append(out, chunk);
        if (value > 0) Append(out, FlushedDeflate(filler(value), false));
        left -= size;
    }
    std::vector<uint8_t> nest;
    Nest(nest, depth, true);
    Append(out, FlushedDeflate(nest, true));
    // A deflated data set of odd length ends in a padding byte, as it must in PDVs.
    if (out.size() % 2) out.push_back(0);
    return out;
}

std::vector<uint8_t> HostileDicom::DeflatedPastTheBound(uint64_t bound, uint32_t depth, const std::string& syntax,
                                                        const std::string& sop) {
    std::vector<uint8_t> out;
    Meta(out, kSecondaryCapture, sop, syntax);
    Append(out, DeflatedPastTheBoundDataSet(bound, depth, sop));
    return out;
}

std::vector<uint8_t> HostileDicom::ManyFragmentJpeg2000(uint32_t frames, uint32_t fragmentsPerFrame) {
    const std::string sop = "1.2.826.0.1.3680043.10.99.5";
    std::vector<uint8_t> out;
    Meta(out, kSecondaryCapture, sop, "1.2.840.10008.1.2.4.90");
    Identity(out, kSecondaryCapture, sop);
    Element(out, 0x0028, 0x0002, "US", std::string("\x01\x00", 2));
    Element(out, 0x0028, 0x0004, "CS", "MONOCHROME2");
    Element(out, 0x0028, 0x0008, "IS", std::to_string(frames));
    Element(out, 0x0028, 0x0010, "US", std::string("\x01\x00", 2));
    Element(out, 0x0028, 0x0011, "US", std::string("\x01\x00", 2));
    Element(out, 0x0028, 0x0100, "US", std::string("\x08\x00", 2));
    Element(out, 0x0028, 0x0101, "US", std::string("\x08\x00", 2));
    Element(out, 0x0028, 0x0102, "US", std::string("\x07\x00", 2));
    Element(out, 0x0028, 0x0103, "US", std::string("\x00\x00", 2));
    Tag(out, 0x7FE0, 0x0010);
    out.push_back('O');
    out.push_back('B');
    U16(out, 0);
    U32(out, 0xFFFFFFFF);
    Tag(out, 0xFFFE, 0xE000); // empty offset table
    U32(out, 0);
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t k = 0; k < fragmentsPerFrame; ++k) {
            Tag(out, 0xFFFE, 0xE000);
            U32(out, 4);
            // A frame starts with the code stream's SOC and SIZ markers; the rest is filler.
            if (k == 0) out.insert(out.end(), {0xFF, 0x4F, 0xFF, 0x51});
            else out.insert(out.end(), {0x00, 0x00, 0x00, 0x00});
        }
    }
    Tag(out, 0xFFFE, 0xE0DD);
    U32(out, 0);
    return out;
}

} // namespace TestKit
