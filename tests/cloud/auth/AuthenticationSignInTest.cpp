/*
 * Signs in through AuthenticationService against a fake identity provider and compares both ends:
 * the requests the provider recorded and the state the application holds afterwards. A sign-in
 * runs from the authorize request over the loopback redirect and the code exchange to a delegation
 * call, filling the App values, the cloud client and the stored tokens on the way. The cases of
 * one test share the fixture's provider, so its browser behaviour and faults are set before Login,
 * and the browser is joined before the next sign-in. Two tests also call the set-up steps directly
 * to reach their checks.
 */
#include "cloud/AuthTestSupport.h"

#include "platform/security/Base64.h"
#include "platform/security/Sha256.h"

#include <gmock/gmock.h>

#include <set>

using namespace TalWinRT;
using AuthTest::AuthFixture;
using TestKit::FakeIdentityProvider;
using TestKit::FakeIdentityUser;
using ::testing::ElementsAre;

namespace {

// Takes the first entry with the key. The "(absent)" marker keeps a parameter that was not sent
// apart from one sent with an empty value, a difference the login_hint cases depend on.
std::string Param(const TestKit::HeaderList& params, const std::string& key) {
    for (const auto& [k, v] : params) {
        if (k == key) return v;
    }
    return "(absent)";
}

// Drops the parameters that belong to the authorization code flow itself and keeps the rest in the
// order they were sent, so a comparison with a list of keys checks order and duplicates too.
std::vector<std::string> ExtraKeys(const TestKit::HeaderList& params) {
    static const std::set<std::string> flow{"response_type", "client_id",      "redirect_uri",         "scope",
                                            "state",         "code_challenge", "code_challenge_method"};
    std::vector<std::string> keys;
    for (const auto& entry : params) {
        if (!flow.count(entry.first)) keys.push_back(entry.first);
    }
    return keys;
}

// The PKCE transformation named S256: the SHA-256 digest of the verifier's text in unpadded
// base64url. Computing it here from the verifier ties the token request to the earlier authorize
// request.
std::string S256(const std::string& verifier) {
    Platform::Security::Sha256 hash;
    hash.Update(verifier);
    const auto digest = hash.Final();
    return Platform::Security::Base64::UrlEncode(digest.data(), digest.size());
}

} // namespace

