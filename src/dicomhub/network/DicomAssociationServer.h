#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

struct T_ASC_Network;
struct T_ASC_Association;

namespace TalWinRT {

// Our acceptor on DCMTK's association layer. It listens on its own socket (so that it can
// bind IPv6, which DCMTK's acceptor cannot), waits for the peer's A-ASSOCIATE-RQ before it
// spends anything on the connection, and serves every association on a worker thread of
// its own, at most MaxAssociations at a time. Stop ends the running associations by
// shutting their sockets, so a stop never waits on a peer.
class DicomAssociationServer {
public:
    struct Options {
        std::string Address = "0.0.0.0"; // "0.0.0.0" or "::" (the latter also takes IPv4 peers)
        int Port = 11112;
        int MaxAssociations = 32;
        // A peer that connects and does not send its A-ASSOCIATE-RQ within this time is dropped.
        int AcseTimeoutSeconds = 30;
        // Longest silence on an established association (between or inside messages).
        int DimseTimeoutSeconds = 120;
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

    // Associations being served right now.
    int ActiveAssociationCount() const;

    // Whether a server of this process holds the port.
    static bool IsPortHeldInProcess(int port);

private:
    void AcceptLoop();
    void Serve(int fd);
    bool WaitForAssociationRequest(int fd);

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
    int mActive = 0;
    std::set<int> mLiveSockets; // sockets of running associations, shut down by Stop
    bool mStopped = false;
};

} // namespace TalWinRT
