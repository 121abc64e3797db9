#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/dimse.h>

#include <filesystem>
#include <stdexcept>

namespace Platform::Imaging {

// Thrown where bytes from outside were refused by the structure check before any parse;
// a std::runtime_error, so a caller that treats an unreadable file as unreadable needs
// nothing more, and one that answers a peer can tell it apart.
class DicomStructureRefused : public std::runtime_error {
public:
    explicit DicomStructureRefused(const std::string& what, bool pastInflatedBound = false)
        : std::runtime_error(what), mPastInflatedBound(pastInflatedBound) {}
    // Refused because a deflated data set inflates past the bound, not for its structure.
    bool PastInflatedBound() const { return mPastInflatedBound; }

private:
    bool mPastInflatedBound;
};

// DcmFileFormat::loadFile behind DicomStructureCheck: a file the check refuses is never
// parsed, and the condition's text says why ("refused before parsing: ...").
OFCondition LoadCheckedDicomFile(DcmFileFormat& file, const std::filesystem::path& path,
                                 E_TransferSyntax readXfer = EXS_Unknown, E_GrpLenEncoding groupLength = EGL_noChange,
                                 Uint32 maxReadLength = DCM_MaxReadLength, E_FileReadMode readMode = ERM_autoDetect);

// The most of a peer's identifier, N-ACTION data set or C-FIND answer that is kept: far above
// any real one (a storage commitment request for 10,000 instances is about 1 MiB).
constexpr size_t kMaxReceivedDataSetBytes = 8u << 20;
// The most of an instance a retrieve's C-STORE sub-operation brings that is kept: the
// listener's bound for a data set. An instance is no answer: an OCT volume alone is larger
// than the bound above.
constexpr size_t kMaxReceivedInstanceBytes = size_t{2} << 30;

// DIMSE_receiveDataSetInMemory with the check in front: DCMTK builds a data set as its bytes
// arrive, recursing with every nested sequence, so the bytes are first received whole as they
// came (no parse), checked in the presentation context's transfer syntax, and only then
// parsed. One larger than maxBytes is read off the association to its end without being kept;
// one the check finds inflating to more than maxBytes (or than its own bound) is refused. A refused data set (too large, or
// refused by the check) leaves *dataObject null and gives a condition for which
// IsStructureRefusal holds.
OFCondition ReceiveCheckedDataSet(T_ASC_Association* association, T_DIMSE_BlockingMode blocking, int timeout,
                                  T_ASC_PresentationContextID* presId, DcmDataset** dataObject,
                                  size_t maxBytes = kMaxReceivedDataSetBytes);

// Any refusal by the check; and one because a deflated data set inflates past the bound.
bool IsStructureRefusal(const OFCondition& condition);
bool IsInflatedPastBound(const OFCondition& condition);

} // namespace Platform::Imaging
