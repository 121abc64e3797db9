#include "cloud/api/SessionHooks.h"

#include <mutex>

namespace TalWinRT {

namespace {
std::mutex gMutex;
std::shared_ptr<ISessionRefresh> gRefresh;
std::shared_ptr<ISessionTimeoutHandling> gTimeout;
} // namespace

void SessionHooks::RegisterRefresh(std::shared_ptr<ISessionRefresh> refresh) {
    std::lock_guard lock(gMutex);
    gRefresh = std::move(refresh);
}

void SessionHooks::RegisterTimeoutHandling(std::shared_ptr<ISessionTimeoutHandling> handling) {
    std::lock_guard lock(gMutex);
    gTimeout = std::move(handling);
}

bool SessionHooks::TryRefreshSessionAsync(const std::string& source) {
    std::shared_ptr<ISessionRefresh> refresh;
    {
        std::lock_guard lock(gMutex);
        refresh = gRefresh;
    }
    // Called outside the lock: a refresh runs a sign-in round trip and may re-register.
    return refresh ? refresh->TryRefreshSessionAsync(source) : false;
}

void SessionHooks::HandleSessionTimeoutAsync(const std::string& source, const std::string& detail,
                                             bool showDialog) {
    std::shared_ptr<ISessionTimeoutHandling> handling;
    {
        std::lock_guard lock(gMutex);
        handling = gTimeout;
    }
    if (handling) {
        handling->HandleSessionTimeoutAsync(source, detail, showDialog);
    }
}

} // namespace TalWinRT
