#pragma once

#include "platform/runtime/Clock.h"
#include "platform/runtime/TimerQueue.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Platform::Runtime {

// The machine's clocks. Timers fire on one timer thread of the clock, started with the
// first timer. Destroying the clock drops the timers that have not fired and joins the
// thread (or lets it finish on its own when the last reference goes in a callback).
class SystemClock final : public Clock {
public:
    SystemClock() = default;
    ~SystemClock() override;
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    WallTime UtcNow() const override { return std::chrono::system_clock::now(); }
    SteadyTime SteadyNow() const override { return std::chrono::steady_clock::now(); }
    TimerId ScheduleAt(SteadyTime due, Callback fn) override;
    bool Cancel(TimerId id) override;

private:
    // Shared with the timer thread, which may outlive the clock by the callback it runs.
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        TimerQueue timers;
        bool stopping = false;
    };
    static void TimerLoop(std::shared_ptr<State> state);

    std::shared_ptr<State> mState = std::make_shared<State>();
    std::mutex mThreadLock;
    std::thread mThread;
};

} // namespace Platform::Runtime
