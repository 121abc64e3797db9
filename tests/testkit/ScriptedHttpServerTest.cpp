/*
 * Checks the scripted HTTP server with httplib's client as the other side. The fixture starts a
 * fresh server for each of its tests; a test then registers routes on the running server, sends
 * requests and compares both the replies and the recorded requests. Where a request comes from
 * another thread or its client gives up early, WaitForRequests makes the test wait for its arrival
 * before going on. The last test works without the fixture because it starts and stops servers
 * itself.
 */
#include "support/ScriptedHttpServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <set>
#include <thread>

using namespace std::chrono_literals;
using TestKit::RecordedRequest;
using TestKit::ScriptedHttpServer;
using TestKit::ScriptedReply;

namespace {

class ScriptedHttpServerTest : public ::testing::Test {
protected:
    void SetUp() override { server.Start(); }

    httplib::Client Client() {
        httplib::Client client("127.0.0.1", server.Port());
        // Each request then opens a connection of its own.
        client.set_keep_alive(false);
        client.set_url_encode(false); // send targets exactly as the tests write them
        return client;
    }

    ScriptedHttpServer server;
};

TEST_F(ScriptedHttpServerTest, RoutesByMethodAndPathWithPlaceholdersAndLastRouteWins) {
    server.On("GET", "/Patient", ScriptedReply::Text("list"));
    server.On("GET", "/Patient/{id}", ScriptedReply::Text("one"));
    server.On("GET", "/Patient/{id}/images/{imageId}",
              [](const RecordedRequest& r) { return ScriptedReply::Text(r.RouteParams.at("id") + ":" + r.RouteParams.at("imageId")); });
    server.On("*", "/any", ScriptedReply::Text("any"));
    // The same method and pattern twice: the table expects 202 and "second", from the later one.
    server.On("POST", "/Patient", ScriptedReply::Text("first", 201));
    server.On("POST", "/Patient", ScriptedReply::Text("second", 202));

    // "/Patient/" gets 404 because a placeholder does not match an empty segment, and
    // "/Patient/42/extra" because the number of segments differs. A known path with another method
    // is also a plain 404, as DELETE on "/Patient/42" shows, while "*" lets DELETE through on
    // "/any".
    struct Case {
        std::string method, path;
        int status;
        std::string body;
    } cases[] = {
        {"GET", "/Patient", 200, "list"},
        {"GET", "/Patient/42", 200, "one"},
        {"GET", "/Patient/42/images/7", 200, "42:7"},
        {"GET", "/Patient/", 404, "No route for GET /Patient/"},
        {"GET", "/Patient/42/extra", 404, "No route for GET /Patient/42/extra"},
        {"DELETE", "/Patient/42", 404, "No route for DELETE /Patient/42"},
        {"DELETE", "/any", 200, "any"},
        {"POST", "/Patient", 202, "second"},
    };
    auto client = Client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        // A method other than GET and POST is sent as DELETE, so a new one in the table needs its
        // own branch here.
        const auto res = c.method == "GET"      ? client.Get(c.path.c_str())
                         : c.method == "POST"   ? client.Post(c.path.c_str(), "", "text/plain")
                                                : client.Delete(c.path.c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
    }
    // Requests answered with 404 are counted too.
    EXPECT_EQ(server.RequestCount(), std::size(cases));
    // RequestsTo takes the path as requested, not the pattern of the route, and leaves out the
    // DELETE to the same path.
    EXPECT_EQ(server.RequestsTo("GET", "/Patient/42").size(), 1u);
}

TEST_F(ScriptedHttpServerTest, RecordsMethodPathQueryHeadersAndBody) {
    server.On("PUT", "/blob/{name}", ScriptedReply::Json({{"ok", true}}, 201));
    auto client = Client();
    const httplib::Headers headers = {{"x-ms-blob-type", "BlockBlob"}, {"Filename", "a b.png"}};
    // The length is given because the body holds a zero byte; without it the string would end
    // after four of the nine bytes.
    const auto res = client.Put("/blob/a%20b.png?sv=2020-10-02&q=x+y%26z&empty=", headers, std::string("\x89PNG\0data", 9),
                                "image/png");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(nlohmann::json::parse(res->body), nlohmann::json({{"ok", true}}));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.Method, "PUT");
    // Path and RouteParams hold the decoded name, Target and Query the text as it was sent.
    EXPECT_EQ(r.Path, "/blob/a b.png");
    EXPECT_EQ(r.RouteParams.at("name"), "a b.png");
    EXPECT_EQ(r.Target, "/blob/a%20b.png?sv=2020-10-02&q=x+y%26z&empty=");
    EXPECT_EQ(r.Query, "sv=2020-10-02&q=x+y%26z&empty=");
    // The query is split before it is decoded: in "x+y%26z" the plus becomes a space and "%26" an
    // "&" that stays inside the value. A key with nothing after "=" is kept with an empty value.
    const TestKit::HeaderList params = {{"sv", "2020-10-02"}, {"q", "x y&z"}, {"empty", ""}};
    EXPECT_EQ(r.QueryParams, params);
    EXPECT_EQ(r.Header("X-MS-BLOB-TYPE"), "BlockBlob");
    EXPECT_EQ(r.Header("filename"), "a b.png");
    EXPECT_EQ(r.Header("Content-Type"), "image/png");
    // httplib's server can add this entry to a request's headers by itself; the client never sent
    // it, so it must not be on record.
    EXPECT_FALSE(r.Header("REMOTE_ADDR"));
    EXPECT_EQ(r.Body, std::string("\x89PNG\0data", 9));
}

