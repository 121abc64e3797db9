#pragma once

#include "platform/xaml/ICameraCaptureUI.h"

namespace Platform::Xaml {

// The camera dialog of the desktop: a viewfinder of the system's default camera with
// "Take photo" and "Cancel". Runs a modal dialog, so it must be called on the UI thread of
// a running QApplication.
class QtCameraCaptureUI : public ICameraCaptureUI {
public:
    std::optional<Storage::StorageFile> CaptureFileAsync() override;
};

} // namespace Platform::Xaml
