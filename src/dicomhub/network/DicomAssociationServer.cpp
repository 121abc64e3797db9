/*
 * Listens on one TCP port and runs each accepted connection on a detached worker thread. A worker
 * waits until the whole association request lies in the socket buffer, takes one of a limited
 * number of association slots, and only then lets DCMTK parse the request and calls the handler.
 * One mutex guards the counters, the queue of waiting connections and the set of live sockets.
 * Stop wakes everything through an eventfd and socket shutdowns, and releases the shared
 * descriptors and the DCMTK network once the last worker has signed off.
 */
#include "dicomhub/network/DicomAssociationServer.h"

#include "dicomhub/network/DicomHubTransport.h"
#include "platform/net/DcmtkSocketHandover.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmnet/dulstruc.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

namespace TalWinRT {

namespace {

std::mutex& PortRegistryLock() {
    static std::mutex lock;
    return lock;
}

// A multiset, because servers on different addresses can hold the same port number: with two on
// 11112, stopping one must leave the other's entry.
std::multiset<int>& PortRegistry() {
    static std::multiset<int> ports;
    return ports;
}

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

using SteadyClock = std::chrono::steady_clock;

// Waits until fd holds at least `bytes` readable bytes (or the peer closed, or stopFd
// fired). False on time-out, stop or error.
bool WaitReadable(int fd, int stopFd, int bytes, SteadyClock::time_point deadline) {
    // Makes poll report the socket only once that many bytes are queued, instead of at the first
    // one. The setting stays on the socket after this call, so a later reader has to set its own.
    setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
    for (;;) {
        // Worked out anew on each pass, so an interrupted poll does not extend the deadline. Less
        // than a millisecond left counts as time-out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int n = poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Stop wins even when data is ready at the same moment.
        if (n <= 0 || (fds[1].revents & POLLIN)) {
            return false;
        }
        // A hang-up or socket error also returns true; the caller learns which it was from its
        // next read.
        return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

int Readable(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

bool SendAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        // A send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a vanished
        // peer into an error return instead of a SIGPIPE that could end the process.
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Takes the request out of the socket, answers it with A-ASSOCIATE-RJ and lets the peer
// read the answer before the connection closes (closing with unread bytes would reset it).
void RejectTransient(int fd, int stopFd, size_t requestBytes, unsigned char reason) {
    std::vector<unsigned char> request(requestBytes);
    size_t got = 0;
    while (got < requestBytes) {
        // The caller has already seen all these bytes queued, so this loop drains the buffer
        // without waiting on the peer.
        const ssize_t r = recv(fd, request.data() + got, requestBytes - got, 0);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return;
        }
        got += static_cast<size_t>(r);
    }
    // A-ASSOCIATE-RJ: rejected-transient (2) by the service provider's presentation
    // related function (3).
    const unsigned char rj[10] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x02, 0x03, reason};
    if (!SendAll(fd, rj, sizeof rj)) {
        return;
    }
    // Closes our sending side only: the peer sees the end of the stream after the answer, while
    // the socket stays open for the wait below.
    shutdown(fd, SHUT_WR);
    // The peer closes once it has read the answer; bounded, as it may not.
    WaitReadable(fd, stopFd, 1, SteadyClock::now() + std::chrono::seconds(2));
}

} // namespace

DicomAssociationServer::DicomAssociationServer(Options options, AssociationHandler handler)
    : mOptions(std::move(options)), mHandler(std::move(handler)) {
    // The numeric address is all we need; a reverse lookup per association can stall.
    dcmDisableGethostbyaddr.set(OFTrue);

    const bool v6 = mOptions.Address.find(':') != std::string::npos;
    mListenFd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mListenFd < 0) {
        ThrowErrno("socket");
    }
    try {
        int one = 1;
        setsockopt(mListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage addr{};
        socklen_t len = 0;
        if (v6) {
            int zero = 0;
            // Lets an IPv6 wildcard address take IPv4 connections as well.
            setsockopt(mListenFd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
            auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(static_cast<uint16_t>(mOptions.Port));
            if (inet_pton(AF_INET6, mOptions.Address.c_str(), &a->sin6_addr) != 1) {
                throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                        "invalid IPv6 address " + mOptions.Address);
            }
            len = sizeof(sockaddr_in6);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&addr);
            a->sin_family = AF_INET;
            a->sin_port = htons(static_cast<uint16_t>(mOptions.Port));
            if (inet_pton(AF_INET, mOptions.Address.c_str(), &a->sin_addr) != 1) {
                throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                        "invalid IPv4 address " + mOptions.Address);
            }
            len = sizeof(sockaddr_in);
        }
        // Must come before bind: the cast to uint16_t above has already turned a port such as
        // 70000 into 4464, which would otherwise be bound without complaint.
        if (mOptions.Port < 0 || mOptions.Port > 65535) {
            throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                    "port out of range: " + std::to_string(mOptions.Port));
        }
        if (bind(mListenFd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
            ThrowErrno("bind " + mOptions.Address + ":" + std::to_string(mOptions.Port));
        }
        if (listen(mListenFd, 64) != 0) {
            ThrowErrno("listen");
        }
        sockaddr_storage bound{};
        socklen_t boundLen = sizeof bound;
        // With port 0 the system picks a free one, so the real number has to be read back; it is
        // also the one entered in the registry.
        getsockname(mListenFd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
        mBoundPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

        // Stop writes to it once and nobody reads it, so it stays readable and wakes the accept
        // loop and every worker in WaitReadable, including those that start to wait later.
        mStopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (mStopFd < 0) {
            ThrowErrno("eventfd");
        }

        // DCMTK's acceptor binds a socket of its own; we accept ourselves and hand each
        // connection over, so close its socket rather than leave an unserved port open.
        OFCondition cond = ASC_initializeNetwork(NET_ACCEPTOR, 0, mOptions.AcseTimeoutSeconds, &mNetwork);
        if (cond.bad()) {
            throw std::runtime_error(std::string("DICOM network initialisation failed: ") + cond.text());
        }
        cond = GuardHubNetwork(mNetwork);
        if (cond.bad()) {
            throw std::runtime_error(std::string("DICOM network initialisation failed: ") + cond.text());
        }
        auto* key = reinterpret_cast<PRIVATE_NETWORKKEY*>(mNetwork->network);
        if (key->networkSpecific.TCP.listenSocket >= 0) {
            close(key->networkSpecific.TCP.listenSocket);
            key->networkSpecific.TCP.listenSocket = -1;
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so what was opened so far is
        // released here. The port is registered only after this block and needs no undoing.
        if (mNetwork) {
            ASC_dropNetwork(&mNetwork);
        }
        if (mStopFd >= 0) {
            close(mStopFd);
        }
        close(mListenFd);
        throw;
    }
    {
        std::lock_guard lock(PortRegistryLock());
        PortRegistry().insert(mBoundPort);
    }
    mListening = true;
    // Started last, because the loop uses the descriptors and the network set up above.
    mAcceptThread = std::thread([this] { AcceptLoop(); });
}

DicomAssociationServer::~DicomAssociationServer() {
    Stop();
}

bool DicomAssociationServer::IsPortHeldInProcess(int port) {
    std::lock_guard lock(PortRegistryLock());
    return PortRegistry().count(port) > 0;
}

int DicomAssociationServer::ActiveAssociationCount() const {
    std::lock_guard lock(mMutex);
    return mActive;
}

// Counts connections whose worker is still waiting for a request. It can exceed the size of
// mWaiting, since a connection pushed out of that queue counts until its worker notices.
int DicomAssociationServer::PendingConnectionCount() const {
    std::lock_guard lock(mMutex);
    return mPending;
}

// The order matters: wake everyone, join the accept thread so that no new worker can appear, wait
// for the workers, and only then release what they use. A repeated call returns at once, which
// lets the destructor follow an explicit Stop.
void DicomAssociationServer::Stop() {
    {
        std::lock_guard lock(mMutex);
        if (mStopped) {
            return;
        }
        mStopped = true;
        mStopping = true;
        const uint64_t one = 1;
        [[maybe_unused]] auto written = write(mStopFd, &one, sizeof one);
        // Shutdown ends blocking reads and writes on the connection but leaves the descriptor
        // open; closing it remains the job of its worker.
        for (int fd : mLiveSockets) {
            shutdown(fd, SHUT_RDWR);
        }
    }
    mChanged.notify_all();
    if (mAcceptThread.joinable()) {
        mAcceptThread.join();
    }
    mListening = false;
    {
        std::unique_lock lock(mMutex);
        // Workers are detached and cannot be joined, so this count is the only sign that none of
        // them still uses this object.
        mChanged.wait(lock, [this] { return mWorkers == 0; });
    }
    close(mListenFd);
    close(mStopFd);
    if (mNetwork) {
        ASC_dropNetwork(&mNetwork);
    }
    std::lock_guard lock(PortRegistryLock());
    // Erasing by iterator removes a single entry; erasing by value would also drop those of other
    // servers on the same port.
    auto it = PortRegistry().find(mBoundPort);
    if (it != PortRegistry().end()) {
        PortRegistry().erase(it);
    }
}

void DicomAssociationServer::AcceptLoop() {
    while (!mStopping) {
        pollfd fds[2] = {{mListenFd, POLLIN, 0}, {mStopFd, POLLIN, 0}};
        const int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[1].revents & POLLIN) {
            break;
        }
        if (!(fds[0].revents & POLLIN)) {
            continue;
        }
        const int fd = accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Without it a C-STORE on loopback waits for delayed ACKs.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        {
            std::lock_guard lock(mMutex);
            // Checked again under the lock: Stop may have walked mLiveSockets since the poll, and
            // a socket added now would miss its shutdown.
            if (mStopping) {
                close(fd);
                break;
            }
            // With a limit of 2 and sockets 7 and 9 waiting, accepting 11 shuts down 7 and leaves
            // 9 and 11. The worker of 7 wakes, fails its wait and closes the socket itself.
            if (static_cast<int>(mWaiting.size()) >= mOptions.MaxPendingConnections) {
                // At the bound the connection that has waited longest gives way: a peer
                // that asks at once is then never kept out by connections that never ask.
                shutdown(mWaiting.front(), SHUT_RDWR);
                mWaiting.pop_front();
            }
            // Recorded before the thread starts, as the worker takes these entries back and could
            // otherwise run ahead of them.
            mWaiting.push_back(fd);
            ++mPending;
            ++mWorkers;
            mLiveSockets.insert(fd);
        }
        try {
            std::thread([this, fd] { Serve(fd); }).detach();
        } catch (...) {
            // No worker exists to clean up, so the bookkeeping is undone here. The last element of
            // mWaiting is still this socket, because only this loop appends.
            std::lock_guard lock(mMutex);
            mLiveSockets.erase(fd);
            mWaiting.pop_back();
            close(fd);
            --mPending;
            --mWorkers;
        }
    }
}

// Only peeks, so the request stays in the socket for DCMTK or for RejectTransient. A single
// deadline covers header and body, so a peer sending byte by byte gains no extra time.
DicomAssociationServer::Request DicomAssociationServer::WaitForAssociationRequest(int fd) {
    const auto deadline = SteadyClock::now() + std::chrono::seconds(mOptions.RequestTimeoutSeconds);
    if (!WaitReadable(fd, mStopFd, 6, deadline)) {
        return Request::Failed;
    }
    unsigned char head[6] = {};
    // A PDU starts with a type byte, a reserved byte and a four-byte length; type 0x01 is
    // A-ASSOCIATE-RQ, the only one that may open an association.
    if (recv(fd, head, sizeof head, MSG_PEEK) != 6 || head[0] != 0x01) {
        return Request::Failed;
    }
    // The length is big-endian and excludes the header: bytes 00 00 01 0A give 266, so 272 in
    // total. In 64 bits even the largest length cannot wrap past the limit check below.
    const uint64_t total = 6 + ((uint64_t(head[2]) << 24) | (uint64_t(head[3]) << 16) | (uint64_t(head[4]) << 8) |
                                uint64_t(head[5]));
    if (total > static_cast<uint64_t>(mOptions.MaxRequestBytes)) {
        return Request::TooLarge;
    }
    // All of it, so that DCMTK parses it under the process-wide hand-over without waiting
    // on the peer.
    for (int last = -1;;) {
        const int have = Readable(fd);
        if (have < 0) {
            return Request::Failed;
        }
        if (static_cast<uint64_t>(have) >= total) {
            break;
        }
        // The second pass in a row with the same count. A peek returning 0 means the peer has
        // closed; otherwise the short sleep keeps the loop from spinning until the deadline.
        if (have == last) {
            // Woken without new bytes: the peer closed, or the low-water mark was capped.
            char probe;
            if (recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
                return Request::Failed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        last = have;
        if (!WaitReadable(fd, mStopFd, static_cast<int>(total), deadline)) {
            return Request::Failed;
        }
    }
    // Left at the size of the request, the mark would keep a later poll from reporting smaller
    // PDUs.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    return Request::Complete;
}

void DicomAssociationServer::Serve(int fd) {
    T_ASC_Association* association = nullptr;
    bool handedOver = false;
    const Request request = WaitForAssociationRequest(fd);
    bool admitted = false;
    bool atBound = false;
    {
        std::lock_guard lock(mMutex);
        --mPending;
        // The entry may be gone already if the accept loop pushed this connection out.
        if (auto it = std::find(mWaiting.begin(), mWaiting.end(), fd); it != mWaiting.end()) {
            mWaiting.erase(it);
        }
        if (request == Request::Complete && !mStopping) {
            // Check and increment share one lock, so two workers cannot both take the last slot. A
            // connection refused during a stop is not at the bound and gets no rejection.
            admitted = mActive < mOptions.MaxAssociations;
            atBound = !admitted;
            mActive += admitted ? 1 : 0;
        }
    }
    if (atBound) {
        unsigned char head[6] = {};
        recv(fd, head, sizeof head, MSG_PEEK);
        // The header is peeked again because the wait returns only a status. The size has already
        // passed the MaxRequestBytes check, which bounds the buffer RejectTransient allocates.
        const size_t total = 6 + ((size_t(head[2]) << 24) | (size_t(head[3]) << 16) | (size_t(head[4]) << 8) |
                                  size_t(head[5]));
        RejectTransient(fd, mStopFd, total, 0x02); // local-limit-exceeded
    } else if (request == Request::TooLarge) {
        // A-ABORT from the service provider, no reason given.
        const unsigned char abort[10] = {0x07, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x02, 0x00};
        SendAll(fd, abort, sizeof abort);
    }
    if (admitted) {
        {
            // The scope ends before the handler runs, so the hand-over lasts only while the
            // request is received and not for the whole association.
            Platform::Net::DcmtkSocketHandover handover(fd);
            // The largest PDU DCMTK can take: a large image then costs an eighth of the
            // PDUs (and reads) that the 16 KB default would, and a peer may still send
            // smaller ones.
            OFCondition cond = ASC_receiveAssociation(mNetwork, &association, ASC_MAXIMUMPDUSIZE, nullptr, nullptr,
                                                      OFFalse, DUL_NOBLOCK, mOptions.AcseTimeoutSeconds);
            handedOver = true;
            // A failed receive can still leave an association object behind. Destroying it resets
            // the pointer to null, which skips the handler below.
            if (cond.bad() && association) {
                ASC_dropAssociation(association);
                ASC_destroyAssociation(&association);
            }
        }
        if (association) {
            try {
                mHandler(association, mOptions);
            } catch (...) {
                // The handler answers its own failures; nothing may escape a worker thread.
            }
        }
    }
    {
        // Unregister before the socket is closed, so Stop never shuts down a reused number.
        std::lock_guard lock(mMutex);
        mLiveSockets.erase(fd);
    }
    // Once handed over, the socket is DCMTK's to close, even if no association came of it; closing
    // the number here as well could hit a descriptor opened since by another thread.
    if (association) {
        ASC_dropSCPAssociation(association, 1);
        ASC_destroyAssociation(&association);
    } else if (!handedOver) {
        close(fd);
    }
    // The last use of this object by the worker. Notifying with the lock held keeps Stop from
    // returning, and the object from being destroyed, before notify_all is done.
    std::lock_guard lock(mMutex);
    mActive -= admitted ? 1 : 0;
    --mWorkers;
    mChanged.notify_all();
}

} // namespace TalWinRT
