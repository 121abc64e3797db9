/*
 * Checks the DICOM command sets arriving on a connection before DCMTK parses them, and refuses
 * those that are too long, nested too deeply or inconsistent in their lengths.
 * GuardDicomCommandSets installs a transport layer that wraps each connection, and the wrapper
 * feeds what it reads to its own scan. Feed splits the stream into PDUs and their items, and
 * passes command fragments to FeedCommand, which follows the elements. All positions are kept
 * between calls, so headers and values may be split at any byte. A refusal is final for the
 * connection.
 */
#include "platform/net/DicomCommandGuard.h"

#include "platform/imaging/DicomStructureCheck.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/dcmnet/dcmtrans.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace Platform::Net {

namespace {

constexpr uint8_t kPDataTf = 0x04;
constexpr uint32_t kUndefined = 0xFFFFFFFFu;

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint16_t LittleEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t LittleEndian32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Copies what the buffer still lacks of `want` bytes from the stream; true once it holds them all.
bool Gather(uint8_t* buffer, uint32_t& have, uint32_t want, const uint8_t*& bytes, size_t& count) {
    // Continues a field that earlier calls began: with 4 of 8 bytes held and 3 arriving, have
    // becomes 7 and the result is false. The caller's pointer and count move past what was taken.
    const auto take = static_cast<uint32_t>(std::min<size_t>(want - have, count));
    std::memcpy(buffer + have, bytes, take);
    have += take;
    bytes += take;
    count -= take;
    return have == want;
}

std::string Tag(uint16_t group, uint16_t element) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", group, element);
    return text;
}

} // namespace

// Returns false in all cases, so a caller can record the reason and stop in one statement.
bool DicomCommandSetScan::Refuse(std::string reason) {
    mReason = std::move(reason);
    return false;
}

void DicomCommandSetScan::EndPdv() {
    // Only the last fragment of a command resets the element state. After an earlier fragment it
    // stays, because an element may continue in the next one, and data set fragments leave it
    // alone.
    if (mPdvCommand && mPdvLast) {
        mCommand = Command::Header;
        mElementHave = 0;
        mValueLeft = 0;
        mCommandBytes = 0;
        mFrames.clear();
        mDepth = 0;
    }
    // A PDU may carry several items, so what is left of it decides whether another item header or
    // a new PDU follows.
    mWhere = mPduLeft > 0 ? Where::PdvHead : Where::PduHead;
}

// Opens a sequence or an item that lasts until byte end of the command, or until its delimiter
// when end is kOpen. Only sequences count towards the nesting limit; the items between them do
// not.
bool DicomCommandSetScan::Open(bool sequence, uint64_t end, const std::string& at) {
    if (sequence && ++mDepth > Platform::Imaging::DicomStructureCheck::MaxNesting) {
        return Refuse("sequences nested deeper than " + std::to_string(Platform::Imaging::DicomStructureCheck::MaxNesting) +
                      " levels" + at);
    }
    mFrames.push_back({sequence, end});
    return true;
}

bool DicomCommandSetScan::Fits(uint64_t length) const {
    const uint64_t end = mCommandBytes + length;
    // Checks all the enclosing frames, since an open frame may itself lie inside one of defined
    // length. At byte 90, a length of 12 ends at 102 and does not fit a frame ending at 100. The
    // sum is 64-bit, so a large length cannot wrap.
    for (const Frame& f : mFrames) {
        if (f.End != kOpen && end > f.End) return false;
    }
    return true;
}

