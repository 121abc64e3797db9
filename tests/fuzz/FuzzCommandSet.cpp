// The command-set scan over a P-DATA stream, and DCMTK's parse of every command it lets
// through: a gap in the scan shows as a stack overflow or a sanitizer report in the parse.
// The input is one command set; its first byte picks the size of the fragments it is sent
// in and of the reads that cut the stream.
#include "platform/net/DicomCommandGuard.h"

#include "support/HostileDicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t fragment = 2 + size_t{data[0]} * 257;
    const size_t cut = 1 + size_t{data[0]} % 61;
    const std::vector<uint8_t> command(data + 1, data + size);
    std::vector<uint8_t> stream;
    for (size_t at = 0; at < command.size(); at += fragment) {
        const size_t end = std::min(command.size(), at + fragment);
        const auto pdu = TestKit::HostileDicom::PData(
            1, true, end == command.size(),
            std::vector<uint8_t>(command.begin() + static_cast<std::ptrdiff_t>(at),
                                 command.begin() + static_cast<std::ptrdiff_t>(end)));
        stream.insert(stream.end(), pdu.begin(), pdu.end());
    }
    Platform::Net::DicomCommandSetScan scan;
    bool sound = true;
    for (size_t at = 0; at < stream.size() && sound; at += cut) {
        sound = scan.Feed(stream.data() + at, std::min(cut, stream.size() - at));
    }
    if (!sound) return 0;
    DcmDataset command_set;
    DcmInputBufferStream in;
    in.setBuffer(command.data(), static_cast<offile_off_t>(command.size()));
    in.setEos();
    command_set.transferInit();
    (void)command_set.read(in, EXS_LittleEndianImplicit, EGL_withoutGL);
    command_set.transferEnd();
    return 0;
}
