#include "dashboard/service/ConnectionDashboardService.h"

#include "platform/runtime/Formats.h"
#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

namespace TalWinRT {
namespace {

using S = ConnectionDashboardService;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;

TEST(ConnectionDashboardTextTest, BlankTextsAreMissingAndOthersTrimmed) {
    EXPECT_EQ(S::Normalize(std::nullopt), std::nullopt);
    EXPECT_EQ(S::Normalize(" \t "), std::nullopt);
    EXPECT_EQ(S::Normalize("  a b "), "a b");

    EXPECT_EQ(S::Coalesce({std::nullopt, "  ", " x ", "y"}), "x");
    EXPECT_EQ(S::Coalesce({" ", std::nullopt}), std::nullopt);
    EXPECT_EQ(S::Coalesce(std::vector<std::optional<std::string>>{}), std::nullopt);

    EXPECT_EQ(S::JoinDisplayParts(" | ", {" a ", std::nullopt, " ", "b"}), "a | b");
    EXPECT_EQ(S::JoinDisplayParts(" | ", {" ", std::nullopt}), std::nullopt);

    EXPECT_TRUE(S::Contains({"Remote-Query", "x"}, " remote-query "));
    EXPECT_FALSE(S::Contains({"remote-query-x"}, "remote-query"));
    EXPECT_FALSE(S::Contains({}, "remote-query"));

    EXPECT_TRUE(S::ContainsAny("stage=C-STORE-accepted", {"nothing", "c-store"}));
    EXPECT_FALSE(S::ContainsAny(std::nullopt, {"c-store"}));
    EXPECT_FALSE(S::ContainsAny("accepted", {"rejected"}));
}

TEST(ConnectionDashboardTextTest, EndpointNeedsAHostAndAddsAPositivePort) {
    EXPECT_EQ(S::BuildEndpoint(" pacs.local ", 104), "pacs.local:104");
    EXPECT_EQ(S::BuildEndpoint("pacs.local", 0), "pacs.local");
    EXPECT_EQ(S::BuildEndpoint("pacs.local", -5), "pacs.local");
    EXPECT_EQ(S::BuildEndpoint("  ", 104), "Endpoint not configured");
    EXPECT_EQ(S::BuildEndpoint(std::nullopt, 104), "Endpoint not configured");
}

TEST(ConnectionDashboardTextTest, TimestampsAreShownInLocalTimeAndOtherTextsAsWritten) {
    TestKit::ScopedTimeZone zone(TestKit::ScopedTimeZone::UsEastern);
    EXPECT_EQ(S::FormatTimestamp("2024-03-05T14:30:00.0000000Z"), "Mar 5, 9:30 AM");
    EXPECT_EQ(S::FormatTimestamp("2024-07-05T23:05:00.0000000+02:00"), "Jul 5, 5:05 PM");
    EXPECT_EQ(S::FormatTimestamp("  not a time  "), "not a time");
    EXPECT_EQ(S::FormatTimestamp(" "), std::nullopt);

    EXPECT_EQ(S::ParseTimestampOrMin("2024-03-05T14:30:00Z"),
              Formats::ParseRoundTripDateTimeOffset("2024-03-05T14:30:00.0000000Z"));
    EXPECT_EQ(S::ParseTimestampOrMin("yesterday"), DateTimeOffset::MinValue());
    EXPECT_EQ(S::ParseTimestampOrMin(std::nullopt), DateTimeOffset::MinValue());
}

TEST(ConnectionDashboardTextTest, CountersAndServices) {
    EXPECT_EQ(S::FormatCounter(1234), "1234");
    EXPECT_EQ(S::FormatAvailableCounter(false, 5), "n/a");
    EXPECT_EQ(S::FormatAvailableCounter(true, 5), "5");

    Entities::DicomRemoteApplicationEntity entity;
    entity.AllowedServices = {"remote-retrieve"};
    entity.ObservedServices = {"Verification"};
    EXPECT_TRUE(S::HasService(&entity, "verification"));
    EXPECT_TRUE(S::HasService(&entity, "remote-retrieve"));
    EXPECT_FALSE(S::HasService(&entity, "remote-query"));
    EXPECT_FALSE(S::HasService(&entity, " "));
    EXPECT_FALSE(S::HasService(nullptr, "verification"));
}

} // namespace
} // namespace TalWinRT
