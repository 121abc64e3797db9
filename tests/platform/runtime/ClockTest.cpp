/*
 * Exercises the virtual clock, the scoped override of the current clock and the real system clock.
 * The virtual clock moves only when a test advances it, so its timers fire inside the advancing
 * call and exact times can be compared. The system clock fires on a thread of its own, so that
 * test waits on promises instead.
 */
#include "platform/runtime/Clock.h"
#include "platform/runtime/SystemClock.h"
#include "platform/runtime/UnhandledExceptions.h"
#include "platform/runtime/VirtualClock.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Platform::Runtime;
using namespace std::chrono_literals;

TEST(VirtualClock, FiresDueTimersInOrderAtTheirOwnTime) {
    VirtualClock clock;
    const auto start = clock.SteadyNow();
    std::vector<std::string> fired;
    // Each callback notes its name and the whole milliseconds since start at the moment it fires.
    // The name is captured by copy because the parameter is gone once record returns, long before
    // the timer runs.
    auto record = [&](std::string name) {
        return [&, name] { fired.push_back(name + "@" + std::to_string((clock.SteadyNow() - start) / 1ms)); };
    };
    clock.ScheduleAfter(300ms, record("c"));
    clock.ScheduleAfter(100ms, record("a"));
    clock.ScheduleAfter(100ms, record("b")); // same time: after a, the order scheduled
    const auto cancelled = clock.ScheduleAfter(200ms, record("x"));
    // A timer set by a callback inside the span fires in the same advance.
    clock.ScheduleAfter(150ms, [&] { clock.ScheduleAfter(100ms, record("chained")); });
    clock.ScheduleAfter(2s, record("later"));

    EXPECT_TRUE(clock.Cancel(cancelled));
    // Cancelling succeeds once; the same timer is unknown the second time.
    EXPECT_FALSE(clock.Cancel(cancelled));
    // One millisecond short of the earliest timer, so nothing is due yet.
    clock.AdvanceBy(99ms);
    EXPECT_TRUE(fired.empty());
    // This brings the total to 1000 ms. The unnamed timer fires at 150 and sets another 100 ms
    // ahead, which lands at 250 and so before c at 300. The callbacks see those times and not the
    // end of the span.
    clock.AdvanceBy(901ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"a@100", "b@100", "chained@250", "c@300"}));
    EXPECT_EQ(clock.SteadyNow() - start, 1s);
    // Only the timer set for 2 s is left.
    EXPECT_EQ(clock.PendingTimers(), 1u);
}

TEST(VirtualClock, WallAndMonotonicTimeMoveTogetherUntilTheWallClockIsSet) {
    const auto startUtc = std::chrono::sys_days(std::chrono::year(2026) / 6 / 11) + 18h;
    VirtualClock clock(startUtc);
    const auto steady = clock.SteadyNow();
    EXPECT_EQ(clock.UtcNow(), startUtc);

    clock.AdvanceBy(90s);
    EXPECT_EQ(clock.UtcNow(), startUtc + 90s);
    clock.AdvanceBy(-5s); // never backwards
    // A target that already lies in the past is ignored, just like the negative step.
    clock.AdvanceTo(steady);
    EXPECT_EQ(clock.SteadyNow(), steady + 90s);

    // A wall-clock change moves neither monotonic time nor the timers.
    bool fired = false;
    clock.ScheduleAfter(10s, [&] { fired = true; });
    clock.SetUtcNow(startUtc - 24h);
    EXPECT_EQ(clock.SteadyNow(), steady + 90s);
    EXPECT_FALSE(fired);
    clock.AdvanceBy(10s);
    EXPECT_TRUE(fired);
    // The wall clock carries on from the value it was set to, by the same ten seconds as monotonic
    // time.
    EXPECT_EQ(clock.UtcNow(), startUtc - 24h + 10s);
}

TEST(VirtualClock, LocalTimeUsesThePinnedOffset) {
    const auto startUtc = std::chrono::sys_days(std::chrono::year(2026) / 1 / 1) + 3h;
    VirtualClock clock(startUtc);
    clock.SetUtcOffset(-5h);
    EXPECT_EQ(clock.UtcOffset(clock.UtcNow()), -5h);
    // 03:00 UTC is still the last day of the old year at -05:00.
    const auto local = clock.LocalNow();
    const auto day = std::chrono::floor<std::chrono::days>(local);
    EXPECT_EQ(std::chrono::year_month_day(day), std::chrono::year(2025) / 12 / 31);
    // 03:00 minus five hours is 22:00 on the day before.
    EXPECT_EQ(local - day, 22h);
}

TEST(VirtualClock, DestroyingItDropsPendingTimersWithoutRunningThem) {
    bool ran = false;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    {
        VirtualClock clock;
        clock.ScheduleAfter(1s, [&ran, token] { ran = true; });
        // Leaves the scheduled callback as the sole owner of the token, so watch expires exactly
        // when the clock destroys that callback.
        token.reset();
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
}

TEST(Clock, ScopedClockInstallsAndRestoresTheCurrentClock) {
    const auto system = Clock::Current();
    EXPECT_EQ(system, Clock::System());
    EXPECT_FALSE(system->IsVirtual());
    auto virtualClock = std::make_shared<VirtualClock>();
    {
        ScopedClock scope(virtualClock);
        EXPECT_EQ(Clock::Current(), virtualClock);
        {
            // Scopes nest: leaving the inner one brings back the clock that was current before it,
            // not the system clock.
            auto inner = std::make_shared<VirtualClock>();
            ScopedClock nested(inner);
            EXPECT_EQ(Clock::Current(), inner);
        }
        EXPECT_EQ(Clock::Current(), virtualClock);
    }
    EXPECT_EQ(Clock::Current(), system);
}

TEST(SystemClock, FiresOnItsTimerThreadAndReportsCallbackFailures) {
    std::promise<std::string> reported;
    // The handler runs when the callback throws. It rethrows the exception to get at its message
    // and hands the text to the waiting test through the promise.
    ScopedUnhandledExceptionHandler handler([&](std::exception_ptr error, std::string_view source) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            reported.set_value(std::string(source) + ": " + e.what());
        }
    });
    SystemClock clock;
    std::promise<std::thread::id> firedOn;
    const auto before = clock.SteadyNow();
    clock.ScheduleAfter(1ms, [&] {
        firedOn.set_value(std::this_thread::get_id());
        throw std::runtime_error("callback failed");
    });
    // get() blocks until the callback has run, so no sleep is needed.
    EXPECT_NE(firedOn.get_future().get(), std::this_thread::get_id());
    EXPECT_EQ(reported.get_future().get(), "Clock: callback failed");
    EXPECT_GE(clock.SteadyNow() - before, 1ms);
    // A timer that never fired is dropped with the clock.
    clock.ScheduleAfter(1h, [] { FAIL() << "fired after destruction"; });
}
