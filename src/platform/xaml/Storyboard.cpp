/*
 * Shows a target element and collapses it again through a clock timer. The run's data lives in a
 * shared State, to which the timer callback holds just a weak pointer, so a callback arriving
 * after the Storyboard is gone finds nothing to do. Begin and Stop both cancel the pending timer
 * and raise the generation, which turns away a callback that was already on its way.
 */
#include "platform/xaml/Storyboard.h"

#include "platform/runtime/Dispatcher.h"

namespace Platform::Xaml {

struct Storyboard::State {
    std::shared_ptr<FrameworkElement> Target;
    std::chrono::milliseconds Duration{3000};
    // Counts the Begins and Stops: only the timer of the latest Begin may end the run.
    uint64_t Generation = 0;
    bool Running = false;
    std::shared_ptr<Runtime::Clock> Clock;
    Runtime::Clock::TimerId Timer{};
    bool HasTimer = false;
};

Storyboard::Storyboard() : mState(std::make_shared<State>()) {}

Storyboard::~Storyboard() {
    if (mState->HasTimer && mState->Clock) mState->Clock->Cancel(mState->Timer);
}

void Storyboard::Target(std::shared_ptr<FrameworkElement> target) { mState->Target = std::move(target); }
const std::shared_ptr<FrameworkElement>& Storyboard::Target() const { return mState->Target; }
std::chrono::milliseconds Storyboard::Duration() const { return mState->Duration; }
// Begin reads the duration when it schedules the timer, so a new value leaves a run in progress as
// it is.
void Storyboard::Duration(std::chrono::milliseconds value) { mState->Duration = value; }
bool Storyboard::IsRunning() const { return mState->Running; }

void Storyboard::Begin() {
    auto& s = *mState;
    if (s.HasTimer && s.Clock) s.Clock->Cancel(s.Timer);
    s.HasTimer = false;
    const uint64_t generation = ++s.Generation;
    s.Running = true;
    if (s.Target) s.Target->Visibility(Visibility::Visible);
    const auto ui = Runtime::Dispatcher::Ui();
    s.Clock = ui ? ui->GetClock() : Runtime::Clock::Current();
    // Without a clock nothing ends the run: the target stays visible and Running stays true until
    // Stop.
    if (!s.Clock) return;
    std::weak_ptr<State> weak = mState;
    std::weak_ptr<Runtime::Dispatcher> weakUi = ui;
    auto end = [weak, generation] {
        auto state = weak.lock();
        // Cancelling can come too late for an end already queued on the dispatcher. If a second
        // Begin raises the generation from 1 to 2, the queued end still carries 1 and returns
        // here, leaving the new run alone.
        if (!state || state->Generation != generation) return;
        state->Running = false;
        state->HasTimer = false;
        if (state->Target) state->Target->Visibility(Visibility::Collapsed);
    };
    s.Timer = s.Clock->ScheduleAfter(s.Duration, [weakUi, end] {
        // The clock fires on its own thread; the element is touched on the UI thread only.
        if (auto dispatcher = weakUi.lock()) {
            dispatcher->RunAsync(end);
        } else {
            end();
        }
    });
    s.HasTimer = true;
}

void Storyboard::Stop() {
    auto& s = *mState;
    if (s.HasTimer && s.Clock) s.Clock->Cancel(s.Timer);
    s.HasTimer = false;
    // Makes an end that is already queued out of date, so it cannot collapse a target that has
    // since been shown again.
    ++s.Generation;
    s.Running = false;
    if (s.Target) s.Target->Visibility(Visibility::Collapsed);
}

} // namespace Platform::Xaml
