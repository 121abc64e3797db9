/*
 * Checks how StatusEvaluator turns recorded facts about a connection into a status kind, a label
 * and a message. The main test is a table: each case fills a fresh input relative to a virtual
 * clock, and one loop evaluates it and compares the outcome. Since that clock does not advance on
 * its own, ages such as exactly 24 hours can be tested at the boundary. A second test passes the
 * evaluation time in explicitly.
 */
#include "dashboard/service/StatusEvaluation.h"

#include "platform/runtime/Clock.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/VirtualClock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace TalWinRT {
namespace {

using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;
using namespace std::chrono_literals;

DateTimeOffset VirtualNow() { return DateTimeOffset(DateTime::FromTimePoint(Platform::Runtime::Clock::Current()->UtcNow())); }

// One row of the table. Fill receives the current virtual time so that a case can state its times
// as ages relative to it.
struct EvaluationCase {
    const char* Name;
    std::function<void(StatusEvaluationInput&, const DateTimeOffset& now)> Fill;
    StatusKind Kind;
    const char* Label;
    const char* Message;
};

TEST(StatusEvaluatorTest, RulesTakeTheFirstMatchingFactOnTheVirtualClock) {
    auto clock = std::make_shared<Platform::Runtime::VirtualClock>();
    // Makes the virtual clock the current one for this scope, which is where VirtualNow reads the
    // time.
    Platform::Runtime::ScopedClock scoped(clock);
    // Builds a Fill that sets only the last success, the given age before now. A negative age puts
    // it in the future, which must read as "just now".
    const auto success = [](Platform::Runtime::DateTime::Duration age) {
        return [age](StatusEvaluationInput& in, const DateTimeOffset& now) {
            in.LastSuccessUtc = now.AddTicks(-age.count());
        };
    };
    // Cases with several facts set pin the precedence: pending comes before exhausted retries, and
    // a failure before an earlier success, unless a retry is under way. Intermittent trouble needs
    // both enough attempts and enough failures, so 10/3 qualifies but 9/9 and 10/2 do not.
    // Staleness is judged on the exact age while the text is rounded: 24h 5min is already stale
    // yet reads "24h ago". Halves round to the even number, so 150 minutes (2.5 h) gives 2h and
    // 210 minutes (3.5 h) gives 4h.
    const EvaluationCase cases[] = {
        {"empty", [](auto&, auto&) {}, StatusKind::Idle, "Unverified", "No activity yet"},
        {"pending beats exhausted", [](auto& in, auto&) { in.IsPending = true; in.RetryExhausted = true; },
         StatusKind::Pending, "Verifying", "Operation in progress"},
        {"pending label", [](auto& in, auto&) { in.IsPending = true; in.PendingLabel = " Starting "; },
         StatusKind::Pending, "Starting", "Operation in progress"},
        {"exhausted", [](auto& in, auto&) { in.RetryExhausted = true; }, StatusKind::Err, "Failed", "User action required"},
        {"failure beats a fresh success",
         [](auto& in, auto& now) { in.LastFailureUtc = now; in.LastSuccessUtc = now.AddTicks(-DateTime::TicksPerSecond); },
         StatusKind::Err, "Failed", "User action required"},
        {"failure while retrying", [](auto& in, auto& now) { in.LastFailureUtc = now; in.IsRetrying = true; },
         StatusKind::Warn, "Degraded", "Retry in progress"},
        {"intermittent 10/3", [](auto& in, auto&) { in.RecentAttemptCount = 10; in.RecentFailureCount = 3; },
         StatusKind::Warn, "Degraded", "Retry in progress"},
        {"9/9 is not intermittent",
         [](auto& in, auto& now) { in.RecentAttemptCount = 9; in.RecentFailureCount = 9; in.LastSuccessUtc = now; },
         StatusKind::Ok, "Online", "Last seen just now"},
        {"10/2 is not intermittent", [](auto& in, auto&) { in.RecentAttemptCount = 10; in.RecentFailureCount = 2; },
         StatusKind::Idle, "Unverified", "No activity yet"},
        {"exactly 24h", success(24h), StatusKind::Ok, "Online", "Last seen 24h ago"},
        {"24h and minutes", success(24h + 5min), StatusKind::Idle, "Not seen recently", "Last seen 24h ago, verify now"},
        {"30h", success(30h), StatusKind::Idle, "Not seen recently", "Last seen 30h ago, verify now"},
        {"59s", success(59s), StatusKind::Ok, "Online", "Last seen just now"},
        {"60s", success(60s), StatusKind::Ok, "Online", "Last seen 1m ago"},
        {"59m40s", success(59min + 40s), StatusKind::Ok, "Online", "Last seen 60m ago"},
        {"90m", success(90min), StatusKind::Ok, "Online", "Last seen 2h ago"},
        {"150m rounds to even", success(150min), StatusKind::Ok, "Online", "Last seen 2h ago"},
        {"210m rounds to even", success(210min), StatusKind::Ok, "Online", "Last seen 4h ago"},
        {"success in the future", success(-2h), StatusKind::Ok, "Online", "Last seen just now"},
        {"success label trimmed", [](auto& in, auto& now) { in.LastSuccessUtc = now; in.SuccessLabel = "  Running  "; },
         StatusKind::Ok, "Running", "Last seen just now"},
        {"blank success label", [](auto& in, auto& now) { in.LastSuccessUtc = now; in.SuccessLabel = "   "; },
         StatusKind::Ok, "Online", "Last seen just now"},
        {"idle label for stale",
         [](auto& in, auto& now) { in.LastSuccessUtc = now.AddTicks(-30 * DateTime::TicksPerHour); in.IdleLabel = "Quiet"; },
         StatusKind::Idle, "Quiet", "Last seen 30h ago, verify now"},
        {"idle label for unverified", [](auto& in, auto&) { in.IdleLabel = "Quiet"; }, StatusKind::Idle, "Quiet",
         "No activity yet"},
    };
    StatusEvaluator evaluator;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new input for each case, so that no fact set by one row carries over to the next.
        StatusEvaluationInput input;
        c.Fill(input, VirtualNow());
        const auto result = evaluator.Evaluate(&input);
        EXPECT_EQ(result.Kind, c.Kind);
        EXPECT_EQ(result.Label, c.Label);
        EXPECT_EQ(result.Message, c.Message);
        EXPECT_EQ(result.EvaluatedAtUtc, VirtualNow());
    }
    // A null input gives the same kind and label as the empty case.
    const auto missing = evaluator.Evaluate(nullptr);
    EXPECT_EQ(missing.Kind, StatusKind::Idle);
    EXPECT_EQ(missing.Label, "Unverified");
}

TEST(StatusEvaluatorTest, EvaluatedAtIsTheGivenTimeAtOffsetZero) {
    const auto local = Formats::ParseRoundTripDateTimeOffset("2025-03-04T10:00:00.0000000+02:00");
    // 10:00 at +02:00 is 08:00 UTC. Comparing the round-trip text checks the offset as well as the
    // instant.
    const auto result = StatusEvaluator().Evaluate(nullptr, local);
    ASSERT_TRUE(result.EvaluatedAtUtc);
    EXPECT_EQ(Formats::RoundTrip(*result.EvaluatedAtUtc), "2025-03-04T08:00:00.0000000+00:00");
}

} // namespace
} // namespace TalWinRT
