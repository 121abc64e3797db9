/*
 * Runs queued work on the owning thread, in a blocking loop or in slices for an outside loop. Run
 * sleeps on mChanged, and Quit sets its flag under the same lock, so the wake-up cannot be missed.
 */
#include "platform/runtime/ThreadDispatcher.h"

#include <stdexcept>

namespace Platform::Runtime {

void ThreadDispatcher::CheckThread() const {
    if (!HasThreadAccess()) {
        throw std::logic_error("A thread dispatcher runs only on the thread that created it");
    }
}

void ThreadDispatcher::Run() {
    CheckThread();
    for (;;) {
        {
            std::unique_lock lock(mLock);
            mChanged.wait(lock, [&] { return mQuit || mClosed || HasWorkLocked(); });
            // Quitting or closing wins over queued work: what is still queued is not run here.
            if (mQuit || mClosed) {
                return;
            }
        }
        Dispatcher::RunOne();
    }
}

void ThreadDispatcher::Quit() {
    std::lock_guard lock(mLock);
    mQuit = true;
    mChanged.notify_all();
}

size_t ThreadDispatcher::ProcessPending() {
    CheckThread();
    const size_t queued = PendingCount();
    size_t count = 0;
    while (count < queued && Dispatcher::RunOne()) {
        ++count;
    }
    return count;
}

void ThreadDispatcher::SetWakeHandler(std::function<void()> handler) {
    auto next = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
    std::lock_guard lock(mWakeLock);
    mWake = std::move(next);
}

void ThreadDispatcher::OnPosted() {
    std::shared_ptr<std::function<void()>> wake;
    {
        std::lock_guard lock(mWakeLock);
        // The copy keeps the handler alive while it runs without mWakeLock, so it may be replaced
        // meanwhile, even by itself.
        wake = mWake;
    }
    if (wake) {
        (*wake)();
    }
}

} // namespace Platform::Runtime
