#pragma once

#include "model/DataStoreMethodArgs.h"
#include "model/Device.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// The data store's devices as the settings see them. The data store registers its
// implementation with ConfigService at start-up; the records are the store's own, and the
// settings write their folder fields in place.
class IDeviceStore {
public:
    using DeviceList = std::vector<std::shared_ptr<Device>>;

    virtual ~IDeviceStore() = default;

    // The current location's devices; nothing until the store has first loaded them.
    virtual std::optional<DeviceList> Devices() = 0;
    // The guarded reload (the data store's call with its session check and retry) of the
    // devices of args.LocationId. Returns when it has finished.
    virtual void CallLoadDevicesAsync(const DataStoreMethodArgs& args) = 0;
    // Reloads the location's devices; with resolveDeviceFolders it then runs
    // ConfigService::SetDeviceExportFolderFromImportFolder for every device.
    virtual void LoadDevicesAsync(const std::optional<std::string>& locationId, bool resolveDeviceFolders) = 0;
};

} // namespace TalWinRT
