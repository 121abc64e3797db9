/*
 * Checks who receives a published value: the observers subscribed at that moment, with no replay
 * for later ones. A subscription ends by Dispose or when its EventSubscription goes out of scope.
 * The remaining tests cover calls back into the stream from an observer and from several threads.
 */
#include "platform/runtime/ObservableEventStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Platform::Runtime;

TEST(ObservableEventStream, DeliversOnlyBetweenSubscribeAndDispose) {
    ObservableEventStream<std::string> stream;
    stream.Publish("before");
    std::vector<std::string> a;
    std::vector<std::string> b;
    auto subA = stream.Subscribe([&](const std::string& v) { a.push_back(v); });
    {
        auto subB = stream.Subscribe([&](const std::string& v) { b.push_back(v); });
        stream.Publish("one");
    }
    stream.Publish("two");
    subA.Dispose();
    // A second Dispose does nothing.
    subA.Dispose();
    stream.Publish("three");
    EXPECT_EQ(a, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(b, (std::vector<std::string>{"one"}));
    EXPECT_EQ(stream.ObserverCount(), 0u);
}

TEST(ObservableEventStream, ObserverMayCallBackIntoTheStreamAndOutliveIt) {
    auto stream = std::make_unique<ObservableEventStream<int>>();
    std::vector<int> seen;
    EventSubscription self;
    EventSubscription late;
    // Publishing, subscribing and unsubscribing from a callback must not deadlock; the
    // subscriber added during a publish sees only what comes after.
    self = stream->Subscribe([&](const int& v) {
        seen.push_back(v);
        if (v == 1) {
            late = stream->Subscribe([&](const int& w) { seen.push_back(100 + w); });
            stream->Publish(2);
            self.Dispose();
        }
    });
    stream->Publish(1);
    stream->Publish(3);
    // Publish(1) records 1 and adds the late observer, and the nested Publish(2) reaches both,
    // giving 2 and 102. The first observer then leaves, so Publish(3) gives 103 alone. There is no
    // 101, as the late one was not yet subscribed when 1 went out.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 102, 103}));
    stream.reset();
    late.Dispose(); // the stream is gone: nothing to remove, nothing to crash
}

TEST(ObservableEventStream, ConcurrentPublishersAndSubscribersLoseNothing) {
    ObservableEventStream<int> stream;
    std::atomic<int> total{0};
    auto steady = stream.Subscribe([&](const int& v) { total += v; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                stream.Publish(1);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
            auto churn = stream.Subscribe([](const int&) {});
        }
    });
    for (auto& th : threads) {
        th.join();
    }
    // Four threads publish 500 values each, and the steady observer must get all 2000 while others
    // come and go.
    EXPECT_EQ(total.load(), 2000);
    EXPECT_EQ(stream.ObserverCount(), 1u);
}
