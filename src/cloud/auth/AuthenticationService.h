#pragma once

#include "cloud/auth/AuthStatusUpdatedEventArgs.h"
#include "cloud/auth/JsonWebToken.h"
#include "cloud/auth/OidcClient.h"
#include "platform/security/PasswordCredential.h"
#include "appcore/AppValue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Platform::Security {
class PasswordVault;
}

namespace TalWinRT {

// Signs the user in through the OpenID Connect provider and turns the tokens into the
// application's session: the user record and profile values of App, the cloud API's
// bearer token, the legacy data service's delegated user and the refresh token kept in
// the credential locker. Renews, restores and ends that session. Static. One refresh runs
// at a time; a logout and a refresh's writes exclude each other, and a refresh that began
// before a logout writes nothing. A sign-in and a refresh that overlap both write the
// state, the later wins.
class AuthenticationService {
public:
    static constexpr const char* RefreshTokenVaultResource = "TalUWP.Auth0.RefreshToken";
    static constexpr const char* Scope = "openid profile email offline_access";
    // The provider's user-name-and-password connection, when the deployment names none.
    static constexpr const char* DefaultConnection = "Corlane";

    // Deployment settings of the provider (empty when not set).
    static std::string Auth0Domain();
    static std::string Auth0Audience();
    static std::string ClaimNamespace();
    static std::string Connection();

    // StatusUpdated: raised synchronously on the caller's thread with a null sender.
    using StatusHandler = std::function<void(const void* sender, const AuthStatusUpdatedEventArgs& args)>;
    using HandlerToken = uint64_t;
    static HandlerToken AddStatusUpdated(StatusHandler handler);
    static void RemoveStatusUpdated(HandlerToken token);
    static void UpdateStatus(const std::string& status);

    static std::shared_ptr<OidcClient> CreateClient();
    // How long an interactive sign-in waits for the browser to come back (5 minutes unless
    // set), for the clients created from now on.
    static void SetSignInTimeout(std::chrono::milliseconds timeout);
    // The client of the last sign-in or refresh; none after logout. The login page ends
    // a sign-in that waits for the browser through its CancelLogin.
    static std::shared_ptr<OidcClient> Client();

    // Interactive sign-in in the user's browser; on success the session is set up
    // (failures of that reach the caller). The result's error is "UserCancel" when the
    // browser never came back.
    static LoginResult Login();

    static void ConfigureSessionAsync(const std::optional<std::string>& accessToken,
                                      const std::optional<std::string>& identityToken,
                                      const std::optional<std::string>& refreshToken, const std::string& source);
    static void ConfigureAppForUser(const std::string& identityToken, const JsonWebToken& accessToken);
    static std::optional<std::string> GetClaimValue(const JsonWebToken& token, const std::string& claimName);
    static void ConfigureCorData(const std::string& identityToken);
    // The delegation grant; the delegated token of the legacy data service. Fails on a
    // reply that is not a success or carries no "id_token".
    static std::string ManualDelegationAsync(const std::string& identityToken);
    static void ConfigureCorApi(const std::string& accessToken);

    // Refresh-token store.
    static void PersistRefreshToken(const std::optional<std::string>& refreshToken, const std::string& source);
    static std::optional<std::string> TryReadRefreshToken();
    static void ClearStoredRefreshToken();
    static std::optional<std::string> ResolveRefreshTokenUsername();
    static std::optional<Platform::Security::PasswordCredential> TryRetrieveCredential(
        Platform::Security::PasswordVault& vault, const std::string& userName);
    static void RemoveCredentialIfPresent(Platform::Security::PasswordVault& vault, const std::string& userName);

    // Silent refresh with the stored refresh token; true when the session was renewed
    // and is complete. Never fails; every outcome is a line of "auth-session.log". A call
    // made while another refreshes waits for it (a bounded time) and takes its outcome.
    static bool TryRefreshSessionAsync(const std::optional<std::string>& source = std::nullopt);
    static bool TryRestoreSessionAsync(const std::optional<std::string>& source = std::nullopt);
    // Ends the local session (always, also when the provider's logout fails, which is
    // then passed on); with true also the provider's session and every stored token.
    static void Logout(bool logoutFromIdentityProvider);

    // The session counts as expired when the API token, the data-service user's token or
    // the user record's identity token is blank or expired.
    static bool HasSessionExpired();

    // Makes TryRefreshSessionAsync the cloud client's refresh after a 401. Start-up calls it.
    static void RegisterSessionRefresh();

    // Forgets the client, the last credential user name and every status handler.
    static void ResetForTests();

private:
    static bool RefreshSessionOnce(const std::string& source);

public:
    // The credential-locker user name under which a refresh token was last stored or
    // found in this run.
    static inline AppValue<std::optional<std::string>> sRefreshTokenUsername;
};

} // namespace TalWinRT
