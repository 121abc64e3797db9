/*
 * Answers message dialogs from a script: each dialog shown is recorded, takes the front answer of
 * the queue and turns it into a command index from the request's buttons and its default and
 * cancel indices. The queue and the record share one mutex.
 */
#include "platform/xaml/HeadlessDialogService.h"

#include <stdexcept>

namespace Platform::Xaml {

namespace {
// The platform's choice for a key without an assigned command: the first button for
// Enter, the last for Escape.
size_t KeyChoice(const std::optional<size_t>& assigned, size_t fallback, size_t count) {
    // An assigned index outside the buttons counts as unassigned: index 5 with 2 buttons gives the
    // fallback.
    return assigned && *assigned < count ? *assigned : fallback;
}
} // namespace

void HeadlessDialogService::Script(Answer answer) {
    std::lock_guard lock(mMutex);
    mAnswers.push_back(std::move(answer));
}

std::vector<MessageDialogRequest> HeadlessDialogService::Shown() const {
    std::lock_guard lock(mMutex);
    return mShown;
}

size_t HeadlessDialogService::PendingAnswers() const {
    std::lock_guard lock(mMutex);
    return mAnswers.size();
}

std::optional<size_t> HeadlessDialogService::ShowMessageDialogAsync(const MessageDialogRequest& request) {
    std::lock_guard lock(mMutex);
    // Recorded before the queue is checked, so a dialog that fails for want of an answer still
    // appears in Shown.
    mShown.push_back(request);
    if (mAnswers.empty()) {
        throw std::runtime_error("No answer is scripted for the dialog \"" + request.Title + "\".");
    }
    const Answer answer = mAnswers.front();
    mAnswers.pop_front();
    const size_t count = request.Commands.size();
    switch (answer.kind) {
        case Answer::Kind::Label:
            // The first of several equal labels wins; without a match the dialog throws, and its
            // answer is already used up.
            for (size_t i = 0; i < count; ++i) {
                if (request.Commands[i].Label == answer.label) return i;
            }
            throw std::runtime_error("The dialog \"" + request.Title + "\" has no button \"" + answer.label + "\".");
        case Answer::Kind::Enter:
            if (count == 0) return std::nullopt;
            return KeyChoice(request.DefaultCommandIndex, 0, count);
        case Answer::Kind::Escape:
            // Without this check, count - 1 would wrap around to a huge index.
            if (count == 0) return std::nullopt;
            return KeyChoice(request.CancelCommandIndex, count - 1, count);
        case Answer::Kind::Close:
            // Unlike Escape, closing does not fall back to the last button when no valid cancel
            // command is assigned.
            if (request.CancelCommandIndex && *request.CancelCommandIndex < count) return request.CancelCommandIndex;
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace Platform::Xaml
