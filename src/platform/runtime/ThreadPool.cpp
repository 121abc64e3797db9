#include "platform/runtime/ThreadPool.h"

#include "platform/runtime/UnhandledExceptions.h"
#include "platform/runtime/GuardedSlot.h"

#include <algorithm>
#include <utility>

#include <unistd.h>

namespace Platform::Runtime {

namespace {

GuardedSlot<ThreadPool> gInstalled;

thread_local const void* tWorkerOf = nullptr;

} // namespace

ThreadPool::ThreadPool(size_t threads) {
    if (threads == 0) {
        threads = std::max<size_t>(4, std::thread::hardware_concurrency());
    }
    mThreads.reserve(threads);
    for (size_t i = 0; i < threads; ++i) {
        mThreads.emplace_back(&ThreadPool::WorkerLoop, mState);
    }
}

ThreadPool::~ThreadPool() { Shutdown(); }

bool ThreadPool::Post(std::function<void()> fn) {
    // The work may drop the last reference to the pool before this call returns.
    const std::shared_ptr<State> state = mState;
    // A forked child has none of the workers, and the copy of the queue's locks may still
    // count the parent's waiters: its work is refused before anything of the state is touched.
    if (::getpid() != state->owner) {
        return false;
    }
    {
        std::lock_guard lock(state->lock);
        if (state->stopping) {
            return false;
        }
        state->queue.push_back(std::move(fn));
    }
    state->workAvailable.notify_one();
    return true;
}

void ThreadPool::Shutdown() {
    {
        std::lock_guard lock(mState->lock);
        mState->stopping = true;
    }
    mState->workAvailable.notify_all();
    std::lock_guard joinLock(mJoinLock);
    for (auto& thread : mThreads) {
        if (!thread.joinable()) {
            continue;
        }
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

void ThreadPool::WaitIdle() {
    std::unique_lock lock(mState->lock);
    mState->idle.wait(lock, [&] { return mState->queue.empty() && mState->running == 0; });
}

bool ThreadPool::IsWorkerThread() const { return tWorkerOf == mState.get(); }

void ThreadPool::WorkerLoop(std::shared_ptr<State> state) {
    tWorkerOf = state.get();
    std::unique_lock lock(state->lock);
    for (;;) {
        state->workAvailable.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
        if (state->queue.empty()) {
            return; // stopping and drained
        }
        std::function<void()> fn = std::move(state->queue.front());
        state->queue.pop_front();
        ++state->running;
        lock.unlock();
        try {
            fn();
        } catch (...) {
            UnhandledExceptions::Report(std::current_exception(), "ThreadPool");
        }
        // Destroy the work (and whatever it captured) before counting it done, so that
        // WaitIdle also means "its captures are gone".
        try {
            fn = nullptr;
        } catch (...) {
        }
        lock.lock();
        --state->running;
        if (state->queue.empty() && state->running == 0) {
            state->idle.notify_all();
        }
    }
}

std::shared_ptr<ThreadPool> ThreadPool::Default() {
    if (auto installed = gInstalled.Get()) {
        return installed;
    }
    static const std::shared_ptr<ThreadPool> process = std::make_shared<ThreadPool>();
    return process;
}

std::shared_ptr<ThreadPool> ThreadPool::SetDefault(std::shared_ptr<ThreadPool> pool) {
    return gInstalled.Exchange(std::move(pool));
}

} // namespace Platform::Runtime
