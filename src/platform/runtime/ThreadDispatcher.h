#pragma once

#include "platform/runtime/Dispatcher.h"

#include <functional>

namespace Platform::Runtime {

// The dispatcher of the application's UI thread, owned by the thread that creates it.
// Either that thread runs it with Run() until Quit(), or an outside event loop (Qt's)
// drives it: SetWakeHandler gets called, on whichever thread posts, each time work is
// queued, and the loop answers by calling ProcessPending() on the owning thread.
//
// Timers of its clock post their work here from the clock's timer thread.
class ThreadDispatcher final : public Dispatcher {
public:
    explicit ThreadDispatcher(std::shared_ptr<Clock> clock = nullptr) : Dispatcher(std::move(clock)) {}
    ~ThreadDispatcher() override { Close(); }

    // Runs work as it arrives until Quit() or Close(); on the owning thread only
    // (std::logic_error otherwise). Once quit, Run returns at once.
    void Run();
    // From any thread: makes Run return after the item it is running.
    void Quit();

    // Runs the work queued at the moment of the call (not what it queues meanwhile, so an
    // outside loop stays responsive); on the owning thread only. Gives the number run.
    size_t ProcessPending();

    // Called after each post, on the posting thread; keep it short and thread-safe.
    void SetWakeHandler(std::function<void()> handler);

protected:
    void OnPosted() override;

private:
    void CheckThread() const;

    bool mQuit = false;
    std::mutex mWakeLock;
    std::shared_ptr<std::function<void()>> mWake;
};

} // namespace Platform::Runtime