TEST_F(AuthFixture, InteractiveSignInThroughTheLoopbackRedirectSetsUpTheWholeSession) {
    FakeIdentityUser user;
    // The blanks and capitals show where the claim is kept as sent and where it is normalised: the
    // profile name and the data service user id keep them, the stored user name is trimmed and
    // lower-cased.
    user.Email = "  Ann.Smith@Example.COM ";
    idp.SetUser(user);

    const auto result = AuthenticationService::Login();
    ASSERT_FALSE(result.IsError()) << result.Error << " " << result.ErrorDescription;

    // The browser was sent to the provider with state and a PKCE challenge, and the
    // code exchange proved the verifier behind it.
    const auto authorize = idp.AuthorizeRequests();
    ASSERT_EQ(authorize.size(), 1u);
    EXPECT_EQ(Param(authorize[0], "scope"), "openid profile email offline_access");
    EXPECT_EQ(Param(authorize[0], "code_challenge_method"), "S256");
    EXPECT_GE(Param(authorize[0], "state").size(), 32u);
    const auto exchange = idp.TokenRequests();
    ASSERT_EQ(exchange.size(), 1u);
    const auto form = exchange[0].Body;
    const auto verifierAt = form.find("code_verifier=");
    ASSERT_NE(verifierAt, std::string::npos);
    // 14 is the length of "code_verifier=". If the verifier is the last field, find returns npos
    // and the resulting huge count is cut by substr at the end of the form.
    const auto verifier = form.substr(verifierAt + 14, form.find('&', verifierAt) - verifierAt - 14);
    EXPECT_EQ(S256(verifier), Param(authorize[0], "code_challenge"));

    // Session state, the header of the cloud client, the delegated user, the stored token.
    EXPECT_EQ(App::aApiToken.Get(), result.AccessToken);
    EXPECT_EQ(AuthorizationHeader(), "Bearer " + result.AccessToken);
    const auto signedIn = App::aAuth0User.Get();
    ASSERT_TRUE(signedIn);
    EXPECT_EQ(signedIn->IdToken, result.IdentityToken);
    // Comparing the dumped text fixes the key order as well. The tenant values stay strings in the
    // profile, "42" and "2", while the App values checked next hold them as numbers.
    EXPECT_EQ(signedIn->Profile.dump(),
              R"({"name":"  Ann.Smith@Example.COM ","tenantid":"42","locationid":"7f9a8a4e-52b1-4c63-9a57-3c1f2b0d8e11","tenantstatus":"2"})");
    EXPECT_EQ(App::aTenantId.Get(), 42);
    EXPECT_EQ(App::aTenantStatus.load(), 2);
    EXPECT_EQ(App::aLocationId.Get(), "7f9a8a4e-52b1-4c63-9a57-3c1f2b0d8e11");
    const auto serviceUser = App::aMobileServiceUser.Get();
    ASSERT_TRUE(serviceUser);
    EXPECT_EQ(serviceUser->UserId, "  Ann.Smith@Example.COM ");
    // The last delegated token is the one issued for this sign-in. The same token must reach both
    // the App value and the current user of the cloud client.
    EXPECT_EQ(serviceUser->MobileServiceAuthenticationToken, idp.DelegatedTokens().back());
    const auto current = MobileServiceClient::Instance()->CurrentUser.Get();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->MobileServiceAuthenticationToken, serviceUser->MobileServiceAuthenticationToken);

    const auto stored = StoredTokens();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].UserName, "ann.smith@example.com");
    EXPECT_EQ(stored[0].Password, result.RefreshToken);
    EXPECT_EQ(AuthenticationService::sRefreshTokenUsername.Get(), "ann.smith@example.com");
    EXPECT_THAT(statuses, ElementsAre("Connecting to cloud"));

    // The delegation body, field by field as the provider's legacy endpoint reads it.
    const auto delegation = idp.DelegationRequests();
    ASSERT_EQ(delegation.size(), 1u);
    // The raw body is compared as one string, so the order of the fields and the unescaped colons
    // and blank are part of the check.
    EXPECT_EQ(delegation[0].Body, "id_token=" + result.IdentityToken + "&target=fake-data-service-client"
                                  "&client_id=fake-app-client&grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer"
                                  "&scope=openid profile");
    // rfind with position 0 can match only at the start, which makes this a prefix test: a charset
    // after the media type is accepted, and a missing header becomes "" and fails.
    EXPECT_EQ(delegation[0].Header("Content-Type").value_or("").rfind("application/x-www-form-urlencoded", 0), 0u);
}

TEST_F(AuthFixture, SignInParametersFollowTheOptOutAndTheLastUserName) {
    // For lastUser, nullopt means the setting does not exist and no hint is sent, while an empty
    // string is a stored setting and goes out as an empty login_hint.
    struct Case {
        bool optOut;
        std::optional<std::string> lastUser;
        std::vector<std::string> keys;
        std::string hint;
    };
    const std::vector<Case> cases = {
        {false, std::nullopt, {"audience"}, "(absent)"},
        {true, std::string("ann.smith@example.com"), {"audience", "connection", "login_hint"}, "ann.smith@example.com"},
        {false, std::string(""), {"audience", "login_hint"}, ""},
    };
    for (const auto& c : cases) {
        // The cases share one server, and without clearing it the expected single authorize
        // request would be two in the second case.
        idp.Server().ClearRequests();
        App::aOptOutSSO = c.optOut;
        auto& settings = App::mAppSettings();
        // Removed before the optional insert, so that a user name left by the previous case cannot
        // produce a login_hint in a case that expects none.
        settings.Remove("lastusername");
        if (c.lastUser) settings.Insert("lastusername", *c.lastUser);

        ASSERT_FALSE(AuthenticationService::Login().IsError());
        idp.JoinBrowser();
        const auto authorize = idp.AuthorizeRequests();
        ASSERT_EQ(authorize.size(), 1u);
        EXPECT_EQ(ExtraKeys(authorize[0]), c.keys);
        EXPECT_EQ(Param(authorize[0], "audience"), FakeIdentityProvider::kAudience);
        EXPECT_EQ(Param(authorize[0], "connection"), c.optOut ? "Corlane" : "(absent)");
        EXPECT_EQ(Param(authorize[0], "login_hint"), c.hint);
    }
}

