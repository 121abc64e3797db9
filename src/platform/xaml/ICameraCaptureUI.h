#pragma once

#include "platform/storage/StorageFile.h"

#include <memory>
#include <optional>

namespace Platform::Xaml {

// The dialog that takes one photo with a camera of this computer. The UI layer registers
// the real one (QtCameraCaptureUI); until then, and in tests, a HeadlessCameraCaptureUI.
class ICameraCaptureUI {
public:
    virtual ~ICameraCaptureUI() = default;

    // Blocks until the user has taken a photo or cancelled. The photo is a new file in the
    // application's temporary folder that the caller takes over; nothing on cancel. Raises
    // when no camera can be used, with a message the user can act on.
    virtual std::optional<Storage::StorageFile> CaptureFileAsync() = 0;

    static std::shared_ptr<ICameraCaptureUI> Instance();
    // nullptr installs a fresh HeadlessCameraCaptureUI with no answers.
    static void SetInstance(std::shared_ptr<ICameraCaptureUI> dialog);
};

} // namespace Platform::Xaml
