#pragma once

#include "platform/xaml/IDialogService.h"

#include <condition_variable>
#include <functional>
#include <mutex>

class QMessageBox;

namespace Platform::Xaml {

// Message dialogs as Qt message boxes, one at a time. On the UI thread a dialog runs
// modally; from another thread it waits for its turn, is shown on the UI thread, and the
// caller blocks until it is closed. A dialog asked for while another is open waits for
// that one to close. Enter chooses the default command (else the first), Escape the cancel
// command (else the last), and closing the window answers as Escape does.
class QtDialogService : public IDialogService {
public:
    std::optional<size_t> ShowMessageDialogAsync(const MessageDialogRequest& request) override;

    // Runs on the UI thread once each box is on screen (tests answer it from here).
    void SetShownHook(std::function<void(QMessageBox& box, const MessageDialogRequest& request)> hook);

private:
    std::optional<size_t> ShowOnUiThread(const MessageDialogRequest& request);

    std::mutex mMutex;
    std::condition_variable mFree;
    bool mBusy = false;
    std::function<void(QMessageBox&, const MessageDialogRequest&)> mShownHook;
};

} // namespace Platform::Xaml
