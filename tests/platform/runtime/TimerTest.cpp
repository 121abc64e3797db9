/*
 * Checks two kinds of timer: DispatcherTimer, whose ticks pass through the UI queue, and
 * ThreadPoolTimer, whose ticks do not. Nearly all tests use a VirtualRuntime, where time moves
 * when the test says so and ticks fall on exact milliseconds. Advancing the runtime moves the
 * clock and also runs the UI queue, whereas advancing its clock alone leaves UI ticks waiting,
 * which some tests use to act between the two steps. One test uses the system clock and a real
 * pool.
 */
#include "platform/runtime/DispatcherTimer.h"
#include "platform/runtime/ManualDispatcher.h"
#include "platform/runtime/SystemClock.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/runtime/ThreadPoolTimer.h"
#include "platform/runtime/UnhandledExceptions.h"
#include "platform/runtime/VirtualClock.h"

#include "support/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <string>
#include <vector>

using namespace Platform::Runtime;
using namespace std::chrono_literals;

namespace {

int64_t MillisSince(const Clock& clock, Clock::SteadyTime start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.SteadyNow() - start).count();
}

} // namespace

TEST(DispatcherTimer, TicksOnVirtualTimeAndStops) {
    TestKit::VirtualRuntime rt;
    const auto start = rt.Clock().SteadyNow();
    DispatcherTimer timer;
    std::vector<int64_t> ticks;
    timer.Tick([&](DispatcherTimer& sender) {
        EXPECT_EQ(&sender, &timer);
        EXPECT_TRUE(rt.Ui().HasThreadAccess());
        ticks.push_back(MillisSince(rt.Clock(), start));
    });
    timer.Interval(1s);
    EXPECT_FALSE(timer.IsEnabled());
    timer.Start();
    EXPECT_TRUE(timer.IsEnabled());

    rt.AdvanceBy(999ms);
    EXPECT_TRUE(ticks.empty());
    // This brings the time to 3500 ms, so the ticks at 1000, 2000 and 3000 have run and the one at
    // 4000 has not.
    rt.AdvanceBy(2501ms);
    EXPECT_EQ(ticks, (std::vector<int64_t>{1000, 2000, 3000}));

    timer.Stop();
    EXPECT_FALSE(timer.IsEnabled());
    rt.AdvanceBy(10s);
    EXPECT_EQ(ticks.size(), 3u);
    // A stopped timer must also leave the clock, not merely ignore its ticks.
    EXPECT_EQ(rt.Clock().PendingTimers(), 0u);
}

TEST(DispatcherTimer, RestartAndIntervalChangesStartTheIntervalAgain) {
    TestKit::VirtualRuntime rt;
    const auto start = rt.Clock().SteadyNow();
    DispatcherTimer timer;
    std::vector<int64_t> ticks;
    timer.Tick([&](DispatcherTimer&) { ticks.push_back(MillisSince(rt.Clock(), start)); });
    timer.Interval(1s);
    timer.Start();
    rt.AdvanceBy(600ms);
    timer.Start(); // restart: next tick 1 s from now
    rt.AdvanceBy(1s);
    timer.Interval(250ms); // while running: starts again at the new interval
    rt.AdvanceBy(600ms);
    // The restart at 600 ms moves the first tick from 1000 to 1600. The new interval, also set at
    // 1600, gives 1850 and 2100, and the test ends at 2200, before the tick due at 2350.
    EXPECT_EQ(ticks, (std::vector<int64_t>{1600, 1850, 2100}));
    EXPECT_THROW(timer.Interval(-1ms), std::invalid_argument);
    // The refused negative value leaves the earlier interval in place.
    EXPECT_EQ(timer.Interval(), 250ms);
}

