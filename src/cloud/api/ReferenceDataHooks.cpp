#include "cloud/api/ReferenceDataHooks.h"

#include <mutex>

namespace TalWinRT {

namespace {
std::mutex gMutex;
std::shared_ptr<IReferenceDataStore> gStore;
} // namespace

void ReferenceDataHooks::Register(std::shared_ptr<IReferenceDataStore> store) {
    std::lock_guard lock(gMutex);
    gStore = std::move(store);
}

std::shared_ptr<IReferenceDataStore> ReferenceDataHooks::Store() {
    std::lock_guard lock(gMutex);
    return gStore;
}

} // namespace TalWinRT
