#pragma once

#include "platform/runtime/Dispatcher.h"
#include "platform/runtime/ManualDispatcher.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/runtime/UnhandledExceptions.h"

#include <atomic>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace Platform::Runtime {

// The coroutine type of UI handlers and of the helpers they await:
//
//     UiTask<> SelectPatientPage::btnSearch_Click() {
//         auto found = co_await Background([=] { return store.SearchAsync(text); });
//         results.Replace(found);       // back on the UI thread
//         co_await Delay(500ms);        // on the dispatcher's clock
//     }
//
// A UiTask starts at once and runs synchronously until its first await that suspends.
// Background(fn) runs fn on the pool and resumes on the dispatcher that was running the
// coroutine (Dispatcher::Current()), rethrowing fn's exception there; Delay waits on that
// dispatcher's clock. Awaiting a UiTask from another gives its result or rethrows its
// exception.
//
// Fire and forget: dropping the UiTask before it finishes lets it run on and free itself at
// the end; an exception that escapes it then goes to UnhandledExceptions ("UiTask"), as does
// one that nobody took from a finished task before dropping it.
//
// When the dispatcher a task waits to resume on is gone (closed or destroyed), the task is
// abandoned instead of resumed: a dropped task is destroyed with the coroutines awaiting it
// (their locals are destroyed, no more of their code runs); a task still held is destroyed
// when its holder drops it.
//
// Tests run a task to completion with RunToCompletion(task, dispatcher) on a manual
// dispatcher (see ManualDispatcher::RunUntil for how it waits).
template <class T = void>
class UiTask;

namespace Detail {

enum UiTaskState : unsigned {
    kCompleted = 1,
    kAwaited = 2,  // a coroutine awaits it: it resumes that one when it completes
    kDetached = 4, // its UiTask was dropped: it frees itself when it completes
    kAbandoned = 8 // it can never resume: whoever drops it last destroys it
};

struct UiPromiseBase {
    std::atomic<unsigned> state{0};
    std::coroutine_handle<> self;
    std::coroutine_handle<> continuation;
    UiPromiseBase* parent = nullptr;
    std::exception_ptr error;
    bool observed = false;

    std::suspend_never initial_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> handle) noexcept {
            UiPromiseBase& promise = handle.promise();
            const unsigned previous = promise.state.fetch_or(kCompleted, std::memory_order_acq_rel);
            if (previous & kAwaited) {
                return promise.continuation;
            }
            if (previous & kDetached) {
                if (promise.error) {
                    UnhandledExceptions::Report(promise.error, "UiTask");
                }
                handle.destroy();
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
};

// Gives up on a suspended chain of UiTasks that can never resume: the outermost one is
// destroyed now if nobody holds it, else when its holder drops it.
void AbandonChain(UiPromiseBase* leaf) noexcept;

// The right to resume one suspended coroutine. If the last copy goes without Resume()
// having been called (the dispatcher refused or dropped the resumption), the coroutine's
// chain is abandoned.
class Resumption {
public:
    Resumption(std::coroutine_handle<> handle, UiPromiseBase* promise) : mHandle(handle), mPromise(promise) {}
    ~Resumption();
    Resumption(const Resumption&) = delete;
    Resumption& operator=(const Resumption&) = delete;
    void Resume();
    // The coroutine did not suspend after all: nothing to resume, nothing to abandon.
    void Disarm() { mResumed.store(true, std::memory_order_release); }

private:
    std::coroutine_handle<> mHandle;
    UiPromiseBase* mPromise;
    std::atomic<bool> mResumed{false};
};

template <class P>
std::shared_ptr<Resumption> MakeResumption(std::coroutine_handle<P> handle) {
    UiPromiseBase* promise = nullptr;
    if constexpr (std::is_base_of_v<UiPromiseBase, P>) {
        promise = &handle.promise();
    }
    return std::make_shared<Resumption>(handle, promise);
}

// Posts the resumption to the dispatcher; when that is gone or refuses, the resumption is
// dropped (and its coroutine abandoned).
void ResumeOn(const std::weak_ptr<Dispatcher>& dispatcher, std::shared_ptr<Resumption> resumption);

// The dispatcher a coroutine resumes on; std::logic_error when there is none.
std::shared_ptr<Dispatcher> ResumeTarget();

template <class T>
struct UiPromise : UiPromiseBase {
    std::optional<T> value;
    UiTask<T> get_return_object() noexcept;
    template <class U>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
    T Take() {
        observed = true;
        if (error) {
            std::rethrow_exception(error);
        }
        return std::move(*value);
    }
};

template <>
struct UiPromise<void> : UiPromiseBase {
    UiTask<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void Take() {
        observed = true;
        if (error) {
            std::rethrow_exception(error);
        }
    }
};

} // namespace Detail

template <class T>
class UiTask {
public:
    using promise_type = Detail::UiPromise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    UiTask() = default;
    explicit UiTask(Handle handle) : mHandle(handle) {}
    UiTask(UiTask&& other) noexcept : mHandle(std::exchange(other.mHandle, {})) {}
    UiTask& operator=(UiTask&& other) noexcept {
        if (this != &other) {
            Release();
            mHandle = std::exchange(other.mHandle, {});
        }
        return *this;
    }
    ~UiTask() { Release(); }

