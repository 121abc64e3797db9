#include "appcore/App.h"
#include "appcore/DeploymentSettings.h"
#include "appcore/TelemetryClient.h"
#include "appcore/TracedException.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using TalWinRT::App;
using TalWinRT::TelemetryClient;
using TestKit::ScriptedHttpServer;
using TestKit::ScriptedReply;

namespace {

constexpr const char* kKey = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct TracedError : std::runtime_error, TalWinRT::TracedException {
    TracedError(const std::string& what, std::string stack)
        : std::runtime_error(what), TalWinRT::TracedException(std::move(stack)) {}
};

// Nothing goes out on its own while a test runs: the batch and the interval are out of reach.
TalWinRT::TelemetryOptions Manual() {
    TalWinRT::TelemetryOptions o;
    o.MaxBatch = 1000;
    o.SendInterval = std::chrono::hours(24);
    return o;
}

class Telemetry : public ::testing::Test {
protected:
    void SetUp() override {
        server.On("POST", "/v2/track", ScriptedReply::Json({{"itemsReceived", 1}, {"itemsAccepted", 1}}));
        server.Start();
        App::aAuth0User = std::nullopt;
        App::aDiagnosticsFolder = std::nullopt;
        TalWinRT::DeploymentSettings::ResetReportedForTests();
        TelemetryClient::InstallInstance(
            std::make_unique<TelemetryClient>(kKey, server.BaseUrl() + "/v2/track", Manual()));
    }
    void TearDown() override {
        TelemetryClient::InstallInstance(nullptr);
        App::aAuth0User = std::nullopt;
        App::aDiagnosticsFolder = std::nullopt;
    }
    // Every envelope the fake received, in order.
    std::vector<nlohmann::json> Received() const {
        std::vector<nlohmann::json> items;
        for (const auto& r : server.RequestsTo("POST", "/v2/track")) {
            EXPECT_EQ(r.Header("Content-Type"), "application/x-json-stream");
            std::istringstream lines(r.Body);
            for (std::string line; std::getline(lines, line);) {
                items.push_back(nlohmann::json::parse(line));
            }
        }
        return items;
    }

    TestKit::ScopedDataRoot root;
    ScriptedHttpServer server;
};

} // namespace

TEST_F(Telemetry, EventsAndExceptionsReachTheEndpointInTheEnvelope) {
    App::LogTelemetry("Failed to display Max Cache Size");
    TalWinRT::Auth0User user;
    user.Profile = {{"name", "ana@clinic.test"}, {"tenantid", "42"}};
    App::aAuth0User = user;
    App::aTelemetry().SetUserAccountId("42");
    TracedError traced("cache unreadable", "   at Load()\r\n   at Start()");
    App::LogTelemetry("Failed to load Max Cache Size from app cache", &traced);
    std::runtime_error bare("no stack here");
    App::LogTelemetry("bare", &bare);

    ASSERT_TRUE(App::aTelemetry().Flush(60s));
    const auto items = Received();
    ASSERT_EQ(items.size(), 5u);

    const auto& event = items[0];
    EXPECT_EQ(event["name"], "Microsoft.ApplicationInsights.0f8fad5bd9cb469fa16570867728950e.Event");
    EXPECT_EQ(event["iKey"], kKey);
    EXPECT_TRUE(event["time"].get<std::string>().ends_with("Z"));
    EXPECT_FALSE(event["tags"].contains("ai.user.accountId"));
    EXPECT_EQ(event["data"]["baseType"], "EventData");
    EXPECT_EQ(event["data"]["baseData"]["name"], "Failed to display Max Cache Size");
    EXPECT_EQ(event["data"]["baseData"]["properties"], nlohmann::json({{"severity", "Failed to display Max Cache Size"}}));

    const nlohmann::json signedIn = {{"severity", "Failed to load Max Cache Size from app cache"},
                                     {"userid", "ana@clinic.test"}};
    const auto& exception = items[1];
    EXPECT_EQ(exception["tags"]["ai.user.accountId"], "42");
    EXPECT_EQ(exception["data"]["baseType"], "ExceptionData");
    const auto& detail = exception["data"]["baseData"]["exceptions"][0];
    EXPECT_EQ(detail["typeName"], "(anonymous namespace)::TracedError");
    // The exception's code where its message was: this type has none, and the message stays home.
    EXPECT_EQ(detail["message"], "");
    EXPECT_EQ(detail["stack"], "   at Load()\r\n   at Start()");
    EXPECT_EQ(exception["data"]["baseData"]["properties"], signedIn);

    const auto& trace = items[2];
    EXPECT_EQ(trace["data"]["baseType"], "MessageData");
    EXPECT_EQ(trace["data"]["baseData"]["message"], "   at Load()\r\n   at Start()");
    EXPECT_EQ(trace["data"]["baseData"]["severityLevel"], 4);
    EXPECT_EQ(trace["data"]["baseData"]["properties"], signedIn);

    // Without a stack the trace carries the exception's type and code, not its message.
    EXPECT_EQ(items[4]["data"]["baseData"]["message"], "error=std::runtime_error");
}

TEST_F(Telemetry, ProfileWithoutNameSendsNothing) {
    TalWinRT::Auth0User user;
    user.Profile = {{"tenantid", "42"}};
    App::aAuth0User = user;
    App::LogTelemetry("dropped");
    EXPECT_EQ(App::aTelemetry().QueuedCount(), 0u);
}

