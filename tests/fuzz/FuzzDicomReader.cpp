// The DICOM reader as the import road calls it: the attributes, the dimensions and the
// middle frame (through every registered codec, JPEG 2000 among them).
#include "FuzzInput.h"

#include "extraction/DicomReader.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = Fuzz::AsFile(data, size, "input.dcm");
    uint16_t width = 0, height = 0;
    TalWinRT::DicomReader::TryGetPixelDimensions(file, width, height);
    try {
        (void)TalWinRT::DicomReader::GetMiddleFrameBitmap(file);
    } catch (const std::exception&) {
    }
    try {
        (void)TalWinRT::DicomReader::MiddleFrameJpegBaselineBytes(file);
    } catch (const std::exception&) {
    }
    return 0;
}
