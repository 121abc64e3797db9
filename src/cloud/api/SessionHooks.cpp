#include "cloud/api/SessionHooks.h"

#include "platform/runtime/GuardedSlot.h"

namespace TalWinRT {

namespace {
Platform::Runtime::GuardedSlot<ISessionRefresh> gRefresh;
Platform::Runtime::GuardedSlot<ISessionTimeoutHandling> gTimeout;
} // namespace

void SessionHooks::RegisterRefresh(std::shared_ptr<ISessionRefresh> refresh) { gRefresh.Set(std::move(refresh)); }

void SessionHooks::RegisterTimeoutHandling(std::shared_ptr<ISessionTimeoutHandling> handling) {
    gTimeout.Set(std::move(handling));
}

bool SessionHooks::TryRefreshSessionAsync(const std::string& source) {
    const auto refresh = gRefresh.Get();
    // Called outside the lock: a refresh runs a sign-in round trip and may re-register.
    return refresh ? refresh->TryRefreshSessionAsync(source) : false;
}

void SessionHooks::HandleSessionTimeoutAsync(const std::string& source, const std::string& detail,
                                             bool showDialog) {
    const auto handling = gTimeout.Get();
    if (handling) {
        handling->HandleSessionTimeoutAsync(source, detail, showDialog);
    }
}

} // namespace TalWinRT
