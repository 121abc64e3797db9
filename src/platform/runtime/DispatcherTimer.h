#pragma once

#include "platform/runtime/Clock.h"
#include "platform/runtime/Dispatcher.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Platform::Runtime {

// A timer whose Tick runs on a dispatcher, on that dispatcher's clock (virtual in tests).
// Used on the dispatcher's thread only, like the controls it updates.
//
// Start() while running starts the interval again; setting Interval while running does the
// same. Ticks keep to the schedule (start + n * Interval) while the dispatcher keeps up; a
// tick that finds itself late does not queue a burst of make-up ticks. After Stop() no
// further Tick runs, also none that was already on its way to the queue. Destroying the
// timer stops it. An interval below one millisecond counts as one millisecond.
class DispatcherTimer {
public:
    using TickHandler = std::function<void(DispatcherTimer& sender)>;
    using Token = uint64_t;

    // On dispatcher, else Dispatcher::Current(); std::logic_error when there is none.
    explicit DispatcherTimer(std::shared_ptr<Dispatcher> dispatcher = nullptr);
    ~DispatcherTimer();
    DispatcherTimer(const DispatcherTimer&) = delete;
    DispatcherTimer& operator=(const DispatcherTimer&) = delete;

    Clock::Duration Interval() const;
    // std::invalid_argument for a negative interval.
    void Interval(Clock::Duration interval);

    // Subscribes handler; handlers run in the order subscribed.
    Token Tick(TickHandler handler);
    void RemoveTick(Token token);

    void Start();
    void Stop();
    bool IsEnabled() const;

private:
    struct State;
    std::shared_ptr<State> mState;
};

} // namespace Platform::Runtime
