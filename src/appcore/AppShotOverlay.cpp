/*
 * Remembers whether the shot overlay is to be shown and passes each request to the installed
 * presenter on the caller's thread, after releasing gOverlayLock so that the presenter may call
 * back into these methods.
 */
#include "appcore/App.h"

#include <mutex>

namespace TalWinRT {

namespace {
std::mutex gOverlayLock;
App::ShotOverlayPresenter gOverlayPresenter;
bool gOverlayShown = false;
} // namespace

void App::SetShotOverlayPresenter(ShotOverlayPresenter presenter) {
    std::lock_guard lock(gOverlayLock);
    gOverlayPresenter = std::move(presenter);
}

void App::ShowShotOverlayImage(bool isVisible) {
    ShotOverlayPresenter presenter;
    {
        std::lock_guard lock(gOverlayLock);
        gOverlayShown = isVisible;
        presenter = gOverlayPresenter;
    }
    if (presenter) presenter(isVisible);
}

bool App::IsShotOverlayImageShown() {
    std::lock_guard lock(gOverlayLock);
    return gOverlayShown;
}

} // namespace TalWinRT
