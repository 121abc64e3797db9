/*
 * Exercises UiTask coroutines against a dispatcher and clock that the tests drive by hand. A task
 * runs on the caller's thread up to its first await, work passed to Background goes to a pool
 * thread, and the rest of the coroutine is queued back on the dispatcher. Nothing queued there
 * runs until a test advances time or runs a task to completion, which makes the order of steps
 * predictable. Failures travel through the task to whoever awaits it or calls Get, or to the
 * unhandled exception handler when nobody takes them.
 */
#include "platform/runtime/ThreadPool.h"
#include "platform/runtime/UiTask.h"
#include "platform/runtime/UnhandledExceptions.h"

#include "support/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Platform::Runtime;
using namespace std::chrono_literals;

namespace {

// Sets a flag when destroyed: shows that an abandoned coroutine's frame was freed.
struct DestroyFlag {
    // Shared with the test, so the flag can still be read after the coroutine frame holding this
    // object is gone.
    std::shared_ptr<bool> destroyed;
    ~DestroyFlag() { *destroyed = true; }
};

// Rethrowing is the way to reach the message inside an exception_ptr, so error must not be null.
// An exception not derived from std::exception would pass through to the caller.
std::vector<std::string> Collect(std::vector<std::string>& into, std::exception_ptr error, std::string_view source) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        into.push_back(std::string(source) + ": " + e.what());
    }
    return into;
}

} // namespace

TEST(UiTask, StartsEagerlyAndResumesOnTheDispatcherAfterBackgroundWork) {
    TestKit::VirtualRuntime rt;
    std::vector<std::string> steps;
    std::thread::id poolThread;
    // The closure is kept in a named local because a coroutine lambda reaches its captures through
    // the closure object, which must outlive the suspended frame.
    auto handler = [&]() -> UiTask<int> {
        steps.push_back("start");
        // The coroutine stays suspended while the pool thread runs this callable, so the two never
        // touch the captured locals at the same time.
        const int n = co_await Background([&] {
            poolThread = std::this_thread::get_id();
            return 41;
        });
        steps.push_back(rt.Ui().HasThreadAccess() ? "ui" : "not ui");
        co_await Background([&] { steps.push_back("void work"); });
        co_return n + 1;
    };
    auto task = handler();
    EXPECT_EQ(steps, std::vector<std::string>{"start"}); // ran up to the first await
    EXPECT_FALSE(task.IsDone());
    // Asking for the result early throws instead of blocking: the resumption needs this very
    // thread to run the dispatcher, so waiting here could never end.
    EXPECT_THROW(task.Get(), std::logic_error);
    EXPECT_EQ(rt.RunToCompletion(task), 42);
    EXPECT_EQ(steps, (std::vector<std::string>{"start", "ui", "void work"}));
    EXPECT_NE(poolThread, std::this_thread::get_id());
}

TEST(UiTask, ExceptionsCrossBackgroundAndNestedTasksToTheAwaitingHandler) {
    TestKit::VirtualRuntime rt;
    // A move-only result checks that the value is moved, not copied, on its way out of the task.
    auto load = []() -> UiTask<std::unique_ptr<int>> {
        co_await Background([] { throw std::runtime_error("network down"); });
        co_return std::make_unique<int>(1);
    };
    auto tryLoad = [&]() -> UiTask<std::string> {
        try {
            // The pool's exception is rethrown inside load, leaves it uncaught, is stored in its
            // task and is thrown again here, after the return to the UI thread.
            co_await load();
        } catch (const std::runtime_error& e) {
            co_return std::string("caught on ") + (rt.Ui().HasThreadAccess() ? "ui: " : "pool: ") + e.what();
        }
        co_return "no error";
    };
    EXPECT_EQ(rt.RunToCompletion(tryLoad()), "caught on ui: network down");

    // Uncaught, it reaches whoever runs or awaits the outermost task.
    auto outer = [&]() -> UiTask<> {
        auto value = co_await load();
        (void)value;
    };
    EXPECT_THROW(rt.RunToCompletion(outer()), std::runtime_error);

    auto ok = []() -> UiTask<std::unique_ptr<int>> {
        co_return co_await Background([] { return std::make_unique<int>(7); });
    };
    EXPECT_EQ(*rt.RunToCompletion(ok()), 7);
}

// Traces the clock: nothing at 499 ms, the first resumption at 500, the zero delay in the same
// advance and so also at 500, then 500 + 2000 = 2500.
TEST(UiTask, DelayWaitsOnTheDispatchersVirtualClock) {
    TestKit::VirtualRuntime rt;
    const auto start = rt.Clock().SteadyNow();
    std::vector<int64_t> resumedAt;
    auto body = [&]() -> UiTask<> {
        co_await Delay(500ms);
        // Dividing one duration by another gives a plain count, here whole milliseconds since the
        // start.
        resumedAt.push_back((rt.Clock().SteadyNow() - start) / 1ms);
        co_await Delay(0ms); // still goes round the queue
        resumedAt.push_back((rt.Clock().SteadyNow() - start) / 1ms);
        co_await Delay(2s);
        resumedAt.push_back((rt.Clock().SteadyNow() - start) / 1ms);
    };
    auto task = body();
    rt.AdvanceBy(499ms);
    EXPECT_TRUE(resumedAt.empty());
    rt.AdvanceBy(1ms);
    EXPECT_EQ(resumedAt, (std::vector<int64_t>{500, 500}));
    // Running to completion lets virtual time pass as far as the task needs.
    rt.RunToCompletion(task);
    EXPECT_EQ(resumedAt, (std::vector<int64_t>{500, 500, 2500}));
}