TEST_F(Telemetry, ItemsThatFailStayQueuedForTheNextFlush) {
    server.OnSequence("POST", "/v2/track",
                      {ScriptedReply::WithStatus(503),
                       ScriptedReply::Json({{"itemsReceived", 2},
                                            {"itemsAccepted", 1},
                                            {"errors", {{{"index", 0}, {"statusCode", 429}}}}},
                                           206),
                       ScriptedReply::WithStatus(400), ScriptedReply::Json({{"itemsAccepted", 1}})});
    auto& client = App::aTelemetry();
    client.TrackEvent("one");
    client.TrackEvent("two");
    EXPECT_FALSE(client.Flush(10s));  // 503: both kept
    EXPECT_EQ(client.QueuedCount(), 2u);
    EXPECT_FALSE(client.Flush(10s));  // 206: "one" refused with 429, kept
    EXPECT_EQ(client.QueuedCount(), 1u);
    EXPECT_FALSE(client.Flush(10s));  // 400: refused for good
    EXPECT_EQ(client.QueuedCount(), 0u);

    // Nobody listening: kept. (A fresh client, so no idle connection holds the server up.)
    TelemetryClient::InstallInstance(std::make_unique<TelemetryClient>(kKey, server.BaseUrl() + "/v2/track", Manual()));
    server.Stop();
    App::aTelemetry().TrackEvent("three");
    EXPECT_FALSE(App::aTelemetry().Flush(10s));
    EXPECT_EQ(App::aTelemetry().QueuedCount(), 1u);
}

TEST_F(Telemetry, FullBatchGoesOutWithoutAFlush) {
    auto options = Manual();
    options.MaxBatch = 2;
    TelemetryClient::InstallInstance(std::make_unique<TelemetryClient>(kKey, server.BaseUrl() + "/v2/track", options));
    App::aTelemetry().TrackEvent("a");
    App::aTelemetry().TrackEvent("b");
    ASSERT_TRUE(server.WaitForRequests(1));
    EXPECT_EQ(Received().size(), 2u);
}

TEST_F(Telemetry, FlushKeepsItsLimitWhileABatchIsStuckOnTheWire) {
    // The background send of a full batch hangs on the endpoint until the server stops.
    server.On("POST", "/v2/track", ScriptedReply::Json({{"itemsReceived", 2}}).After(1h));
    auto options = Manual();
    options.MaxBatch = 2;
    TelemetryClient::InstallInstance(std::make_unique<TelemetryClient>(kKey, server.BaseUrl() + "/v2/track", options));
    App::aTelemetry().TrackEvent("a");
    App::aTelemetry().TrackEvent("b");
    ASSERT_TRUE(server.WaitForRequests(1));
    App::aTelemetry().TrackEvent("c");

    EXPECT_FALSE(App::aTelemetry().Flush(100ms));
    // Had the flush waited out the stuck send, its batch would be back in the queue.
    EXPECT_EQ(App::aTelemetry().QueuedCount(), 1u);
    EXPECT_EQ(server.RequestsTo("POST", "/v2/track").size(), 1u);
    server.Stop();
}

TEST_F(Telemetry, WithoutAKeyNothingIsSentAndTheLogSaysSo) {
    TelemetryClient::InstallInstance(std::make_unique<TelemetryClient>(std::nullopt, server.BaseUrl() + "/v2/track"));
    EXPECT_FALSE(App::aTelemetry().IsEnabled());
    App::LogTelemetry("one");
    App::LogTelemetry("two");
    EXPECT_TRUE(App::aTelemetry().Flush(60s));
    EXPECT_EQ(server.RequestCount(), 0u);

    const auto lines = TestKit::ReadLines(root.Path() / "data" / "corlane-imaging" / "diagnostics" / "support.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("message=Telemetry off: the deployment file sets no telemetryInstrumentationKey."),
              std::string::npos);
}

TEST_F(Telemetry, UnhandledExceptionIsSentThenTheProcessEnds) {
    // The child runs this test afresh rather than being a bare fork: a fork of a process
    // with threads can inherit a lock that a thread it does not have was holding (the
    // sanitizers' allocators do not survive that). It posts to the parent's fake, whose
    // address it finds in the environment it inherits.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TelemetryClient::InstallInstance(nullptr);
    setenv("TALVANE_TEST_PARENT_TELEMETRY", (server.BaseUrl() + "/v2/track").c_str(), 0);
    const std::string endpoint = std::getenv("TALVANE_TEST_PARENT_TELEMETRY");
    EXPECT_EXIT(
        {
            // The forked child makes its own client, posting to the parent's fake; the
            // exception leaves a thread, which nothing can catch.
            TelemetryClient::InstallInstance(std::make_unique<TelemetryClient>(kKey, endpoint, Manual()));
            App::InstallUnhandledExceptionHandler();
            std::thread([] { throw std::logic_error("nobody caught me"); }).join();
        },
        ::testing::ExitedWithCode(1), "unhandled exception std::logic_error: nobody caught me");
    unsetenv("TALVANE_TEST_PARENT_TELEMETRY");

    const auto items = Received();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["data"]["baseData"]["exceptions"][0]["typeName"], "std::logic_error");
    EXPECT_EQ(items[0]["data"]["baseData"]["properties"]["severity"], "Unhandled Exception");
    // The stack of the throw, taken in the terminate handler.
    EXPECT_NE(items[1]["data"]["baseData"]["message"].get<std::string>().find("   at "), std::string::npos);
    EXPECT_EQ(items[1]["data"]["baseData"]["severityLevel"], 4);
}