// One element header of the command, just read (mCommandBytes is past it).
bool DicomCommandSetScan::CommandHeader() {
    // Eight bytes without a VR: group, element and a 32-bit length, all little-endian.
    const uint16_t group = LittleEndian16(mElement);
    const uint16_t element = LittleEndian16(mElement + 2);
    const uint32_t length = LittleEndian32(mElement + 4);
    const std::string at = " at " + Tag(group, element) + " in a command set";
    const bool inSequence = !mFrames.empty() && mFrames.back().Sequence;
    // Directly inside a sequence, only an item or the sequence delimiter may come.
    if (inSequence) {
        if (group == 0xFFFE && element == 0xE0DD) {
            if (mFrames.back().End != kOpen) return Refuse("a sequence delimiter inside a sequence of defined length" + at);
            mFrames.pop_back();
            --mDepth;
            return true;
        }
        if (group != 0xFFFE || element != 0xE000) return Refuse("an element that is not an item inside a sequence" + at);
        if (length == kUndefined) return Open(false, kOpen, at);
        if (!Fits(length)) return Refuse("an item that runs past its sequence" + at);
        // The item's content is not skipped: its elements are read as headers next. With the
        // header ending at byte 40, a length of 20 sets the end at 60.
        return Open(false, mCommandBytes + length, at);
    }
    if (group == 0xFFFE) {
        // The innermost frame must be an item here, as sequences were dealt with above, so mDepth
        // stays as it is.
        if (element == 0xE00D && !mFrames.empty() && mFrames.back().End == kOpen) {
            mFrames.pop_back();
            return true;
        }
        if ((element == 0xE00D || element == 0xE0DD) && length == 0) return true; // stray; carries nothing
        return Refuse("a misplaced item or delimiter" + at);
    }
    if (length == kUndefined) {
        // DCMTK reads every undefined-length element as a sequence.
        return Open(true, kOpen, at);
    }
    // Refused from the length alone, before the value's bytes arrive.
    if (length > MaxCommandSetBytes) {
        return Refuse("a value of " + std::to_string(length) + " bytes, more than a command set may hold," + at);
    }
    if (!Fits(length)) return Refuse("a value that runs past the item around it" + at);
    mValueLeft = length;
    // Without the VR in the data, DCMTK takes a sequence from its dictionary; a value that
    // opens with an item is read as one, which covers them all.
    mCommand = length >= 8 ? Command::Peek : Command::Skip;
    return true;
}

bool DicomCommandSetScan::FeedCommand(const uint8_t* bytes, size_t count) {
    // Counts the whole command across its fragments, as mCommandBytes holds what earlier calls
    // consumed, and is tested before the new bytes are parsed.
    if (mCommandBytes + count > MaxCommandSetBytes) {
        return Refuse("a command set longer than " + std::to_string(MaxCommandSetBytes) + " bytes");
    }
    while (count > 0) {
        switch (mCommand) {
        case Command::Skip: {
            const auto take = static_cast<uint32_t>(std::min<size_t>(mValueLeft, count));
            mValueLeft -= take;
            mCommandBytes += take;
            bytes += take;
            count -= take;
            if (mValueLeft == 0) mCommand = Command::Header;
            break;
        }
        case Command::Peek:
        case Command::Header: {
            if (mCommand == Command::Header && mElementHave == 0) {
                // Items and sequences of defined length end where their length says.
                while (!mFrames.empty() && mFrames.back().End != kOpen && mCommandBytes >= mFrames.back().End) {
                    if (mFrames.back().Sequence) --mDepth;
                    mFrames.pop_back();
                }
            }
            const size_t before = count;
            // A peek needs just the four tag bytes, a header all eight.
            const bool whole = Gather(mElement, mElementHave, mCommand == Command::Peek ? 4 : 8, bytes, count);
            // Gather lowers count by what it took, so the difference is the number of bytes
            // consumed.
            mCommandBytes += before - count;
            // An unfinished field means the input is used up, so the loop ends and the next call
            // resumes here.
            if (!whole) break;
            if (mCommand == Command::Header) {
                mElementHave = 0;
                if (!CommandHeader()) return false;
                break;
            }
            // The first four bytes of a value of eight or more.
            const uint64_t valueStart = mCommandBytes - 4;
            if (LittleEndian16(mElement) == 0xFFFE && LittleEndian16(mElement + 2) == 0xE000) {
                // mValueLeft still holds the full length at this point. A 40-byte value starting
                // at 100 has been read to 104, and its sequence ends at 140.
                if (!Open(true, valueStart + mValueLeft, " in a command set")) return false;
                mValueLeft = 0;
                // The four bytes begin the sequence's first item header.
                mCommand = Command::Header;
                // mElementHave is left at 4 on purpose, so the next round gathers just the item's
                // length.
                break;
            }
            mElementHave = 0;
            // An ordinary value: the four bytes looked at belong to it and are already counted, so
            // only the rest is skipped.
            mValueLeft -= 4;
            mCommand = mValueLeft > 0 ? Command::Skip : Command::Header;
            break;
        }
        }
    }
    return true;
}