TEST_F(ScriptedHttpServerTest, SequenceRepliesInOrderAndRepeatsTheLast) {
    server.OnSequence("GET", "/flaky",
                      {ScriptedReply::WithStatus(500, "down"), ScriptedReply::WithStatus(503), ScriptedReply::Text("up")});
    auto client = Client();
    std::vector<int> statuses;
    // Four requests for three replies: the fourth gets the last reply again, hence 200 twice.
    for (int i = 0; i < 4; ++i) {
        const auto res = client.Get("/flaky");
        ASSERT_TRUE(res);
        statuses.push_back(res->status);
    }
    EXPECT_EQ(statuses, (std::vector<int>{500, 503, 200, 200}));
}

TEST_F(ScriptedHttpServerTest, DelayIsServerSideSoAClientTimeOutFires) {
    server.On("GET", "/slow", ScriptedReply::Text("late").After(1h));  // cut short by Stop
    auto client = Client();
    client.set_read_timeout(200ms);
    const auto res = client.Get("/slow");
    EXPECT_FALSE(res);
    // A read error shows that the connection was made and it was the reply that failed to come.
    EXPECT_EQ(res.error(), httplib::Error::Read);
    // The request was recorded on arrival, before the delay ran out; the server's thread may
    // get to it only after the client has given up.
    EXPECT_TRUE(server.WaitForRequests(1));
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(ScriptedHttpServerTest, StopCutsAPendingDelayShort) {
    server.On("GET", "/very-slow", ScriptedReply::Text("late").After(10min));
    // The thread is needed because the call blocks until the server lets go. Its result is
    // ignored, since what matters is that it returns.
    std::thread caller([&] {
        auto client = Client();
        (void)client.Get("/very-slow");
    });
    // Without this wait Stop could run before the request had arrived, and there would be no
    // pending delay to cut short.
    ASSERT_TRUE(server.WaitForRequests(1));
    server.Stop(); // would wait ten minutes if the delay held the worker
    caller.join();
    SUCCEED();
}

TEST_F(ScriptedHttpServerTest, DroppedConnectionGetsNoReply) {
    server.On("POST", "/drop", ScriptedReply::Dropped());
    server.On("GET", "/after", ScriptedReply::Text("fine"));
    auto client = Client();
    const auto res = client.Post("/drop", "payload", "text/plain");
    EXPECT_FALSE(res);
    // The request is on record with its whole body although the client got no reply.
    ASSERT_EQ(server.RequestsTo("POST", "/drop").size(), 1u);
    EXPECT_EQ(server.RequestsTo("POST", "/drop")[0].Body, "payload");
    // The server goes on serving other connections.
    const auto next = client.Get("/after");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "fine");
}

TEST_F(ScriptedHttpServerTest, WaitForRequestsSeesRequestsFromOtherThreadsAndGivesUp) {
    server.On("POST", "/alert", ScriptedReply::Text("ok"));
    std::vector<std::thread> senders;
    for (int i = 0; i < 16; ++i) {
        // i is captured by value because the loop changes it while the threads run; the client is
        // made inside the thread, so none is shared.
        senders.emplace_back([&, i] {
            auto client = Client();
            (void)client.Post("/alert", std::to_string(i), "text/plain");
        });
    }
    EXPECT_TRUE(server.WaitForRequests(16));
    for (auto& t : senders) {
        t.join();
    }
    // The order of arrival is open, so the bodies are compared as a set: 16 different ones mean
    // that no request was lost or recorded twice in place of another.
    std::set<std::string> bodies;
    for (const auto& r : server.Requests()) {
        bodies.insert(r.Body);
    }
    EXPECT_EQ(bodies.size(), 16u);

    // No seventeenth request is coming, so the time-out has to end this wait.
    EXPECT_FALSE(server.WaitForRequests(17, 50ms));
    server.ClearRequests();
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(ScriptedHttpServerLifecycle, BindsLoopbackOnAKernelChosenPortAndRestarts) {
    ScriptedHttpServer a, b;
    a.Start();
    b.Start();
    EXPECT_GT(a.Port(), 0);
    EXPECT_NE(a.Port(), b.Port());
    EXPECT_EQ(a.BaseUrl(), "http://127.0.0.1:" + std::to_string(a.Port()));
    a.Stop();
    // Port is still asked for after Stop, to show that nothing answers there any more.
    httplib::Client gone("127.0.0.1", a.Port());
    EXPECT_FALSE(gone.Get("/"));
    a.Start();
    a.On("GET", "/", ScriptedReply::Text("back"));
    // The port is read again after the restart, so the test does not depend on its staying the
    // same.
    httplib::Client back("127.0.0.1", a.Port());
    const auto res = back.Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "back");
}

} // namespace
