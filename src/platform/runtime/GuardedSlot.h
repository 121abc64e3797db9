#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace Platform::Runtime {

// One shared object that any thread may replace or read (a registered hook, a process-wide
// instance). A reader gets its own reference and calls the object outside the lock, so a
// call may take long or replace the object itself, and a replaced object lives on until
// its last reader is done. The object a replacement lets go is released outside the lock,
// so its destructor may use the slot too. Constant-initialised: a slot at namespace scope
// is ready before any static constructor runs.
template <class T>
class GuardedSlot {
public:
    constexpr GuardedSlot() = default;
    GuardedSlot(const GuardedSlot&) = delete;
    GuardedSlot& operator=(const GuardedSlot&) = delete;

    std::shared_ptr<T> Get() const {
        std::lock_guard lock(mLock);
        return mValue;
    }

    void Set(std::shared_ptr<T> value) { Exchange(std::move(value)); }

    // Sets the slot and hands back what it held.
    std::shared_ptr<T> Exchange(std::shared_ptr<T> value) {
        std::lock_guard lock(mLock);
        return std::exchange(mValue, std::move(value));
    }

    // Empties the slot (tests, and a change of the data folder).
    void Reset() { Set(nullptr); }

    // The object, made by make() under the lock when the slot is empty, so that racing
    // first callers share one.
    template <class Make>
    std::shared_ptr<T> GetOrCreate(Make&& make) {
        std::lock_guard lock(mLock);
        if (!mValue) {
            mValue = std::forward<Make>(make)();
        }
        return mValue;
    }

private:
    mutable std::mutex mLock;
    std::shared_ptr<T> mValue;
};

} // namespace Platform::Runtime
