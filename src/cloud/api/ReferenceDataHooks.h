#pragma once

#include "model/Device.h"
#include "platform/runtime/Guid.h"

#include <memory>
#include <optional>
#include <string>

namespace TalWinRT {

// The data store's loaded reference data (its modality and device collections) as the
// cloud client needs them. The data store sits above the client and registers this.
class IReferenceDataStore {
public:
    virtual ~IReferenceDataStore() = default;
    // The name of the first loaded modality with that id; none when no modalities are
    // loaded, none has that id, or its name is none. Any thread.
    virtual std::optional<std::string> FirstModalityNameById(const Platform::Runtime::Guid& modalityId) = 0;
    // The modality name of the first loaded device with that id; as above. Any thread.
    virtual std::optional<std::string> FirstDeviceModalityNameById(const Platform::Runtime::Guid& deviceId) = 0;
    // Appends the device to the loaded device collection when there is one; false when the
    // devices have not been loaded yet. Called on the UI thread only, because pages bind
    // to that collection.
    virtual bool AppendDeviceIfLoaded(const Device& device) = 0;
};

// Where the data store registers itself at start-up (tests register fakes). Until then
// nothing is loaded: lookups find nothing and appends are dropped.
class ReferenceDataHooks {
public:
    static void Register(std::shared_ptr<IReferenceDataStore> store);
    static std::shared_ptr<IReferenceDataStore> Store();
};

} // namespace TalWinRT
