/*
 * Shows message dialogs one at a time and returns the index of the command chosen. The flag mBusy,
 * guarded by mMutex, is the turn: a caller takes it before the box opens and gives it back
 * afterwards, also when showing throws. Worker threads sleep on mFree for it, while the UI thread
 * waits by processing events. Both paths end in ShowOnUiThread, which builds the box and maps the
 * clicked button back to its command.
 */
#include "platform/xaml/QtDialogService.h"

#include "platform/runtime/Dispatcher.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <stdexcept>
#include <vector>

namespace Platform::Xaml {

void QtDialogService::SetShownHook(std::function<void(QMessageBox&, const MessageDialogRequest&)> hook) {
    std::lock_guard lock(mMutex);
    mShownHook = std::move(hook);
}

std::optional<size_t> QtDialogService::ShowMessageDialogAsync(const MessageDialogRequest& request) {
    const auto ui = Runtime::Dispatcher::Ui();
    if (!ui) throw std::runtime_error("No UI thread to show the dialog \"" + request.Title + "\" on.");
    if (ui->HasThreadAccess()) {
        // The UI thread cannot block: it keeps its loop turning until the open dialog is done.
        std::unique_lock lock(mMutex);
        // The mutex is released while events run, because the open dialog's owner needs it to
        // clear mBusy. The loop ends with the mutex held, so no other caller can take the turn
        // before the line below does.
        while (mBusy) {
            lock.unlock();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            lock.lock();
        }
        mBusy = true;
        lock.unlock();
        std::optional<size_t> chosen;
        try {
            chosen = ShowOnUiThread(request);
        } catch (...) {
            lock.lock();
            mBusy = false;
            mFree.notify_all();
            throw;
        }
        lock.lock();
        mBusy = false;
        mFree.notify_all();
        return chosen;
    }
    {
        std::unique_lock lock(mMutex);
        mFree.wait(lock, [this] { return !mBusy; });
        mBusy = true;
    }
    // Notifying mFree does not reach a UI thread blocked in processEvents, hence the empty task
    // posted after the flag is cleared.
    auto release = [this, ui] {
        {
            std::lock_guard lock(mMutex);
            mBusy = false;
        }
        mFree.notify_all();
        // Wakes a UI thread that waits for its own turn.
        ui->RunAsync([] {});
    };
    try {
        auto chosen = ui->RunAndWait([this, &request] { return ShowOnUiThread(request); });
        release();
        return chosen;
    } catch (...) {
        release();
        throw;
    }
}

std::optional<size_t> QtDialogService::ShowOnUiThread(const MessageDialogRequest& request) {
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(request.Title));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(request.Content));
    std::vector<QPushButton*> buttons;
    for (const auto& command : request.Commands) {
        buttons.push_back(box.addButton(QString::fromStdString(command.Label), QMessageBox::ActionRole));
    }
    // Without commands the box still needs a button to close it. That button has no index, as
    // count stays 0, so the answer is no value.
    if (buttons.empty()) buttons.push_back(box.addButton(QMessageBox::Close));
    const size_t count = request.Commands.size();
    if (request.DefaultCommandIndex && *request.DefaultCommandIndex < count) {
        box.setDefaultButton(buttons[*request.DefaultCommandIndex]);
    } else if (count > 0) {
        box.setDefaultButton(buttons.front());
    }
    // Escape and the window's close both go to the escape button: the cancel command, else
    // the last button, as the platform chooses.
    QPushButton* escape = buttons.back();
    // An index outside the list is ignored. With three commands and no cancel index, Escape gives
    // 2; with cancel index 0 it gives 0.
    if (request.CancelCommandIndex && *request.CancelCommandIndex < count) escape = buttons[*request.CancelCommandIndex];
    box.setEscapeButton(escape);
    std::function<void(QMessageBox&, const MessageDialogRequest&)> hook;
    {
        // Copied under the lock and called without it, so the hook may itself call SetShownHook.
        std::lock_guard lock(mMutex);
        hook = mShownHook;
    }
    // The zero timer fires once exec below turns the event loop. With the box as its context, it
    // is dropped if the box goes first.
    if (hook) QTimer::singleShot(0, &box, [&box, &request, hook] { hook(box, request); });
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (!clicked) clicked = escape;
    for (size_t i = 0; i < count; ++i) {
        if (buttons[i] == clicked) return i;
    }
    return std::nullopt;
}

} // namespace Platform::Xaml
