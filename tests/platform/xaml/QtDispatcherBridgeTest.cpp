/*
 * Checks that a QtDispatcherBridge makes Qt's event loop run the work queued on a
 * ThreadDispatcher. The first test posts from two threads and records the order and the thread of
 * each item; the second destroys the bridge and shows that the queue survives it.
 */
#include "platform/runtime/ThreadDispatcher.h"
#include "platform/xaml/QtDispatcherBridge.h"

#include "XamlTestKit.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using Platform::Runtime::ThreadDispatcher;
using Platform::Xaml::QtDispatcherBridge;

TEST(QtDispatcherBridge, QtsLoopRunsWorkPostedFromAnyThreadInOrderOnTheUiThread) {
    XamlTest::QtApp app;
    auto dispatcher = std::make_shared<ThreadDispatcher>();
    const auto uiThread = std::this_thread::get_id();
    std::vector<int> ran;
    bool allOnUi = true;
    auto record = [&](int n) {
        return [&, n] {
            allOnUi = allOnUi && std::this_thread::get_id() == uiThread;
            ran.push_back(n);
        };
    };
    dispatcher->RunAsync(record(1)); // before the bridge: still run
    QtDispatcherBridge bridge(dispatcher);
    // The first item is queued before this thread starts, and the thread posts 2 ahead of 3, so
    // the expected order does not depend on timing.
    std::thread poster([&] {
        dispatcher->RunAsync(record(2));
        dispatcher->RunAsync([&, record] {
            record(3)();
            // Work queued by work runs on a later turn of the loop.
            dispatcher->RunAsync([record] {
                record(4)();
                QApplication::quit();
            });
        });
    });
    // Only a guard against a hang; the test ends when the last work item quits the loop.
    QTimer::singleShot(60000, [] { QApplication::exit(1); });
    const int rc = QApplication::exec();
    poster.join();
    EXPECT_EQ(rc, 0) << "the posted work never ran";
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(allOnUi);
}

TEST(QtDispatcherBridge, WorkQueuedAfterTheBridgeIsGoneWaitsForTheDispatchersOwner) {
    XamlTest::QtApp app;
    auto dispatcher = std::make_shared<ThreadDispatcher>();
    bool ran = false;
    {
        QtDispatcherBridge bridge(dispatcher);
        // No loop turns before the bridge goes, so this item is still queued.
        dispatcher->RunAsync([&] { ran = true; });
    }
    dispatcher->RunAsync([] {});
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran) << "Qt no longer drives the dispatcher";
    // Two items: the one posted under the bridge and the empty one posted after it.
    EXPECT_EQ(dispatcher->ProcessPending(), 2u);
    EXPECT_TRUE(ran);
}

} // namespace
