/*
 * Keeps the latest activity message and hands it to the installed presenter, on the UI thread when
 * there is a dispatcher for it. DisplayActivityMessage builds the message and either shows it at
 * once or queues it; Show stores it first and then presents it. gActivityMutex guards both the
 * stored message and the presenter.
 */
#include "appcore/App.h"

#include "platform/runtime/Dispatcher.h"

namespace TalWinRT {

namespace {

std::mutex gActivityMutex;
std::optional<App::ActivityMessage> gLastActivity;
App::ActivityMessagePresenter gActivityPresenter;

void Show(const App::ActivityMessage& message) {
    // Copied under the lock and called after its release, so a presenter may call
    // LastActivityMessage or SetActivityMessagePresenter without deadlocking on the non-recursive
    // mutex.
    App::ActivityMessagePresenter presenter;
    {
        std::lock_guard lock(gActivityMutex);
        gLastActivity = message;
        presenter = gActivityPresenter;
    }
    if (presenter) {
        try {
            presenter(message);
        } catch (...) {
            // A flyout that cannot be shown must not undo the save it reports.
        }
    }
}

} // namespace

void App::DisplayActivityMessage(bool newPatient, const std::string& activityMessage, const std::string& data,
                                 const Platform::Runtime::Guid& patientId,
                                 const std::optional<Platform::Runtime::Guid>& imgId) {
    try {
        ActivityMessage message{newPatient, activityMessage, data, patientId, imgId};
        const auto ui = Platform::Runtime::Dispatcher::Ui();
        if (!ui || ui->HasThreadAccess()) {
            Show(message);
            return;
        }
        ui->RunAsync([message = std::move(message)] { Show(message); });
    } catch (...) {
    }
}

std::optional<App::ActivityMessage> App::LastActivityMessage() {
    std::lock_guard lock(gActivityMutex);
    return gLastActivity;
}

void App::SetActivityMessagePresenter(ActivityMessagePresenter presenter) {
    std::lock_guard lock(gActivityMutex);
    gActivityPresenter = std::move(presenter);
}

} // namespace TalWinRT
