/*
 * Replaces the user's choice of a folder with queued answers, taken first in, first out, and
 * records each request; one mutex guards both lists.
 */
#include "platform/xaml/HeadlessFolderPicker.h"

#include <stdexcept>

namespace Platform::Xaml {

void HeadlessFolderPicker::ScriptFolder(std::filesystem::path folder) {
    std::lock_guard lock(mMutex);
    mAnswers.emplace_back(std::move(folder));
}

void HeadlessFolderPicker::ScriptCancel() {
    std::lock_guard lock(mMutex);
    // Queued as an empty entry, so a cancel uses up one pick just as a folder does.
    mAnswers.emplace_back(std::nullopt);
}

std::vector<FolderPickerRequest> HeadlessFolderPicker::Shown() const {
    std::lock_guard lock(mMutex);
    return mShown;
}

size_t HeadlessFolderPicker::PendingAnswers() const {
    std::lock_guard lock(mMutex);
    // At zero, the next pick throws.
    return mAnswers.size();
}

std::optional<Storage::StorageFolder> HeadlessFolderPicker::PickSingleFolderAsync(const FolderPickerRequest& request) {
    // Declared outside the locked block so that the folder lookup at the end runs without the
    // mutex.
    std::optional<std::filesystem::path> answer;
    {
        std::lock_guard lock(mMutex);
        mShown.push_back(request);
        if (mAnswers.empty()) {
            throw std::runtime_error("The folder picker cannot be shown: no answer is scripted.");
        }
        answer = std::move(mAnswers.front());
        // Taken off before the folder is looked up, so a lookup that fails still uses up its
        // answer.
        mAnswers.pop_front();
    }
    if (!answer) return std::nullopt;
    // A real picker hands out only folders that exist.
    return Storage::StorageFolder::GetFolderFromPathAsync(*answer);
}

} // namespace Platform::Xaml
