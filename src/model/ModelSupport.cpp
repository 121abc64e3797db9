/*
 * Keeps one process-wide device lookup, which the data store registers and the records query
 * through a guarded slot.
 */
#include "model/ModelSupport.h"

#include "platform/runtime/GuardedSlot.h"

#include <memory>

namespace TalWinRT {

namespace {
Platform::Runtime::GuardedSlot<const ModelSupport::DeviceLookup> gLookup;
} // namespace

void ModelSupport::SetDeviceLookup(DeviceLookup lookup) {
    gLookup.Set(lookup ? std::make_shared<const DeviceLookup>(std::move(lookup)) : nullptr);
}

bool ModelSupport::IsDeviceLoaded(const Platform::Runtime::Guid& deviceId) {
    // One fetched copy serves both the test and the call, so both see the same lookup.
    const auto lookup = gLookup.Get();
    return lookup && (*lookup)(deviceId);
}

} // namespace TalWinRT
