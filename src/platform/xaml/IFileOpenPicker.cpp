/*
 * Holds the one file picker shared by the process, a headless one at first, and lets it be swapped
 * under a mutex.
 */
#include "platform/xaml/IFileOpenPicker.h"

#include "platform/xaml/HeadlessFileOpenPicker.h"

#include <mutex>

namespace Platform::Xaml {

namespace {
std::mutex gInstanceMutex;

// The static is built on the first call; callers must hold gInstanceMutex while they use the
// reference.
std::shared_ptr<IFileOpenPicker>& InstanceSlot() {
    static std::shared_ptr<IFileOpenPicker> instance = std::make_shared<HeadlessFileOpenPicker>();
    return instance;
}
} // namespace

std::shared_ptr<IFileOpenPicker> IFileOpenPicker::Instance() {
    std::lock_guard lock(gInstanceMutex);
    // The caller gets its own shared pointer, so a later swap does not destroy a picker still in
    // use.
    return InstanceSlot();
}

void IFileOpenPicker::SetInstance(std::shared_ptr<IFileOpenPicker> picker) {
    std::lock_guard lock(gInstanceMutex);
    InstanceSlot() = picker ? std::move(picker) : std::make_shared<HeadlessFileOpenPicker>();
}

} // namespace Platform::Xaml
