#pragma once

#include "platform/runtime/Dispatcher.h"

#include <functional>

namespace Platform::Runtime {

// A dispatcher that tests pump by hand on the thread that created it, usually on a
// VirtualClock:
//
//     auto clock = std::make_shared<VirtualClock>();
//     auto ui = std::make_shared<ManualDispatcher>(clock);
//     ScopedClock useClock(clock);
//     ScopedUiDispatcher useUi(ui);
//     page.Button_Click();          // a UiTask runs until its first await
//     ui->AdvanceBy(1s);            // timers and Delay fire, queued work runs in order
//
// The pumping calls throw std::logic_error on another thread than the owner.
class ManualDispatcher final : public Dispatcher {
public:
    explicit ManualDispatcher(std::shared_ptr<Clock> clock = nullptr) : Dispatcher(std::move(clock)) {}
    ~ManualDispatcher() override { Close(); }

    // Runs the first queued item; false when nothing was queued.
    bool RunOne();
    // Runs queued work, including work queued meanwhile, until the queue is empty; gives
    // the number of items run. Time does not move.
    size_t RunUntilIdle();
    // Moves the virtual clock forward by span, stopping at each timer that comes due to run
    // the queue, so work that a timer posts runs at that timer's time and can itself set
    // timers within the span. Throws std::logic_error when the clock is not virtual.
    void AdvanceBy(Clock::Duration span);

    // Pumps until done() holds. When the queue is empty it waits for Background() work in
    // flight to post back, else moves the virtual clock on to its next timer, else waits for
    // a post from another thread. (Work posted from the pool by other means than Background
    // is not waited for before virtual time moves.)
    void RunUntil(const std::function<bool()>& done);

private:
    void CheckThread() const;
};

} // namespace Platform::Runtime
