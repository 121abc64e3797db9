/*
 * Lends one socket to DCMTK for as long as a lock-holding object lives.
 */
#include "platform/net/DcmtkSocketHandover.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dul.h>

namespace Platform::Net {

std::mutex& DcmtkSocketHandover::Guard() {
    static std::mutex guard;
    return guard;
}

DcmtkSocketHandover::DcmtkSocketHandover(int socket) : mLock(Guard()) { dcmExternalSocketHandle.set(socket); }

// The body runs before mLock is destroyed, so the hook is cleared under the guard.
DcmtkSocketHandover::~DcmtkSocketHandover() { dcmExternalSocketHandle.set(DCMNET_INVALID_SOCKET); }

} // namespace Platform::Net
