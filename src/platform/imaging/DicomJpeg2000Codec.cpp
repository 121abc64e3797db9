/*
 * Decodes JPEG 2000 pixel data for DCMTK through OpenJPEG. DCMTK calls decode for a whole object
 * or decodeFrame for a single frame; both read the layout from the data set, have
 * DicomFrameFragments gather the frame's bytes and pass them to DecodeCodestream, which checks the
 * image against that layout before writing samples. Errors travel as text and become OFConditions
 * at the DCMTK boundary. Encoding is refused.
 */
#include "platform/imaging/DicomJpeg2000Codec.h"

#include "platform/imaging/DicomFrameFragments.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcvrobow.h>
#include <dcmtk/dcmdata/dcvrpobw.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <fmt/format.h>
#include <openjpeg.h>

#include <cstring>
#include <memory>

namespace Platform::Imaging {

namespace {

const unsigned short kCodecErrorCode = 0x0F21;

OFCondition Fail(const std::string& text) { return makeOFCondition(OFM_dcmdata, kCodecErrorCode, OF_error, text.c_str()); }

bool IsJpeg2000(E_TransferSyntax ts) { return ts == EXS_JPEG2000LosslessOnly || ts == EXS_JPEG2000; }

// A read position over bytes it does not own. The three callbacks below keep pos at or below size,
// which their subtractions rely on.
struct MemorySource {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

OPJ_SIZE_T ReadFn(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* s = static_cast<MemorySource*>(user);
    // OpenJPEG takes -1, not 0, as the end of the stream. Near the end a read is cut short: with
    // 10 bytes left, a request for 64 returns 10.
    if (s->pos >= s->size) return static_cast<OPJ_SIZE_T>(-1);
    size_t take = std::min<size_t>(n, s->size - s->pos);
    std::memcpy(buffer, s->data + s->pos, take);
    s->pos += take;
    return take;
}
OPJ_OFF_T SkipFn(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<MemorySource*>(user);
    // Skips are clamped at both ends and report the distance really moved: from position 5, a skip
    // of -8 goes to 0 and returns -5.
    if (n < 0) {
        size_t back = static_cast<size_t>(-n);
        if (back > s->pos) back = s->pos;
        s->pos -= back;
        return -static_cast<OPJ_OFF_T>(back);
    }
    size_t take = std::min<size_t>(static_cast<size_t>(n), s->size - s->pos);
    s->pos += take;
    return static_cast<OPJ_OFF_T>(take);
}
OPJ_BOOL SeekFn(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<MemorySource*>(user);
    // Seeking to exactly size is allowed; the next read then reports the end.
    if (n < 0 || static_cast<size_t>(n) > s->size) return OPJ_FALSE;
    s->pos = static_cast<size_t>(n);
    return OPJ_TRUE;
}

// Keeps the first message of a decode and drops later ones. The trailing line breaks go because
// the text is placed inside a longer error message.
void ErrorFn(const char* msg, void* user) {
    auto* text = static_cast<std::string*>(user);
    if (text->empty()) {
        *text = msg;
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    }
}
void QuietFn(const char*, void*) {}

struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

DicomJpeg2000Codec::FrameLayout ReadLayout(DcmItem* dataset, bool& ok) {
    DicomJpeg2000Codec::FrameLayout l;
    Uint16 v = 0;
    // These three attributes are required. The chain stops at the first one missing, so the layout
    // may be half filled and must not be used unless ok is true.
    ok = dataset->findAndGetUint16(DCM_Rows, l.rows).good() && dataset->findAndGetUint16(DCM_Columns, l.columns).good() &&
         dataset->findAndGetUint16(DCM_BitsAllocated, l.bitsAllocated).good();
    // Optional: when absent, the layout keeps its initial values.
    if (dataset->findAndGetUint16(DCM_SamplesPerPixel, v).good()) l.samplesPerPixel = v;
    if (dataset->findAndGetUint16(DCM_PlanarConfiguration, v).good()) l.planar = v == 1;
    ok = ok && l.rows > 0 && l.columns > 0 && l.samplesPerPixel >= 1 && (l.bitsAllocated == 8 || l.bitsAllocated == 16);
    return l;
}

Uint32 FrameCount(DcmItem* dataset) {
    Sint32 n = 1;
    // A missing, unreadable or non-positive count is taken as one frame.
    if (dataset->findAndGetSint32(DCM_NumberOfFrames, n).bad() || n < 1) n = 1;
    return static_cast<Uint32>(n);
}

// The decoder undoes the multi-component transform, so YBR_ICT and YBR_RCT come out RGB.
OFString DecodedColorModel(DcmItem* dataset) {
    OFString photometric;
    dataset->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    if (photometric == "YBR_ICT" || photometric == "YBR_RCT") return "RGB";
    // Empty when the attribute is missing. decode then leaves the data set's value alone, and
    // determineDecompressedColorModel reports EC_TagNotFound.
    return photometric;
}

} // namespace

// Returns an empty string on success and otherwise the reason. The buffer must have room for rows
// x columns x samples at the allocated width: 512 x 512 with 3 samples of 8 bits takes 786,432
// bytes. Samples are written after all checks have passed, so a failure leaves the buffer
// untouched.
std::string DicomJpeg2000Codec::DecodeCodestream(const uint8_t* data, size_t size, const FrameLayout& layout,
                                                 uint8_t* buffer) {
    // Also covers the signature tests below, which read up to data[5].
    if (size < 8) return "JPEG 2000 frame is too short";
    OPJ_CODEC_FORMAT format;
    if (data[0] == 0xFF && data[1] == 0x4F && data[2] == 0xFF && data[3] == 0x51) format = OPJ_CODEC_J2K;
    else if (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 0x0C && data[4] == 0x6A && data[5] == 0x50) format = OPJ_CODEC_JP2;
    else return "JPEG 2000 frame has no codestream or JP2 signature";

    // Declared before the codec, whose error handler holds its address, so that it is destroyed
    // after it. The same order applies to src and the stream.
    std::string error;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(format));
    if (!codec) return "OpenJPEG decoder unavailable";
    opj_set_error_handler(codec.get(), ErrorFn, &error);
    opj_set_warning_handler(codec.get(), QuietFn, nullptr);
    opj_set_info_handler(codec.get(), QuietFn, nullptr);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(codec.get(), &params)) return "OpenJPEG decoder set-up failed";

