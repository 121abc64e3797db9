#pragma once

#include <mutex>
#include <utility>

namespace TalWinRT {

// A process-wide value that any thread may read or replace. The application object's
// state is read by loggers on pool and association threads while sign-in and the pages
// change it, so every read hands out a copy taken under the value's own lock.
template <typename T>
class AppValue {
public:
    AppValue() = default;
    AppValue(T initial) : mValue(std::move(initial)) {}
    AppValue(const AppValue&) = delete;
    AppValue& operator=(const AppValue&) = delete;

    AppValue& operator=(T value) {
        std::lock_guard lock(mMutex);
        mValue = std::move(value);
        return *this;
    }
    T Get() const {
        std::lock_guard lock(mMutex);
        return mValue;
    }
    operator T() const { return Get(); }

    // Runs fn on the value under the lock (for read-modify-write).
    template <typename Fn>
    auto With(Fn&& fn) {
        std::lock_guard lock(mMutex);
        return fn(mValue);
    }

private:
    mutable std::mutex mMutex;
    T mValue{};
};

} // namespace TalWinRT
