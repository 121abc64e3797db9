#pragma once

#include "platform/runtime/Guid.h"

#include <functional>

namespace TalWinRT {

// What the records need from the data store, which sits above the model.
class ModelSupport {
public:
    // The data store registers here whether a device id is among the devices it has
    // loaded; without a registration no device is loaded.
    using DeviceLookup = std::function<bool(const Platform::Runtime::Guid& deviceId)>;
    static void SetDeviceLookup(DeviceLookup lookup);
    static bool IsDeviceLoaded(const Platform::Runtime::Guid& deviceId);
};

} // namespace TalWinRT