TEST(DispatcherTimer, StopInsideATickAndTicksAlreadyQueuedDoNotRun) {
    TestKit::VirtualRuntime rt;
    DispatcherTimer timer;
    int first = 0;
    int second = 0;
    timer.Tick([&](DispatcherTimer& sender) {
        ++first;
        sender.Stop();
    });
    timer.Tick([&](DispatcherTimer&) { ++second; }); // same tick still reaches every handler
    timer.Interval(1s);
    timer.Start();
    rt.AdvanceBy(5s);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    // The clock has handed a tick to the queue, but the timer stops before it runs.
    timer.Start();
    // Moves the clock alone, so the tick is queued for the UI but does not run until RunUntilIdle.
    rt.Clock().AdvanceBy(1s);
    EXPECT_EQ(rt.Ui().PendingCount(), 1u);
    timer.Stop();
    rt.RunUntilIdle();
    EXPECT_EQ(first, 1);

    // Same with the timer destroyed, and a handler removed.
    auto doomed = std::make_unique<DispatcherTimer>();
    int doomedTicks = 0;
    const auto token = doomed->Tick([&](DispatcherTimer&) { ++doomedTicks; });
    doomed->Tick([&](DispatcherTimer&) { doomedTicks += 10; });
    doomed->RemoveTick(token);
    doomed->Interval(1s);
    doomed->Start();
    rt.AdvanceBy(1s);
    // The removed handler would have added 1, so exactly 10 means that just the second one ran.
    EXPECT_EQ(doomedTicks, 10);
    rt.Clock().AdvanceBy(1s);
    // The queued tick now refers to a timer that no longer exists and has to notice that instead
    // of calling its handlers.
    doomed.reset();
    rt.RunUntilIdle();
    EXPECT_EQ(doomedTicks, 10);
}

TEST(DispatcherTimer, ATickHandlerMayDestroyItsTimer) {
    TestKit::VirtualRuntime rt;
    auto timer = std::make_unique<DispatcherTimer>();
    int ticks = 0;
    timer->Tick([&](DispatcherTimer&) {
        ++ticks;
        // This destroys the timer, and with it the list of handlers, while a tick is going through
        // that list. The second handler must then be skipped, unlike after Stop, where the same
        // tick still reaches the rest.
        timer.reset();
    });
    timer->Tick([&](DispatcherTimer&) { ++ticks; });
    timer->Interval(1s);
    timer->Start();
    rt.AdvanceBy(3s);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(timer, nullptr);
}

TEST(ThreadPoolTimer, PeriodicTicksOnAVirtualClockRunInsideTheAdvance) {
    TestKit::VirtualRuntime rt;
    const auto start = rt.Clock().SteadyNow();
    std::vector<int64_t> ticks;
    auto timer = ThreadPoolTimer::CreatePeriodicTimer(
        [&](ThreadPoolTimer& t) {
            EXPECT_FALSE(t.IsCancelled());
            ticks.push_back(MillisSince(rt.Clock(), start) / 1000);
        },
        1min);
    EXPECT_EQ(timer->Period(), 1min);
    // No queue has to be run here: the handler is called inside AdvanceBy, so the list can be
    // checked straight after it.
    rt.Clock().AdvanceBy(59s);
    EXPECT_TRUE(ticks.empty());
    rt.Clock().AdvanceBy(1s);
    EXPECT_EQ(ticks, std::vector<int64_t>{60});
    // One long step does not merge ticks: three minutes give three, each seeing the clock at its
    // own due time.
    rt.Clock().AdvanceBy(3min);
    EXPECT_EQ(ticks, (std::vector<int64_t>{60, 120, 180, 240}));

    timer->Cancel();
    EXPECT_TRUE(timer->IsCancelled());
    rt.Clock().AdvanceBy(10min);
    EXPECT_EQ(ticks.size(), 4u);
    EXPECT_EQ(rt.Clock().PendingTimers(), 0u);

    // A period of zero is refused, as a periodic timer would be due again at once without time
    // moving on.
    EXPECT_THROW(ThreadPoolTimer::CreatePeriodicTimer([](ThreadPoolTimer&) {}, 0s), std::invalid_argument);
}

