#pragma once

#include "platform/runtime/Clock.h"
#include "platform/runtime/TimerQueue.h"

#include <mutex>
#include <optional>

namespace Platform::Runtime {

// A clock that moves only when told to, for tests. Wall time and monotonic time move
// together; the timers that come due fire in due order on the advancing thread, and while a
// callback runs the clock reads that callback's due time. Timers scheduled by a callback
// within the span advanced fire in the same call, so advancing by three minutes fires a
// one-minute periodic timer three times.
//
// With a ManualDispatcher on this clock, advance through ManualDispatcher::AdvanceBy so the
// dispatcher's queue is run between timers (work a timer posts runs at that timer's time).
//
// Destroying the clock drops the timers that have not fired.
class VirtualClock final : public Clock {
public:
    // Starts at the given UTC instant, by default 2025-01-06T09:00:00Z (a Monday).
    explicit VirtualClock(std::optional<WallTime> startUtc = std::nullopt);
    ~VirtualClock() override;
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    WallTime UtcNow() const override;
    std::chrono::seconds UtcOffset(WallTime at) const override;
    SteadyTime SteadyNow() const override;
    TimerId ScheduleAt(SteadyTime due, Callback fn) override;
    bool Cancel(TimerId id) override;
    bool IsVirtual() const override { return true; }

    // Moves time forward by span (nothing for a negative span), firing what comes due.
    void AdvanceBy(Duration span);
    // Moves monotonic time forward to target, firing what comes due; never moves back.
    void AdvanceTo(SteadyTime target);
    // Fires what is due now without moving time.
    void RunDue() { AdvanceTo(SteadyNow()); }

    // Sets the wall clock (as a user or time service would); monotonic time and the timers
    // are not affected.
    void SetUtcNow(WallTime utc);
    // Pins the local offset (e.g. -5 h); nothing restores the machine's time zone.
    void SetUtcOffset(std::optional<std::chrono::seconds> offset);

    std::optional<SteadyTime> NextDue() const;
    size_t PendingTimers() const;

private:
    mutable std::mutex mLock;
    WallTime mUtc;
    SteadyTime mSteady;
    std::optional<std::chrono::seconds> mOffset;
    TimerQueue mTimers;
};

} // namespace Platform::Runtime
