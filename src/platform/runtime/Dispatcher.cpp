/*
 * Keeps posted work in three queues behind one mutex and hands it out one item per RunOne call. A
 * post wakes waiters on mChanged under the lock and calls OnPosted after releasing it, so an
 * override can take the lock itself. Work items run and are destroyed outside the lock, because
 * they may post again and the mutex is not recursive. tRunning records, per thread, which
 * dispatcher is running an item, and Current reads it.
 */
#include "platform/runtime/Dispatcher.h"

#include "platform/runtime/UnhandledExceptions.h"
#include "platform/runtime/GuardedSlot.h"

#include <utility>
#include <vector>

namespace Platform::Runtime {

namespace {

GuardedSlot<Dispatcher> gUi;

thread_local Dispatcher* tRunning = nullptr;

// Low, Normal and High (-1, 0, 1) map to queues 0, 1 and 2; an unknown value lands in the Normal
// queue.
size_t QueueIndex(DispatcherPriority priority) {
    switch (priority) {
    case DispatcherPriority::Low:
        return 0;
    case DispatcherPriority::High:
        return 2;
    case DispatcherPriority::Normal:
        break;
    }
    return 1;
}

} // namespace

Dispatcher::Dispatcher(std::shared_ptr<Clock> clock)
    : mClock(clock ? std::move(clock) : Clock::Current()), mOwner(std::this_thread::get_id()) {}

Dispatcher::~Dispatcher() { Close(); }

bool Dispatcher::RunAsync(DispatcherPriority priority, Work fn) {
    if (!fn) {
        return false;
    }
    bool accepted = false;
    {
        std::lock_guard lock(mLock);
        if (!mClosed) {
            mQueues[QueueIndex(priority)].push_back(std::move(fn));
            accepted = true;
            mChanged.notify_all();
        }
    }
    if (!accepted) {
        // Destroyed here, outside the lock, as its captures may post again.
        fn = nullptr;
        return false;
    }
    OnPosted();
    return true;
}

void Dispatcher::Close() {
    std::array<std::deque<Work>, 3> dropped;
    {
        std::lock_guard lock(mLock);
        mClosed = true;
        dropped.swap(mQueues);
        mChanged.notify_all();
    }
    // Destroyed outside the lock: a dropped resumption destroys its coroutine, whose locals
    // may post here again (and be refused).
    for (auto& queue : dropped) {
        queue.clear();
    }
}

bool Dispatcher::IsClosed() const {
    std::lock_guard lock(mLock);
    return mClosed;
}

size_t Dispatcher::PendingCount() const {
    std::lock_guard lock(mLock);
    return mQueues[0].size() + mQueues[1].size() + mQueues[2].size();
}

bool Dispatcher::HasWorkLocked() const {
    return !mQueues[0].empty() || !mQueues[1].empty() || !mQueues[2].empty();
}

void Dispatcher::BeginExternalWork() {
    std::lock_guard lock(mLock);
    ++mExternalWork;
}

void Dispatcher::EndExternalWork() {
    std::lock_guard lock(mLock);
    --mExternalWork;
    mChanged.notify_all();
}

bool Dispatcher::RunOne() {
    Work fn;
    {
        std::lock_guard lock(mLock);
        // Goes from queue 2 down to 0. The decrement sits in the test so that index 0 is visited
        // and the loop still ends with an unsigned counter.
        for (size_t i = mQueues.size(); i-- > 0;) {
            if (!mQueues[i].empty()) {
                fn = std::move(mQueues[i].front());
                mQueues[i].pop_front();
                break;
            }
        }
    }
    if (!fn) {
        return false;
    }
    // The previous value is restored below, because an item may itself run items of another
    // dispatcher on this thread.
    Dispatcher* const outer = std::exchange(tRunning, this);
    try {
        fn();
    } catch (...) {
        UnhandledExceptions::Report(std::current_exception(), "Dispatcher");
    }
    // Destroying the item runs the destructors of its captures, so it happens while tRunning still
    // names this dispatcher.
    try {
        fn = nullptr;
    } catch (...) {
    }
    tRunning = outer;
    return true;
}

std::shared_ptr<Dispatcher> Dispatcher::Ui() { return gUi.Get(); }

std::shared_ptr<Dispatcher> Dispatcher::SetUi(std::shared_ptr<Dispatcher> dispatcher) {
    return gUi.Exchange(std::move(dispatcher));
}

std::shared_ptr<Dispatcher> Dispatcher::Current() {
    if (tRunning) {
        // The lock gives null for a dispatcher no shared_ptr owns, or one being destroyed; Ui()
        // then answers.
        if (auto running = tRunning->weak_from_this().lock()) {
            return running;
        }
    }
    return Ui();
}

} // namespace Platform::Runtime
