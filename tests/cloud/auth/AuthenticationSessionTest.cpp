/*
 * Tests how a signed-in session is refreshed, restored after a logout and ended, against a fake
 * identity provider. The stored refresh token outlives the in-memory state: a refresh finds it by
 * user name, exchanges it at the provider, and updates the access token, the user record, the API
 * header and the store. A logout without the provider keeps that token for a later restore, while
 * one with the provider removes it. The last tests hold the provider's answer back to check a
 * refresh that overlaps a logout or other refreshes.
 */
#include "cloud/AuthTestSupport.h"

#include "cloud/api/SessionHooks.h"

#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <thread>

using namespace TalWinRT;
using AuthTest::AuthFixture;
using TestKit::FakeIdentityProvider;
using TestKit::FakeIdentityUser;
using ::testing::ElementsAre;

namespace {
using Line = AuthFixture::Line;
// Passed as the caller's name; the sign-in log must show it as the source of the line.
constexpr const char* kSource = "StorageMgr.CheckSession";
} // namespace

// Gives the tests a completed interactive sign-in to start from.
class SessionFixture : public AuthFixture {
protected:
    // A signed-in session as an interactive sign-in leaves it.
    void SignIn() {
        ASSERT_FALSE(AuthenticationService::Login().IsError());
        idp.JoinBrowser();
        // Drops the status messages of the sign-in, so a test can compare the list with what its
        // own calls add.
        statuses.clear();
    }
};

TEST_F(SessionFixture, RefreshRenewsTheSessionAndRewritesTheStoredToken) {
    SignIn();
    // Old values are copied before the refresh, since the refresh overwrites both.
    const auto oldToken = StoredTokens().at(0).Password;
    const auto oldAccess = *App::aApiToken.Get();

    EXPECT_TRUE(AuthenticationService::TryRefreshSessionAsync(std::string(kSource)));
    EXPECT_NE(*App::aApiToken.Get(), oldAccess);
    // The refresh must also rebuild the header of the API client; changing the shared token alone
    // would leave the old one in use.
    EXPECT_EQ(AuthorizationHeader(), "Bearer " + *App::aApiToken.Get());
    const auto stored = StoredTokens();
    // Still one entry: the new token replaces the old one instead of being added beside it.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(stored[0].Password, oldToken);
    EXPECT_TRUE(idp.IsRefreshTokenValid(stored[0].Password));
    EXPECT_THAT(statuses, ElementsAre("Refreshing session"));
    EXPECT_THAT(AuthLog(), ElementsAre(Line{kSource, "Silent session refresh succeeded."}));
    // The refresh asks for the API audience and nothing else.
    const auto refresh = idp.TokenRequests().back().Body;
    EXPECT_NE(refresh.find("grant_type=refresh_token"), std::string::npos);
    EXPECT_NE(refresh.find("audience="), std::string::npos);
    // A refresh must not carry the connection parameter.
    EXPECT_EQ(refresh.find("connection="), std::string::npos);
}

TEST_F(SessionFixture, RefreshOutcomesWrittenToTheSignInLog) {
    // No stored token: exactly one line, under the caller's source.
    EXPECT_FALSE(AuthenticationService::TryRefreshSessionAsync(std::string(kSource)));
    EXPECT_THAT(AuthLog(), ElementsAre(Line{kSource, "Silent session refresh skipped because no refresh token is stored."}));
    // With nothing stored, the call ends before it contacts the provider.
    EXPECT_TRUE(idp.TokenRequests().empty());

    // A token the provider refuses is kept for the next attempt.
    SignIn();
    const auto kept = StoredTokens().at(0).Password;
    idp.RevokeAllRefreshTokens();
    // With no source given, the log line falls under the method's own name.
    EXPECT_FALSE(AuthenticationService::TryRefreshSessionAsync(std::nullopt));
    EXPECT_EQ(AuthLog().back(), (Line{"AuthenticationService.TryRefreshSessionAsync",
                                      "Silent session refresh failed. error=invalid_grant"}));
    // A refusal does not delete the token, so a later attempt can still try it.
    EXPECT_EQ(StoredTokens().at(0).Password, kept);
}

