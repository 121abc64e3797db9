#include "platform/xaml/IFolderPicker.h"

#include "platform/xaml/HeadlessFolderPicker.h"

#include <mutex>

namespace Platform::Xaml {

namespace {
std::mutex gInstanceMutex;

std::shared_ptr<IFolderPicker>& InstanceSlot() {
    static std::shared_ptr<IFolderPicker> instance = std::make_shared<HeadlessFolderPicker>();
    return instance;
}
} // namespace

std::shared_ptr<IFolderPicker> IFolderPicker::Instance() {
    std::lock_guard lock(gInstanceMutex);
    return InstanceSlot();
}

void IFolderPicker::SetInstance(std::shared_ptr<IFolderPicker> picker) {
    std::lock_guard lock(gInstanceMutex);
    InstanceSlot() = picker ? std::move(picker) : std::make_shared<HeadlessFolderPicker>();
}

} // namespace Platform::Xaml
