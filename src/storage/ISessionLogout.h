#pragma once

namespace TalWinRT {

// The application's logout (the global logout handler of the shell), which the session
// time-out handling ends with. Registered by the shell through DataStoreHooks.
class ISessionLogout {
public:
    virtual ~ISessionLogout() = default;
    // Runs on the UI thread and blocks until the login page shows: stops the signed-in
    // services, signs out (at the identity provider only when told to), empties the data
    // store's lists (StorageMgr::ClearCollectionsForLogout) and navigates the window's root
    // frame to the login page. Keeps App::aPendingSessionRecoveryLogin only when told to.
    virtual void GlobalLogoutButtonHandlerAsync(bool preservePendingSessionRecoveryLogin,
                                                bool logoutFromIdentityProvider) = 0;
};

} // namespace TalWinRT
