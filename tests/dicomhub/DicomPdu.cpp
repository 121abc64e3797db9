/*
 * Builds association requests byte by byte and trades PDUs with a listener over a plain loopback
 * socket. The small writers at the top append big-endian fields and length-prefixed items, which
 * AssociateRequest nests into one complete request for Send. Read takes one PDU off the stream,
 * decodes accept, reject and abort answers, and keeps the raw body, which ResponseStatus can
 * search for a status. Writer and reader both rely on the 68 fixed bytes that precede the first
 * item of a request or an acceptance.
 */
#include "dicomhub/DicomPdu.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace HubTest {

namespace {

void Put16(std::vector<uint8_t>& b, size_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// High half first, as the upper layer wants it: 16384 goes out as 00 00 40 00.
void Put32(std::vector<uint8_t>& b, size_t v) {
    Put16(b, v >> 16);
    Put16(b, v & 0xFFFF);
}

// The length counts the body alone, not the 4-byte item header, and has 16 bits, so a body must
// stay below 65536 bytes.
void Item(std::vector<uint8_t>& b, uint8_t type, const std::vector<uint8_t>& body) {
    b.push_back(type);
    b.push_back(0);
    Put16(b, body.size());
    b.insert(b.end(), body.begin(), body.end());
}

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A title takes exactly 16 bytes: a shorter one is padded with spaces and a longer one cut, so
// that the fields after it keep their offsets.
void Title(std::vector<uint8_t>& b, const std::string& ae) {
    std::string t = ae.substr(0, 16);
    t.resize(16, ' ');
    b.insert(b.end(), t.begin(), t.end());
}

} // namespace

std::vector<uint8_t> AssociateRequest(const std::string& calledAe, const std::string& callingAe,
                                      const std::vector<ProposedContext>& contexts) {
    std::vector<uint8_t> body;
    Put16(body, 1); // protocol version
    Put16(body, 0);
    Title(body, calledAe);
    Title(body, callingAe);
    // Reserved bytes; with them the fixed part is 2 + 2 + 16 + 16 + 32 = 68 bytes.
    body.insert(body.end(), 32, 0);
    Item(body, 0x10, Text("1.2.840.10008.3.1.1.1"));
    for (const auto& c : contexts) {
        std::vector<uint8_t> pc = {c.Id, 0, 0, 0};
        Item(pc, 0x30, Text(c.AbstractSyntax));
        for (const auto& ts : c.TransferSyntaxes) {
            Item(pc, 0x40, Text(ts));
        }
        Item(body, 0x20, pc);
    }
    std::vector<uint8_t> maxLength;
    Put32(maxLength, 16384);
    std::vector<uint8_t> user;
    Item(user, 0x51, maxLength);
    Item(user, 0x52, Text("1.2.826.0.1.3680043.10.99"));
    Item(body, 0x50, user);
    std::vector<uint8_t> pdu = {0x01, 0x00};
    Put32(pdu, body.size());
    pdu.insert(pdu.end(), body.begin(), body.end());
    return pdu;
}

RawPeer::RawPeer(int port) {
    mFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection leaves mFd at -1, which is what Connected() tests.
    if (connect(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        Close();
    }
}

RawPeer::~RawPeer() { Close(); }

void RawPeer::Close() {
    if (mFd >= 0) {
        close(mFd);
        mFd = -1;
    }
}

bool RawPeer::Send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed
        // connection return false here instead of raising a SIGPIPE that would end the test
        // process.
        const ssize_t w = send(mFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (w <= 0) {
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

bool RawPeer::ReadExactly(uint8_t* p, size_t n, int timeoutSeconds) {
    // One deadline covers all chunks, so a sender that trickles bytes cannot prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (n > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        pollfd fd{mFd, POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        const ssize_t r = recv(mFd, p, n, 0);
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

PduAnswer RawPeer::Read(int timeoutSeconds) {
    PduAnswer a;
    uint8_t head[6];
    pollfd fd{mFd, POLLIN, 0};
    if (poll(&fd, 1, timeoutSeconds * 1000) <= 0) {
        return a;
    }
    char probe;
    // Peeking leaves the byte queued, so the header read below still gets all six. End of stream
    // or an error gives type 0, while a time-out in the poll above leaves -1.
    if (recv(mFd, &probe, 1, MSG_PEEK) <= 0) {
        a.Type = 0;
        return a;
    }
    if (!ReadExactly(head, 6, timeoutSeconds)) {
        a.Type = 0;
        return a;
    }
    const size_t length = (size_t(head[2]) << 24) | (size_t(head[3]) << 16) | (size_t(head[4]) << 8) | head[5];
    std::vector<uint8_t> body(length);
    if (!ReadExactly(body.data(), length, timeoutSeconds)) {
        a.Type = 0;
        return a;
    }
    a.Type = head[0];
    // A rejection's body is reserved, result, source, reason. In an abort the second byte is
    // reserved too, so only Source and Reason carry meaning there.
    if ((a.Type == 0x03 || a.Type == 0x07) && length >= 4) {
        a.Result = body[1];
        a.Source = body[2];
        a.Reason = body[3];
    }
    if (a.Type == 0x02) {
        // Walks the items by their lengths and skips other types. In a 0x21 item the context id
        // follows the 4-byte header, then a reserved byte, then the result.
        for (size_t i = 68; i + 4 <= body.size();) {
            const uint8_t type = body[i];
            const size_t itemLength = (size_t(body[i + 2]) << 8) | body[i + 3];
            if (type == 0x21 && i + 8 <= body.size()) {
                a.ContextResults.emplace_back(body[i + 4], body[i + 6]);
            }
            i += 4 + itemLength;
        }
    }
    a.Body = std::move(body);
    return a;
}

int ResponseStatus(const std::vector<uint8_t>& body) {
    // Commands are implicit VR little endian: the tag, a 4-byte length of 2, the value.
    const uint8_t tag[] = {0x00, 0x00, 0x00, 0x09, 0x02, 0x00, 0x00, 0x00};
    for (size_t i = 0; i + sizeof tag + 2 <= body.size(); ++i) {
        if (std::equal(std::begin(tag), std::end(tag), body.begin() + static_cast<std::ptrdiff_t>(i))) {
            // Low byte first, unlike the PDU fields: 00 A7 gives 0xA700. Success is 0, distinct
            // from the -1 for no status found.
            return body[i + 8] | body[i + 9] << 8;
        }
    }
    return -1;
}

bool RawPeer::ClosedByListener(int timeoutSeconds) {
    pollfd fd{mFd, POLLIN, 0};
    if (poll(&fd, 1, timeoutSeconds * 1000) <= 0) {
        return false;
    }
    char byte;
    // Waiting data also ends the poll; a byte of it is then consumed and the answer is false, so
    // read expected PDUs first.
    return recv(mFd, &byte, 1, 0) <= 0;
}

} // namespace HubTest
