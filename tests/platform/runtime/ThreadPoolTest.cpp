/*
 * Checks ThreadPool and PoolForEach: how results and exceptions come back, what shutdown does with
 * queued work, and the special cases of a pool destroyed by its own worker or used after a fork.
 * Run reports through a future, while Post hands escaped exceptions to the unhandled-exception
 * handler. Latches and promises fix the order between threads, so no test relies on sleeping.
 * ScopedThreadPool swaps the default pool, which PoolForEach uses, for as long as it lives.
 */
#include "platform/runtime/PoolForEach.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/runtime/UnhandledExceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace Platform::Runtime;

TEST(ThreadPool, RunGivesResultsAndExceptionsThroughTheFuture) {
    ThreadPool pool(2);
    EXPECT_EQ(pool.ThreadCount(), 2u);
    auto value = pool.Run([&] { return std::string(pool.IsWorkerThread() ? "on worker" : "elsewhere"); });
    auto failure = pool.Run([]() -> int { throw std::invalid_argument("bad input"); });
    std::atomic<bool> ran{false};
    auto done = pool.Run([&] { ran = true; });
    EXPECT_EQ(value.get(), "on worker");
    EXPECT_THROW(failure.get(), std::invalid_argument);
    // The flag is set on a worker, so the future has to be waited for before it is read.
    done.get();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(pool.IsWorkerThread());
}

TEST(ThreadPool, PostReportsEscapedExceptionsAndKeepsWorking) {
    std::vector<std::string> reported;
    std::mutex lock;
    // Declared before the pool, so it is destroyed after it: the handler and the list it fills
    // outlast the workers that report to them.
    ScopedUnhandledExceptionHandler handler([&](std::exception_ptr error, std::string_view source) {
        std::lock_guard guard(lock);
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            reported.push_back(std::string(source) + ": " + e.what());
        } catch (...) {
            reported.push_back(std::string(source) + ": other");
        }
    });
    ThreadPool pool(1);
    EXPECT_TRUE(pool.Post([] { throw std::runtime_error("boom"); }));
    EXPECT_TRUE(pool.Post([] { throw 42; }));
    // The single worker takes this after the two throwing items, so an answer shows that it
    // survived both.
    EXPECT_EQ(pool.Run([] { return 7; }).get(), 7);
    pool.WaitIdle();
    std::lock_guard guard(lock);
    EXPECT_EQ(reported, (std::vector<std::string>{"ThreadPool: boom", "ThreadPool: other"}));
}

TEST(ThreadPool, ShutdownRunsQueuedWorkThenRefusesNewWork) {
    auto pool = std::make_unique<ThreadPool>(2);
    std::latch gate(1);
    std::atomic<int> ran{0};
    // Both workers wait at the gate, so the rest is still queued when shutdown begins.
    for (int i = 0; i < 2; ++i) {
        pool->Post([&] {
            gate.wait();
            ++ran;
        });
    }
    for (int i = 0; i < 20; ++i) {
        pool->Post([&] { ++ran; });
    }
    // Shutdown returns once the queued work is done, and that work is stuck behind the gate.
    // Another thread opens it, as this one may already be blocked in Shutdown.
    std::thread opener([&] { gate.count_down(); });
    pool->Shutdown();
    opener.join();
    // Two items from the gate and 20 from the queue: none is dropped.
    EXPECT_EQ(ran, 22);

    // After shutdown Post says no by returning false. Run still returns a future, but one with a
    // broken promise, so a caller gets an exception rather than an endless wait.
    EXPECT_FALSE(pool->Post([&] { ++ran; }));
    auto refused = pool->Run([] { return 1; });
    try {
        refused.get();
        FAIL() << "work after shutdown ran";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
    pool.reset();
    EXPECT_EQ(ran, 22);
}

TEST(ThreadPool, CanBeDestroyedFromItsOwnWork) {
    auto pool = std::make_shared<ThreadPool>(2);
    std::promise<void> destroyed;
    // The shared pointer moves into the work item, so the raw pointer is needed to make the call.
    ThreadPool* raw = pool.get();
    raw->Post([pool = std::move(pool), &destroyed]() mutable {
        // A destructor that joined every worker would here wait for its own thread and never
        // finish.
        pool.reset(); // the last reference goes on one of its own workers
        destroyed.set_value();
    });
    destroyed.get_future().get();
}

TEST(ThreadPool, DefaultIsSizedToTheMachineAndCanBeReplacedForATest) {
    const auto process = ThreadPool::Default();
    // hardware_concurrency may return 0 when the count is unknown, so the minimum of four is
    // checked on its own.
    EXPECT_GE(process->ThreadCount(), 4u);
    EXPECT_GE(process->ThreadCount(), std::thread::hardware_concurrency());
    {
        auto mine = std::make_shared<ThreadPool>(1);
        ScopedThreadPool scope(mine);
        EXPECT_EQ(ThreadPool::Default(), mine);
    }
    EXPECT_EQ(ThreadPool::Default(), process);
}

// Every index runs once, also while the pool's only thread is held, since the caller works too;
// a failing index does not stop the others and its exception reaches the caller at the end.
TEST(PoolForEach, RunsEveryIndexOnceWithTheCallerAndRethrowsTheFirstFailure) {
    auto pool = std::make_shared<ThreadPool>(1);
    ScopedThreadPool scope(pool);
    std::latch release(1);
    pool->Post([&] { release.wait(); });
    std::mutex lock;
    // A multiset keeps duplicates, so an index that ran twice would be seen.
    std::multiset<size_t> seen;
    PoolForEach(20, 4, [&](size_t i) {
        std::lock_guard guard(lock);
        seen.insert(i);
    });
    // The worker is let go after PoolForEach has returned. Had the call waited for a helper queued
    // on that worker, it would never have come this far.
    release.count_down();
    EXPECT_EQ(seen.size(), 20u);
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(seen.count(i), 1u) << i;

    std::atomic<int> ran{0};
    EXPECT_THROW(PoolForEach(10, 0,
                             [&](size_t i) {
                                 ++ran;
                                 if (i == 3) throw std::runtime_error("cell 3");
                             }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 10);
    PoolForEach(0, 4, [&](size_t) { ADD_FAILURE() << "no index to run"; });
    // The held item refers to the latch, a local destroyed before the pool, so it has to be
    // finished before the test returns.
    pool->WaitIdle();
}

TEST(ThreadPool, ForkedChildIsRefusedInsteadOfWaitingForWorkersItHasNot) {
    ThreadPool pool(2);
    pool.WaitIdle(); // both workers wait for work as the process forks
    // A fork copies only the calling thread. The child has the pool's memory but no workers, and
    // work queued there would never run.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child passes its verdict on as an exit code, since a failed expectation there would not
    // reach the parent. It leaves by _exit, so neither the pool's destructor nor the rest of the
    // test run happens in the child.
    if (child == 0) {
        std::atomic<bool> ran{false};
        const bool posted = pool.Post([&] { ran = true; });
        auto future = pool.Run([] { return 1; });
        bool broken = false;
        try {
            future.get();
        } catch (const std::future_error& e) {
            broken = e.code() == std::future_errc::broken_promise;
        }
        ::_exit(!posted && broken && !ran ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's pool still has its workers and goes on as before.
    EXPECT_EQ(pool.Run([] { return 2; }).get(), 2);
}
