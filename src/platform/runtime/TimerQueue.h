#pragma once

#include "platform/runtime/Clock.h"

#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Platform::Runtime {

// The pending timers of a clock, ordered by due time and, for equal times, by the order
// they were scheduled in. Not thread-safe: the clock that owns it holds its lock.
class TimerQueue {
public:
    Clock::TimerId Add(Clock::SteadyTime due, Clock::Callback fn);
    // Gives the callback back so the caller can destroy it outside its lock.
    std::optional<Clock::Callback> Remove(Clock::TimerId id);
    std::optional<Clock::SteadyTime> NextDue() const;
    // Takes the earliest timer when it is due at or before limit.
    std::optional<std::pair<Clock::SteadyTime, Clock::Callback>> PopDue(Clock::SteadyTime limit);
    // Empties the queue, giving the callbacks back to be destroyed outside the lock.
    std::vector<Clock::Callback> TakeAll();
    size_t Size() const { return mByDue.size(); }

    // Runs a timer callback and destroys it before returning; an exception goes to
    // UnhandledExceptions.
    static void Fire(Clock::Callback fn) noexcept;

private:
    Clock::TimerId mNextId = 1;
    std::map<std::pair<Clock::SteadyTime, Clock::TimerId>, Clock::Callback> mByDue;
    std::unordered_map<Clock::TimerId, Clock::SteadyTime> mDueById;
};

} // namespace Platform::Runtime