// Takes the stream in pieces of any size and returns false once something has been refused, now or
// in an earlier call.
bool DicomCommandSetScan::Feed(const uint8_t* bytes, size_t count) {
    if (Refused()) return false;
    while (count > 0) {
        switch (mWhere) {
        case Where::PduHead: {
            // Type, reserved byte, 32-bit big-endian length.
            if (!Gather(mHead, mHeadHave, 6, bytes, count)) break;
            mHeadHave = 0;
            mPduLeft = BigEndian32(mHead + 2);
            // A PDU without content has nothing to skip; the next byte begins a new header.
            if (mPduLeft == 0) break;
            // Only P-DATA PDUs carry commands; the others, such as association requests, are
            // passed over by their length.
            mWhere = mHead[0] == kPDataTf ? Where::PdvHead : Where::PduSkip;
            break;
        }
        case Where::PduSkip: {
            const auto take = static_cast<uint32_t>(std::min<size_t>(mPduLeft, count));
            mPduLeft -= take;
            bytes += take;
            count -= take;
            if (mPduLeft == 0) mWhere = Where::PduHead;
            break;
        }
        case Where::PdvHead: {
            // 32-bit big-endian item length, presentation context, message control header.
            if (mHeadHave == 0 && mPduLeft < 6) return Refuse("a P-DATA item that runs past its PDU");
            if (!Gather(mHead, mHeadHave, 6, bytes, count)) break;
            mHeadHave = 0;
            mPduLeft -= 6;
            const uint32_t itemLength = BigEndian32(mHead);
            // The item length includes the context and control bytes, hence the minimum of 2. In a
            // PDU of 30 bytes, 24 remain after the header: a length of 26 fits exactly, 27 is
            // refused.
            if (itemLength < 2 || itemLength - 2 > mPduLeft) return Refuse("a P-DATA item that runs past its PDU");
            mPdvLeft = itemLength - 2;
            // Bit 0 of the control byte marks a command rather than data, bit 1 the last fragment.
            mPdvCommand = (mHead[5] & 0x01) != 0;
            mPdvLast = (mHead[5] & 0x02) != 0;
            mWhere = Where::PdvData;
            // An empty fragment can still be the last one, so it is closed at once instead of
            // waiting for more input.
            if (mPdvLeft == 0) EndPdv();
            break;
        }
        case Where::PdvData: {
            const auto take = static_cast<uint32_t>(std::min<size_t>(mPdvLeft, count));
            // Data set bytes go by unexamined; they are only counted off.
            if (mPdvCommand && !FeedCommand(bytes, take)) return false;
            mPdvLeft -= take;
            mPduLeft -= take;
            bytes += take;
            count -= take;
            if (mPdvLeft == 0) EndPdv();
            break;
        }
        }
    }
    return true;
}

