#include "platform/xaml/ICameraCaptureUI.h"

#include "platform/xaml/HeadlessCameraCaptureUI.h"
#include "platform/runtime/GuardedSlot.h"

namespace Platform::Xaml {

namespace {
Platform::Runtime::GuardedSlot<ICameraCaptureUI> gInstance;
} // namespace

std::shared_ptr<ICameraCaptureUI> ICameraCaptureUI::Instance() {
    return gInstance.GetOrCreate([] { return std::make_shared<HeadlessCameraCaptureUI>(); });
}

void ICameraCaptureUI::SetInstance(std::shared_ptr<ICameraCaptureUI> dialog) {
    gInstance.Set(dialog ? std::move(dialog) : std::make_shared<HeadlessCameraCaptureUI>());
}

} // namespace Platform::Xaml
