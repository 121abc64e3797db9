/*
 * Pumps the dispatcher's queue by hand and, on a VirtualClock, moves time between pumps. The
 * public calls check the thread first and then drain the queue through the base class's RunOne.
 * The clock moves only once the queue is found empty, so work runs at the virtual time at which it
 * was queued.
 */
#include "platform/runtime/ManualDispatcher.h"

#include "platform/runtime/VirtualClock.h"

#include <stdexcept>

namespace Platform::Runtime {

void ManualDispatcher::CheckThread() const {
    if (!HasThreadAccess()) {
        throw std::logic_error("A manual dispatcher is pumped only on the thread that created it");
    }
}

bool ManualDispatcher::RunOne() {
    CheckThread();
    return Dispatcher::RunOne();
}

size_t ManualDispatcher::RunUntilIdle() {
    CheckThread();
    size_t count = 0;
    while (Dispatcher::RunOne()) {
        ++count;
    }
    return count;
}

void ManualDispatcher::AdvanceBy(Clock::Duration span) {
    CheckThread();
    auto* clock = dynamic_cast<VirtualClock*>(GetClock().get());
    if (!clock) {
        throw std::logic_error("AdvanceBy needs a dispatcher on a virtual clock");
    }
    // A negative span counts as zero: time stays put, but queued work and timers already due still
    // run.
    const Clock::SteadyTime target = clock->SteadyNow() + std::max(span, Clock::Duration::zero());
    RunUntilIdle();
    // NextDue is asked again after each drain, since the work just run may set timers. With a span
    // of 10 s and timers at 3 s and 12 s, the clock stops at 3 s, ends at 10 s and leaves the
    // second timer pending.
    for (auto next = clock->NextDue(); next && *next <= target; next = clock->NextDue()) {
        clock->AdvanceTo(*next);
        RunUntilIdle();
    }
    clock->AdvanceTo(target);
    RunUntilIdle();
}

void ManualDispatcher::RunUntil(const std::function<bool()>& done) {
    CheckThread();
    auto* clock = dynamic_cast<VirtualClock*>(GetClock().get());
    for (;;) {
        RunUntilIdle();
        if (done()) {
            return;
        }
        {
            std::unique_lock lock(mLock);
            // Another thread may have posted since the drain, so the queue is looked at again
            // under the lock before waiting or moving time.
            if (HasWorkLocked()) {
                continue;
            }
            if (mExternalWork > 0) {
                mChanged.wait(lock, [&] { return HasWorkLocked() || mExternalWork == 0 || mClosed; });
                if (mClosed) {
                    throw std::logic_error("The dispatcher was closed before the work completed");
                }
                continue;
            }
        }
        if (clock) {
            if (const auto next = clock->NextDue()) {
                clock->AdvanceTo(*next);
                continue;
            }
        }
        std::unique_lock lock(mLock);
        mChanged.wait(lock, [&] { return HasWorkLocked() || mExternalWork > 0 || mClosed; });
        if (mClosed) {
            throw std::logic_error("The dispatcher was closed before the work completed");
        }
    }
}

} // namespace Platform::Runtime
