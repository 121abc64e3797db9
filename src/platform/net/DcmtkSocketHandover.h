#pragma once

#include <mutex>

namespace Platform::Net {

// DCMTK takes a socket that someone else opened through one process-wide variable
// (dcmExternalSocketHandle), read when an association is received. Every piece of code
// that sets it must hold this guard from setting it until DCMTK has taken the socket, or
// two threads hand DCMTK each other's connections. DCMTK's own accept reads it too, before
// it looks at its listening socket: an acceptor of DCMTK's in the same process as one of
// ours must accept its connections itself and hand them over here as well, or it takes a
// connection meant for ours. Keep the hold short: it serialises every hand-over in the
// process.
class DcmtkSocketHandover {
public:
    // Locks the process-wide guard and points DCMTK's hook at the socket.
    explicit DcmtkSocketHandover(int socket);
    // Clears the hook and releases the guard.
    ~DcmtkSocketHandover();
    DcmtkSocketHandover(const DcmtkSocketHandover&) = delete;
    DcmtkSocketHandover& operator=(const DcmtkSocketHandover&) = delete;

    // The guard itself, for code that sets the hook in another way.
    static std::mutex& Guard();

private:
    std::lock_guard<std::mutex> mLock;
};

} // namespace Platform::Net