TEST_F(SessionFixture, RefreshWithoutNewTokensKeepsTheOldOnes) {
    SignIn();
    const auto idToken = App::aAuth0User.Get()->IdToken;
    const auto refreshToken = StoredTokens().at(0).Password;
    // The provider now answers with an access token only. Rotation is switched off as well, so the
    // refresh token already stored remains the one to use.
    idp.OmitIdTokenOnRefresh = true;
    idp.OmitRefreshTokenOnRefresh = true;
    idp.RotateRefreshTokens = false;

    EXPECT_TRUE(AuthenticationService::TryRefreshSessionAsync(std::string(kSource)));
    EXPECT_EQ(App::aAuth0User.Get()->IdToken, idToken);
    EXPECT_EQ(StoredTokens().at(0).Password, refreshToken);

    // With no user record there is no identity token to keep: the set-up fails.
    App::aAuth0User = std::nullopt;
    // Gives the token lookup a user name now that the record is gone. The outcome wanted is the
    // exception during set-up, not the skip for a missing token.
    App::mAppSettings().Insert("lastusername", "ann.smith@example.com");
    EXPECT_FALSE(AuthenticationService::TryRefreshSessionAsync(std::string(kSource)));
    EXPECT_EQ(AuthLog().back(), (Line{kSource, "Silent session refresh failed with an exception."}));
    // The message seen through the log helper is only a general one, so the file is read as raw
    // text to find the cause of the exception.
    std::ifstream in(Platform::Storage::ApplicationData::LocalFolderPath() / "corlane-imaging" / "diagnostics" /
                     "auth-session.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Auth0 did not return an identity token for Mobile Services delegation."), std::string::npos);
}

TEST_F(SessionFixture, RefreshThatLeavesAnExpiredSessionReportsIt) {
    SignIn();
    // Tokens now arrive ten seconds past their expiry. The provider grants the refresh, yet the
    // result must be false because the session it leaves is not usable.
    idp.TokenLifetime = std::chrono::seconds(-10);
    EXPECT_FALSE(AuthenticationService::TryRefreshSessionAsync(std::string(kSource)));
    EXPECT_EQ(AuthLog().back(), (Line{kSource, "Silent session refresh produced incomplete or expired auth state."}));
    EXPECT_TRUE(AuthenticationService::HasSessionExpired());
}

TEST_F(SessionFixture, StoredTokenBelongsToOneUserOnly) {
    // Another user's token on the same workstation never restores a session.
    Store("bob@example.com", idp.IssueRefreshToken(FakeIdentityUser{.Email = "bob@example.com"}));
    App::mAppSettings().Insert("lastusername", "Ann.Smith@Example.com");
    // A token is in the store, but under another name, so the lookup must give none instead of
    // taking whatever is there.
    EXPECT_EQ(AuthenticationService::TryReadRefreshToken(), std::nullopt);
    EXPECT_FALSE(AuthenticationService::TryRestoreSessionAsync(std::string()));
    EXPECT_THAT(AuthLog(), ElementsAre(Line{"AuthenticationService.TryRestoreSessionAsync",
                                            "Silent session refresh skipped because no refresh token is stored."}));

    // The user's own token is found whatever the letter case and blanks of the name.
    const auto own = idp.IssueRefreshToken(idp.User());
    Store("ann.smith@example.com", own);
    // Leading blanks and capitals differ from the key used to store the token; both are evened out
    // before the lookup.
    App::mAppSettings().Insert("lastusername", "  ANN.smith@example.com");
    EXPECT_EQ(AuthenticationService::TryReadRefreshToken(), own);
    EXPECT_TRUE(AuthenticationService::TryRestoreSessionAsync(std::nullopt));
    EXPECT_EQ(App::aAuth0User.Get()->Profile["name"], "ann.smith@example.com");
    EXPECT_EQ(AuthLog().back(), (Line{"AuthenticationService.TryRestoreSessionAsync", "Silent session refresh succeeded."}));

    // Letters beyond ASCII fold too, so the same person finds one key however it was typed.
    Store("åsa.ström@example.com", "asas-token");
    // Removes the user restored just above, so the name comes from the setting.
    App::aAuth0User = std::nullopt;
    App::mAppSettings().Insert("lastusername", " ÅSA.Ström@Example.com ");
    EXPECT_EQ(AuthenticationService::ResolveRefreshTokenUsername(), "åsa.ström@example.com");
    EXPECT_EQ(AuthenticationService::TryReadRefreshToken(), "asas-token");
}

