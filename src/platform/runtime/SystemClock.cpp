/*
 * Keeps timers in a state shared with one thread, which sleeps until the earliest is due.
 * Scheduling and destruction change that state under its lock and then notify, so that TimerLoop
 * looks at it again. Callbacks fire with the lock released and may therefore schedule or cancel
 * timers themselves.
 */
#include "platform/runtime/SystemClock.h"

namespace Platform::Runtime {

SystemClock::~SystemClock() {
    std::vector<Callback> dropped;
    {
        std::lock_guard lock(mState->lock);
        mState->stopping = true;
        dropped = mState->timers.TakeAll();
    }
    mState->changed.notify_all();
    // The callbacks are destroyed outside the lock, because destroying what they captured can run
    // other code.
    dropped.clear();
    std::lock_guard threadLock(mThreadLock);
    if (mThread.joinable()) {
        // A callback can destroy the clock on the timer thread itself, which cannot join itself;
        // the loop then ends on its own share of the state.
        if (mThread.get_id() == std::this_thread::get_id()) {
            mThread.detach();
        } else {
            mThread.join();
        }
    }
}

Clock::TimerId SystemClock::ScheduleAt(SteadyTime due, Callback fn) {
    TimerId id = 0;
    {
        std::lock_guard lock(mState->lock);
        if (mState->stopping) {
            return 0;
        }
        id = mState->timers.Add(due, std::move(fn));
    }
    mState->changed.notify_all();
    std::lock_guard threadLock(mThreadLock);
    if (!mThread.joinable()) {
        mThread = std::thread(&SystemClock::TimerLoop, mState);
    }
    return id;
}

bool SystemClock::Cancel(TimerId id) {
    std::optional<Callback> removed;
    {
        std::lock_guard lock(mState->lock);
        removed = mState->timers.Remove(id);
    }
    return removed.has_value();
}

void SystemClock::TimerLoop(std::shared_ptr<State> state) {
    std::unique_lock lock(state->lock);
    while (!state->stopping) {
        const auto next = state->timers.NextDue();
        if (!next) {
            state->changed.wait(lock);
            continue;
        }
        if (auto due = state->timers.PopDue(std::chrono::steady_clock::now())) {
            lock.unlock();
            TimerQueue::Fire(std::move(due->second));
            lock.lock();
            continue;
        }
        state->changed.wait_until(lock, *next);
    }
}

} // namespace Platform::Runtime
