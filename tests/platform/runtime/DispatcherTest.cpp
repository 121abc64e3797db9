/*
 * Covers queued work on dispatchers: order by priority, thread ownership, blocking calls, failures
 * and closing. ManualDispatcher runs its queue only when the creating thread pumps it, which makes
 * order and counts exact. ThreadDispatcher either runs a loop of its own until told to quit or is
 * driven by an outside loop that its wake handler alerts. The tests with several threads rely on
 * joins, futures and the queue itself to order access to plain variables.
 */
#include "platform/runtime/Dispatcher.h"
#include "platform/runtime/ManualDispatcher.h"
#include "platform/runtime/ThreadDispatcher.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/runtime/UnhandledExceptions.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Platform::Runtime;

TEST(ManualDispatcher, RunsHigherPrioritiesFirstAndFifoWithinAPriority) {
    auto ui = std::make_shared<ManualDispatcher>();
    std::string order;
    auto post = [&](DispatcherPriority priority, char name) {
        // name is copied because the parameter is gone by the time the item runs.
        ui->RunAsync(priority, [&order, name] { order += name; });
    };
    post(DispatcherPriority::Low, 'l');
    post(DispatcherPriority::Normal, 'a');
    post(DispatcherPriority::High, 'H');
    post(DispatcherPriority::Normal, 'b');
    post(DispatcherPriority::Low, 'm');
    post(DispatcherPriority::High, 'I');
    // Work queued from the UI thread itself is queued, never run inline, and a later High
    // item still overtakes the queued Normal and Low ones.
    ui->RunAsync([&] {
        order += '1';
        post(DispatcherPriority::High, 'J');
        post(DispatcherPriority::Normal, 'c');
        order += '2';
    });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(ui->PendingCount(), 7u);
    // The seven items queued above plus the two that the last of them posts while running.
    EXPECT_EQ(ui->RunUntilIdle(), 9u);
    EXPECT_EQ(order, "HIab12Jclm");
}

TEST(ManualDispatcher, ReportsAFailingItemAndRunsTheRest) {
    std::vector<std::string> reported;
    // The handler stands in place before the queue is pumped, so it receives what an item throws
    // while RunUntilIdle carries on with the next.
    ScopedUnhandledExceptionHandler handler([&](std::exception_ptr error, std::string_view source) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            reported.push_back(std::string(source) + ": " + e.what());
        }
    });
    auto ui = std::make_shared<ManualDispatcher>();
    bool after = false;
    ui->RunAsync([] { throw std::runtime_error("handler failed"); });
    ui->RunAsync([&] { after = true; });
    ui->RunUntilIdle();
    EXPECT_TRUE(after);
    EXPECT_EQ(reported, std::vector<std::string>{"Dispatcher: handler failed"});
}

TEST(ManualDispatcher, ThreadAccessAndPumpingBelongToTheCreatingThread) {
    auto ui = std::make_shared<ManualDispatcher>();
    EXPECT_TRUE(ui->HasThreadAccess());
    std::thread other([&] {
        EXPECT_FALSE(ui->HasThreadAccess());
        EXPECT_TRUE(ui->RunAsync([] {})); // posting is fine from anywhere
        EXPECT_THROW(ui->RunUntilIdle(), std::logic_error);
    });
    other.join();
    // The refused pump left the other thread's item in the queue, and the owning thread still
    // finds it.
    EXPECT_EQ(ui->RunUntilIdle(), 1u);
}

TEST(ManualDispatcher, CloseDropsQueuedWorkAndRefusesMore) {
    auto ui = std::make_shared<ManualDispatcher>();
    auto capture = std::make_shared<int>(0);
    std::weak_ptr<int> watch = capture;
    bool ran = false;
    ui->RunAsync([&ran, capture] { ran = true; });
    // From here the queued item is the only owner, so watch tells when the item itself is
    // destroyed.
    capture.reset();
    ui->Close();
    // Close destroys queued items at once and doesn't wait for a later pump.
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(ui->RunAsync([&] { ran = true; }));
    EXPECT_EQ(ui->RunUntilIdle(), 0u);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(ui->RunAsync(nullptr));
}

