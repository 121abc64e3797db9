#include "platform/xaml/IFileOpenPicker.h"

#include "platform/xaml/HeadlessFileOpenPicker.h"
#include "platform/runtime/GuardedSlot.h"

namespace Platform::Xaml {

namespace {
Platform::Runtime::GuardedSlot<IFileOpenPicker> gInstance;
} // namespace

std::shared_ptr<IFileOpenPicker> IFileOpenPicker::Instance() {
    return gInstance.GetOrCreate([] { return std::make_shared<HeadlessFileOpenPicker>(); });
}

void IFileOpenPicker::SetInstance(std::shared_ptr<IFileOpenPicker> picker) {
    gInstance.Set(picker ? std::move(picker) : std::make_shared<HeadlessFileOpenPicker>());
}

} // namespace Platform::Xaml
