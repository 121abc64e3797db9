#pragma once

#include "cloud/api/FormUrlEncoding.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Platform::Net {
class HttpClient;
}

namespace TalWinRT {

class LoopbackRedirectListener;

struct OidcClientOptions {
    // The provider's base address ("https://" and its domain); discovery is read below it.
    std::string Authority;
    std::string ClientId;
    std::string Scope;
    // How long the sign-in waits for the browser to come back before it counts as
    // closed by the user.
    std::chrono::milliseconds SignInTimeout{std::chrono::minutes(5)};
};

// What a sign-in or a refresh gave: an error text (blank on success; "UserCancel" when the
// sign-in was cancelled, "SignInTimedOut" when the browser did not come back in time) or
// the three tokens.
struct LoginResult {
    std::string Error;
    std::string ErrorDescription;
    std::string AccessToken;
    std::string IdentityToken;
    std::string RefreshToken;

    bool IsError() const { return Error.find_first_not_of(" \t\r\n") != std::string::npos; }
};

// An OpenID Connect client for a native application: the authorization-code flow with
// PKCE in the user's browser, back through a one-shot listener on 127.0.0.1 (RFC 8252),
// and the token, refresh and logout requests over HTTP. The browser is opened through
// Platform::Net::UriLauncher, whose opener tests replace.
class OidcClient {
public:
    OidcClient(OidcClientOptions options, Platform::Net::HttpClient& http);
    ~OidcClient();

    const OidcClientOptions& Options() const { return mOptions; }

    // Interactive sign-in with extra authorisation parameters in the order given. A
    // failure to reach the provider (discovery, the code exchange) raises; everything the
    // provider answers comes back in the result.
    LoginResult LoginAsync(const FormParameters& extraParameters);
    // Ends a sign-in that waits for the browser, from any thread; it returns
    // "UserCancel". A sign-in that has not started yet is not affected.
    void CancelLogin();

    // The refresh-token grant. Transport failures raise; a refusal is in the result.
    LoginResult RefreshTokenAsync(const std::string& refreshToken, const FormParameters& extraParameters);

    // Ends the provider's session of this client. Raises when the provider cannot be
    // reached or answers with a failure.
    void LogoutAsync();

    static constexpr const char* UserCancel = "UserCancel";
    // The browser never came back within the options' SignInTimeout.
    static constexpr const char* TimedOut = "SignInTimedOut";
    // The browser could not be opened at all.
    static constexpr const char* BrowserUnavailable = "browser_unavailable";

private:
    struct Endpoints {
        std::string Authorization;
        std::string Token;
        std::string EndSession;  // empty when the provider names none
    };
    Endpoints Discover();
    LoginResult RequestTokens(const FormParameters& form);

    OidcClientOptions mOptions;
    Platform::Net::HttpClient& mHttp;
    std::mutex mMutex;
    std::optional<Endpoints> mEndpoints;
    std::shared_ptr<LoopbackRedirectListener> mListener;
};

} // namespace TalWinRT
