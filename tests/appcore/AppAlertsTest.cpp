/*
 * Checks the alerts that App posts to its webhook, with a scripted HTTP server standing at the
 * other end. A test sets App's static state, logs one or more alerts, waits in Posted for the
 * requests and compares their bodies. The alert tap records the same alerts inside the process,
 * which lets a test tell an alert dropped early from one that was only not posted. Because the
 * state is static and outlives a test, SetUp gives it known values and TearDown clears it again.
 */
#include "appcore/App.h"
#include "appcore/DeploymentSettings.h"
#include "appcore/TracedException.h"
#include "platform/storage/StorageException.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

using TalWinRT::App;
using TestKit::ScriptedHttpServer;
using TestKit::ScriptedReply;

namespace {

// Carries a stack text chosen by the test, so the expected alert can spell out the stack exactly.
struct TracedError : std::runtime_error, TalWinRT::TracedException {
    TracedError(const std::string& what, std::string stack)
        : std::runtime_error(what), TalWinRT::TracedException(std::move(stack)) {}
};

class AppAlerts : public ::testing::Test {
protected:
    void SetUp() override {
        server.On("POST", "/services/T0/B0/hook", ScriptedReply::Text("ok"));
        server.Start();
        App::aDiagnosticsFolder = std::nullopt;
        App::aAuth0User = std::nullopt;
        App::version = std::string("3.12.0.0");
        App::portalTenantBaseUri = std::string("https://portal.example.invalid/Tal/tenant/");
        App::slackWebhookUrl = server.BaseUrl() + "/services/T0/B0/hook";
        App::aAutoClearCacheEnabled = true;
        App::SetAlertTap([this](const std::string& text, const std::string&) { tapped.push_back(text); });
        // The notice about a missing webhook is written once, not per alert, so a notice given in
        // an earlier test must not count in the next one.
        TalWinRT::DeploymentSettings::ResetReportedForTests();
    }
    void TearDown() override {
        // The tap captures this fixture, so it has to be removed before the fixture is destroyed.
        App::SetAlertTap(nullptr);
        App::slackWebhookUrl = std::string();
        App::aAuth0User = std::nullopt;
        App::aAutoClearCacheEnabled = true;
        App::aDiagnosticsFolder = std::nullopt;
    }
    // Waits for count requests, then returns the bodies of all that the server recorded. That can
    // be more than count, or fewer when the wait fails, so callers assert the size before they
    // index the result.
    std::vector<std::string> Posted(size_t count) {
        EXPECT_TRUE(server.WaitForRequests(count));
        std::vector<std::string> bodies;
        for (const auto& r : server.Requests()) {
            EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
            bodies.push_back(r.Body);
        }
        return bodies;
    }
    // Replaces the signed-in user with one that has just this profile; the alert's prefix takes
    // its name and tenantid from there.
    static void SignIn(nlohmann::ordered_json profile) {
        TalWinRT::Auth0User user;
        user.Profile = std::move(profile);
        App::aAuth0User = user;
    }

    // Declared first, so the data folder exists before the server is built and is destroyed after
    // it.
    TestKit::ScopedDataRoot root;
    ScriptedHttpServer server;
    std::vector<std::string> tapped;
};

} // namespace

TEST_F(AppAlerts, TextAndJsonAsPosted) {
    App::LogSlack("hello");
    App::LogSlack("msg", "", nullptr, App::SlackSeverityIcon::High);
    std::runtime_error plain("disk full");
    App::LogSlack("save failed", {}, &plain, App::SlackSeverityIcon::Low);

    const auto bodies = Posted(3);
    ASSERT_EQ(bodies.size(), 3u);
    // Nobody is signed in, so the version alone stands before the quoted text. In the raw string,
    // \r\n is the JSON escape as sent, not a line break, and the comparison also fixes the order
    // of the two keys.
    EXPECT_EQ(bodies[0], R"({"text":"3.12.0.0\r\n> hello","icon_emoji":":grey_exclamation:"})");
    // An empty title is no title.
    EXPECT_EQ(bodies[1], R"({"text":"3.12.0.0\r\n> msg","icon_emoji":":bangbang:"})");
    // The exception's type, never its message; no inner exception and no stack: a line of
    // two backticks, then six.
    EXPECT_EQ(bodies[2], R"({"text":"3.12.0.0\r\n> save failed\r\n`std::runtime_error`\r\n``\r\n``````",)"
                         R"("icon_emoji":":information_source:"})");
}

