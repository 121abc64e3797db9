/*
 * Runs two local HTTP servers, lets the first redirect a table query to the second, and compares
 * the headers each one received.
 */
#include "cloud/api/MobileServiceClient.h"
#include "model/Img.h"

#include "support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

namespace {

using TestKit::RecordedRequest;
using TestKit::ScriptedHttpServer;
using TestKit::ScriptedReply;

// The data service answering with a redirect to another origin (another port on loopback):
// the session token and the application key are not sent there.
TEST(MobileServiceClient, TheSessionTokenDoesNotFollowARedirectToAnotherOrigin) {
    ScriptedHttpServer service;
    ScriptedHttpServer elsewhere;
    // Both servers run before their addresses are read for the redirect target and the client.
    service.Start();
    elsewhere.Start();
    service.On("GET", "/tables/Img", [&](const RecordedRequest&) {
        auto reply = ScriptedReply::WithStatus(302);
        reply.Headers = {{"Location", elsewhere.BaseUrl() + "/tables/Img"}};
        return reply;
    });
    elsewhere.On("GET", "/tables/Img", ScriptedReply::Json(nlohmann::json::array()));

    TalWinRT::MobileServiceClient client(service.BaseUrl(), "application-key-secret");
    client.CurrentUser = TalWinRT::MobileServiceUser{"user-1", "session-token-secret"};
    // The empty array comes from the second server, so the redirect was followed to its end.
    EXPECT_TRUE(client.QueryImgTableAsync({{"patientId", "7"}}).empty());

    const auto first = service.RequestsTo("GET", "/tables/Img");
    ASSERT_EQ(first.size(), 1u);
    // The token did go to the first server, so its absence at the second is not just a client
    // without a token.
    EXPECT_EQ(first[0].Header("X-ZUMO-AUTH"), "session-token-secret");
    const auto landed = elsewhere.RequestsTo("GET", "/tables/Img");
    // Without a request that landed here, the two header checks would prove nothing.
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_FALSE(landed[0].Header("X-ZUMO-AUTH"));
    EXPECT_FALSE(landed[0].Header("X-ZUMO-APPLICATION"));
}

} // namespace
