#include "platform/runtime/PoolForEach.h"

#include "platform/runtime/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace Platform::Runtime {

void PoolForEach(size_t count, size_t workers, const std::function<void(size_t)>& fn) {
    if (count == 0) return;
    struct Run {
        size_t count = 0;
        std::function<void(size_t)> fn;
        std::atomic<size_t> next{0};
        std::mutex lock;
        std::condition_variable idle;
        int active = 0;
        std::exception_ptr failure;
    };
    auto run = std::make_shared<Run>();
    run->count = count;
    run->fn = fn;
    auto work = [](const std::shared_ptr<Run>& r) {
        {
            std::lock_guard lock(r->lock);
            ++r->active;
        }
        for (size_t at = r->next.fetch_add(1); at < r->count; at = r->next.fetch_add(1)) {
            try {
                r->fn(at);
            } catch (...) {
                std::lock_guard lock(r->lock);
                if (!r->failure) r->failure = std::current_exception();
            }
        }
        std::lock_guard lock(r->lock);
        if (--r->active == 0) r->idle.notify_all();
    };
    auto pool = ThreadPool::Default();
    const size_t helpers = std::min(std::max<size_t>(workers, 1), count) - 1;
    for (size_t i = 0; i < helpers; ++i) pool->Post([run, work] { work(run); });
    work(run);
    std::unique_lock lock(run->lock);
    // A helper that starts after every index was taken finds nothing to do and needs no wait;
    // it never calls fn, so what fn refers to may be gone by then.
    run->idle.wait(lock, [&] { return run->active == 0; });
    if (run->failure) std::rethrow_exception(run->failure);
}

} // namespace Platform::Runtime