TEST(Dispatcher, RunAndWaitRunsInlineOnTheUiThreadAndWaitsElsewhere) {
    auto ui = std::make_shared<ManualDispatcher>();
    ThreadPool pool(1);

    // On the UI thread: inline, nothing queued.
    EXPECT_EQ(ui->RunAndWait([&] { return ui->HasThreadAccess() ? 1 : 0; }), 1);
    EXPECT_EQ(ui->PendingCount(), 0u);

    // From the pool: the call returns only after the UI thread ran the work, with its result
    // or its exception.
    int uiRan = 0;
    auto value = pool.Run([&] {
        return ui->RunAndWait([&] {
            ++uiRan;
            return std::string(ui->HasThreadAccess() ? "ui" : "pool");
        });
    });
    auto failure = pool.Run([&] {
        ui->RunAndWait([&] {
            ++uiRan;
            throw std::domain_error("action failed");
        });
    });
    // Both pool jobs are blocked until this thread pumps. Calling value.get() first would
    // deadlock, because the UI thread would be waiting for a job that waits for it.
    ui->RunUntil([&] { return uiRan == 2; });
    EXPECT_EQ(value.get(), "ui");
    EXPECT_THROW(failure.get(), std::domain_error);

    // A dispatcher that closes before running the work fails the waiting caller.
    ui->Close();
    // Called from the pool, since on the UI thread the work would run inline and never meet the
    // closed queue.
    auto refused = pool.Run([&] { return ui->RunAndWait([] { return 1; }); });
    try {
        refused.get();
        FAIL() << "closed dispatcher ran the work";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
}

TEST(Dispatcher, UiAndCurrentFollowTheInstalledAndTheRunningDispatcher) {
    EXPECT_EQ(Dispatcher::Ui(), nullptr);
    EXPECT_EQ(Dispatcher::Current(), nullptr);
    auto ui = std::make_shared<ManualDispatcher>();
    auto other = std::make_shared<ManualDispatcher>();
    {
        ScopedUiDispatcher scope(ui);
        EXPECT_EQ(Dispatcher::Ui(), ui);
        // With no item running, Current falls back to the installed UI dispatcher.
        EXPECT_EQ(Dispatcher::Current(), ui);
        std::shared_ptr<Dispatcher> inside;
        other->RunAsync([&] { inside = Dispatcher::Current(); });
        other->RunUntilIdle();
        // While an item runs, its own dispatcher takes precedence over the installed one, and the
        // fallback returns afterwards.
        EXPECT_EQ(inside, other);
        EXPECT_EQ(Dispatcher::Current(), ui);
    }
    EXPECT_EQ(Dispatcher::Ui(), nullptr);
}

TEST(ThreadDispatcher, RunsWorkFromManyThreadsInOrderOnItsOwnThread) {
    // The dispatcher has to be built on the thread that will run it, so the new thread creates it
    // and passes it back through this promise.
    std::promise<std::shared_ptr<ThreadDispatcher>> created;
    // Neither seen nor allOnOwnThread is locked: only dispatcher items write them, and the test
    // reads them after joining that thread.
    std::vector<int> seen;
    bool allOnOwnThread = true;
    std::thread uiThread([&] {
        auto ui = std::make_shared<ThreadDispatcher>();
        created.set_value(ui);
        ui->Run();
    });
    auto ui = created.get_future().get();
    EXPECT_FALSE(ui->HasThreadAccess());
    EXPECT_THROW(ui->Run(), std::logic_error);

    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it while the posters start.
        posters.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // The value holds both poster and position: 2037 is item 37 of poster 2, split
                // again below with / and %.
                ui->RunAsync([&, value = t * 1000 + i] {
                    allOnOwnThread = allOnOwnThread && ui->HasThreadAccess();
                    seen.push_back(value);
                });
            }
        });
    }
    // All 400 items must be queued before Quit is posted. Its Low priority then puts it behind
    // every one of them, so none is lost.
    for (auto& poster : posters) {
        poster.join();
    }
    ui->RunAsync(DispatcherPriority::Low, [&] { ui->Quit(); });
    uiThread.join();

    ASSERT_EQ(seen.size(), 400u);
    EXPECT_TRUE(allOnOwnThread);
    // Each poster's items keep their order.
    std::vector<int> last(4, -1);
    for (int value : seen) {
        // Starting from -1 lets item 0 pass. Items of different posters may interleave freely.
        EXPECT_GT(value % 1000, last[value / 1000]);
        last[value / 1000] = value % 1000;
    }
}

TEST(ThreadDispatcher, AnOutsideLoopDrivesItThroughTheWakeHandler) {
    auto ui = std::make_shared<ThreadDispatcher>();
    std::mutex lock;
    int wakes = 0;
    ui->SetWakeHandler([&] {
        // The handler is called on whichever thread posts, so the counter is guarded.
        std::lock_guard guard(lock);
        ++wakes;
    });
    std::string order;
    std::thread([&] {
        ui->RunAsync([&] {
            order += 'a';
            ui->RunAsync([&] { order += 'c'; });
        });
        ui->RunAsync([&] { order += 'b'; });
    }).join();
    EXPECT_EQ(wakes, 2);
    // Only what was queued at the call runs, so the loop gets its turn again.
    EXPECT_EQ(ui->ProcessPending(), 2u);
    EXPECT_EQ(order, "ab");
    // Posting c from inside an item also wakes the outside loop; otherwise c would sit in the
    // queue with nobody told to come back for it.
    EXPECT_EQ(wakes, 3);
    EXPECT_EQ(ui->ProcessPending(), 1u);
    EXPECT_EQ(order, "abc");
}