    MemorySource src{data, size, 0};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(64 * 1024, OPJ_TRUE));
    if (!stream) return "OpenJPEG stream unavailable";
    // No free function is given, because src lives on this stack frame.
    opj_stream_set_user_data(stream.get(), &src, nullptr);
    // The callbacks do not reveal the size, so OpenJPEG has to be told how many bytes there are.
    opj_stream_set_user_data_length(stream.get(), size);
    opj_stream_set_read_function(stream.get(), ReadFn);
    opj_stream_set_skip_function(stream.get(), SkipFn);
    opj_stream_set_seek_function(stream.get(), SeekFn);

    opj_image_t* raw = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &raw)) {
        // A failed header read may leave an image or null behind; opj_image_destroy accepts both.
        opj_image_destroy(raw);
        return fmt::format("JPEG 2000 header unreadable: {}", error.empty() ? "damaged codestream" : error);
    }
    std::unique_ptr<opj_image_t, ImageDeleter> image(raw);
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get())) {
        return fmt::format("JPEG 2000 decoding failed: {}", error.empty() ? "damaged codestream" : error);
    }
    // Extra components are ignored, but fewer would make the loops below index past comps.
    if (image->numcomps < layout.samplesPerPixel) {
        return fmt::format("JPEG 2000 frame has {} components where {} samples per pixel are declared", image->numcomps,
                           layout.samplesPerPixel);
    }
    for (uint16_t c = 0; c < layout.samplesPerPixel; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        // The copy uses one pixel index for all components, so each must have the full declared
        // size without subsampling.
        if (!comp.data || comp.w != layout.columns || comp.h != layout.rows || comp.dx != 1 || comp.dy != 1) {
            return fmt::format("JPEG 2000 component {} is {}x{} where the data set declares {}x{}", c, comp.w, comp.h,
                               layout.columns, layout.rows);
        }
        // More bits than allocated would be cut off by the casts below: 12 bits fit in 16
        // allocated but are refused for 8.
        if (comp.prec > layout.bitsAllocated) {
            return fmt::format("JPEG 2000 component {} has {} bits, more than the {} allocated", c, comp.prec, layout.bitsAllocated);
        }
    }
    const size_t pixels = size_t{layout.rows} * layout.columns;
    const size_t spp = layout.samplesPerPixel;
    for (size_t c = 0; c < spp; ++c) {
        const OPJ_INT32* in = image->comps[c].data;
        for (size_t i = 0; i < pixels; ++i) {
            // For a 4-pixel RGB image, the green sample (c = 1) of pixel 2 goes to index 1 * 4 + 2
            // = 6 when planar and to 2 * 3 + 1 = 7 when interleaved.
            size_t at = layout.planar ? c * pixels + i : i * spp + c;
            if (layout.bitsAllocated == 8) {
                buffer[at] = static_cast<uint8_t>(in[i]);
            } else {
                // The cast keeps the low 16 bits, so a signed -5 is stored as 0xFFFB, its two's
                // complement form. memcpy is used because the buffer need not be aligned for
                // 16-bit access.
                uint16_t v = static_cast<uint16_t>(in[i]);
                std::memcpy(buffer + at * 2, &v, 2);
            }
        }
    }
    return std::string();
}

