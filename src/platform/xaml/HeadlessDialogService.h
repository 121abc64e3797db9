#pragma once

#include "platform/xaml/IDialogService.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace Platform::Xaml {

// A dialog service without a screen: each dialog takes the next scripted answer, and
// every dialog shown is kept for a look. A dialog without an answer left fails, as a
// dialog that cannot be shown does.
class HeadlessDialogService : public IDialogService {
public:
    // What the user does with the next dialog.
    struct Answer {
        enum class Kind { Label, Enter, Escape, Close };
        Kind kind = Kind::Close;
        std::string label;

        // Clicks the button with this label.
        static Answer Click(std::string buttonLabel) { return {Kind::Label, std::move(buttonLabel)}; }
        static Answer PressEnter() { return {Kind::Enter, {}}; }
        static Answer PressEscape() { return {Kind::Escape, {}}; }
        // Closes the dialog without choosing a button.
        static Answer CloseWindow() { return {Kind::Close, {}}; }
    };

    void Script(Answer answer);
    std::vector<MessageDialogRequest> Shown() const;
    size_t PendingAnswers() const;

    std::optional<size_t> ShowMessageDialogAsync(const MessageDialogRequest& request) override;

private:
    mutable std::mutex mMutex;
    std::deque<Answer> mAnswers;
    std::vector<MessageDialogRequest> mShown;
};

} // namespace Platform::Xaml
