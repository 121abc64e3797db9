#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace Platform::Runtime {

// The worker threads that "run without waiting for it" work and the blocking service calls
// of the UI's Background() awaits.
//
// ThreadPool::Default() is the process's pool; a test can install its own with
// ScopedThreadPool. Sized to the machine (the number of hardware threads, at least four,
// since pool work blocks on storage and network).
//
// Shutdown: Shutdown() (and the destructor) refuses new work, runs everything already
// queued, then joins the workers. Work posted after that is dropped: Post returns false,
// the future of Run reports std::future_errc::broken_promise. So is work posted in a process
// forked from the one that made the pool, which has none of its workers.
class ThreadPool {
public:
    // threads == 0: sized to the machine.
    explicit ThreadPool(size_t threads = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Fire and forget. An exception escaping fn goes to UnhandledExceptions ("ThreadPool");
    // the worker carries on. False when the pool has shut down (fn is dropped).
    bool Post(std::function<void()> fn);

    // Runs fn on a worker; the future yields its result or rethrows its exception.
    template <class F>
    auto Run(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
        using R = std::invoke_result_t<std::decay_t<F>>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
        auto future = task->get_future();
        Post([task] { (*task)(); });
        return future;
    }

    // Finishes the queued work and joins the workers; idempotent. Called on a worker of this
    // pool, it leaves that worker to finish on its own.
    void Shutdown();

    // Blocks until nothing is queued or running (work posted meanwhile included). Not from a
    // worker of this pool, which would wait for itself.
    void WaitIdle();

    size_t ThreadCount() const { return mThreads.size(); }
    // True on a worker thread of this pool.
    bool IsWorkerThread() const;

    // The process's pool, or the one a ScopedThreadPool installed. Never null.
    static std::shared_ptr<ThreadPool> Default();
    // Installs pool as Default() (null restores the process's pool); returns what was installed.
    static std::shared_ptr<ThreadPool> SetDefault(std::shared_ptr<ThreadPool> pool);

private:
    // Shared with the workers, so that a worker that outlives the pool object (the pool was
    // destroyed from one of its own tasks) still has its queue.
    struct State {
        std::mutex lock;
        std::condition_variable workAvailable;
        std::condition_variable idle;
        std::deque<std::function<void()>> queue;
        size_t running = 0;
        bool stopping = false;
        pid_t owner = ::getpid();
    };
    static void WorkerLoop(std::shared_ptr<State> state);

    std::shared_ptr<State> mState = std::make_shared<State>();
    std::mutex mJoinLock;
    std::vector<std::thread> mThreads;
};

// Installs a pool as ThreadPool::Default() for the lifetime of the object.
class ScopedThreadPool {
public:
    explicit ScopedThreadPool(std::shared_ptr<ThreadPool> pool)
        : mPrevious(ThreadPool::SetDefault(std::move(pool))) {}
    ~ScopedThreadPool() { ThreadPool::SetDefault(std::move(mPrevious)); }
    ScopedThreadPool(const ScopedThreadPool&) = delete;
    ScopedThreadPool& operator=(const ScopedThreadPool&) = delete;

private:
    std::shared_ptr<ThreadPool> mPrevious;
};

} // namespace Platform::Runtime
