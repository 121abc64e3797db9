// The sidecar parsers: a device's XML export, an Optopol export and a Canon ".imageinfo".
#include "FuzzInput.h"

#include "extraction/DataExtraction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using TalWinRT::DataExtraction;
    try {
        (void)DataExtraction::ParseXml(Fuzz::AsFile(data, size, "X_-ISERIES-_.XML"));
    } catch (const std::exception&) {
    }
    try {
        (void)DataExtraction::ParseOptopolXml(Fuzz::AsFile(data, size, "DOE_JANE_19500101_M_OD_-optopol-_.xml"));
    } catch (const std::exception&) {
    }
    try {
        (void)DataExtraction::ParseImageInfo(Fuzz::AsFile(data, size, "Z_-CANON-_.JPG.imageinfo"));
    } catch (const std::exception&) {
    }
    return 0;
}
