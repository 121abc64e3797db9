#pragma once

#include "platform/runtime/Guid.h"

#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// One of the tenant's capture devices as the file-name extraction sees it.
struct TenantDevice {
    std::optional<std::string> Name;
    std::optional<Platform::Runtime::Guid> DeviceTypeId;
};

// The tenant's devices, in the data store's order. The data store registers its
// implementation at start-up; without one no device is known.
class ITenantDeviceSource {
public:
    virtual ~ITenantDeviceSource() = default;
    virtual std::vector<TenantDevice> Devices() const = 0;
};

} // namespace TalWinRT
