/*
 * Links the settings, extraction, model and reference-data layers to the store's lists through
 * adapters that hold no data of their own. RegisterReferenceDataWithLowerLayers hands them out;
 * from then on a call from one of those layers goes through StorageMgr::Instance() to the list
 * held at that moment. Lookups walk a snapshot, so a list that changes meanwhile does not disturb
 * them. Only AppendDeviceIfLoaded changes a list directly, while the two load calls pass the
 * request on to the store.
 */
#include "storage/StorageMgr.h"

#include "extraction/DataExtraction.h"
#include "cloud/settings/ConfigService.h"
#include "cloud/settings/IDeviceStore.h"
#include "cloud/api/ReferenceDataHooks.h"
#include "model/Device.h"
#include "model/Modality.h"
#include "model/ModelSupport.h"

namespace TalWinRT {

namespace {

// Each of these follows Instance(), so a fresh store installed by a test is the one seen.
std::vector<std::shared_ptr<Device>> LoadedDevices() {
    const auto devices = StorageMgr::Instance()->Devices();
    // A missing list and an empty one look the same to users of this helper; DeviceStore::Devices
    // keeps them apart, with nullopt for a missing list.
    return devices ? devices->Snapshot() : std::vector<std::shared_ptr<Device>>{};
}

class DeviceStore final : public IDeviceStore {
public:
    std::optional<DeviceList> Devices() override {
        const auto devices = StorageMgr::Instance()->Devices();
        if (!devices) return std::nullopt;
        return devices->Snapshot();
    }
    // The result that CallDataStoreAsync returns is not passed on, so a failure reported there
    // does not reach the caller. LoadDevicesAsync below calls the loader directly instead.
    void CallLoadDevicesAsync(const DataStoreMethodArgs& args) override {
        StorageMgr::Instance()->CallDataStoreAsync(DataStoreMethod::LoadDevicesAsync, args);
    }
    void LoadDevicesAsync(const std::optional<std::string>& locationId, bool resolveDeviceFolders) override {
        StorageMgr::Instance()->LoadDevicesAsync(locationId, resolveDeviceFolders);
    }
};

class TenantDeviceSource final : public ITenantDeviceSource {
public:
    std::vector<TenantDevice> Devices() const override {
        std::vector<TenantDevice> out;
        for (const auto& device : LoadedDevices()) {
            if (device) out.push_back({device->Name, device->DeviceTypeId});
        }
        return out;
    }
};

class ReferenceData final : public IReferenceDataStore {
public:
    std::optional<std::string> FirstModalityNameById(const Platform::Runtime::Guid& modalityId) override {
        const auto modalities = StorageMgr::Instance()->Modalities();
        if (!modalities) return std::nullopt;
        // The search ends at the first entry with the id; a later entry with the same id is not
        // looked at.
        for (const auto& modality : modalities->Snapshot()) {
            if (modality && modality->Id == modalityId) return modality->Name;
        }
        return std::nullopt;
    }
    std::optional<std::string> FirstDeviceModalityNameById(const Platform::Runtime::Guid& deviceId) override {
        for (const auto& device : LoadedDevices()) {
            if (device && device->Id == deviceId) return device->ModalityName;
        }
        return std::nullopt;
    }
    // Returns false, and creates no list, when no devices are loaded. Otherwise the live list gets
    // a new Device copied from the argument, so the list never holds the caller's own object.
    bool AppendDeviceIfLoaded(const Device& device) override {
        const auto devices = StorageMgr::Instance()->Devices();
        if (!devices) return false;
        devices->Append(std::make_shared<Device>(device));
        return true;
    }
};

} // namespace

void StorageMgr::RegisterReferenceDataWithLowerLayers() {
    ConfigService::SetDeviceStore(std::make_shared<DeviceStore>());
    DataExtraction::SetDeviceSource(std::make_shared<TenantDeviceSource>());
    // The lambda captures nothing, so it can be kept for as long as the model layer wants. It
    // answers false both for an unknown id and while no device list is loaded.
    ModelSupport::SetDeviceLookup([](const Platform::Runtime::Guid& deviceId) {
        for (const auto& device : LoadedDevices()) {
            if (device && device->Id == deviceId) return true;
        }
        return false;
    });
    ReferenceDataHooks::Register(std::make_shared<ReferenceData>());
}

} // namespace TalWinRT
