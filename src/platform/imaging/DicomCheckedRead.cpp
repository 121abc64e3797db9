/*
 * Puts DicomStructureCheck in front of DCMTK's parser for data sets read from a file and for those
 * received over an association. A file is checked by path and then loaded. A received data set is
 * first collected raw in a byte vector through a DCMTK output stream that ends in a bounded
 * consumer, then checked, then parsed from that vector. Refusals are OFConditions under a module
 * number of their own, which the two predicates at the end recognise.
 */
#include "platform/imaging/DicomCheckedRead.h"

#include "platform/imaging/DicomStructureCheck.h"

#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmnet/assoc.h>

#include <algorithm>
#include <limits>
#include <string>
#include <memory>
#include <vector>

namespace Platform::Imaging {

namespace {

// Outside DCMTK's own module numbers.
constexpr unsigned short kModule = 0x7A1;
constexpr unsigned short kRefused = 1;
// A separate code, so that a caller can tell inflating past the bound from a structural refusal
// while IsStructureRefusal accepts both.
constexpr unsigned short kRefusedPastBound = 2;

OFCondition Refusal(const std::string& reason, bool pastBound = false) {
    const std::string text = "refused before parsing: " + reason;
    return OFCondition(kModule, pastBound ? kRefusedPastBound : kRefused, OF_error, text.c_str());
}

// Keeps the bytes up to the bound and counts the rest, which still has to be read off the
// association for the next message to be found.
class AppendingConsumer final : public DcmConsumer {
public:
    AppendingConsumer(std::vector<uint8_t>& out, size_t bound) : mOut(out), mBound(bound) {}
    bool Overflowed() const { return mOverflowed; }
    OFBool good() const override { return OFTrue; }
    OFCondition status() const override { return EC_Normal; }
    OFBool isFlushed() const override { return OFTrue; }
    // Reports room at all times, even after an overflow, so that the sender of the bytes does not
    // stop for a full consumer.
    offile_off_t avail() const override { return std::numeric_limits<int32_t>::max(); }
    offile_off_t write(const void* buf, offile_off_t buflen) override {
        const auto* p = static_cast<const uint8_t*>(buf);
        // Once over the bound, what was kept is freed and later writes are dropped, yet the full
        // length is still returned as written: a short count would look like a failed write and
        // leave the rest of the message on the association. Exactly mBound bytes still fit.
        if (mOverflowed || mOut.size() + static_cast<size_t>(buflen) > mBound) {
            mOverflowed = true;
            mOut.clear();
            mOut.shrink_to_fit();
            return buflen;
        }
        mOut.insert(mOut.end(), p, p + buflen);
        return buflen;
    }
    void flush() override {}

private:
    std::vector<uint8_t>& mOut;
    size_t mBound;
    bool mOverflowed = false;
};

// A base class rather than a member: bases are constructed before members, and DcmOutputStream
// needs the address of a finished consumer in its constructor. It must stay first in
// AppendingStream's base list.
struct ConsumerHolder {
    ConsumerHolder(std::vector<uint8_t>& out, size_t bound) : Consumer(out, bound) {}
    AppendingConsumer Consumer;
};

// The bytes as they arrive, without a parse.
class AppendingStream final : private ConsumerHolder, public DcmOutputStream {
public:
    AppendingStream(std::vector<uint8_t>& out, size_t bound) : ConsumerHolder(out, bound), DcmOutputStream(&Consumer) {}
    bool Overflowed() const { return Consumer.Overflowed(); }
};

} // namespace

OFCondition LoadCheckedDicomFile(DcmFileFormat& file, const std::filesystem::path& path, E_TransferSyntax readXfer,
                                 E_GrpLenEncoding groupLength, Uint32 maxReadLength, E_FileReadMode readMode) {
    const auto verdict = DicomStructureCheck::File(path);
    if (!verdict) return Refusal(verdict.Reason, verdict.PastInflatedBound);
    return file.loadFile(OFFilename(path.c_str()), readXfer, groupLength, maxReadLength, readMode);
}

OFCondition ReceiveCheckedDataSet(T_ASC_Association* association, T_DIMSE_BlockingMode blocking, int timeout,
                                  T_ASC_PresentationContextID* presId, DcmDataset** dataObject, size_t maxBytes) {
    // Cleared before anything can fail, so every error return below leaves the caller with null.
    if (dataObject) *dataObject = nullptr;
    std::vector<uint8_t> bytes;
    OFCondition cond = EC_Normal;
    bool overflowed = false;
    {
        // The stream writes into bytes by reference; its overflow flag has to be read before the
        // scope ends.
        AppendingStream stream(bytes, maxBytes);
        cond = DIMSE_receiveDataSetInFile(association, blocking, timeout, presId, &stream, nullptr, nullptr);
        stream.flush();
        overflowed = stream.Overflowed();
    }
    if (cond.bad()) return cond;
    // Tested after the receive condition, so a network error wins over a refusal. The shift turns
    // bytes into MiB: 8u << 20 is reported as 8.
    if (overflowed)
        return Refusal("a data set larger than " + std::to_string(maxBytes >> 20) + " MiB");
    T_ASC_PresentationContext pc;
    // presId is dereferenced here and must not be null. The context's accepted syntax governs both
    // the check and the parse, so the two read the bytes the same way.
    if (ASC_findAcceptedPresentationContext(association->params, *presId, &pc).bad()) return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
    // What a deflated data set inflates to is kept too, and within the same bound (a few
    // kilobytes on the wire can inflate to a gigabyte): the check counts it as it reads.
    const uint64_t inflatedBound = std::min<uint64_t>(maxBytes, DicomStructureCheck::MaxInflatedBytes);
    const auto verdict = DicomStructureCheck::DataSet(bytes, pc.acceptedTransferSyntax, inflatedBound);
    if (!verdict) return Refusal(verdict.Reason, verdict.PastInflatedBound);

    auto ds = std::make_unique<DcmDataset>();
    const E_TransferSyntax xfer = DcmXfer(pc.acceptedTransferSyntax).getXfer();
    DcmInputBufferStream in;
    if (!bytes.empty()) in.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
    // Marks the buffer as the whole input, so the parser does not wait for more. When no bytes
    // came and the check let that pass, the read is skipped and the result is an empty data set.
    in.setEos();
    if (!bytes.empty()) {
        ds->transferInit();
        cond = ds->read(in, xfer);
        ds->transferEnd();
        if (cond.bad()) return DIMSE_PARSEFAILED;
    }
    // Ownership passes to the caller here; with a null dataObject the parsed data set is simply
    // freed.
    if (dataObject) *dataObject = ds.release();
    return EC_Normal;
}

bool IsStructureRefusal(const OFCondition& condition) {
    // The module is compared as well as the code, since small code numbers recur in other modules.
    return condition.module() == kModule && (condition.code() == kRefused || condition.code() == kRefusedPastBound);
}

bool IsInflatedPastBound(const OFCondition& condition) {
    return condition.module() == kModule && condition.code() == kRefusedPastBound;
}

} // namespace Platform::Imaging
