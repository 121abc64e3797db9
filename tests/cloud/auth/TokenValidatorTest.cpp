/*
 * Checks when TokenValidator regards a token as expired, with the clock pinned so that the expiry
 * second can be hit exactly. Tokens come from the fake provider's minting or are put together from
 * raw text, and taps on the App collect alerts and telemetry. A token that is missing, blank or
 * past its time expires silently, while one that cannot be read also expires but is reported.
 */
#include "cloud/auth/TokenValidator.h"

#include "fakes/FakeIdentityProvider.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/security/Base64.h"
#include "appcore/App.h"
#include "support/ReportingChannels.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace TalWinRT;
using TestKit::FakeIdentityProvider;

namespace {

// Wraps any text as the middle piece between a fixed first and last piece, so payloads that are
// not JSON objects can be tested too.
std::string WithPayload(const std::string& payloadText) {
    return "eyJhbGciOiJub25lIn0." + Platform::Security::Base64::UrlEncode(payloadText) + ".c2ln";
}

class TokenValidatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Joins text and icon with "|" so that one string holds the whole alert; the tests split
        // it there again.
        App::SetAlertTap([this](const std::string& text, const std::string& icon) { alerts.push_back(text + "|" + icon); });
        App::SetTelemetryTap([this](const std::string& message, const std::exception*) { telemetry.push_back(message); });
    }
    void TearDown() override {
        // The taps capture this, so they are removed before the fixture is destroyed.
        App::SetAlertTap({});
        App::SetTelemetryTap({});
    }
    TestKit::ScopedDataRoot dataRoot;
    TestKit::ReportingChannels channels;
    // 2024-05-01T12:00:00Z
    std::shared_ptr<Platform::Runtime::VirtualClock> clock = std::make_shared<Platform::Runtime::VirtualClock>(
        std::chrono::system_clock::time_point(std::chrono::seconds(1714564800)));
    // Declared after clock because members are initialised in order and this one takes the
    // pointer; it is also destroyed first.
    Platform::Runtime::ScopedClock scoped{clock};
    std::vector<std::string> alerts;
    std::vector<std::string> telemetry;
};

} // namespace

TEST_F(TokenValidatorTest, ExpiryIsReachedAtTheExpirySecond) {
    struct Case {
        const char* what;
        std::optional<std::string> token;
        bool expired;
    };
    // The pinned second is 1714564800, and an exp equal to it already counts as expired. In the
    // adjacent dots case substr(20) cuts off the first piece with its dot, which leaves four
    // pieces, one of them empty, and so three that count.
    const std::vector<Case> cases = {
        {"none", std::nullopt, true},
        {"blank", std::string("  "), true},
        {"no exp never expires", FakeIdentityProvider::MintJwt({{"sub", "a"}}), false},
        {"exp is now", FakeIdentityProvider::MintJwt({{"exp", 1714564800}}), true},
        {"exp a second ago", FakeIdentityProvider::MintJwt({{"exp", 1714564799}}), true},
        {"exp in a second", FakeIdentityProvider::MintJwt({{"exp", 1714564801}}), false},
        {"fractional exp just ahead", FakeIdentityProvider::MintJwt({{"exp", 1714564800.25}}), false},
        // Empty pieces between dots are dropped before counting.
        {"adjacent dots", "eyJhbGciOiJub25lIn0.." + WithPayload(R"({"exp":1714564801})").substr(20), false},
        // Seven bytes give ten characters, padded with "==".
        {"padding of two", WithPayload(R"({"a":1})"), false},
    };
    // Guards the premise of the padding case: 10 characters leave a remainder of 2, which shows
    // that the encoder writes no padding and the reader has to cope without it.
    ASSERT_EQ(Platform::Security::Base64::UrlEncode(std::string(R"({"a":1})")).size() % 4, 2u);
    for (const auto& c : cases) {
        EXPECT_EQ(TokenValidator::HasExpired(c.token), c.expired) << c.what;
    }
    EXPECT_TRUE(alerts.empty());

    // Moves on by one second, and the exp that was still ahead in the table is now reached.
    clock->SetUtcNow(std::chrono::system_clock::time_point(std::chrono::seconds(1714564801)));
    EXPECT_TRUE(TokenValidator::HasExpired(FakeIdentityProvider::MintJwt({{"exp", 1714564801}})));
}

TEST_F(TokenValidatorTest, UnreadableTokenCountsAsExpiredAndIsReported) {
    // One token for each stage of reading: too few pieces, too many, a payload that is not base64,
    // one that is not JSON, JSON that is not an object, and an exp that is not a number.
    const std::vector<std::string> unreadable = {
        "only.two",
        "a.b.c.d",
        "eyJhbGciOiJub25lIn0.!!!.c2ln",
        WithPayload("not json"),
        WithPayload(R"(["an","array"])"),
        WithPayload(R"({"exp":"soon"})"),
    };
    for (const auto& token : unreadable) {
        // Cleared for each token, so that exactly one alert and one telemetry message can be
        // demanded.
        alerts.clear();
        telemetry.clear();
        EXPECT_TRUE(TokenValidator::HasExpired(token)) << token;
        ASSERT_EQ(alerts.size(), 1u) << token;
        EXPECT_NE(alerts[0].find("Failed to parse JWT"), std::string::npos) << alerts[0];
        EXPECT_EQ(alerts[0].substr(alerts[0].find('|') + 1), ":bangbang:");
        EXPECT_EQ(telemetry, std::vector<std::string>{"Failed to parse JWT"});
    }
}
