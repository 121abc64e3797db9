/*
 * Registers the DCMTK decoders for JPEG, JPEG-LS and RLE together with the JPEG 2000 codec, behind
 * a once flag so that repeated or concurrent calls are harmless. The two parameter classes carry
 * no settings and exist because DCMTK's codec list wants them beside a codec.
 */
#include "platform/imaging/DicomCodecs.h"

#include "platform/imaging/DicomJpeg2000Codec.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>

#include <mutex>
#include <string>

namespace Platform::Imaging {

namespace {

class Jpeg2000RepresentationParameter : public DcmRepresentationParameter {
public:
    DcmRepresentationParameter* clone() const override { return new Jpeg2000RepresentationParameter(*this); }
    const char* className() const override { return "TalvaneJpeg2000RepresentationParameter"; }
    // With no settings to compare, two parameters are equal when their class names match.
    OFBool operator==(const DcmRepresentationParameter& arg) const override {
        return std::string(arg.className()) == className();
    }
};

class Jpeg2000CodecParameter : public DcmCodecParameter {
public:
    DcmCodecParameter* clone() const override { return new Jpeg2000CodecParameter(*this); }
    const char* className() const override { return "TalvaneJpeg2000CodecParameter"; }
};

} // namespace

void DicomCodecs::RegisterOnce() {
    static std::once_flag once;
    // Concurrent callers wait here until the first has finished, so on return the decoders are
    // registered.
    std::call_once(once, [] {
        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
        // DCMTK keeps these pointers for the life of the process.
        static DicomJpeg2000Codec codec;
        static Jpeg2000RepresentationParameter representation;
        static Jpeg2000CodecParameter parameter;
        DcmCodecList::registerCodec(&codec, &representation, &parameter);
    });
}

} // namespace Platform::Imaging