TEST_F(SessionFixture, LogoutWithoutTheProviderKeepsTheStoredTokenForARestore) {
    SignIn();
    // Makes sure there is a tenant to clear, or the check after the logout would hold without any
    // work done.
    ASSERT_TRUE(App::aTenantId.Get().has_value());
    AuthenticationService::Logout(false);
    EXPECT_FALSE(App::aApiToken.Get());
    // The next user does not inherit the tenant.
    EXPECT_FALSE(App::aTenantId.Get().has_value());
    EXPECT_FALSE(App::aAuth0User.Get());
    EXPECT_FALSE(AuthenticationService::Client());
    // Must come before the next line, where Instance builds a new client. That one has no
    // authorization header because the token is already gone.
    EXPECT_FALSE(ApiService::ApiClient());
    EXPECT_FALSE(ApiService::Instance()->ApiClient()->DefaultHeader("Authorization"));
    EXPECT_TRUE(idp.LogoutRequests().empty());
    // The kept token is what makes the restore at the end of this test possible.
    EXPECT_EQ(StoredTokens().size(), 1u);
    EXPECT_EQ(AuthLog().back(), (Line{"AuthenticationService.Logout",
                                      "Clearing local auth state without signing out of the Auth0 session."}));

    EXPECT_TRUE(AuthenticationService::TryRestoreSessionAsync(std::string("LoginPage.SetupLogin.SilentRestore")));
    EXPECT_TRUE(App::aAuth0User.Get());
}

TEST_F(SessionFixture, LogoutWithTheProviderRemovesEveryStoredToken) {
    SignIn();
    Store("bob@example.com", "bobs-token");
    AuthenticationService::Logout(true);
    // Every stored token goes, including the one of another user who was not signed in.
    EXPECT_TRUE(StoredTokens().empty());
    EXPECT_FALSE(AuthenticationService::sRefreshTokenUsername.Get());
    EXPECT_FALSE(App::aApiToken.Get());
    EXPECT_FALSE(App::aAuth0User.Get());
    ASSERT_EQ(idp.LogoutRequests().size(), 1u);
    EXPECT_EQ(idp.LogoutRequests()[0].QueryValue("client_id"), FakeIdentityProvider::kClientId);
    EXPECT_EQ(AuthLog().back(), (Line{"AuthenticationService.Logout",
                                      "Signing out of the Auth0 session and clearing local auth state."}));

    // With the store empty, a restore has nothing to exchange and is skipped, so the user has to
    // sign in again.
    EXPECT_FALSE(AuthenticationService::TryRestoreSessionAsync(std::nullopt));
    EXPECT_EQ(AuthLog().back().message, "Silent session refresh skipped because no refresh token is stored.");
}

TEST_F(SessionFixture, FailingProviderLogoutStillEndsTheLocalSession) {
    SignIn();
    idp.LogoutFaultStatus = 503;
    // The provider's error reaches the caller, but only after the local state is cleared. The
    // checks below would fail if the exception cut the clean-up short.
    EXPECT_THROW(AuthenticationService::Logout(true), std::runtime_error);
    EXPECT_FALSE(App::aApiToken.Get());
    EXPECT_FALSE(App::aAuth0User.Get());
    EXPECT_FALSE(AuthenticationService::Client());
    EXPECT_FALSE(ApiService::ApiClient());
    EXPECT_TRUE(StoredTokens().empty());
}

TEST_F(SessionFixture, CloudClientRefreshesThroughTheRegisteredService) {
    SignIn();
    AuthenticationService::RegisterSessionRefresh();
    const auto before = *App::aApiToken.Get();
    // Goes through the hook the API client uses, and the source given here must arrive unchanged
    // in the log.
    EXPECT_TRUE(SessionHooks::TryRefreshSessionAsync("ApiService.ValidateResponse"));
    // Unregistered ahead of the checks, so that the global hook does not stay set for later tests.
    SessionHooks::RegisterRefresh(nullptr);
    EXPECT_NE(*App::aApiToken.Get(), before);
    EXPECT_EQ(AuthLog().back(), (Line{"ApiService.ValidateResponse", "Silent session refresh succeeded."}));
}

