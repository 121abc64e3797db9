// The structure check, and DCMTK's parse of whatever it lets through: a gap in the check
// shows as a stack overflow or a sanitizer report in the parse.
#include "platform/imaging/DicomStructureCheck.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/oflog/oflog.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Platform::Imaging::DicomStructureCheck;
    const std::span<const uint8_t> bytes(data, size);
    if (DicomStructureCheck::Bytes(bytes)) {
        DcmFileFormat ff;
        DcmInputBufferStream in;
        if (size) in.setBuffer(data, static_cast<offile_off_t>(size));
        in.setEos();
        ff.transferInit();
        (void)ff.read(in);
        ff.transferEnd();
    }
    for (const char* syntax : {UID_LittleEndianImplicitTransferSyntax, UID_LittleEndianExplicitTransferSyntax,
                               UID_BigEndianExplicitTransferSyntax, UID_DeflatedExplicitVRLittleEndianTransferSyntax}) {
        if (!DicomStructureCheck::DataSet(bytes, syntax)) continue;
        DcmDataset ds;
        DcmInputBufferStream in;
        if (size) in.setBuffer(data, static_cast<offile_off_t>(size));
        in.setEos();
        ds.transferInit();
        (void)ds.read(in, DcmXfer(syntax).getXfer());
        ds.transferEnd();
    }
    return 0;
}
