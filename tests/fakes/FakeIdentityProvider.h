#pragma once

#include "support/ScriptedHttpServer.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace TestKit {

// A user the fake provider knows. A claim left empty is not put into the access token.
struct FakeIdentityUser {
    std::string Email = "ann.smith@example.com";
    std::string Password = "secret";
    std::optional<std::string> TenantId = std::string("42");
    std::optional<std::string> LocationId = std::string("7f9a8a4e-52b1-4c63-9a57-3c1f2b0d8e11");
    std::optional<std::string> TenantStatus = std::string("2");
};

// A fake OpenID Connect provider on the scripted loopback server: discovery, authorize
// (a 302 back to the caller's loopback redirect with the code and state), the token
// endpoint (authorization code with PKCE S256, refresh token), delegation, logout, the
// legacy resource-owner sign-in ("oauth/ro") and "userinfo". Tokens are unsigned JWTs
// whose namespaced claims carry e-mail, tenant, location and tenant status, expiring
// TokenLifetime after the current clock's time.
//
// Opener() stands for the user's browser: it follows the authorize address on its own
// thread (as the browser would) according to Browser.
class FakeIdentityProvider {
public:
    using Json = nlohmann::json;

    static constexpr const char* kClientId = "fake-app-client";
    static constexpr const char* kDataServiceClientId = "fake-data-service-client";
    static constexpr const char* kAudience = "https://api.example.test/";
    static constexpr const char* kClaimNamespace = "https://claims.example.test/";

    FakeIdentityProvider();
    ~FakeIdentityProvider();
    FakeIdentityProvider(const FakeIdentityProvider&) = delete;
    FakeIdentityProvider& operator=(const FakeIdentityProvider&) = delete;

    std::string BaseUrl() const { return mServer.BaseUrl(); }
    ScriptedHttpServer& Server() { return mServer; }

    // The user that the next interactive sign-in signs in as.
    void SetUser(FakeIdentityUser user);
    FakeIdentityUser User() const;

    // What the browser does with the authorize address.
    enum class BrowserAction {
        SignIn,       // follow it to the redirect
        Deny,         // the provider redirects back with error=access_denied
        ForgeState,   // another local program calls the redirect first, with a state and
                      // code of its own; then the browser follows it as for SignIn
        Close,        // never come back; OnClose runs instead
    };
    // The scripted behaviours below are set by the test thread and read by the server's
    // threads, which nothing else orders, so each is atomic.
    std::atomic<BrowserAction> Browser{BrowserAction::SignIn};
    std::function<void()> OnClose;
    // The status the forged redirect of ForgeState was answered with (0 before it ran).
    std::atomic<int> ForgedRedirectStatus{0};
    // The opener to install with Platform::Net::UriLauncher::SetOpener.
    std::function<bool(const std::string&)> Opener();
    // Waits for every browser thread started so far.
    void JoinBrowser();

    // Token endpoint behaviour.
    std::atomic<std::chrono::seconds> TokenLifetime{std::chrono::seconds(3600)};
    std::atomic<bool> OmitIdTokenOnRefresh{false};
    std::atomic<bool> OmitRefreshTokenOnRefresh{false};
    std::atomic<bool> RotateRefreshTokens{true};
    // Answers to delegation: 0 = normal; otherwise this status with a body that still
    // carries an id_token, as a misbehaving proxy might.
    std::atomic<int> DelegationFaultStatus{0};
    // Answers to logout: 0 = normal; otherwise this status.
    std::atomic<int> LogoutFaultStatus{0};

    // Runs on the server's thread when a refresh grant arrives, before it is looked at: a
    // test holds a refresh there. Empty: none.
    void SetOnRefreshGrant(std::function<void()> hook);

    // Makes a refresh token the provider accepts, for user.
    std::string IssueRefreshToken(const FakeIdentityUser& user);
    void RevokeAllRefreshTokens();
    bool IsRefreshTokenValid(const std::string& token) const;

    // An unsigned JWT with payload.
    static std::string MintJwt(const Json& payload);
    // A user's access token, identity token or delegated token, expiring after lifetime.
    std::string AccessTokenFor(const FakeIdentityUser& user, std::chrono::seconds lifetime) const;
    std::string IdTokenFor(const FakeIdentityUser& user, std::chrono::seconds lifetime) const;

    // Query parameters of the authorize requests, in the order sent.
    std::vector<HeaderList> AuthorizeRequests() const;
    std::vector<RecordedRequest> TokenRequests() const { return mServer.RequestsTo("POST", "/oauth/token"); }
    std::vector<RecordedRequest> DelegationRequests() const { return mServer.RequestsTo("POST", "/delegation"); }
    std::vector<RecordedRequest> LogoutRequests() const { return mServer.RequestsTo("GET", "/v2/logout"); }
    // Delegated tokens issued so far.
    std::vector<std::string> DelegatedTokens() const;

private:
    struct PendingCode {
        std::string Challenge;
        std::string RedirectUri;
        FakeIdentityUser User;
    };
    ScriptedReply Authorize(const RecordedRequest& request);
    ScriptedReply Token(const RecordedRequest& request);
    ScriptedReply Delegation(const RecordedRequest& request);
    ScriptedReply ResourceOwner(const RecordedRequest& request);
    ScriptedReply UserInfo(const RecordedRequest& request);
    Json TokenReply(const FakeIdentityUser& user, bool withIdToken, std::optional<std::string> refreshToken);

    ScriptedHttpServer mServer;
    mutable std::mutex mMutex;
    FakeIdentityUser mUser;
    std::map<std::string, PendingCode> mCodes;
    std::map<std::string, FakeIdentityUser> mRefreshTokens;
    std::map<std::string, FakeIdentityUser> mIdTokens;
    std::map<std::string, FakeIdentityUser> mAccessTokens;
    std::vector<std::string> mDelegated;
    std::vector<std::thread> mBrowsers;
    std::function<void()> mOnRefreshGrant;
    mutable uint64_t mSerial = 0;
};

} // namespace TestKit
