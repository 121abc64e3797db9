#include "dicomhub/network/DicomHubTransport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dul.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>
#include <vector>

namespace {

// A port on 127.0.0.1 whose listener never accepts and whose accept queue is full: the SYN
// of a further connect is dropped, so that connect waits for as long as it is let.
class FullPort {
public:
    FullPort() {
        mListener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(mListener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(mListener, 0) != 0 ||
            getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no listener on the loopback";
            return;
        }
        mPort = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)connect(filler, reinterpret_cast<sockaddr*>(&address), length);
            mFillers.push_back(filler);
        }
    }
    ~FullPort() {
        for (const int fd : mFillers) close(fd);
        close(mListener);
    }
    int Port() const { return mPort; }

private:
    int mListener = -1;
    int mPort = 0;
    std::vector<int> mFillers;
};

// An association asked of that port through a hub requester's network: whether it was
// made, and how long the ask took.
std::pair<bool, std::chrono::steady_clock::duration> AskAssociation(int port) {
    T_ASC_Network* network = nullptr;
    if (ASC_initializeNetwork(NET_REQUESTOR, 0, 30, &network).bad() || TalWinRT::GuardHubNetwork(network).bad()) {
        return {false, {}};
    }
    T_ASC_Parameters* params = nullptr;
    ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU);
    ASC_setAPTitles(params, "HUB", "SILENT", nullptr);
    const std::string peer = "127.0.0.1:" + std::to_string(port);
    ASC_setPresentationAddresses(params, "localhost", peer.c_str());
    const char* syntaxes[] = {UID_LittleEndianImplicitTransferSyntax};
    ASC_addPresentationContext(params, 1, UID_VerificationSOPClass, syntaxes, 1);
    T_ASC_Association* association = nullptr;
    const auto started = std::chrono::steady_clock::now();
    const OFCondition asked = ASC_requestAssociation(network, params, &association);
    const auto took = std::chrono::steady_clock::now() - started;
    if (association) {
        ASC_destroyAssociation(&association);
    } else {
        ASC_destroyAssociationParameters(&params);
    }
    ASC_dropNetwork(&network);
    return {asked.good(), took};
}

// Before any sender of the process has bounded its connects, an association of the hub to a
// host that drops the connect ends at the hub's bound, not after the TCP stack's retries.
TEST(DicomHubConnectBound, AConnectThatIsNeverAnsweredEndsAtTheHubsBound) {
    const Sint32 before = dcmConnectionTimeout.get();
    dcmConnectionTimeout.set(-1);
    FullPort silent;
    auto attempt = std::async(std::launch::async, [&] { return AskAssociation(silent.Port()); });
    EXPECT_EQ(attempt.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the connect waits for as long as the TCP stack retries";
    const auto [made, took] = attempt.get();
    EXPECT_FALSE(made);
    EXPECT_GE(took, std::chrono::seconds(TalWinRT::HubConnectBoundSeconds - 1)) << "the connect was never held";
    EXPECT_EQ(dcmConnectionTimeout.get(), TalWinRT::HubConnectBoundSeconds);

    // A shorter bound asked for since stays; a longer one does not replace it.
    TalWinRT::LowerHubConnectBound(5);
    TalWinRT::LowerHubConnectBound(TalWinRT::HubConnectBoundSeconds);
    EXPECT_EQ(dcmConnectionTimeout.get(), 5);
    dcmConnectionTimeout.set(before);
}

} // namespace
