/*
 * Holds the one camera dialog shared by the process, a headless one at first, and lets it be
 * swapped under a mutex.
 */
#include "platform/xaml/ICameraCaptureUI.h"

#include "platform/xaml/HeadlessCameraCaptureUI.h"

#include <mutex>

namespace Platform::Xaml {

namespace {
std::mutex gInstanceMutex;

// Hands out a reference to the slot itself, so callers must hold gInstanceMutex while they use it.
std::shared_ptr<ICameraCaptureUI>& InstanceSlot() {
    static std::shared_ptr<ICameraCaptureUI> instance = std::make_shared<HeadlessCameraCaptureUI>();
    return instance;
}
} // namespace

std::shared_ptr<ICameraCaptureUI> ICameraCaptureUI::Instance() {
    std::lock_guard lock(gInstanceMutex);
    // Returns a copy of the pointer, so a dialog in use stays alive when another is installed.
    return InstanceSlot();
}

void ICameraCaptureUI::SetInstance(std::shared_ptr<ICameraCaptureUI> dialog) {
    std::lock_guard lock(gInstanceMutex);
    InstanceSlot() = dialog ? std::move(dialog) : std::make_shared<HeadlessCameraCaptureUI>();
}

} // namespace Platform::Xaml