TEST_F(AuthFixture, ABrowserThatDoesNotComeBackProperlyChangesNoSession) {
    struct Case {
        FakeIdentityProvider::BrowserAction action;
        std::string error;
    };
    const std::vector<Case> cases = {
        {FakeIdentityProvider::BrowserAction::Close, "UserCancel"},
        {FakeIdentityProvider::BrowserAction::Deny, "access_denied"},
    };
    // A closed browser sends no redirect, so this handler cancels the pending login, which then
    // returns "UserCancel". In the Deny case the error comes back from the provider as
    // "access_denied".
    idp.OnClose = [] { AuthenticationService::Client()->CancelLogin(); };
    // Nothing is reset between the two cases, so the checks after the second one also cover
    // whatever the first might have left behind.
    for (const auto& c : cases) {
        idp.Browser = c.action;
        const auto result = AuthenticationService::Login();
        idp.JoinBrowser();
        EXPECT_EQ(result.Error, c.error);
        EXPECT_TRUE(idp.TokenRequests().empty());
        EXPECT_FALSE(App::aAuth0User.Get());
        EXPECT_FALSE(App::aApiToken.Get());
        EXPECT_TRUE(StoredTokens().empty());
        // A completed sign-in shows "Connecting to cloud"; an aborted one must end before that
        // point.
        EXPECT_TRUE(statuses.empty());
    }
}

TEST_F(AuthFixture, ACallbackWithAnotherStateNeitherEndsNorJoinsTheSignIn) {
    // Another local program calls the redirect first; the browser's own answer still
    // completes the sign-in, and the forged code is never exchanged.
    idp.Browser = FakeIdentityProvider::BrowserAction::ForgeState;
    const auto result = AuthenticationService::Login();
    idp.JoinBrowser();
    EXPECT_FALSE(result.IsError()) << result.Error;
    // The redirect with the foreign state is answered with 400 while the sign-in goes on waiting,
    // which leaves exactly one code to exchange.
    EXPECT_EQ(idp.ForgedRedirectStatus.load(), 400);
    ASSERT_EQ(idp.TokenRequests().size(), 1u);
    EXPECT_EQ(idp.TokenRequests()[0].Body.find("forged-code"), std::string::npos);
    EXPECT_TRUE(App::aApiToken.Get());
}

TEST_F(AuthFixture, ClaimsMapIntoTheApplicationState) {
    const std::string ns = FakeIdentityProvider::kClaimNamespace;
    // Seeds values that differ from every default and from the token, so that keeping them can be
    // told apart from resetting them.
    App::aLocationId = std::string("previous-location");
    App::aTenantId = 5;
    // An access token without location or tenant id keeps the earlier values; an
    // e-mail claim without the namespace prefix is not read.
    const auto token = JsonWebToken::Parse(
        FakeIdentityProvider::MintJwt({{"email", "ann@example.com"}, {ns + "tenantstatus", " 3 "}}));
    AuthenticationService::ConfigureAppForUser("id-token", token);
    EXPECT_EQ(App::aLocationId.Get(), "previous-location");
    EXPECT_EQ(App::aTenantId.Get(), 5);
    EXPECT_EQ(App::aTenantStatus.load(), 3);
    // The profile is built from this token alone: claims it lacks become empty strings even though
    // the App values keep their earlier contents, and " 3 " stays untrimmed although it was read
    // as the number 3.
    EXPECT_EQ(App::aAuth0User.Get()->Profile.dump(),
              R"({"name":"","tenantid":"","locationid":"","tenantstatus":" 3 "})");

    // The tenant status is required, while the tenant id may be missing but must be a whole number
    // when present. 2147483648 is one more than a signed 32-bit integer can hold.
    struct Bad {
        const char* what;
        nlohmann::json payload;
    };
    const std::vector<Bad> bad = {
        {"no tenant status", {{ns + "email", "ann@example.com"}}},
        {"empty tenant status", {{ns + "tenantstatus", ""}}},
        {"letters in tenant status", {{ns + "tenantstatus", "active"}}},
        {"letters in tenant id", {{ns + "tenantstatus", "1"}, {ns + "tenantid", "4x2"}}},
        {"tenant id out of range", {{ns + "tenantstatus", "1"}, {ns + "tenantid", "2147483648"}}},
    };
    for (const auto& b : bad) {
        // Each failure has to surface as std::invalid_argument, the range error included:
        // std::out_of_range is not derived from it and would fail the check.
        EXPECT_THROW(AuthenticationService::ConfigureAppForUser(
                         "id-token", JsonWebToken::Parse(FakeIdentityProvider::MintJwt(b.payload))),
                     std::invalid_argument)
            << b.what;
    }
}