TEST(UiTask, FireAndForgetFailuresGoToTheHandler) {
    TestKit::VirtualRuntime rt;
    std::vector<std::string> reported;
    ScopedUnhandledExceptionHandler handler(
        [&](std::exception_ptr error, std::string_view source) { Collect(reported, error, source); });
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
    // it the exception would leave the call directly and never be stored in a task.
    auto click = []() -> UiTask<> { throw std::runtime_error("before any await"); co_return; };
    auto later = []() -> UiTask<> {
        co_await Delay(1s);
        throw std::runtime_error("after an await");
    };
    auto fine = []() -> UiTask<> { co_await Delay(1s); };
    // All three tasks are dropped at once. The first has already failed and is reported before any
    // time passes; the other two go on running without an owner.
    click();
    later();
    fine();
    EXPECT_EQ(reported, std::vector<std::string>{"UiTask: before any await"});
    // Both waiting tasks fall due here, but the one that succeeds adds no report.
    rt.AdvanceBy(1s);
    EXPECT_EQ(reported, (std::vector<std::string>{"UiTask: before any await", "UiTask: after an await"}));

    // A held task whose failure nobody took is reported when it is dropped.
    {
        auto held = later();
        rt.AdvanceBy(1s);
        EXPECT_TRUE(held.IsDone());
    }
    EXPECT_EQ(reported.size(), 3u);
    {
        auto taken = later();
        rt.AdvanceBy(1s);
        // Get hands the failure to the caller, which counts as taking it, so dropping the task
        // afterwards leaves the count at 3.
        EXPECT_THROW(taken.Get(), std::runtime_error);
    }
    EXPECT_EQ(reported.size(), 3u);
}

TEST(UiTask, ADestroyedDispatcherAbandonsTheWaitingChain) {
    // The dispatcher goes while the pool is still busy with the task's Background work, in
    // a chain of two tasks nobody holds, and in one that the test holds.
    auto clock = std::make_shared<VirtualClock>();
    // The parts are set up one by one, without VirtualRuntime, so that the dispatcher can be
    // closed while the clock and pool live on.
    auto pool = std::make_shared<ThreadPool>(2);
    ScopedThreadPool usePool(pool);
    auto ui = std::make_shared<ManualDispatcher>(clock);
    ScopedUiDispatcher useUi(ui);

    auto innerGone = std::make_shared<bool>(false);
    auto outerGone = std::make_shared<bool>(false);
    auto heldGone = std::make_shared<bool>(false);
    bool resumed = false;
    // Keeps the pool work blocked until the dispatcher has been closed, so its completion is
    // certain to find no dispatcher to resume on.
    std::latch gate(1);
    auto inner = [&]() -> UiTask<int> {
        DestroyFlag flag{innerGone};
        co_await Background([&] { gate.wait(); });
        resumed = true;
        co_return 1;
    };
    auto outer = [&]() -> UiTask<> {
        DestroyFlag flag{outerGone};
        // The outer frame owns the inner task while it waits, so abandoning the chain must free
        // both frames.
        co_await inner();
        resumed = true;
    };
    auto held = [&]() -> UiTask<> {
        DestroyFlag flag{heldGone};
        co_await Delay(1s);
        resumed = true;
    };
    outer();
    auto heldTask = held();
    // Moving the clock directly makes the delay due without running the dispatcher's queue, so the
    // held task does not resume yet.
    clock->AdvanceBy(1s); // the held task's resumption is now queued on the dispatcher

    ui->Close();
    gate.count_down();
    // The flags are plain bools that the pool's side may set while freeing the frames, so they are
    // read after the pool has gone idle.
    pool->WaitIdle();
    EXPECT_FALSE(resumed);
    EXPECT_TRUE(*innerGone);
    EXPECT_TRUE(*outerGone);
    EXPECT_FALSE(*heldGone); // still held
    EXPECT_FALSE(heldTask.IsDone());
    // Assigning an empty task drops the last owner of the suspended frame. Its locals are
    // destroyed, which sets the flag, but the code after the await does not run.
    heldTask = UiTask<>();
    EXPECT_TRUE(*heldGone);
    EXPECT_FALSE(resumed);
}

TEST(UiTask, RunToCompletionNeedsAManualUiDispatcher) {
    // With no await the task is finished as soon as it is called, yet RunToCompletion still
    // throws, as no dispatcher was set up in this test.
    auto task = []() -> UiTask<int> { co_return 3; }();
    EXPECT_THROW(RunToCompletion(task), std::logic_error);
    // Delay throws inside the coroutine when there is no dispatcher, so the task ends at once and
    // Get passes the error on. The temporary closure is no problem here because it captures
    // nothing.
    auto needsDispatcher = []() -> UiTask<> { co_await Delay(1s); }();
    EXPECT_TRUE(needsDispatcher.IsDone());
    EXPECT_THROW(needsDispatcher.Get(), std::logic_error);
}
