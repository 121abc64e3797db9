#include "cloud/api/ReferenceDataHooks.h"

#include "platform/runtime/GuardedSlot.h"

namespace TalWinRT {

namespace {
Platform::Runtime::GuardedSlot<IReferenceDataStore> gStore;
} // namespace

void ReferenceDataHooks::Register(std::shared_ptr<IReferenceDataStore> store) { gStore.Set(std::move(store)); }

std::shared_ptr<IReferenceDataStore> ReferenceDataHooks::Store() { return gStore.Get(); }

} // namespace TalWinRT