OFCondition DicomJpeg2000Codec::decode(const DcmRepresentationParameter*, DcmPixelSequence* pixSeq,
                                       DcmPolymorphOBOW& uncompressedPixelData, const DcmCodecParameter*,
                                       const DcmStack& objStack, OFBool& removeOldRep) const {
    removeOldRep = OFFalse;
    if (!pixSeq) return EC_IllegalCall;
    // A copy, since objStack is const and has to be popped. The top is the pixel data element
    // itself, and the object beneath is the one holding Rows, Columns and the rest.
    DcmStack localStack(objStack);
    (void)localStack.pop();
    DcmObject* parent = localStack.pop();
    // The cast below is valid for these two kinds of object.
    if (!parent || (parent->ident() != EVR_dataset && parent->ident() != EVR_item)) return EC_InvalidTag;
    DcmItem* dataset = static_cast<DcmItem*>(parent);

    bool ok = false;
    FrameLayout layout = ReadLayout(dataset, ok);
    if (!ok) return Fail("JPEG 2000 data set lacks a usable Rows, Columns or Bits Allocated");
    // Decoded colour pixels are written colour-by-pixel, and the data set says so below.
    layout.planar = false;
    const Uint32 frames = FrameCount(dataset);
    const size_t frameSize = layout.FrameSize();
    size_t total = frameSize * frames;
    // Keeps the total, even after rounding up, within the 32-bit length that createUint16Array
    // takes.
    if (total > 0xFFFFFFF0u) return EC_MemoryExhausted;
    // The array is made of 16-bit words, so an odd total gets one zero byte: a single 3 x 3 frame
    // of 8 bits is 9 bytes and takes 10.
    if (total % 2) ++total;
    Uint16* words = nullptr;
    OFCondition cond = uncompressedPixelData.createUint16Array(static_cast<Uint32>(total / 2), words);
    if (cond.bad()) return cond;
    uint8_t* out = reinterpret_cast<uint8_t*>(words);
    if (total > frameSize * frames) out[total - 1] = 0;
    // The frames are located once for the object, not once a frame.
    const auto table = DicomFrameFragments::Table::Build(*pixSeq, frames, DicomFrameFragments::StartMarker::Jpeg2000);
    if (!table || table->Frames() != frames) return Fail("JPEG 2000 frames cannot be located in the pixel data");
    for (Uint32 f = 0; f < frames; ++f) {
        const std::vector<uint8_t> bytes = table->Frame(f);
        // An empty or damaged frame ends the whole decode with its error; no partial result is
        // reported as good.
        std::string error = DecodeCodestream(bytes.data(), bytes.size(), layout, out + frameSize * f);
        if (!error.empty()) return Fail(error);
    }
    // The attributes change after every frame has decoded, so a failure above leaves the data set
    // describing the compressed pixels.
    OFString model = DecodedColorModel(dataset);
    if (!model.empty()) dataset->putAndInsertString(DCM_PhotometricInterpretation, model.c_str());
    if (layout.samplesPerPixel > 1) dataset->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    return EC_Normal;
}

