#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace HubTest {

// A peer on raw upper-layer PDUs, for what DCMTK's tools cannot do: stay silent, trickle
// a request, hold an association open, or read exactly what the listener answered.
struct ProposedContext {
    uint8_t Id = 1;
    std::string AbstractSyntax;
    std::vector<std::string> TransferSyntaxes;
};

std::vector<uint8_t> AssociateRequest(const std::string& calledAe, const std::string& callingAe,
                                      const std::vector<ProposedContext>& contexts);

// What came back: the PDU type (0 when the connection closed without one, -1 on time-out),
// the rejection's or abort's fields, and the accepted request's context results by id.
struct PduAnswer {
    int Type = -1;
    int Result = -1;
    int Source = -1;
    int Reason = -1;
    std::vector<std::pair<int, int>> ContextResults; // (id, result)
    std::vector<uint8_t> Body;                        // the PDU after its 6-byte header
};

// The status (0000,0900) of the DIMSE response a P-DATA-TF body holds, or -1.
int ResponseStatus(const std::vector<uint8_t>& pdataBody);

class RawPeer {
public:
    explicit RawPeer(int port);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool Connected() const { return mFd >= 0; }
    bool Send(const std::vector<uint8_t>& bytes);
    // Reads one PDU, waiting at most timeoutSeconds.
    PduAnswer Read(int timeoutSeconds = 10);
    // Whether the listener closed the connection within timeoutSeconds.
    bool ClosedByListener(int timeoutSeconds = 10);
    void Close();

private:
    bool ReadExactly(uint8_t* p, size_t n, int timeoutSeconds);
    int mFd = -1;
};

} // namespace HubTest
