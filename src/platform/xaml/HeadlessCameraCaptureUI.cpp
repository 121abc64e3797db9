/*
 * Plays back queued answers in the order they were scripted: the scripting calls append to one
 * queue and each capture takes its front entry, all under one mutex.
 */
#include "platform/xaml/HeadlessCameraCaptureUI.h"
#include "platform/storage/FileModes.h"

#include "platform/runtime/Guid.h"
#include "platform/storage/ApplicationData.h"

#include <stdexcept>

namespace Platform::Xaml {

void HeadlessCameraCaptureUI::ScriptPhoto(std::filesystem::path photo) {
    std::lock_guard lock(mMutex);
    mAnswers.emplace_back(std::move(photo));
}

void HeadlessCameraCaptureUI::ScriptCancel() {
    std::lock_guard lock(mMutex);
    // An empty entry means cancel; an empty queue makes the capture throw.
    mAnswers.emplace_back(std::nullopt);
}

size_t HeadlessCameraCaptureUI::Captures() const {
    std::lock_guard lock(mMutex);
    return mCaptures;
}

std::optional<Storage::StorageFile> HeadlessCameraCaptureUI::CaptureFileAsync() {
    std::optional<std::filesystem::path> answer;
    {
        // The lock covers only the counter and the queue, so the file copy below runs without it.
        // The count goes up first and so includes captures that throw.
        std::lock_guard lock(mMutex);
        ++mCaptures;
        if (mAnswers.empty()) throw std::runtime_error("No camera is available on this computer.");
        answer = std::move(mAnswers.front());
        mAnswers.pop_front();
    }
    if (!answer) return std::nullopt;
    const std::filesystem::path photo = Storage::ApplicationData::TemporaryFolder().Path() /
                                        ("CCapture-" + Runtime::Guid::NewGuid().ToString() + answer->extension().string());
    // Throws when the scripted file is missing, and its answer is then already used up.
    std::filesystem::copy_file(*answer, photo);
    Storage::FileModes::ApplyNewFileMode(photo);
    return Storage::StorageFile::GetFileFromPathAsync(photo);
}

} // namespace Platform::Xaml
