#include "platform/xaml/IDialogService.h"

#include "platform/xaml/HeadlessDialogService.h"

#include <mutex>

namespace Platform::Xaml {

namespace {
std::mutex gInstanceMutex;

std::shared_ptr<IDialogService>& InstanceSlot() {
    static std::shared_ptr<IDialogService> instance = std::make_shared<HeadlessDialogService>();
    return instance;
}
} // namespace

std::shared_ptr<IDialogService> IDialogService::Instance() {
    std::lock_guard lock(gInstanceMutex);
    return InstanceSlot();
}

void IDialogService::SetInstance(std::shared_ptr<IDialogService> service) {
    std::lock_guard lock(gInstanceMutex);
    InstanceSlot() = service ? std::move(service) : std::make_shared<HeadlessDialogService>();
}

} // namespace Platform::Xaml
