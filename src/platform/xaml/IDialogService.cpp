/*
 * Keeps the current dialog service in one slot, with a headless one as the default.
 */
#include "platform/xaml/IDialogService.h"

#include "platform/xaml/HeadlessDialogService.h"
#include "platform/runtime/GuardedSlot.h"

namespace Platform::Xaml {

namespace {
Platform::Runtime::GuardedSlot<IDialogService> gInstance;
} // namespace

std::shared_ptr<IDialogService> IDialogService::Instance() {
    return gInstance.GetOrCreate([] { return std::make_shared<HeadlessDialogService>(); });
}

void IDialogService::SetInstance(std::shared_ptr<IDialogService> service) {
    // A null argument is replaced here, so the slot is never set to null.
    gInstance.Set(service ? std::move(service) : std::make_shared<HeadlessDialogService>());
}

} // namespace Platform::Xaml