TEST_F(AppAlerts, SignedInAlertWithTitleAndNestedTracedException) {
    SignIn({{"name", "ana@clinic.test"}, {"tenantid", "42"}});
    try {
        try {
            throw std::invalid_argument("bad header");
        } catch (...) {
            // What is thrown here is a library type derived from both TracedError and
            // std::nested_exception. The alert must still name TracedError, and must reach the
            // invalid_argument through the nesting.
            std::throw_with_nested(TracedError("upload failed", "   at Upload()\r\n   at Save()"));
        }
    } catch (const std::exception& e) {
        App::LogSlack("Image 7 not saved", "Save", &e);
    }
    const auto bodies = Posted(1);
    ASSERT_EQ(bodies.size(), 1u);
    // Parsing undoes the JSON escapes, so the expected text below can use real line breaks.
    const auto json = nlohmann::json::parse(bodies[0]);
    EXPECT_EQ(json["icon_emoji"], ":grey_exclamation:");
    // The prefix has three parts: the name, a link made of the portal address plus tenant 42 with
    // 42 as its label, and the version. After the title and text come the outer type, the inner
    // type and the stack.
    EXPECT_EQ(json["text"].get<std::string>(),
              "ana@clinic.test | <https://portal.example.invalid/Tal/tenant/42|42> | 3.12.0.0\r\n"
              "> *Save*\r\n"
              "> Image 7 not saved\r\n"
              "`(anonymous namespace)::TracedError`\r\n"
              "`std::invalid_argument`\r\n"
              "```   at Upload()\r\n   at Save()```");
}

TEST_F(AppAlerts, ProfileWithoutTenantSendsNothing) {
    SignIn({{"name", "ana@clinic.test"}});
    App::LogSlack("lost");
    // The tap has seen nothing either, so the alert was dropped before that point and not merely
    // left unposted.
    EXPECT_TRUE(tapped.empty());
    App::aAuth0User = std::nullopt;
    App::LogSlack("kept");
    // Posts go out in order, so the one that arrives is the only one sent.
    const auto bodies = Posted(1);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("> kept"), std::string::npos);
}

TEST_F(AppAlerts, DisabledLocalSettingsAlertsOnlyWhenAutoClearingIsOff) {
    // With auto-clearing on, as SetUp leaves it, this call raises no alert.
    App::LogDisabledLocalSettings();
    EXPECT_TRUE(tapped.empty());
    App::aAutoClearCacheEnabled = false;
    App::LogDisabledLocalSettings();
    const auto bodies = Posted(1);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], R"({"text":"3.12.0.0\r\n> *Cache setting disabled*\r\n> Warning: Cache auto-clearing disabled",)"
                         R"("icon_emoji":":grey_exclamation:"})");
}

TEST_F(AppAlerts, NoWebhookMeansNoPostAndOneSupportLogLine) {
    App::slackWebhookUrl = std::string();
    App::LogSlack("first");
    App::LogSlack("second");
    // The tap still gets both alerts; a missing webhook stops only the post.
    EXPECT_EQ(tapped.size(), 2u);
    EXPECT_EQ(server.RequestCount(), 0u);

    const auto lines = TestKit::ReadLines(root.Path() / "data" / "corlane-imaging" / "diagnostics" / "support.log");
    // Two alerts were logged but one line is expected, so the second must not repeat the notice.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("category=Deployment message=Alerts off: the deployment file sets no alertWebhookUrl."),
              std::string::npos);
}

// An exception leaves as its type and code, whatever its message holds.
TEST_F(AppAlerts, AnExceptionLeavesAsItsTypeAndCode) {
    // Stands for a message with patient details in it. Every exception below gets this text, so
    // any use of a message would show up in the results.
    const std::string path = "/inbox/cirrus/Quillfeather, Ysolde 1937-02-11.jpg";
    struct Case {
        std::exception_ptr error;
        std::string text;
    };
    // The argument is taken by its deduced type, so the stored exception keeps its concrete type
    // instead of being cut down to a base class.
    const auto make = [](auto e) { return std::make_exception_ptr(e); };
    // The storage exception made from EACCES gives a hexadecimal code, the two standard errors
    // with an error code give the errno name, and runtime_error has no code, so that part is left
    // out altogether.
    const std::vector<Case> cases = {
        {make(Platform::Storage::StorageException::FromErrno(EACCES, path)),
         "error=Platform::Storage::StorageException code=0x80070005"},
        {make(std::filesystem::filesystem_error("copy", path,
                                                std::make_error_code(std::errc::no_such_file_or_directory))),
         "error=std::filesystem::__cxx11::filesystem_error code=ENOENT"},
        {make(std::system_error(EIO, std::generic_category(), path)), "error=std::system_error code=EIO"},
        {make(std::runtime_error(path)), "error=std::runtime_error"},
    };
    for (const auto& c : cases) {
        const auto code = TalWinRT::Outbound::ErrorCode::Of(c.error);
        ASSERT_TRUE(code);
        EXPECT_EQ(TalWinRT::OutboundEvent("Copy failed:", *code).Text(), "Copy failed: " + c.text);
    }
    const std::runtime_error plain(path);
    App::LogSlack("Copy failed", {}, &plain);
    const auto bodies = Posted(1);
    ASSERT_EQ(bodies.size(), 1u);
    // The same rule on the posting path: a word from the path must not occur anywhere in the body,
    // whichever field it might have slipped into.
    EXPECT_EQ(bodies[0].find("Quillfeather"), std::string::npos) << bodies[0];
}
