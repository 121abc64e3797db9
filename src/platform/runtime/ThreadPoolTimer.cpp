/*
 * Arms a single clock callback at a time and turns each firing into one handler call. Control goes
 * from Create to ScheduleLocked, then on the clock's side to OnDue, which arms the next tick
 * before passing this one to Invoke, directly on a virtual clock and through the pool otherwise.
 * mLock guards mCancelled and mTimer and is never held while the handler runs, so a handler may
 * call Cancel().
 */
#include "platform/runtime/ThreadPoolTimer.h"

#include "platform/runtime/UnhandledExceptions.h"

#include <stdexcept>
#include <utility>

namespace Platform::Runtime {

ThreadPoolTimer::ThreadPoolTimer(Passkey, Handler handler, Clock::Duration delay, Clock::Duration period,
                                 std::shared_ptr<Clock> clock, std::shared_ptr<ThreadPool> pool)
    : mHandler(std::move(handler)), mDelay(delay), mPeriod(period), mClock(std::move(clock)), mPool(pool) {}

std::shared_ptr<ThreadPoolTimer> ThreadPoolTimer::Create(Handler handler, Clock::Duration delay,
                                                         Clock::Duration period, std::shared_ptr<Clock> clock,
                                                         std::shared_ptr<ThreadPool> pool) {
    if (!clock) {
        clock = Clock::Current();
    }
    if (!pool) {
        pool = ThreadPool::Default();
    }
    // Scheduling has to wait until the shared_ptr exists, because ScheduleLocked uses
    // weak_from_this(). Holding mLock makes a callback that fires at once on another thread wait
    // in OnDue until mTimer has been stored.
    auto timer = std::make_shared<ThreadPoolTimer>(Passkey{}, std::move(handler), delay, period, clock, pool);
    std::lock_guard lock(timer->mLock);
    timer->ScheduleLocked(clock->SteadyNow() + std::max(delay, Clock::Duration::zero()));
    return timer;
}

std::shared_ptr<ThreadPoolTimer> ThreadPoolTimer::CreatePeriodicTimer(Handler handler, Clock::Duration period,
                                                                      std::shared_ptr<Clock> clock,
                                                                      std::shared_ptr<ThreadPool> pool) {
    // Must be checked here, since a zero period would otherwise reach OnDue as a one-shot timer.
    if (period <= Clock::Duration::zero()) {
        throw std::invalid_argument("A periodic timer needs a positive period");
    }
    return Create(std::move(handler), period, period, std::move(clock), std::move(pool));
}

std::shared_ptr<ThreadPoolTimer> ThreadPoolTimer::CreateTimer(Handler handler, Clock::Duration delay,
                                                              std::shared_ptr<Clock> clock,
                                                              std::shared_ptr<ThreadPool> pool) {
    return Create(std::move(handler), delay, Clock::Duration::zero(), std::move(clock), std::move(pool));
}

ThreadPoolTimer::~ThreadPoolTimer() { Cancel(); }

void ThreadPoolTimer::Cancel() {
    Clock::TimerId timer = 0;
    {
        std::lock_guard lock(mLock);
        mCancelled = true;
        // Zero means nothing is pending, so a second Cancel(), such as the destructor's, skips the
        // clock.
        timer = std::exchange(mTimer, 0);
    }
    if (timer != 0) {
        mClock->Cancel(timer);
    }
}

bool ThreadPoolTimer::IsCancelled() const {
    std::lock_guard lock(mLock);
    return mCancelled;
}

void ThreadPoolTimer::ScheduleLocked(Clock::SteadyTime due) {
    // A strong reference here would let the pending callback keep the timer alive, and dropping
    // the last outside reference would no longer cancel it.
    std::weak_ptr<ThreadPoolTimer> weak = weak_from_this();
    mTimer = mClock->ScheduleAt(due, [weak, due] {
        if (auto self = weak.lock()) {
            self->OnDue(due);
        }
    });
}

void ThreadPoolTimer::OnDue(Clock::SteadyTime due) {
    {
        std::lock_guard lock(mLock);
        if (mCancelled) {
            return;
        }
        mTimer = 0;
        if (mPeriod > Clock::Duration::zero()) {
            // Counting from due rather than now avoids drift: with a 10 s period, a tick due at
            // 100 s and handled at 103 s is followed by 110 s. Handled at 125 s, the next is 135
            // s, so missed ticks are skipped and the schedule shifts.
            Clock::SteadyTime next = due + mPeriod;
            const Clock::SteadyTime now = mClock->SteadyNow();
            if (next <= now) {
                next = now + mPeriod; // the machine slept or the timer thread fell behind
            }
            ScheduleLocked(next);
        }
    }
    if (mClock->IsVirtual()) {
        Invoke();
        return;
    }
    // The timer does not keep its pool alive; once the pool is gone, ticks are dropped. The posted
    // task owns the timer until the handler returns.
    if (auto pool = mPool.lock()) {
        pool->Post([self = shared_from_this()] { self->Invoke(); });
    }
}

void ThreadPoolTimer::Invoke() {
    // Cancel() may have come while the task sat in the pool's queue.
    if (IsCancelled()) {
        return;
    }
    try {
        mHandler(*this);
    } catch (...) {
        UnhandledExceptions::Report(std::current_exception(), "ThreadPoolTimer");
    }
}

} // namespace Platform::Runtime
