#pragma once

#include <memory>
#include <string>

namespace TalWinRT {

// The silent session refresh. The sign-in service registers it; the cloud client sits
// below that service and reaches it only through this.
class ISessionRefresh {
public:
    virtual ~ISessionRefresh() = default;
    // True when the session was renewed (the new token is already in the cloud client's
    // header). Blocks.
    virtual bool TryRefreshSessionAsync(const std::string& source) = 0;
};

// The data store's handling of a session that could not be renewed (a last refresh, then
// the dialog and the logout). Must not throw.
class ISessionTimeoutHandling {
public:
    virtual ~ISessionTimeoutHandling() = default;
    virtual void HandleSessionTimeoutAsync(const std::string& source, const std::string& detail,
                                           bool showDialog) = 0;
};

// Where the upper layers register those two at start-up (tests register fakes). Until
// something is registered a refresh never succeeds and the timeout handling does nothing.
class SessionHooks {
public:
    static void RegisterRefresh(std::shared_ptr<ISessionRefresh> refresh);
    static void RegisterTimeoutHandling(std::shared_ptr<ISessionTimeoutHandling> handling);

    static bool TryRefreshSessionAsync(const std::string& source);
    static void HandleSessionTimeoutAsync(const std::string& source, const std::string& detail, bool showDialog);
};

} // namespace TalWinRT
