#pragma once

#include "platform/runtime/Clock.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace Platform::Runtime {

// Order of dispatched work: higher first, first in first out within a priority.
enum class DispatcherPriority { Low = -1, Normal = 0, High = 1 };

// The queue of a UI thread. Bound collections and controls are touched only from work that
// runs here. Two forms: ManualDispatcher (tests pump it, on a virtual clock) and
// ThreadDispatcher (the application's event loop runs it).
//
// Dispatcher::Ui() is "the" UI dispatcher: null until start-up or a test installs one with
// ScopedUiDispatcher. Create dispatchers with std::make_shared: work, timers and awaits
// refer to them weakly, so work that arrives after a dispatcher is gone is dropped rather
// than run on freed memory.
//
// The thread that creates a dispatcher owns it (HasThreadAccess). An exception escaping a
// work item goes to UnhandledExceptions ("Dispatcher"); the dispatcher carries on.
//
// Close() (and the destructor) refuses new work and drops the queued work without running
// it; a UiTask waiting to resume there is destroyed (its locals are destroyed, nothing runs).
class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
public:
    using Work = std::function<void()>;

    virtual ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Queues fn from any thread, also from the dispatcher's own thread (it never runs
    // inline). False when the dispatcher is closed; fn is then dropped.
    bool RunAsync(DispatcherPriority priority, Work fn);
    bool RunAsync(Work fn) { return RunAsync(DispatcherPriority::Normal, std::move(fn)); }

    // True on the thread that owns the dispatcher.
    bool HasThreadAccess() const { return std::this_thread::get_id() == mOwner; }

    // Runs fn and gives its result: inline when called on the dispatcher's thread, else
    // queued at normal priority while the caller blocks until it has run. fn's exception
    // reaches the caller. When the dispatcher is closed before fn runs, the caller gets
    // std::future_error (broken_promise). Never call it from the pool while the UI thread
    // waits for that pool work.
    template <class F>
    auto RunAndWait(F&& fn) -> std::invoke_result_t<std::decay_t<F>> {
        if (HasThreadAccess()) {
            return std::forward<F>(fn)();
        }
        using R = std::invoke_result_t<std::decay_t<F>>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
        auto future = task->get_future();
        RunAsync(DispatcherPriority::Normal, [task] { (*task)(); });
        task.reset();
        return future.get();
    }

    // The clock of the dispatcher's timers and Delay.
    const std::shared_ptr<Clock>& GetClock() const { return mClock; }

    void Close();
    bool IsClosed() const;
    size_t PendingCount() const;

    // Work outside the dispatcher (a Background() call on the pool) that will post back
    // here. A manual dispatcher that runs a task to completion waits for it rather than
    // moving virtual time. Every Begin is followed by one End, after the post.
    void BeginExternalWork();
    void EndExternalWork();

    static std::shared_ptr<Dispatcher> Ui();
    // Installs dispatcher as Ui() (null for none); returns what was installed.
    static std::shared_ptr<Dispatcher> SetUi(std::shared_ptr<Dispatcher> dispatcher);
    // The dispatcher running the calling code (inside a work item), else Ui().
    static std::shared_ptr<Dispatcher> Current();

protected:
    explicit Dispatcher(std::shared_ptr<Clock> clock);

    // Runs the first queued item; false when nothing was queued.
    bool RunOne();
    // Called, outside the lock, after work was queued.
    virtual void OnPosted() {}
    bool HasWorkLocked() const;

    mutable std::mutex mLock;
    std::condition_variable mChanged;
    size_t mExternalWork = 0;
    bool mClosed = false;

private:
    std::shared_ptr<Clock> mClock;
    std::thread::id mOwner;
    std::array<std::deque<Work>, 3> mQueues; // by priority, highest last
};

// Installs a dispatcher as Dispatcher::Ui() for the lifetime of the object.
class ScopedUiDispatcher {
public:
    explicit ScopedUiDispatcher(std::shared_ptr<Dispatcher> dispatcher)
        : mPrevious(Dispatcher::SetUi(std::move(dispatcher))) {}
    ~ScopedUiDispatcher() { Dispatcher::SetUi(std::move(mPrevious)); }
    ScopedUiDispatcher(const ScopedUiDispatcher&) = delete;
    ScopedUiDispatcher& operator=(const ScopedUiDispatcher&) = delete;

private:
    std::shared_ptr<Dispatcher> mPrevious;
};

} // namespace Platform::Runtime
