/*
 * Exercises the password sign-in of LegacySignIn against the fake identity provider, through the
 * set-up call with its kit and fallback and through the direct call. Both send the credentials to
 * the provider, and the delegated token they obtain becomes the identity for the data service.
 * Because the set-up call does nothing while such a user is set, a change of person needs a logout
 * in between, and the tests check that logout clears the App value and the cloud client alike.
 */
#include "cloud/AuthTestSupport.h"

using namespace TalWinRT;
using AuthTest::AuthFixture;
using TestKit::FakeIdentityUser;

namespace {
// Parses the form before comparing, so a password is checked as the provider would read it.
// "(absent)" marks a key that was not sent.
std::string Decoded(const std::string& form, const std::string& key) {
    for (const auto& [k, v] : FormUrlEncoding::Parse(form)) {
        if (k == key) return v;
    }
    return "(absent)";
}
} // namespace

TEST_F(AuthFixture, LegacySignInThroughTheKitSetsTheDataServiceUser) {
    FakeIdentityUser user;
    // These characters have a meaning in a form body; unescaped, the & alone would end the
    // password after "p".
    user.Password = "p&ss=word ok%";
    idp.SetUser(user);

    LegacySignIn::AuthenticateSetupAsync(user.Email, user.Password);
    const auto serviceUser = App::aMobileServiceUser.Get();
    ASSERT_TRUE(serviceUser);
    EXPECT_EQ(serviceUser->UserId, user.Email);
    EXPECT_EQ(serviceUser->MobileServiceAuthenticationToken, idp.DelegatedTokens().back());
    EXPECT_EQ(App::aLocationId.Get(), *user.LocationId);
    EXPECT_TRUE(LegacySignIn::aAuth0Client.Get());
    // The kit succeeded by itself: the message of the fallback path was never reported.
    EXPECT_TRUE(std::find(telemetry.begin(), telemetry.end(), "Fallback auth client used") == telemetry.end());
    // The legacy path leaves the API token and the credential locker alone.
    EXPECT_FALSE(App::aApiToken.Get());
    EXPECT_TRUE(StoredTokens().empty());

    // With a data-service user set, a second call does nothing.
    idp.Server().ClearRequests();
    LegacySignIn::AuthenticateSetupAsync(user.Email, user.Password);
    EXPECT_EQ(idp.Server().RequestCount(), 0u);
}

TEST_F(AuthFixture, EitherLogoutEndsTheDataServiceIdentity) {
    // One fixture serves both kinds of logout, so the second round also starts from what the first
    // one left.
    for (const bool fromProvider : {false, true}) {
        SCOPED_TRACE(fromProvider ? "logout from the provider" : "local logout");
        FakeIdentityUser ann;
        idp.SetUser(ann);
        LegacySignIn::AuthenticateSetupAsync(ann.Email, ann.Password);
        // Copied as a string before the logout clears the user, to be compared with the next
        // person's token.
        const std::string annToken = App::aMobileServiceUser.Get()->MobileServiceAuthenticationToken;

        AuthenticationService::Logout(fromProvider);
        EXPECT_FALSE(App::aMobileServiceUser.Get());
        EXPECT_FALSE(MobileServiceClient::Instance()->CurrentUser.Get());
        EXPECT_TRUE(AuthenticationService::HasSessionExpired());

        // The next person gets an identity of their own, and nothing of Ann's is left.
        FakeIdentityUser bob{.Email = "bob@example.com", .Password = "bobs"};
        idp.SetUser(bob);
        // Had the logout left Ann's user in place, this call would return without a request and
        // her token would still be there for Bob.
        LegacySignIn::AuthenticateSetupAsync(bob.Email, bob.Password);
        const auto serviceUser = App::aMobileServiceUser.Get();
        ASSERT_TRUE(serviceUser);
        EXPECT_EQ(serviceUser->UserId, bob.Email);
        EXPECT_NE(serviceUser->MobileServiceAuthenticationToken, annToken);
        EXPECT_EQ(MobileServiceClient::Instance()->CurrentUser.Get()->MobileServiceAuthenticationToken,
                  serviceUser->MobileServiceAuthenticationToken);
        // Ends Bob's session, as Ann's sign-in in the next round would otherwise be skipped.
        AuthenticationService::Logout(fromProvider);
    }
}

TEST_F(AuthFixture, DirectLegacySignInSendsTheFormAndTheTokenInTheHeader) {
    FakeIdentityUser user;
    user.Password = "a&b=c+d %e";
    idp.SetUser(user);

    const auto delegated = LegacySignIn::ManualAuthenticateAsync(user.Email, user.Password);
    EXPECT_EQ(delegated, idp.DelegatedTokens().back());

    const auto ro = idp.Server().RequestsTo("POST", "/oauth/ro");
    ASSERT_EQ(ro.size(), 1u);
    EXPECT_EQ(Decoded(ro[0].Body, "password"), user.Password);
    EXPECT_EQ(Decoded(ro[0].Body, "username"), user.Email);
    EXPECT_EQ(Decoded(ro[0].Body, "connection"), "Corlane");
    const auto info = idp.Server().RequestsTo("GET", "/userinfo");
    ASSERT_EQ(info.size(), 1u);
    // The access token travels in the Authorization header; the empty query shows that it is not
    // repeated in the address.
    EXPECT_TRUE(info[0].Query.empty());
    EXPECT_EQ(info[0].Header("Authorization").value_or("").rfind("Bearer opaque-access-", 0), 0u);
    EXPECT_EQ(App::aAuth0User.Get()->Profile["name"], user.Email);
}

TEST_F(AuthFixture, LegacySignInFailsOnRefusalsInsteadOfReadingThemAsSuccess) {
    // A wrong password: the kit and the direct path are both refused.
    EXPECT_THROW(LegacySignIn::AuthenticateSetupAsync(idp.User().Email, "wrong"), std::runtime_error);
    EXPECT_FALSE(App::aMobileServiceUser.Get());
    // Two attempts for one call: the kit's, and after its refusal the direct one. Neither gets as
    // far as asking for the user's profile.
    EXPECT_EQ(idp.Server().RequestsTo("POST", "/oauth/ro").size(), 2u);
    EXPECT_TRUE(idp.Server().RequestsTo("GET", "/userinfo").empty());

    // A delegation refused with a body that still holds a token.
    idp.DelegationFaultStatus = 502;
    // The status decides, not the body: a 502 is a failure even when a token could be read from
    // it.
    EXPECT_THROW(LegacySignIn::ManualAuthenticateAsync(idp.User().Email, idp.User().Password), std::runtime_error);
}
