// The structure check against DCMTK's own reading of the same bytes. For each input the check
// gives its verdicts (as a file, and as a data set in each plain transfer syntax and deflated);
// each reading it passes DCMTK then parses, on a stack that holds any nesting the input can
// reach, and the data set it loaded is measured. DCMTK must have nested no deeper than the
// check's bound and loaded no more elements than it allows: a reading of the bytes the check
// does not share ends the run here, where in the program it would have been a stack overflow.
// (A reading the check refuses is not parsed: it is never parsed in the program either.)
//
// The check runs with a small inflation bound, so that inputs reach "stopped at the bound" in
// seconds: a deflated reading it passes must not hold more than the bound for DCMTK either,
// or the check took a stop for the data set's end.
//
// The check takes the transfer syntax of a file from DCMTK's reading of its meta group, and a
// changed byte of that element matters only together with a data set whose nest shows in one
// syntax and not in the other (the seeds carry such data sets). So besides the byte
// mutations, one input in three has its transfer syntax element (0002,0010) rewritten:
// another VR, a syntax's UID or name or an unknown UID, whitespace and NULs anywhere in it,
// a length past 256, or a second copy of the element before or after the first.
#include "platform/imaging/DicomStructureCheck.h"
#include "support/DcmtkLoad.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/oflog/oflog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using Platform::Imaging::DicomStructureCheck;

namespace {

constexpr uint64_t kInflatedBound = 64 << 10;

void Agree(const DicomStructureCheck::Verdict& verdict, std::span<const uint8_t> bytes, E_TransferSyntax xfer,
           const char* reading) {
    if (!verdict) return;
    const TestKit::LoadedShape dcmtk = TestKit::LoadOnLargeStack(bytes, xfer);
    if (dcmtk.Inflated && dcmtk.Bytes > kInflatedBound) {
        std::fprintf(stderr,
                     "the structure check passed bytes that DCMTK, reading them as %s, inflated to at least %llu "
                     "bytes (bound %llu)\n",
                     reading, static_cast<unsigned long long>(dcmtk.Bytes), static_cast<unsigned long long>(kInflatedBound));
        std::abort();
    }
    if (dcmtk.Depth <= DicomStructureCheck::MaxNesting && dcmtk.Elements <= DicomStructureCheck::MaxElements) return;
    std::fprintf(stderr,
                 "the structure check passed bytes that DCMTK, reading them as %s, loaded %u sequences deep "
                 "with %llu elements (bounds %u and %llu)\n",
                 reading, dcmtk.Depth, static_cast<unsigned long long>(dcmtk.Elements), DicomStructureCheck::MaxNesting,
                 static_cast<unsigned long long>(DicomStructureCheck::MaxElements));
    std::abort();
}

// The meta group of a file as written in explicit VR little endian: where its group length's
// value and its transfer syntax elements are, and where it ends.
struct MetaLayout {
    size_t GroupLengthValue = 0; // 0: none
    std::vector<std::pair<size_t, size_t>> Syntax; // [start, end) of each (0002,0010)
    size_t End = 0;
};

uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

bool LongVr(const std::string& vr) {
    static const char* kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* l : kLong)
        if (vr == l) return true;
    return false;
}

std::optional<MetaLayout> Layout(const std::vector<uint8_t>& b) {
    MetaLayout m;
    size_t at = b.size() >= 132 && std::memcmp(b.data() + 128, "DICM", 4) == 0 ? 132 : 0;
    while (at + 8 <= b.size() && U16(b, at) == 0x0002) {
        const std::string vr(reinterpret_cast<const char*>(b.data() + at + 4), 2);
        size_t header = 8, length = U16(b, at + 6);
        if (LongVr(vr)) {
            if (at + 12 > b.size()) return std::nullopt;
            header = 12;
            length = size_t(U16(b, at + 8)) | size_t(U16(b, at + 10)) << 16;
        }
        if (at + header + length > b.size()) return std::nullopt;
        const uint16_t element = U16(b, at + 2);
        if (element == 0x0000 && vr == "UL" && length == 4) m.GroupLengthValue = at + header;
        if (element == 0x0010) m.Syntax.emplace_back(at, at + header + length);
        at += header + length;
    }
    m.End = at;
    return m;
}

