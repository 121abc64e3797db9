/*
 * Produces repeating ticks by arming a one-shot clock timer for each of them. When it fires, the
 * callback posts to the dispatcher, where OnTick arms the next one and then calls the handlers.
 * The data sits in a shared State that pending callbacks hold weakly, so the timer object can go
 * away while a tick is in flight. A tick carries the generation it was scheduled under and is
 * ignored once the counter has moved on.
 */
#include "platform/runtime/DispatcherTimer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Platform::Runtime {

struct DispatcherTimer::State : std::enable_shared_from_this<State> {
    DispatcherTimer* owner = nullptr;
    std::weak_ptr<Dispatcher> dispatcher;
    std::shared_ptr<Clock> clock;
    Clock::Duration interval = Clock::Duration::zero();
    bool enabled = false;
    // Bumped by every Start and Stop, so a tick scheduled before is recognised as stale.
    uint64_t generation = 0;
    Clock::SteadyTime due{};
    Clock::TimerId timer = 0;
    Token nextToken = 1;
    std::vector<std::pair<Token, TickHandler>> handlers;

    Clock::Duration Effective() const { return std::max<Clock::Duration>(interval, std::chrono::milliseconds(1)); }

    void Schedule(Clock::SteadyTime at) {
        due = at;
        std::weak_ptr<State> weak = weak_from_this();
        const uint64_t gen = generation;
        std::weak_ptr<Dispatcher> target = dispatcher;
        // Runs on the clock's thread: only hand the tick over to the dispatcher.
        timer = clock->ScheduleAt(at, [weak, gen, target] {
            if (auto d = target.lock()) {
                d->RunAsync(DispatcherPriority::Normal, [weak, gen] {
                    if (auto state = weak.lock()) {
                        state->OnTick(gen);
                    }
                });
            }
        });
    }

    void Cancel() {
        if (timer != 0) {
            clock->Cancel(timer);
            timer = 0;
        }
    }

    void OnTick(uint64_t gen) {
        // Cancelling the clock timer cannot take back a tick already queued on the dispatcher, so
        // such a tick is recognised and dropped here.
        if (!enabled || gen != generation || !owner) {
            return;
        }
        timer = 0;
        // Counts from the due time, not from now, so small delays do not add up. With a 100 ms
        // interval and due at 1000, a tick run at 1030 schedules 1100; one run at 1250 finds 1100
        // past and schedules 1350.
        Clock::SteadyTime next = due + Effective();
        const Clock::SteadyTime now = clock->SteadyNow();
        if (next <= now) {
            next = now + Effective();
        }
        Schedule(next);
        // Handlers may stop, restart or destroy the timer, or change the handler list.
        auto self = shared_from_this();
        // Iterating over a copy keeps the loop valid when a handler changes the list; a handler
        // added now first runs at the next tick.
        const auto current = handlers;
        for (const auto& [token, handler] : current) {
            if (!owner) {
                break;
            }
            handler(*owner);
        }
    }
};

DispatcherTimer::DispatcherTimer(std::shared_ptr<Dispatcher> dispatcher) : mState(std::make_shared<State>()) {
    if (!dispatcher) {
        dispatcher = Dispatcher::Current();
    }
    if (!dispatcher) {
        throw std::logic_error("A DispatcherTimer needs a dispatcher");
    }
    mState->owner = this;
    mState->clock = dispatcher->GetClock();
    mState->dispatcher = dispatcher;
}

DispatcherTimer::~DispatcherTimer() {
    // A null owner tells an OnTick still looping over its handlers to stop, as when a handler
    // destroys the timer.
    mState->owner = nullptr;
    mState->enabled = false;
    ++mState->generation;
    mState->Cancel();
}

Clock::Duration DispatcherTimer::Interval() const { return mState->interval; }

void DispatcherTimer::Interval(Clock::Duration interval) {
    if (interval < Clock::Duration::zero()) {
        throw std::invalid_argument("A timer interval cannot be negative");
    }
    mState->interval = interval;
    if (mState->enabled) {
        Start();
    }
}

DispatcherTimer::Token DispatcherTimer::Tick(TickHandler handler) {
    const Token token = mState->nextToken++;
    mState->handlers.emplace_back(token, std::move(handler));
    return token;
}

void DispatcherTimer::RemoveTick(Token token) {
    std::erase_if(mState->handlers, [token](const auto& entry) { return entry.first == token; });
}

void DispatcherTimer::Start() {
    mState->Cancel();
    ++mState->generation;
    mState->enabled = true;
    mState->Schedule(mState->clock->SteadyNow() + mState->Effective());
}

void DispatcherTimer::Stop() {
    mState->Cancel();
    ++mState->generation;
    mState->enabled = false;
}

bool DispatcherTimer::IsEnabled() const { return mState->enabled; }

} // namespace Platform::Runtime
