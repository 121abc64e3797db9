#pragma once

#include "platform/runtime/Clock.h"
#include "platform/runtime/ThreadPool.h"

#include <functional>
#include <memory>
#include <mutex>

namespace Platform::Runtime {

// A one-shot or periodic timer whose handler runs on the thread pool.
//
// On a virtual clock the handler runs instead on the thread that advances the clock, inside
// the advance, so a test that advances by one minute has seen the one-minute tick when the
// call returns (and several periods advanced at once give that many ticks, in order).
//
// Periodic ticks keep to the schedule (start + n * period); a handler slower than the period
// can overlap the next tick, as with the platform's timer, so handlers that must not run
// twice at once guard themselves. Cancel() stops future ticks; it does not wait for a tick
// already running. A tick that was already on its way when Cancel() was called either does
// not run or runs with IsCancelled() true, so a handler can recognise it and do nothing.
// Dropping the last reference cancels the timer.
class ThreadPoolTimer : public std::enable_shared_from_this<ThreadPoolTimer> {
public:
    using Handler = std::function<void(ThreadPoolTimer& timer)>;

    // std::invalid_argument for a period that is not positive. clock and pool default to
    // Clock::Current() and ThreadPool::Default().
    static std::shared_ptr<ThreadPoolTimer> CreatePeriodicTimer(Handler handler, Clock::Duration period,
                                                                std::shared_ptr<Clock> clock = nullptr,
                                                                std::shared_ptr<ThreadPool> pool = nullptr);
    // Fires once after delay (at once, on the next advance or tick of the timer thread, for
    // a delay that is not positive).
    static std::shared_ptr<ThreadPoolTimer> CreateTimer(Handler handler, Clock::Duration delay,
                                                        std::shared_ptr<Clock> clock = nullptr,
                                                        std::shared_ptr<ThreadPool> pool = nullptr);

    ~ThreadPoolTimer();
    ThreadPoolTimer(const ThreadPoolTimer&) = delete;
    ThreadPoolTimer& operator=(const ThreadPoolTimer&) = delete;

    void Cancel();
    bool IsCancelled() const;
    // Zero for a one-shot timer.
    Clock::Duration Period() const { return mPeriod; }
    Clock::Duration Delay() const { return mDelay; }

private:
    struct Passkey {};

public:
    ThreadPoolTimer(Passkey, Handler handler, Clock::Duration delay, Clock::Duration period,
                    std::shared_ptr<Clock> clock, std::shared_ptr<ThreadPool> pool);

private:
    static std::shared_ptr<ThreadPoolTimer> Create(Handler handler, Clock::Duration delay, Clock::Duration period,
                                                   std::shared_ptr<Clock> clock, std::shared_ptr<ThreadPool> pool);
    void ScheduleLocked(Clock::SteadyTime due);
    void OnDue(Clock::SteadyTime due);
    void Invoke();

    const Handler mHandler;
    const Clock::Duration mDelay;
    const Clock::Duration mPeriod;
    const std::shared_ptr<Clock> mClock;
    const std::weak_ptr<ThreadPool> mPool;
    mutable std::mutex mLock;
    bool mCancelled = false;
    Clock::TimerId mTimer = 0;
};

} // namespace Platform::Runtime