std::vector<uint8_t> SyntaxElement(const std::string& vr, const std::string& value) {
    std::vector<uint8_t> out = {0x02, 0x00, 0x10, 0x00, uint8_t(vr[0]), uint8_t(vr[1])};
    const size_t n = value.size();
    if (LongVr(vr)) out.insert(out.end(), {0, 0, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
    else out.insert(out.end(), {uint8_t(n), uint8_t(n >> 8)});
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

std::string SyntaxValue(std::mt19937& rng, const std::string& current) {
    static const E_TransferSyntax kNamed[] = {EXS_LittleEndianImplicit, EXS_LittleEndianExplicit, EXS_BigEndianExplicit,
                                              EXS_DeflatedLittleEndianExplicit, EXS_JPEGProcess1};
    std::string v;
    switch (rng() % 5) {
        case 0: v = current; break;
        case 1: v = DcmXfer(kNamed[rng() % std::size(kNamed)]).getXferID(); break;
        case 2: v = DcmXfer(kNamed[rng() % std::size(kNamed)]).getXferName(); break;
        case 3: v = std::string(DcmXfer(kNamed[rng() % std::size(kNamed)]).getXferID()) + "." + std::to_string(rng() % 100); break;
        default: v = "1.2.840.10008.1.2" + std::string(rng() % 2 ? ".1" : "") + std::string(rng() % 2 ? ".99" : ""); break;
    }
    static const char kPadding[] = {' ', '\t', '\r', '\n', '\f', '\v', '\0'};
    for (int edits = 1 + int(rng() % 3); edits > 0; --edits) {
        const size_t at = rng() % 3 == 0 ? 0 : rng() % 2 ? v.size() : (v.empty() ? 0 : rng() % v.size());
        switch (rng() % 4) {
            case 0:
            case 1: v.insert(v.begin() + long(at), kPadding[rng() % std::size(kPadding)]); break;
            case 2: v.append(257 + rng() % 5000, rng() % 2 ? ' ' : '\0'); break;
            default:
                if (!v.empty()) v.erase(std::min(at, v.size() - 1), 1);
                break;
        }
    }
    if (v.size() > 0xFFFE) v.resize(0xFFFE);
    return v;
}

// Rewrites the transfer syntax element of a file's meta group, or adds one; the group length
// follows the change three times in four.
bool MutateSyntax(std::vector<uint8_t>& b, std::mt19937& rng) {
    const auto m = Layout(b);
    if (!m || m->End == 0) return false;
    static const char* kVrs[] = {"UI", "UI", "UI", "LO", "SH", "CS", "ST", "UT", "UN", "OB", "AE", "US", "ZZ"};
    std::string current;
    size_t from = m->End, to = m->End;
    if (!m->Syntax.empty()) {
        std::tie(from, to) = m->Syntax[rng() % m->Syntax.size()];
        const size_t header = LongVr(std::string(reinterpret_cast<const char*>(b.data() + from + 4), 2)) ? 12 : 8;
        current.assign(b.begin() + long(from + header), b.begin() + long(to));
    }
    std::string vr = kVrs[rng() % std::size(kVrs)];
    const std::vector<uint8_t> element = SyntaxElement(vr, SyntaxValue(rng, current));
    switch (rng() % 4) {
        case 0: from = to; break;   // a second copy after this one
        case 1: to = from; break;   // a second copy before it
        default: break;             // in its place
    }
    const long delta = long(element.size()) - long(to - from);
    b.erase(b.begin() + long(from), b.begin() + long(to));
    b.insert(b.begin() + long(from), element.begin(), element.end());
    if (m->GroupLengthValue && m->GroupLengthValue < from && rng() % 4 != 0) {
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= uint32_t(b[m->GroupLengthValue + size_t(i)]) << (8 * i);
        length = uint32_t(long(length) + delta);
        for (int i = 0; i < 4; ++i) b[m->GroupLengthValue + size_t(i)] = uint8_t(length >> (8 * i));
    }
    return true;
}

} // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    std::mt19937 rng(seed);
    if (rng() % 3 == 0) {
        std::vector<uint8_t> bytes(data, data + size);
        if (MutateSyntax(bytes, rng) && bytes.size() <= maxSize) {
            std::memcpy(data, bytes.data(), bytes.size());
            // Now and then the bytes around it change too.
            return rng() % 4 == 0 ? LLVMFuzzerMutate(data, bytes.size(), maxSize) : bytes.size();
        }
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    // Inputs are at most 1 MiB (the run's --max-len), and so are the largest seeds.
    TestKit::ProvideMainStack(*argv, 1u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    Agree(DicomStructureCheck::Bytes(bytes, kInflatedBound), bytes, EXS_Unknown, "a file");
    for (const char* syntax : {UID_LittleEndianImplicitTransferSyntax, UID_LittleEndianExplicitTransferSyntax,
                               UID_BigEndianExplicitTransferSyntax, UID_DeflatedExplicitVRLittleEndianTransferSyntax,
                               UID_JPIPReferencedDeflateTransferSyntax}) {
        Agree(DicomStructureCheck::DataSet(bytes, syntax, kInflatedBound), bytes, DcmXfer(syntax).getXfer(), syntax);
    }
    return 0;
}