TEST_F(SessionFixture, CredentialLockerFailureOnStoreIsLoggedAndTheSessionStands) {
    // A file where the credential file's folder should be: every write fails.
    TestKit::TempDir scratch;
    scratch.WriteFile("blocked", "not a folder");
    // Replaced before the sign-in, because the sign-in is what writes the token. The path treats
    // the plain file as a folder, which makes the write fail.
    Platform::Security::PasswordVault::SetInstance(std::make_shared<Platform::Security::PasswordVault>(
        std::make_shared<Platform::Security::FileCredentialStore>(scratch / "blocked" / "credential-locker.json")));
    SignIn();
    // Failing to store the token costs only the later restore; the session itself is usable.
    EXPECT_TRUE(App::aApiToken.Get());
    EXPECT_EQ(AuthLog().back(), (Line{"AuthenticationService.Login", "Unable to persist Auth0 refresh token in PasswordVault."}));
}

// The refresh's answer comes after the user signed out: the session stays ended, and no
// token is left for the next start to sign the user in again.
TEST_F(SessionFixture, ARefreshThatEndsAfterALogoutWritesNothing) {
    SignIn();
    std::promise<void> arrived;
    std::promise<void> release;
    // A plain future cannot be copied, while a shared one can be captured by value in the
    // callback.
    auto released = release.get_future().share();
    // Reports that the refresh has reached the provider, then holds back the answer until the test
    // releases it. The first promise can be set only once, so this callback allows for a single
    // refresh.
    idp.SetOnRefreshGrant([&arrived, released] {
        arrived.set_value();
        released.wait();
    });
    auto refresh = std::async(std::launch::async, [] { return AuthenticationService::TryRefreshSessionAsync(std::string(kSource)); });
    ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Runs while the refresh is still waiting. The answer is released only afterwards, so a logout
    // that waited for the refresh to finish would hang here.
    AuthenticationService::Logout(true);
    release.set_value();

    // Waits for the refresh thread to end, so the checks below also catch anything it writes late.
    EXPECT_FALSE(refresh.get());
    // The callback refers to a local promise, so it is removed before that goes out of scope.
    idp.SetOnRefreshGrant({});
    EXPECT_TRUE(StoredTokens().empty());
    EXPECT_FALSE(App::aApiToken.Get());
    EXPECT_FALSE(App::aAuth0User.Get());
    EXPECT_FALSE(App::aMobileServiceUser.Get());
    EXPECT_FALSE(AuthenticationService::sRefreshTokenUsername.Get());
}

// Many calls with an expired session at once (a batch save's threads): one refresh goes to
// the provider, and every caller is renewed by it. A provider that rotates refresh tokens
// refuses the second use of one.
TEST_F(SessionFixture, CallsThatRefreshAtOnceShareOneRefresh) {
    SignIn();
    // The sign-in has made token requests of its own, so only the difference is compared.
    const size_t before = idp.TokenRequests().size();
    constexpr int kCallers = 10;
    std::atomic<int> started{0};
    idp.SetOnRefreshGrant([&started] {
        // Every caller is on its way before the first refresh is answered.
        while (started.load() < kCallers) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The counter goes up just before the call, so a counted thread may not have entered the
        // refresh yet. The pause gives the last ones time to get there.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    std::vector<std::future<bool>> calls;
    for (int i = 0; i < kCallers; ++i) {
        // The launch policy matters: deferred calls would run one after another on get, and no two
        // would overlap.
        calls.push_back(std::async(std::launch::async, [&started] {
            started.fetch_add(1);
            return AuthenticationService::TryRefreshSessionAsync(std::string(kSource));
        }));
    }
    int renewed = 0;
    for (auto& call : calls) renewed += call.get() ? 1 : 0;
    // Removed only once all calls are done, since the callback refers to the local counter.
    idp.SetOnRefreshGrant({});

    EXPECT_EQ(renewed, kCallers);
    // Ten callers and one request: had each refreshed for itself, the difference would be 10.
    EXPECT_EQ(idp.TokenRequests().size() - before, 1u);
    ASSERT_EQ(StoredTokens().size(), 1u);
    EXPECT_TRUE(idp.IsRefreshTokenValid(StoredTokens()[0].Password));
}