// Decodes one frame, counted from 0, into the caller's buffer. Unlike decode, it keeps the data
// set's planar configuration and does not modify the data set; the colour model goes back through
// decompressedColorModel.
OFCondition DicomJpeg2000Codec::decodeFrame(const DcmRepresentationParameter*, DcmPixelSequence* fromPixSeq,
                                            const DcmCodecParameter*, DcmItem* dataset, Uint32 frameNo,
                                            Uint32& startFragment, void* buffer, Uint32 bufSize,
                                            OFString& decompressedColorModel) const {
    if (!fromPixSeq || !dataset || !buffer) return EC_IllegalCall;
    bool ok = false;
    FrameLayout layout = ReadLayout(dataset, ok);
    if (!ok) return Fail("JPEG 2000 data set lacks a usable Rows, Columns or Bits Allocated");
    // Checked up front, because DecodeCodestream is not told the buffer's size.
    if (bufSize < layout.FrameSize()) return EC_IllegalCall;
    const Uint32 frames = FrameCount(dataset);
    // Finds the frames anew on each call, so going through a long object this way costs more than
    // decode, which builds one table.
    auto bytes = DicomFrameFragments::FrameBytes(*fromPixSeq, frames, frameNo, DicomFrameFragments::StartMarker::Jpeg2000);
    if (!bytes) return Fail(fmt::format("JPEG 2000 frame {} cannot be located in the pixel data", frameNo));
    std::string error = DecodeCodestream(bytes->data(), bytes->size(), layout, static_cast<uint8_t*>(buffer));
    if (!error.empty()) return Fail(error);
    // Frames are found by the offset table or their markers, so the hint is only advanced.
    startFragment = 0;
    decompressedColorModel = DecodedColorModel(dataset);
    return EC_Normal;
}

// Both encode overloads, from raw pixels and from another compressed form, refuse without touching
// their arguments.
OFCondition DicomJpeg2000Codec::encode(const Uint16*, const Uint32, const DcmRepresentationParameter*, DcmPixelSequence*&,
                                       const DcmCodecParameter*, DcmStack&, OFBool&) const {
    return EC_IllegalCall;
}

OFCondition DicomJpeg2000Codec::encode(const E_TransferSyntax, const DcmRepresentationParameter*, DcmPixelSequence*,
                                       const DcmRepresentationParameter*, DcmPixelSequence*&, const DcmCodecParameter*,
                                       DcmStack&, OFBool&) const {
    return EC_IllegalCall;
}

OFBool DicomJpeg2000Codec::canChangeCoding(const E_TransferSyntax oldRepType, const E_TransferSyntax newRepType) const {
    DcmXfer target(newRepType);
    // Covers decompression alone: a change from JPEG 2000 to another encapsulated syntax is
    // answered with no.
    return IsJpeg2000(oldRepType) && target.isNotEncapsulated();
}

// Answers from the Photometric Interpretation attribute without opening the codestream, so the
// pixel sequence is not needed.
OFCondition DicomJpeg2000Codec::determineDecompressedColorModel(const DcmRepresentationParameter*, DcmPixelSequence*,
                                                                const DcmCodecParameter*, DcmItem* dataset,
                                                                OFString& decompressedColorModel) const {
    if (!dataset) return EC_IllegalCall;
    decompressedColorModel = DecodedColorModel(dataset);
    return decompressedColorModel.empty() ? EC_TagNotFound : EC_Normal;
}

} // namespace Platform::Imaging
