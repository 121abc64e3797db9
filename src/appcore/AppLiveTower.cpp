/*
 * Holds the current live tower state and passes every update to the installed presenter, on the UI
 * thread when there is a dispatcher. An update runs through ApplyOnUiThread to Apply, which stores
 * the state and copies the presenter under gLiveTowerMutex, then calls the copy with the lock
 * released.
 */
#include "appcore/App.h"

#include "platform/runtime/Clock.h"
#include "platform/runtime/Dispatcher.h"

namespace TalWinRT {

namespace {

std::mutex gLiveTowerMutex;
App::LiveTowerState gLiveTower;
App::LiveTowerPresenter gLiveTowerPresenter;

void Apply(const App::LiveTowerState& state) {
    App::LiveTowerPresenter presenter;
    {
        std::lock_guard lock(gLiveTowerMutex);
        gLiveTower = state;
        presenter = gLiveTowerPresenter;
    }
    if (presenter) {
        try {
            presenter(state);
        } catch (...) {
            // A failing status display must not break the work that reports its progress.
        }
    }
}

void ApplyOnUiThread(App::LiveTowerState state) {
    const auto ui = Platform::Runtime::Dispatcher::Ui();
    if (!ui || ui->HasThreadAccess()) {
        Apply(state);
        return;
    }
    ui->RunAsync([state = std::move(state)] { Apply(state); });
}

} // namespace

void App::UpdateLiveTower(bool isActive, const std::string& progText, bool timeOut) {
    try {
        ApplyOnUiThread(LiveTowerState{isActive, progText});
        if (!timeOut) {
            return;
        }
        const auto ui = Platform::Runtime::Dispatcher::Ui();
        const auto clock = ui ? ui->GetClock() : Platform::Runtime::Clock::Current();
        // The reset takes the same path as a normal update, so the clock's callback need not run
        // on the UI thread.
        clock->ScheduleAfter(kLiveTowerTimeOut, [] { ApplyOnUiThread(LiveTowerState{}); });
    } catch (...) {
    }
}

App::LiveTowerState App::LiveTower() {
    std::lock_guard lock(gLiveTowerMutex);
    // An update queued from another thread is stored only when the dispatcher runs it, so until
    // then this still returns the earlier state.
    return gLiveTower;
}

void App::SetLiveTowerPresenter(LiveTowerPresenter presenter) {
    std::lock_guard lock(gLiveTowerMutex);
    gLiveTowerPresenter = std::move(presenter);
}

} // namespace TalWinRT
