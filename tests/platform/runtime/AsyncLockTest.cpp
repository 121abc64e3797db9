/*
 * Runs AsyncLock on a virtual runtime to pin down who gets the lock next and what becomes of
 * waiters whose dispatcher or lock has gone. Coroutines append to a log or set a flag once they
 * hold the guard, so the order of acquisition can be read back after the runtime has run.
 */
#include "platform/runtime/AsyncLock.h"

#include "support/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <string>

using namespace Platform::Runtime;
using namespace std::chrono_literals;

TEST(AsyncLock, HeldAcrossAwaitsWithWaitersResumedInFifoOrder) {
    TestKit::VirtualRuntime rt;
    AsyncLock lock;
    std::string log;
    // Captures live in the lambda object and not in the coroutine frame, so worker has to outlive
    // the tasks it starts.
    auto worker = [&](char name, Clock::Duration hold) -> UiTask<> {
        auto guard = co_await lock.LockAsync();
        log += name;
        co_await Delay(hold);
        co_await Background([] {});
        log += static_cast<char>(name - 'A' + 'a');
    };
    auto a = worker('A', 3s);
    EXPECT_EQ(log, "A"); // free: taken without suspending
    EXPECT_TRUE(lock.IsLocked());
    auto b = worker('B', 1s);
    auto c = worker('C', 1s);
    auto d = worker('D', 1s);
    EXPECT_EQ(lock.WaiterCount(), 3u);
    EXPECT_FALSE(lock.TryLock());
    // d is last in the queue, so once it finishes the others have finished too.
    rt.RunToCompletion(d);
    EXPECT_TRUE(a.IsDone() && b.IsDone() && c.IsDone());
    EXPECT_EQ(log, "AaBbCcDd");
    EXPECT_FALSE(lock.IsLocked());

    auto guard = lock.TryLock();
    ASSERT_TRUE(guard);
    EXPECT_TRUE(lock.IsLocked());
    guard->Unlock();
    // A second Unlock on the same guard has no effect.
    guard->Unlock();
    EXPECT_FALSE(lock.IsLocked());
}

TEST(AsyncLock, TheSlotPassesOnWhenAWaitersDispatcherIsGone) {
    TestKit::VirtualRuntime rt;
    AsyncLock lock;
    std::string log;
    auto holder = lock.TryLock();
    auto waiter = [&](char name) -> UiTask<> {
        auto guard = co_await lock.LockAsync();
        log += name;
    };
    // The first waiter awaits from a second dispatcher, which goes away before the release.
    auto other = std::make_shared<ManualDispatcher>(rt.UiPtr()->GetClock());
    // The returned task is discarded, yet X stays queued on the lock, as the count of two below
    // shows.
    other->RunAsync([&] { waiter('X'); });
    other->RunUntilIdle();
    auto second = waiter('Y');
    EXPECT_EQ(lock.WaiterCount(), 2u);
    other.reset();

    // X is first in line but can no longer resume, so the release has to move on to Y, or the lock
    // would stay held.
    holder.reset();
    rt.RunToCompletion(second);
    EXPECT_EQ(log, "Y");
    EXPECT_FALSE(lock.IsLocked());
}

TEST(AsyncLock, DestroyingTheLockAbandonsItsWaiters) {
    TestKit::VirtualRuntime rt;
    auto lock = std::make_unique<AsyncLock>();
    auto holder = lock->TryLock();
    bool ran = false;
    auto waiter = [&]() -> UiTask<> {
        auto guard = co_await lock->LockAsync();
        ran = true;
    };
    waiter();
    lock.reset();
    holder.reset(); // guards may outlive the lock
    rt.RunUntilIdle();
    EXPECT_FALSE(ran);
}
