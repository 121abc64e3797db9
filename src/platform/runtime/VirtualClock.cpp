/*
 * Keeps wall time and monotonic time as plain values under one mutex. AdvanceBy hands over to
 * AdvanceTo, which pops due timers one at a time, steps both times forward to each due time and
 * runs the callback. Callbacks run and are dropped with the mutex released, because they may call
 * back into this clock and the mutex is not recursive.
 */
#include "platform/runtime/VirtualClock.h"

namespace Platform::Runtime {

VirtualClock::VirtualClock(std::optional<WallTime> startUtc)
    : mUtc(startUtc.value_or(WallTime(std::chrono::seconds(1736154000)))),
      mSteady(SteadyTime(std::chrono::hours(1))) {}

VirtualClock::~VirtualClock() {
    std::vector<Callback> dropped;
    {
        std::lock_guard lock(mLock);
        dropped = mTimers.TakeAll();
    }
    // Dropped callbacks are destroyed here, outside the lock: their destructors may cancel
    // other timers of this clock.
}

Clock::WallTime VirtualClock::UtcNow() const {
    std::lock_guard lock(mLock);
    return mUtc;
}

std::chrono::seconds VirtualClock::UtcOffset(WallTime at) const {
    {
        std::lock_guard lock(mLock);
        if (mOffset) {
            return *mOffset;
        }
    }
    return Clock::UtcOffset(at);
}

Clock::SteadyTime VirtualClock::SteadyNow() const {
    std::lock_guard lock(mLock);
    return mSteady;
}

Clock::TimerId VirtualClock::ScheduleAt(SteadyTime due, Callback fn) {
    std::lock_guard lock(mLock);
    return mTimers.Add(due, std::move(fn));
}

bool VirtualClock::Cancel(TimerId id) {
    // Declared outside the locked block, so that a removed callback is destroyed after the mutex
    // is released.
    std::optional<Callback> removed;
    {
        std::lock_guard lock(mLock);
        removed = mTimers.Remove(id);
    }
    return removed.has_value();
}

void VirtualClock::AdvanceBy(Duration span) {
    if (span < Duration::zero()) {
        return;
    }
    AdvanceTo(SteadyNow() + span);
}

void VirtualClock::AdvanceTo(SteadyTime target) {
    std::unique_lock lock(mLock);
    while (auto due = mTimers.PopDue(target)) {
        // An overdue timer fires without turning time back. With timers due at +60 s and +120 s
        // and a target of +150 s, time stops at each, then the code after the loop adds the last
        // 30 s.
        if (due->first > mSteady) {
            mUtc += due->first - mSteady;
            mSteady = due->first;
        }
        lock.unlock();
        TimerQueue::Fire(std::move(due->second));
        lock.lock();
    }
    // False when the target is already past, for instance because a callback advanced the clock
    // further.
    if (target > mSteady) {
        mUtc += target - mSteady;
        mSteady = target;
    }
}

void VirtualClock::SetUtcNow(WallTime utc) {
    std::lock_guard lock(mLock);
    mUtc = utc;
}

void VirtualClock::SetUtcOffset(std::optional<std::chrono::seconds> offset) {
    std::lock_guard lock(mLock);
    mOffset = offset;
}

std::optional<Clock::SteadyTime> VirtualClock::NextDue() const {
    std::lock_guard lock(mLock);
    return mTimers.NextDue();
}

size_t VirtualClock::PendingTimers() const {
    std::lock_guard lock(mLock);
    return mTimers.Size();
}

} // namespace Platform::Runtime
