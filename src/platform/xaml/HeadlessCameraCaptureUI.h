#pragma once

#include "platform/xaml/ICameraCaptureUI.h"

#include <deque>
#include <filesystem>
#include <mutex>

namespace Platform::Xaml {

// A camera dialog without a camera: each capture copies the next scripted photo into the
// application's temporary folder under a fresh name and hands that copy out, or cancels.
// A capture without an answer left fails, as a dialog with no camera does.
class HeadlessCameraCaptureUI : public ICameraCaptureUI {
public:
    void ScriptPhoto(std::filesystem::path photo);
    void ScriptCancel();
    size_t Captures() const;

    std::optional<Storage::StorageFile> CaptureFileAsync() override;

private:
    mutable std::mutex mMutex;
    std::deque<std::optional<std::filesystem::path>> mAnswers;
    size_t mCaptures = 0;
};

} // namespace Platform::Xaml
