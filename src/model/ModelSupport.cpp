#include "model/ModelSupport.h"

#include <memory>
#include <mutex>

namespace TalWinRT {

namespace {
std::mutex gLookupMutex;
std::shared_ptr<const ModelSupport::DeviceLookup> gLookup;
} // namespace

void ModelSupport::SetDeviceLookup(DeviceLookup lookup) {
    std::lock_guard lock(gLookupMutex);
    gLookup = lookup ? std::make_shared<const DeviceLookup>(std::move(lookup)) : nullptr;
}

bool ModelSupport::IsDeviceLoaded(const Platform::Runtime::Guid& deviceId) {
    std::shared_ptr<const DeviceLookup> lookup;
    {
        std::lock_guard lock(gLookupMutex);
        lookup = gLookup;
    }
    return lookup && (*lookup)(deviceId);
}

} // namespace TalWinRT