TEST(ThreadPoolTimer, OneShotCancelInsideHandlerAndDroppingTheLastReference) {
    TestKit::VirtualRuntime rt;
    int once = 0;
    auto oneShot = ThreadPoolTimer::CreateTimer([&](ThreadPoolTimer&) { ++once; }, 5s);
    int selfCancelled = 0;
    auto periodic = ThreadPoolTimer::CreatePeriodicTimer(
        [&](ThreadPoolTimer& t) {
            ++selfCancelled;
            t.Cancel();
            EXPECT_TRUE(t.IsCancelled());
        },
        1s);
    int dropped = 0;
    // The returned reference is dropped at once, which ends the timer. Whoever wants ticks has to
    // keep the reference.
    ThreadPoolTimer::CreatePeriodicTimer([&](ThreadPoolTimer&) { ++dropped; }, 1s); // not kept
    // A minute leaves room for 60 ticks at 1 s, so a count of 1 or 0 shows that the timer really
    // ended.
    rt.Clock().AdvanceBy(1min);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(selfCancelled, 1);
    EXPECT_EQ(dropped, 0);
}

TEST(ThreadPoolTimer, DispatcherAndPoolTimersOnOneClockFireInTimeOrder) {
    TestKit::VirtualRuntime rt;
    std::string order;
    DispatcherTimer ui;
    ui.Interval(2s);
    ui.Tick([&](DispatcherTimer&) { order += 'U'; });
    ui.Start();
    auto poll = ThreadPoolTimer::CreatePeriodicTimer([&](ThreadPoolTimer&) { order += 'p'; }, 3s);
    // U@2 p@3 U@4, then both are due at 6 s: the poll's tick was set (at 3 s) before the UI
    // timer's (at 4 s), so it fires first.
    rt.AdvanceBy(6s);
    // In the last step the two ticks share one due time, so the letters show that the clock keeps
    // the order in which they were set.
    EXPECT_EQ(order, "UpUpU");
}

TEST(ThreadPoolTimer, OnTheSystemClockTicksRunOnThePoolAndACancelledTickIsRecognisable) {
    auto pool = std::make_shared<ThreadPool>(2);
    auto clock = std::make_shared<SystemClock>();
    std::latch entered(1);
    std::latch release(1);
    std::promise<std::pair<bool, bool>> seen; // (on a pool worker, cancelled when looked at)
    std::atomic<int> ticks{0};
    auto timer = ThreadPoolTimer::CreatePeriodicTimer(
        [&](ThreadPoolTimer& t) {
            // With a period of 1 ms, more ticks can come while the first is held. They must return
            // here, because a second set_value would throw and the latch may not be counted down
            // twice.
            if (ticks++ > 0) {
                return;
            }
            entered.count_down();
            release.wait();
            seen.set_value({pool->IsWorkerThread(), t.IsCancelled()});
        },
        1ms, clock, pool);
    // Cancel has to arrive while the first tick is inside its handler, so the test waits for
    // entry, cancels and then lets the handler look at IsCancelled.
    entered.wait();
    timer->Cancel();
    release.count_down();
    const auto [onWorker, cancelled] = seen.get_future().get();
    EXPECT_TRUE(onWorker);
    EXPECT_TRUE(cancelled);
    timer.reset();
    // The handler refers to locals of this test, so a tick still on a worker must finish before
    // they go.
    pool->WaitIdle();
}

TEST(ThreadPoolTimer, HandlerExceptionsAreReportedAndTheTimerGoesOn) {
    TestKit::VirtualRuntime rt;
    std::vector<std::string> reported;
    ScopedUnhandledExceptionHandler handler([&](std::exception_ptr, std::string_view source) {
        reported.emplace_back(source);
    });
    int ticks = 0;
    auto timer = ThreadPoolTimer::CreatePeriodicTimer(
        [&](ThreadPoolTimer&) {
            ++ticks;
            throw std::runtime_error("poll failed");
        },
        1s);
    rt.Clock().AdvanceBy(2s);
    EXPECT_EQ(ticks, 2);
    // Two ticks give two reports under the timer's name: an exception neither ends the period nor
    // escapes from AdvanceBy.
    EXPECT_EQ(reported, (std::vector<std::string>{"ThreadPoolTimer", "ThreadPoolTimer"}));
}