TEST_F(AuthFixture, SessionSetUpStopsAtTheFirstFailingStep) {
    const auto user = idp.User();
    // A usable access token lets the second call pass the first check and arrive at the one for
    // the identity token.
    const auto access = idp.AccessTokenFor(user, std::chrono::hours(1));
    try {
        // A token of blanks counts as missing. FAIL returns from the test, so a call that does not
        // throw cannot go on to the later checks.
        AuthenticationService::ConfigureSessionAsync(" ", "id", "rt", "Test");
        FAIL();
    } catch (const std::runtime_error& ex) {
        EXPECT_STREQ(ex.what(), "Auth0 did not return an API access token.");
    }
    try {
        AuthenticationService::ConfigureSessionAsync(access, std::nullopt, "rt", "Test");
        FAIL();
    } catch (const std::runtime_error& ex) {
        EXPECT_STREQ(ex.what(), "Auth0 did not return an identity token for Mobile Services delegation.");
    }
    // Both checks come before the first change of state, so the two refused calls leave no
    // signed-in user.
    EXPECT_FALSE(App::aAuth0User.Get());

    // A delegation answered with a failure status fails even though its body carries a
    // token; what came before it stays, the refresh token is not stored.
    idp.DelegationFaultStatus = 500;
    // A failed delegation leaves Login as an exception, unlike a cancelled or denied browser,
    // which is reported in the result.
    EXPECT_THROW(AuthenticationService::Login(), std::runtime_error);
    idp.JoinBrowser();
    ASSERT_TRUE(App::aAuth0User.Get());
    ASSERT_TRUE(App::aApiToken.Get());
    EXPECT_EQ(AuthorizationHeader(), "Bearer " + *App::aApiToken.Get());
    EXPECT_FALSE(App::aMobileServiceUser.Get());
    EXPECT_TRUE(StoredTokens().empty());
}

TEST_F(AuthFixture, TheDiscoveryDocumentsEndpointsObeyTheRuleOfTheDeploymentFilesAddresses) {
    // A session with a stored refresh token, from the provider's own document.
    ASSERT_FALSE(AuthenticationService::Login().IsError());
    idp.JoinBrowser();
    // The good sign-in above has already made its code exchange, so the cases compare against this
    // count and not against zero.
    const size_t exchanges = idp.TokenRequests().size();
    std::vector<std::string> opened;
    // Records the address in place of starting a browser, so an attempt to open a refused endpoint
    // would show up in opened. It refers to a local of the test and must not be called after the
    // test ends.
    Platform::Net::UriLauncher::SetOpener([&opened](const std::string& uri) {
        opened.push_back(uri);
        return false;
    });
    // Every address stays on this computer, so that nothing leaves it with or without the rule.
    const std::string base = idp.BaseUrl();
    const std::string at = "127.0.0.1:" + std::to_string(idp.Server().Port());
    const std::string other = "http://127.0.0.2:" + std::to_string(idp.Server().Port());
    // Each case spoils one of the two endpoints and leaves the other acceptable, which shows that
    // either one alone is enough to refuse the document.
    struct Case {
        const char* what;
        std::string authorization, token;
    };
    const std::vector<Case> cases = {
        {"the sign-in over http to another host", other + "/authorize", base + "/oauth/token"},
        {"the tokens over http to another host", base + "/authorize", other + "/oauth/token"},
        {"a user name before the sign-in's host", "http://user@" + at + "/authorize", base + "/oauth/token"},
        {"a user and password before the tokens' host", base + "/authorize", "http://user:secret@" + at + "/oauth/token"},
        {"another scheme", "ftp://" + at + "/authorize", base + "/oauth/token"},
    };
    for (const auto& c : cases) {
        // The server answers on threads of its own, which may still read the document after
        // the case is over: the handler keeps copies.
        idp.Server().On("GET", "/.well-known/openid-configuration",
                        [authorization = c.authorization, token = c.token, base](const TestKit::RecordedRequest&) {
                            // The issuer is the same in all cases, so they differ only in the two
                            // endpoints.
                            return TestKit::ScriptedReply::Json({{"issuer", base + "/"},
                                                                 {"authorization_endpoint", authorization},
                                                                 {"token_endpoint", token}});
                        });
        // The sign-in does not begin, and the stored refresh token is not sent.
        EXPECT_THROW(AuthenticationService::Login(), std::runtime_error) << c.what;
        // The refresh reports the refused document by returning false, where Login throws. Both
        // run for each case because they use the document for different endpoints.
        EXPECT_FALSE(AuthenticationService::TryRefreshSessionAsync(std::string("Test"))) << c.what;
        EXPECT_TRUE(opened.empty()) << c.what;
        EXPECT_EQ(idp.TokenRequests().size(), exchanges) << c.what;
        // The checks above do not stop the loop on failure, so an address opened in one case must
        // not be blamed on the next.
        opened.clear();
    }
}
