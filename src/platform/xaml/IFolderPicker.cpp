/*
 * Keeps the current folder picker in one slot, with a headless one as the default.
 */
#include "platform/xaml/IFolderPicker.h"

#include "platform/xaml/HeadlessFolderPicker.h"
#include "platform/runtime/GuardedSlot.h"

namespace Platform::Xaml {

namespace {
Platform::Runtime::GuardedSlot<IFolderPicker> gInstance;
} // namespace

std::shared_ptr<IFolderPicker> IFolderPicker::Instance() {
    return gInstance.GetOrCreate([] { return std::make_shared<HeadlessFolderPicker>(); });
}

void IFolderPicker::SetInstance(std::shared_ptr<IFolderPicker> picker) {
    // The fallback is made before Set is called, so the slot is never set to null.
    gInstance.Set(picker ? std::move(picker) : std::make_shared<HeadlessFolderPicker>());
}

} // namespace Platform::Xaml