    bool IsValid() const { return static_cast<bool>(mHandle); }
    bool IsDone() const {
        return mHandle && (mHandle.promise().state.load(std::memory_order_acquire) & Detail::kCompleted);
    }
    // The result, or the task's exception; std::logic_error before it has finished.
    T Get() {
        if (!IsDone()) {
            throw std::logic_error("The task has not finished");
        }
        return mHandle.promise().Take();
    }

    struct Awaiter {
        Handle handle;
        bool await_ready() const noexcept {
            return !handle || (handle.promise().state.load(std::memory_order_acquire) & Detail::kCompleted);
        }
        template <class P>
        bool await_suspend(std::coroutine_handle<P> awaiting) noexcept {
            auto& promise = handle.promise();
            promise.continuation = awaiting;
            if constexpr (std::is_base_of_v<Detail::UiPromiseBase, P>) {
                promise.parent = &awaiting.promise();
            }
            const unsigned previous = promise.state.fetch_or(Detail::kAwaited, std::memory_order_acq_rel);
            return !(previous & Detail::kCompleted);
        }
        T await_resume() {
            if (!handle) {
                throw std::logic_error("Awaiting an empty task");
            }
            return handle.promise().Take();
        }
    };
    Awaiter operator co_await() const& noexcept { return Awaiter{mHandle}; }

private:
    void Release() noexcept {
        if (!mHandle) {
            return;
        }
        auto& promise = mHandle.promise();
        const unsigned previous = promise.state.fetch_or(Detail::kDetached, std::memory_order_acq_rel);
        // Awaited but unfinished only happens while the awaiting chain is being destroyed.
        if (previous & (Detail::kCompleted | Detail::kAbandoned | Detail::kAwaited)) {
            if ((previous & Detail::kCompleted) && promise.error && !promise.observed) {
                UnhandledExceptions::Report(promise.error, "UiTask");
            }
            mHandle.destroy();
        }
        mHandle = {};
    }

    Handle mHandle;
};

namespace Detail {

template <class T>
UiTask<T> UiPromise<T>::get_return_object() noexcept {
    auto handle = std::coroutine_handle<UiPromise<T>>::from_promise(*this);
    self = handle;
    return UiTask<T>(handle);
}

inline UiTask<void> UiPromise<void>::get_return_object() noexcept {
    auto handle = std::coroutine_handle<UiPromise<void>>::from_promise(*this);
    self = handle;
    return UiTask<void>(handle);
}

template <class R>
class BackgroundAwaiter {
public:
    BackgroundAwaiter(std::function<R()> fn, std::shared_ptr<Dispatcher> target, std::shared_ptr<ThreadPool> pool)
        : mFn(std::move(fn)), mTarget(std::move(target)), mPool(std::move(pool)) {}

