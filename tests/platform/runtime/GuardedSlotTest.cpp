#include "platform/runtime/GuardedSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Platform::Runtime::GuardedSlot;

namespace {

// Sets the slot again from its destructor, as a hook that re-registers on its way out.
struct Reentrant {
    explicit Reentrant(GuardedSlot<int>* s) : slot(s) {}
    GuardedSlot<int>* slot;
    ~Reentrant() { slot->Set(std::make_shared<int>(2)); }
};

} // namespace

TEST(GuardedSlotTest, AReplacedObjectLivesOnForItsReaderAndIsReleasedOutsideTheLock) {
    GuardedSlot<int> numbers;
    GuardedSlot<Reentrant> slot;
    slot.Set(std::make_shared<Reentrant>(&numbers));
    auto reader = slot.Get();
    slot.Reset();
    EXPECT_FALSE(slot.Get());
    EXPECT_FALSE(numbers.Get()); // the reader still holds it
    reader.reset();
    ASSERT_TRUE(numbers.Get());
    EXPECT_EQ(*numbers.Get(), 2);

    // Its own slot too: the destructor runs after the lock is let go.
    struct Again {
        explicit Again(GuardedSlot<Again>* s) : slot(s) {}
        GuardedSlot<Again>* slot;
        ~Again() { slot->Set(nullptr); }
    };
    GuardedSlot<Again> again;
    again.Set(std::make_shared<Again>(&again));
    again.Set(nullptr); // would deadlock if released under the lock
    EXPECT_FALSE(again.Get());

    auto first = std::make_shared<int>(1);
    EXPECT_EQ(*numbers.Exchange(first), 2);
    EXPECT_EQ(numbers.Exchange(nullptr), first);
}

TEST(GuardedSlotTest, RacingFirstCallersShareOneCreatedObject) {
    GuardedSlot<int> slot;
    std::atomic<int> made{0};
    std::vector<std::shared_ptr<int>> seen(8);
    std::vector<std::thread> threads;
    for (auto& s : seen) {
        threads.emplace_back([&] { s = slot.GetOrCreate([&] { return std::make_shared<int>(++made); }); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(made.load(), 1);
    for (const auto& s : seen) {
        EXPECT_EQ(s, seen.front());
    }
}
