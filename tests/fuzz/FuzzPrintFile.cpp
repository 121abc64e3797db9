// The print-file reader: an analyser's report as it reaches the inbox.
#include "FuzzInput.h"

#include "extraction/DataExtraction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        (void)TalWinRT::DataExtraction::ExtractPrnData(Fuzz::AsFile(data, size, "report.prn"));
    } catch (const std::exception&) {
    }
    return 0;
}
