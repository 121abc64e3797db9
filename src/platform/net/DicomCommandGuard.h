#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct T_ASC_Network;
class DcmTransportLayer;
class OFCondition;

namespace Platform::Net {

// Watches the bytes a peer sends on an association and refuses a DIMSE command set that
// nests too deep. DCMTK parses a command set as its fragments arrive, with the same
// recursive reader it uses for data sets and no depth limit: a command of some twenty
// thousand nested sequences would end the process before any code of ours saw it. Real
// command sets hold a few flat elements (group 0000, and the status detail a peer may add),
// so the scan follows the command's element structure as DCMTK reads it (implicit VR little
// endian, an undefined length or a value that opens with an item read as a sequence) and
// refuses nesting deeper than DicomStructureCheck::MaxNesting, an item or value that runs
// past the item around it, an element that is not an item inside a sequence, and a command
// set larger than MaxCommandSetBytes. It follows the PDU and PDV framing itself and judges
// nothing else: data sets are checked where they are received.
//
// Bytes are fed as they are read, in pieces of any size; once refused, it stays refused.
class DicomCommandSetScan {
public:
    // Real command sets are a few hundred bytes; an N-GET's attribute list is the longest.
    static constexpr uint32_t MaxCommandSetBytes = 1u << 20;

    // False once the stream has been refused; Reason() then says why, in plain words and
    // without any value from the stream.
    bool Feed(const uint8_t* bytes, size_t count);
    bool Refused() const { return !mReason.empty(); }
    const std::string& Reason() const { return mReason; }

private:
    enum class Where { PduHead, PduSkip, PdvHead, PdvData };
    enum class Command { Header, Peek, Skip };
    struct Frame {
        bool Sequence;
        uint64_t End; // kOpen: undefined length
    };
    static constexpr uint64_t kOpen = ~uint64_t{0};

    bool Refuse(std::string reason);
    bool FeedCommand(const uint8_t* bytes, size_t count);
    bool CommandHeader();
    // Opens an item or sequence ending at `end` (kOpen: undefined), refusing one too deep.
    bool Open(bool sequence, uint64_t end, const std::string& at);
    bool Fits(uint64_t length) const;
    void EndPdv();

    Where mWhere = Where::PduHead;
    uint8_t mHead[8] = {};
    uint32_t mHeadHave = 0;
    uint32_t mPduLeft = 0;
    uint32_t mPdvLeft = 0;
    bool mPdvCommand = false;
    bool mPdvLast = false;
    // The command set being received, across PDVs and PDUs until its last fragment.
    Command mCommand = Command::Header;
    uint8_t mElement[8] = {};
    uint32_t mElementHave = 0;
    uint32_t mValueLeft = 0;
    uint64_t mCommandBytes = 0;
    std::vector<Frame> mFrames;
    uint32_t mDepth = 0;
    std::string mReason;
};

// Reports a refused command set: the peer's address and the reason.
using CommandSetRefusalReport = std::function<void(const std::string& peer, const std::string& reason)>;

// Puts DicomCommandSetScan in front of every association the network makes or accepts: each
// connection's reads go through it, and a refused stream reads as a broken connection, so
// DCMTK ends the association without parsing the command. `secureLayer` is the TLS layer the
// network would otherwise use, or null for plain TCP; it stays the caller's and must outlive
// the network. Call once, instead of ASC_setTransportLayer.
OFCondition GuardDicomCommandSets(T_ASC_Network* network, DcmTransportLayer* secureLayer,
                                  CommandSetRefusalReport report);

} // namespace Platform::Net
