#pragma once

#include "platform/runtime/UiTask.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace Platform::Runtime {

// A one-slot lock that UI code holds across awaits:
//
//     auto guard = co_await mRefreshLock.LockAsync();
//     auto rows = co_await Background(...);   // still held
//     // released when guard goes
//
// Unheld, LockAsync takes the slot without suspending. Held, the caller waits; each release
// hands the slot to the longest waiting caller, which resumes on the dispatcher it awaited
// from (Dispatcher::Current() at the call), so waiters run in FIFO order. A waiter whose
// dispatcher is gone is abandoned (see UiTask) and the slot passes to the next one.
// Guards may outlive the lock. Destroying the lock abandons its waiters.
class AsyncLock {
    struct State;

public:
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&& other) noexcept;
        ~Guard() { Unlock(); }
        // Releases early; harmless when already released.
        void Unlock();
        bool OwnsLock() const { return static_cast<bool>(mState); }

    private:
        friend class AsyncLock;
        explicit Guard(std::shared_ptr<State> state) : mState(std::move(state)) {}
        std::shared_ptr<State> mState;
    };

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state);
        ~Awaiter();
        Awaiter(const Awaiter&) = delete;
        Awaiter& operator=(const Awaiter&) = delete;

        bool await_ready();
        template <class P>
        bool await_suspend(std::coroutine_handle<P> handle) {
            return Enqueue(Detail::MakeResumption(handle));
        }
        Guard await_resume();

    private:
        bool Enqueue(std::shared_ptr<Detail::Resumption> resumption);

        std::shared_ptr<State> mState;
        std::weak_ptr<Dispatcher> mDispatcher;
        bool mHasDispatcher = false;
        bool mGranted = false;
        bool mTaken = false;
    };

    AsyncLock();
    ~AsyncLock();
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;

    [[nodiscard]] Awaiter LockAsync() { return Awaiter(mState); }
    // The slot if it is free, else nothing.
    std::optional<Guard> TryLock();
    bool IsLocked() const;
    size_t WaiterCount() const;

private:
    struct Waiter {
        std::shared_ptr<Detail::Resumption> resumption;
        std::weak_ptr<Dispatcher> dispatcher;
        bool hasDispatcher = false;
        bool* granted = nullptr;
    };
    struct State {
        mutable std::mutex lock;
        bool locked = false;
        std::deque<Waiter> waiters;
        void Release();
    };

    std::shared_ptr<State> mState;
};

} // namespace Platform::Runtime
