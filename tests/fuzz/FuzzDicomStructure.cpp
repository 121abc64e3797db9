// The structure check against DCMTK's own reading of the same bytes. For each input the check
// gives its verdicts (as a file, and as a data set in each plain transfer syntax and deflated);
// each reading it passes DCMTK then parses, on a stack that holds any nesting the input can
// reach, and the data set it loaded is measured. DCMTK must have nested no deeper than the
// check's bound and loaded no more elements than it allows: a reading of the bytes the check
// does not share ends the run here, where in the program it would have been a stack overflow.
// (A reading the check refuses is not parsed: it is never parsed in the program either.)
#include "platform/imaging/DicomStructureCheck.h"
#include "support/DcmtkLoad.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/oflog/oflog.h>

#include <cstdio>
#include <cstdlib>

using Platform::Imaging::DicomStructureCheck;

namespace {

void Agree(const DicomStructureCheck::Verdict& verdict, std::span<const uint8_t> bytes, E_TransferSyntax xfer,
           const char* reading) {
    if (!verdict) return;
    const TestKit::LoadedShape dcmtk = TestKit::LoadOnLargeStack(bytes, xfer);
    if (dcmtk.Depth <= DicomStructureCheck::MaxNesting && dcmtk.Elements <= DicomStructureCheck::MaxElements) return;
    std::fprintf(stderr,
                 "the structure check passed bytes that DCMTK, reading them as %s, loaded %u sequences deep "
                 "with %llu elements (bounds %u and %llu)\n",
                 reading, dcmtk.Depth, static_cast<unsigned long long>(dcmtk.Elements), DicomStructureCheck::MaxNesting,
                 static_cast<unsigned long long>(DicomStructureCheck::MaxElements));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    // Inputs are at most 1 MiB (the run's --max-len), and so are the largest seeds.
    TestKit::ProvideMainStack(*argv, 1u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    Agree(DicomStructureCheck::Bytes(bytes), bytes, EXS_Unknown, "a file");
    for (const char* syntax : {UID_LittleEndianImplicitTransferSyntax, UID_LittleEndianExplicitTransferSyntax,
                               UID_BigEndianExplicitTransferSyntax, UID_DeflatedExplicitVRLittleEndianTransferSyntax}) {
        Agree(DicomStructureCheck::DataSet(bytes, syntax), bytes, DcmXfer(syntax).getXfer(), syntax);
    }
    return 0;
}