namespace {

std::string PeerOf(DcmNativeSocketType socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // The address is wanted for the report alone, so a failed lookup gives a placeholder text and
    // no error.
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "unknown peer";
    char host[INET6_ADDRSTRLEN] = {};
    uint16_t port = 0;
    if (address.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
        // Brackets keep the colons of an IPv6 address apart from the one before the port.
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    const auto* a = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
    return std::string(host) + ":" + std::to_string(port);
}

// The connection DCMTK would have used (plain TCP or TLS), with every read passed through
// the scan; everything else is the inner connection's.
class GuardedConnection final : public DcmTransportConnection {
public:
    // Takes ownership of inner, which the destructor deletes.
    GuardedConnection(DcmNativeSocketType socket, DcmTransportConnection* inner, CommandSetRefusalReport report)
        : DcmTransportConnection(socket), mInner(inner), mReport(std::move(report)) {}
    ~GuardedConnection() override { delete mInner; }

    OFCondition serverSideHandshake() override { return mInner->serverSideHandshake(); }
    OFCondition clientSideHandshake() override { return mInner->clientSideHandshake(); }
    OFCondition renegotiate(const char* newSuite) override { return mInner->renegotiate(newSuite); }

    ssize_t read(void* buf, size_t nbyte) override {
        // After a refusal nothing more is taken from the inner connection, so the report below is
        // made at most once.
        if (mScan.Refused()) {
            errno = EPROTO;
            return -1;
        }
        const ssize_t got = mInner->read(buf, nbyte);
        // The bytes are already in buf, but DCMTK sees a failed read instead of a count. Zero and
        // negative results skip the scan and are returned unchanged.
        if (got > 0 && !mScan.Feed(static_cast<const uint8_t*>(buf), static_cast<size_t>(got))) {
            if (mReport) {
                try {
                    mReport(PeerOf(getSocket()), mScan.Reason());
                } catch (...) {
                    // A report that fails must not turn the refusal into a crash.
                }
            }
            errno = EPROTO;
            return -1;
        }
        return got;
    }
    ssize_t write(void* buf, size_t nbyte) override { return mInner->write(buf, nbyte); }

    void close() override {
        mInner->close();
        // The inner connection has closed the descriptor; this object's copy is reset so that it
        // cannot refer to a number the system hands out again.
        setSocket(OFstatic_cast(DcmNativeSocketType, -1));
    }
    void closeTransportConnection() override {
        mInner->closeTransportConnection();
        setSocket(OFstatic_cast(DcmNativeSocketType, -1));
    }
    unsigned long getPeerCertificateLength() override { return mInner->getPeerCertificateLength(); }
    unsigned long getPeerCertificate(void* buf, unsigned long bufLen) override {
        return mInner->getPeerCertificate(buf, bufLen);
    }
    // Must ask the inner connection: a TLS one may hold decrypted bytes that waiting on the socket
    // would miss.
    OFBool networkDataAvailable(int timeout) override { return mInner->networkDataAvailable(timeout); }
    OFBool isTransparentConnection() override { return mInner->isTransparentConnection(); }
    OFString& dumpConnectionParameters(OFString& str) override { return mInner->dumpConnectionParameters(str); }

private:
    DcmTransportConnection* mInner;
    CommandSetRefusalReport mReport;
    // One scan for each connection, since its state follows a single byte stream.
    DicomCommandSetScan mScan;
};

// Makes the inner connection through the secure layer if one was given, else through a plain one,
// and wraps it. If none could be made, null is passed on.
class GuardLayer final : public DcmTransportLayer {
public:
    GuardLayer(DcmTransportLayer* secureLayer, CommandSetRefusalReport report)
        : mSecure(secureLayer), mReport(std::move(report)) {}

    DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override {
        DcmTransportLayer& layer = mSecure ? *mSecure : mPlain;
        DcmTransportConnection* inner = layer.createConnection(openSocket, useSecureLayer);
        if (!inner) return nullptr;
        return new GuardedConnection(openSocket, inner, mReport);
    }

private:
    // Not owned, so it must outlive the connections requested through this layer.
    DcmTransportLayer* mSecure;
    DcmTransportLayer mPlain;
    CommandSetRefusalReport mReport;
};

} // namespace

OFCondition GuardDicomCommandSets(T_ASC_Network* network, DcmTransportLayer* secureLayer,
                                  CommandSetRefusalReport report) {
    // The final 1 hands the new GuardLayer to the network, which deletes it; secureLayer stays
    // with the caller and may be null for plain TCP.
    return ASC_setTransportLayer(network, new GuardLayer(secureLayer, std::move(report)), 1);
}

} // namespace Platform::Net
