#pragma once

#include "platform/runtime/Guid.h"

#include <cstdint>
#include <functional>
#include <string>

namespace TalWinRT {

// What the records need from the shared utilities and the data store, in one place.
class ModelSupport {
public:
    // A time-ordered record id: random bytes first, the creation time in the last 12 hex digits.
    static Platform::Runtime::Guid NewRecordId();
    // Milliseconds since the Unix epoch, UTC.
    static int64_t CurrentMillis();
    // The underscore-separated part that follows the last part equal to key (ignoring case)
    // in the file name without folder and extension; empty when there is none.
    static std::string FileNamePart(const std::string& fileName, const std::string& key);

    // The data store sits above the model and registers here whether a device id is among
    // the devices it has loaded; without a registration no device is loaded.
    using DeviceLookup = std::function<bool(const Platform::Runtime::Guid& deviceId)>;
    static void SetDeviceLookup(DeviceLookup lookup);
    static bool IsDeviceLoaded(const Platform::Runtime::Guid& deviceId);
};

} // namespace TalWinRT
