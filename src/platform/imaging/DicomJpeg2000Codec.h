/*
 * Plugs JPEG 2000 decoding into DCMTK's codec interface, for whole pixel sequences or one frame at
 * a time. The class declares no data members and its overrides are const, so everything a call
 * needs comes in through its arguments. The static codestream decoder takes a plain description of
 * the output and needs no DCMTK objects.
 */
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Platform::Imaging {

// Decodes JPEG 2000 pixel data (lossless-only and lossy transfer syntaxes) through
// OpenJPEG, which DCMTK 3.6.7 lacks. It only decodes; encoding calls fail.
class DicomJpeg2000Codec : public DcmCodec {
public:
    OFCondition decode(const DcmRepresentationParameter* fromRepParam, DcmPixelSequence* pixSeq,
                       DcmPolymorphOBOW& uncompressedPixelData, const DcmCodecParameter* cp, const DcmStack& objStack,
                       OFBool& removeOldRep) const override;
    OFCondition decodeFrame(const DcmRepresentationParameter* fromParam, DcmPixelSequence* fromPixSeq,
                            const DcmCodecParameter* cp, DcmItem* dataset, Uint32 frameNo, Uint32& startFragment,
                            void* buffer, Uint32 bufSize, OFString& decompressedColorModel) const override;
    // Both encode overloads are pure virtual in DcmCodec, so both need an override before this
    // class can be instantiated.
    OFCondition encode(const Uint16* pixelData, const Uint32 length, const DcmRepresentationParameter* toRepParam,
                       DcmPixelSequence*& pixSeq, const DcmCodecParameter* cp, DcmStack& objStack,
                       OFBool& removeOldRep) const override;
    OFCondition encode(const E_TransferSyntax fromRepType, const DcmRepresentationParameter* fromRepParam,
                       DcmPixelSequence* fromPixSeq, const DcmRepresentationParameter* toRepParam,
                       DcmPixelSequence*& toPixSeq, const DcmCodecParameter* cp, DcmStack& objStack,
                       OFBool& removeOldRep) const override;
    // DCMTK asks this of its registered codecs to pick one for a conversion, so the answer decides
    // whether the methods above are reached.
    OFBool canChangeCoding(const E_TransferSyntax oldRepType, const E_TransferSyntax newRepType) const override;
    OFCondition determineDecompressedColorModel(const DcmRepresentationParameter* fromParam,
                                                DcmPixelSequence* fromPixSeq, const DcmCodecParameter* cp,
                                                DcmItem* dataset, OFString& decompressedColorModel) const override;

    // Rows and columns start at 0, which makes FrameSize() 0 until they are set. DecodeCodestream
    // is given no buffer capacity, so the caller must size the buffer from this layout.
    struct FrameLayout {
        uint16_t rows = 0;
        uint16_t columns = 0;
        uint16_t samplesPerPixel = 1;
        uint16_t bitsAllocated = 8;
        // Affects sample order only; FrameSize() is the same either way.
        bool planar = false;
        // Starting from size_t keeps the product out of int, which 65535 * 65535 would overflow.
        // 512 x 512 with 3 samples of 16 bits gives 512 * 512 * 3 * 2 = 1572864 bytes.
        size_t FrameSize() const { return size_t{rows} * columns * samplesPerPixel * (bitsAllocated / 8); }
    };
    // Decodes one JPEG 2000 codestream (or JP2 file) into buffer as the layout says.
    // Returns an empty text on success, else what went wrong.
    static std::string DecodeCodestream(const uint8_t* data, size_t size, const FrameLayout& layout, uint8_t* buffer);
};

} // namespace Platform::Imaging
