#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

struct T_ASC_Network;
struct T_ASC_Association;

namespace TalWinRT {

// Our acceptor on DCMTK's association layer. It listens on its own socket (so that it can
// bind IPv6, which DCMTK's acceptor cannot) and reads the peer's whole A-ASSOCIATE-RQ,
// bounded in time and size, before DCMTK sees the connection: a peer that connects and
// stays silent, or trickles its request, holds only a slot of its own kind and never the
// process-wide hand-over to DCMTK. Only negotiated associations count against
// MaxAssociations; a request beyond it is answered at once with a transient rejection.
// Stop ends the running associations by shutting their sockets, so a stop never waits on
// a peer.
class DicomAssociationServer {
public:
    struct Options {
        std::string Address = "0.0.0.0"; // "0.0.0.0" or "::" (the latter also takes IPv4 peers)
        int Port = 11112;
        int MaxAssociations = 32;
        // Connections whose A-ASSOCIATE-RQ has not fully arrived yet, and how long one may
        // take. Past the time the connection is dropped; past the number the one that has
        // waited longest is.
        int MaxPendingConnections = 32;
        int RequestTimeoutSeconds = 10;
        // Largest A-ASSOCIATE-RQ taken; a larger one is aborted unread.
        int MaxRequestBytes = 256 * 1024;
        // DCMTK's own time-out for association messages (release, abort).
        int AcseTimeoutSeconds = 30;
        // Longest silence on an established association (between or inside messages).
        int DimseTimeoutSeconds = 120;
        // Largest data set a C-STORE may bring, as it comes; what a deflated one inflates to
        // has the structure check's bound, as on every road.
        int64_t MaxDataSetBytes = int64_t{2} << 30;
    };

    // Called on the association's worker thread once its A-ASSOCIATE-RQ has been read; it
    // answers the request and serves the association. The server drops and frees the
    // association afterwards.
    using AssociationHandler = std::function<void(T_ASC_Association* association, const Options& options)>;

    // Binds and listens. Throws std::system_error when the address cannot be bound (for
    // example a port that another process holds).
    DicomAssociationServer(Options options, AssociationHandler handler);
    ~DicomAssociationServer();
    DicomAssociationServer(const DicomAssociationServer&) = delete;
    DicomAssociationServer& operator=(const DicomAssociationServer&) = delete;

    bool IsListening() const { return mListening.load(); }
    const std::string& Address() const { return mOptions.Address; }
    // The bound port (the one asked for, or the one the system chose for port 0).
    int Port() const { return mBoundPort; }

    // Stops accepting, aborts the associations still running and waits for their workers.
    // Harmless when already stopped.
    void Stop();

    // Associations being served right now (their request was taken).
    int ActiveAssociationCount() const;
    // Connections still waiting for their association request.
    int PendingConnectionCount() const;

    // Whether a server of this process holds the port.
    static bool IsPortHeldInProcess(int port);

private:
    void AcceptLoop();
    void Serve(int fd);
    enum class Request { Complete, TooLarge, Failed };
    Request WaitForAssociationRequest(int fd);

    Options mOptions;
    AssociationHandler mHandler;
    T_ASC_Network* mNetwork = nullptr;
    int mListenFd = -1;
    int mStopFd = -1;
    int mBoundPort = 0;
    std::atomic<bool> mListening{false};
    std::atomic<bool> mStopping{false};
    std::thread mAcceptThread;

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    int mWorkers = 0; // threads serving a connection, pending or negotiated
    int mPending = 0;
    std::deque<int> mWaiting; // pending connections not yet given way, oldest first
    int mActive = 0;
    std::set<int> mLiveSockets; // sockets of every connection served, shut down by Stop
    bool mStopped = false;
};

} // namespace TalWinRT
