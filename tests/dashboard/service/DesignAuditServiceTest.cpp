#include "dashboard/service/DesignAuditService.h"

#include "dashboard/service/DashboardEvidenceFixture.h"
#include "platform/runtime/Formats.h"
#include "support/VirtualRuntime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iterator>
#include <stdexcept>

using namespace TalWinRT;
using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;
using namespace std::chrono_literals;

namespace {

DateTimeOffset At(const char* roundTrip) { return Formats::ParseRoundTripDateTimeOffset(roundTrip); }

AuditEventPtr Event(const char* action, const char* stamp, std::optional<std::string> subject = std::nullopt) {
    auto e = std::make_shared<AuditEventModel>();
    e->Action = action;
    e->Subject = std::move(subject);
    if (stamp) e->TimestampUtc = At(stamp);
    return e;
}

std::string ReadStream(std::istream& in) { return std::string(std::istreambuf_iterator<char>(in), {}); }

class DesignAuditServiceTest : public ::testing::Test {
protected:
    TestKit::DashboardDataRoot mRoot;
    TestKit::VirtualRuntime mRt{Platform::Runtime::Clock::WallTime(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 6h)};
    DesignAuditService mService;
};

} // namespace

TEST_F(DesignAuditServiceTest, EmitFillsTheBlanksPublishesAndLogsOneLine) {
    std::vector<AuditEventPtr> live;
    auto subscription = mService.Live().Subscribe(
        Platform::Runtime::MakeObserver<AuditEventPtr>([&](const AuditEventPtr& e) { live.push_back(e); }));

    auto bare = Event("connect", nullptr);
    bare->Outcome = StatusKind::Ok;
    mService.EmitAsync(bare);
    auto shifted = Event("verify", "2024-05-01T10:00:00.0000000+02:00", "HFA3");
    shifted->Outcome = StatusKind::Err;
    shifted->Detail = "  echo refused ";
    mService.EmitAsync(shifted);

    const auto stored = mService.QueryAsync(std::nullopt);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].get(), shifted.get()); // the stored objects themselves, newest (08:00) first
    EXPECT_EQ(stored[1].get(), bare.get());
    EXPECT_EQ(bare->Id->size(), 32u);
    EXPECT_EQ(Formats::RoundTrip(bare->TimestampUtc), "2024-05-01T06:00:00.0000000+00:00");
    ASSERT_TRUE(bare->Tags);
    EXPECT_TRUE(bare->Tags->empty());
    EXPECT_EQ(Formats::RoundTrip(shifted->TimestampUtc), "2024-05-01T08:00:00.0000000+00:00");
    EXPECT_EQ(live, (std::vector<AuditEventPtr>{bare, shifted}));

    const std::string log = TestKit::DashboardDataRoot::ReadAll(mRoot.SupportLog());
    EXPECT_NE(log.find("category=DesignAudit message=action=connect subject=n/a outcome=Ok detail=n/a user="),
              std::string::npos);
    EXPECT_NE(log.find("message=action=verify subject=HFA3 outcome=Err detail=echo refused user="), std::string::npos);

    EXPECT_THROW(mService.EmitAsync(nullptr), std::invalid_argument);
    EXPECT_EQ(mService.QueryAsync(std::nullopt).size(), 2u);
}

TEST_F(DesignAuditServiceTest, QueryFiltersOrdersAndLimits) {
    for (int i = 0; i < 260; ++i) {
        mService.EmitAsync(Event("bulk", "2024-05-01T07:00:00.0000000+00:00"));
    }
    auto first = Event("CONNECT", "2024-05-01T09:00:00.0000000+00:00", "PACS");
    auto second = Event("connect", "2024-05-01T09:00:00.0000000+00:00", "pacs");
    auto padded = Event(" connect", "2024-05-01T09:30:00.0000000+00:00");
    auto failed = Event("connect", "2024-05-01T08:00:00.0000000+00:00");
    failed->Outcome = StatusKind::Err;
    for (const auto& e : {first, second, padded, failed}) mService.EmitAsync(e);

    EXPECT_EQ(mService.QueryAsync(AuditQuery{.MaxResults = 0}).size(), 250u);
    AuditQuery byAction{.Action = "connect"};
    EXPECT_EQ(mService.QueryAsync(byAction), (std::vector<AuditEventPtr>{first, second, failed}));
    AuditQuery bySubject{.Subject = "Pacs", .MaxResults = 1};
    EXPECT_EQ(mService.QueryAsync(bySubject), (std::vector<AuditEventPtr>{first}));
    AuditQuery byOutcome{.Outcome = StatusKind::Err};
    EXPECT_EQ(mService.QueryAsync(byOutcome), (std::vector<AuditEventPtr>{failed}));
    AuditQuery window{.FromUtc = At("2024-05-01T10:00:00.0000000+02:00"), .ToUtc = At("2024-05-01T09:00:00.0000000+00:00")};
    EXPECT_EQ(mService.QueryAsync(window), (std::vector<AuditEventPtr>{first, second, failed}));
    AuditQuery inverted{.FromUtc = At("2024-05-01T09:30:00.0000000+00:00"), .ToUtc = At("2024-05-01T08:00:00.0000000+00:00")};
    EXPECT_TRUE(mService.QueryAsync(inverted).empty());
}

TEST_F(DesignAuditServiceTest, ExportsCsvWithQuotedFieldsAndTheSameJsonForBothJsonFormats) {
    auto e = Event("export", "2024-05-01T08:00:00.5000000+00:00", "ledger");
    e->Detail = "said \"no\", then\r\nretried";
    e->Outcome = StatusKind::Warn;
    e->Tags = std::map<std::string, std::string>{{"run", "7"}};
    mService.EmitAsync(e);

    const std::string csv = ReadStream(*mService.ExportAsync(std::nullopt, AuditExportFormat::Csv));
    EXPECT_EQ(csv,
              "timestampUtc,actor,action,subject,outcome,detail\r\n"
              "\"2024-05-01T08:00:00.5000000+00:00\",\"\",\"export\",\"ledger\",\"Warn\","
              "\"said \"\"no\"\", then\r\nretried\"\r\n");

    const std::string json = ReadStream(*mService.ExportAsync(std::nullopt, AuditExportFormat::Json));
    EXPECT_EQ(ReadStream(*mService.ExportAsync(std::nullopt, AuditExportFormat::Hl7Iheaudit)), json);
    EXPECT_EQ(json.rfind("[\r\n  {\r\n    \"Id\": \"", 0), 0u);
    for (size_t i = json.find('\n'); i != std::string::npos; i = json.find('\n', i + 1)) {
        ASSERT_EQ(json[i - 1], '\r') << "a line ends without CR at " << i;
    }
    const auto parsed = nlohmann::ordered_json::parse(json);
    ASSERT_EQ(parsed.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& [k, v] : parsed[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"Id", "TimestampUtc", "Actor", "Action", "Subject", "Outcome", "Detail", "Tags"}));
    EXPECT_EQ(parsed[0]["TimestampUtc"], "2024-05-01T08:00:00.5+00:00");
    EXPECT_TRUE(parsed[0]["Actor"].is_null());
    EXPECT_EQ(parsed[0]["Outcome"], 1);
    EXPECT_EQ(parsed[0]["Detail"], "said \"no\", then\r\nretried");
    EXPECT_EQ(parsed[0]["Tags"], nlohmann::ordered_json({{"run", "7"}}));
    EXPECT_EQ(ReadStream(*mService.ExportAsync(AuditQuery{.Action = "none"}, AuditExportFormat::Json)), "[]");
}
