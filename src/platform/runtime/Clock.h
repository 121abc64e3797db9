#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace Platform::Runtime {

// The source of time for the whole application: wall time for records (UTC and local),
// monotonic time for time-outs and suppression windows, and the timers that dispatcher
// timers, Delay and thread-pool timers are built on.
//
// Everything reaches "the" clock through Clock::Current(): the system clock unless a test has
// installed a VirtualClock with a ScopedClock. Hold on to the shared pointer for as long as
// timers of the clock are in use.
//
// Timer callbacks run on the system clock's own timer thread, or, on a virtual clock, on the
// thread that advances it. They must be short: they post the real work to a dispatcher or
// the pool. An exception escaping a callback goes to UnhandledExceptions.
class Clock {
public:
    using WallTime = std::chrono::system_clock::time_point;
    using SteadyTime = std::chrono::steady_clock::time_point;
    using LocalTime = std::chrono::local_time<std::chrono::system_clock::duration>;
    using Duration = std::chrono::steady_clock::duration;
    // Never 0, so 0 can stand for "no timer".
    using TimerId = uint64_t;
    using Callback = std::function<void()>;

    virtual ~Clock() = default;

    virtual WallTime UtcNow() const = 0;
    // Offset of local time from UTC at the instant given; the machine's time zone unless a
    // virtual clock pins one.
    virtual std::chrono::seconds UtcOffset(WallTime at) const;
    // Local wall time now: UtcNow() shifted by UtcOffset(UtcNow()).
    LocalTime LocalNow() const;
    // Monotonic time: never goes back, not moved by changes of the wall clock. Compare two
    // readings; the value itself means nothing.
    virtual SteadyTime SteadyNow() const = 0;

    // Runs fn once SteadyNow() has reached due (at once, from the timer thread or the next
    // advance, when due has passed). Timers due at the same time fire in the order scheduled.
    virtual TimerId ScheduleAt(SteadyTime due, Callback fn) = 0;
    TimerId ScheduleAfter(Duration delay, Callback fn) { return ScheduleAt(SteadyNow() + delay, std::move(fn)); }
    // True when the timer was still pending and will not fire. A callback that is already
    // running is not waited for.
    virtual bool Cancel(TimerId id) = 0;

    // A virtual clock only moves when a test advances it, and fires its timers on the
    // advancing thread; timers built on a clock use this to stay deterministic.
    virtual bool IsVirtual() const { return false; }

    // The clock installed for the process, else the system clock. Never null.
    static std::shared_ptr<Clock> Current();
    // The process's system clock.
    static std::shared_ptr<Clock> System();
    // Installs clock as Current() (null restores the system clock); returns what was installed.
    static std::shared_ptr<Clock> SetCurrent(std::shared_ptr<Clock> clock);
};

// Installs a clock as Clock::Current() for the lifetime of the object.
class ScopedClock {
public:
    explicit ScopedClock(std::shared_ptr<Clock> clock) : mPrevious(Clock::SetCurrent(std::move(clock))) {}
    ~ScopedClock() { Clock::SetCurrent(std::move(mPrevious)); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    std::shared_ptr<Clock> mPrevious;
};

} // namespace Platform::Runtime
