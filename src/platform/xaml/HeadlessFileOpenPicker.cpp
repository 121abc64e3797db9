/*
 * Replaces the user's choice of a file with queued answers, taken first in, first out; the queue
 * and the list of shown filters share one mutex.
 */
#include "platform/xaml/HeadlessFileOpenPicker.h"

#include <stdexcept>

namespace Platform::Xaml {

void HeadlessFileOpenPicker::ScriptFile(std::filesystem::path file) {
    std::lock_guard lock(mMutex);
    mAnswers.emplace_back(std::move(file));
}

void HeadlessFileOpenPicker::ScriptCancel() {
    std::lock_guard lock(mMutex);
    // An empty entry is a cancel, while an empty queue makes the pick throw.
    mAnswers.emplace_back(std::nullopt);
}

std::vector<std::vector<std::string>> HeadlessFileOpenPicker::Shown() const {
    std::lock_guard lock(mMutex);
    return mShown;
}

std::optional<Storage::StorageFile> HeadlessFileOpenPicker::PickSingleFileAsync(
    const std::vector<std::string>& fileTypeFilter) {
    std::optional<std::filesystem::path> answer;
    {
        std::lock_guard lock(mMutex);
        // Recorded first, so a pick that throws is also in Shown.
        mShown.push_back(fileTypeFilter);
        if (mAnswers.empty()) throw std::runtime_error("The file picker cannot be shown: no answer is scripted.");
        answer = std::move(mAnswers.front());
        mAnswers.pop_front();
    }
    if (!answer) return std::nullopt;
    // The file is looked up only now, after the lock is released, not when it was scripted.
    return Storage::StorageFile::GetFileFromPathAsync(*answer);
}

} // namespace Platform::Xaml
