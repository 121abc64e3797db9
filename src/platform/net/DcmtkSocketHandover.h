#pragma once

#include <mutex>

namespace Platform::Net {

// DCMTK takes a socket that someone else opened through one process-wide variable
// (dcmExternalSocketHandle), read when an association is received or requested. Every
// piece of code that sets it must hold this guard from setting it until DCMTK has taken
// the socket, or two threads hand DCMTK each other's connections. Keep the hold short:
// it serialises every hand-over in the process.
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
