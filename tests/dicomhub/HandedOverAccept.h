#pragma once

#include "platform/net/DcmtkSocketHandover.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dul.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace HubTest {

// The next association a test peer's network receives, or null once stop is set.
// Accepted here and handed to DCMTK under the process-wide hand-over, as the hub's listener
// does: DCMTK's own accept first takes whatever socket the hand-over names, and with the
// hub's listener in this process it would take (and, at its time-out, close) a connection
// that one of the listener's peers made. Polls once a second so that the owner can stop it;
// the hand-over is held only while DCMTK reads a request that has begun to arrive.
inline T_ASC_Association* ReceiveHandedOverAssociation(T_ASC_Network* net, const std::atomic<bool>& stop,
                                                       bool secure) {
    const auto readableWithin = [](int fd, int milliseconds) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, milliseconds) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
    };
    const int listenFd = DUL_networkSocket(net->network);
    while (!stop) {
        if (!readableWithin(listenFd, 1000)) continue;
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!readableWithin(fd, 30000)) {
            close(fd);
            continue;
        }
        // From here on the socket is DCMTK's: dropping the association closes it.
        T_ASC_Association* assoc = nullptr;
        OFCondition c = EC_Normal;
        {
            Platform::Net::DcmtkSocketHandover handover(fd);
            c = ASC_receiveAssociation(net, &assoc, ASC_DEFAULTMAXPDU, nullptr, nullptr, secure ? OFTrue : OFFalse,
                                       DUL_NOBLOCK, 30);
        }
        if (c.good()) return assoc;
        if (assoc) {
            ASC_dropAssociation(assoc);
            ASC_destroyAssociation(&assoc);
        }
    }
    return nullptr;
}

} // namespace HubTest