    bool await_ready() const noexcept { return false; }

    template <class P>
    void await_suspend(std::coroutine_handle<P> handle) {
        auto resumption = MakeResumption(handle);
        std::weak_ptr<Dispatcher> target = mTarget;
        mTarget->BeginExternalWork();
        const bool posted = mPool->Post([this, target, resumption]() mutable {
            // The frame (and this awaiter) stays alive until the resumption runs or is
            // dropped, which happens only after these writes.
            try {
                if constexpr (std::is_void_v<R>) {
                    mFn();
                } else {
                    mResult.emplace(mFn());
                }
            } catch (...) {
                mError = std::current_exception();
            }
            const auto dispatcher = target.lock();
            ResumeOn(target, std::move(resumption));
            if (dispatcher) {
                dispatcher->EndExternalWork();
            }
        });
        if (!posted) {
            mError = std::make_exception_ptr(std::runtime_error("The thread pool has shut down"));
            ResumeOn(target, std::move(resumption));
            mTarget->EndExternalWork();
        }
    }

    R await_resume() {
        if (mError) {
            std::rethrow_exception(mError);
        }
        if constexpr (!std::is_void_v<R>) {
            return std::move(*mResult);
        }
    }

private:
    std::function<R()> mFn;
    std::shared_ptr<Dispatcher> mTarget;
    std::shared_ptr<ThreadPool> mPool;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> mResult{};
    std::exception_ptr mError;
};

class DelayAwaiter {
public:
    DelayAwaiter(Clock::Duration delay, std::shared_ptr<Dispatcher> target)
        : mDelay(delay), mTarget(std::move(target)) {}
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> handle) {
        Schedule(MakeResumption(handle));
    }
    void await_resume() const noexcept {}

private:
    void Schedule(std::shared_ptr<Resumption> resumption);

    Clock::Duration mDelay;
    std::shared_ptr<Dispatcher> mTarget;
};

} // namespace Detail

// Runs fn on the pool (ThreadPool::Default()) and resumes the awaiting coroutine on the
// current dispatcher with fn's result, or rethrows fn's exception there.
template <class F>
auto Background(F&& fn) -> Detail::BackgroundAwaiter<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    return Detail::BackgroundAwaiter<R>(std::function<R()>(std::forward<F>(fn)), Detail::ResumeTarget(),
                                        ThreadPool::Default());
}

// Resumes on the current dispatcher once delay has passed on its clock. A delay that is not
// positive still goes round the dispatcher's queue.
inline Detail::DelayAwaiter Delay(Clock::Duration delay) { return Detail::DelayAwaiter(delay, Detail::ResumeTarget()); }

// Pumps the dispatcher until the task has finished and gives its result (or rethrows).
template <class T>
T RunToCompletion(UiTask<T>& task, ManualDispatcher& dispatcher) {
    dispatcher.RunUntil([&] { return task.IsDone(); });
    return task.Get();
}
template <class T>
T RunToCompletion(UiTask<T>&& task, ManualDispatcher& dispatcher) {
    return RunToCompletion(task, dispatcher);
}
// On Dispatcher::Ui(), which must be a ManualDispatcher (std::logic_error otherwise).
template <class T>
T RunToCompletion(UiTask<T>& task) {
    auto manual = std::dynamic_pointer_cast<ManualDispatcher>(Dispatcher::Ui());
    if (!manual) {
        throw std::logic_error("RunToCompletion needs a manual UI dispatcher");
    }
    return RunToCompletion(task, *manual);
}
template <class T>
T RunToCompletion(UiTask<T>&& task) {
    return RunToCompletion(task);
}

} // namespace Platform::Runtime
