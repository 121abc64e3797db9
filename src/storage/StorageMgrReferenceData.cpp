/*
 * Fills the store's shared lists of activity, patients, devices, modalities and locations from the
 * cloud API, and files images under entries of those lists. A loader empties the published list,
 * fetches the records, wraps them as shared objects and hands the finished list to StoreLoaded.
 * The device load copies modality names out of the modality list, so modalities have to be loaded
 * before devices. The matching methods work on snapshots and leave the comparing to
 * DeviceMatching.
 */
#include "storage/StorageMgr.h"

#include "cloud/api/ApiService.h"
#include "cloud/settings/ConfigService.h"
#include "model/Device.h"
#include "model/Img.h"
#include "model/Location.h"
#include "model/Modality.h"
#include "model/ModalityType.h"
#include "model/Patient.h"
#include "model/Utils.h"
#include "platform/runtime/Text.h"
#include "appcore/App.h"
#include "storage/DeviceMatching.h"

#include <future>
#include <stdexcept>

namespace TalWinRT {

namespace {

// Moves every record into a shared object of its own. The collection and its snapshots hold
// pointers to the same objects, so a field set through a snapshot changes the listed record too;
// LoadDevicesAsync names its devices that way.
template <class T>
std::shared_ptr<Platform::Xaml::ObservableCollection<std::shared_ptr<T>>> ToCollection(std::vector<T> records) {
    std::vector<std::shared_ptr<T>> items;
    items.reserve(records.size());
    for (auto& r : records) items.push_back(std::make_shared<T>(std::move(r)));
    return std::make_shared<Platform::Xaml::ObservableCollection<std::shared_ptr<T>>>(std::move(items));
}

// A list that was not loaded yet counts as empty, so a match made too early finds nothing instead
// of dereferencing null.
template <class C>
std::vector<typename C::value_type> SnapshotOf(const std::shared_ptr<C>& list) {
    return list ? list->Snapshot() : std::vector<typename C::value_type>{};
}

} // namespace

// ---- Activity and today's patients

void StorageMgr::LoadRecentActivityAsync() {
    EmptyForLoad(&StorageMgr::mActivityFeed);
    // The request runs while the argument is built: if it throws, StoreLoaded is not reached and
    // the list stays as EmptyForLoad left it.
    StoreLoaded(&StorageMgr::mActivityFeed, ToCollection(ApiService::Instance()->LoadRecentActivity()));
}

void StorageMgr::LoadTodaysPatientsAsync() {
    EmptyForLoad(&StorageMgr::mPatients);
    StoreLoaded(&StorageMgr::mPatients, ToCollection(ApiService::Instance()->LoadTodaysPatientsAsync()));
}

// ---- Devices

void StorageMgr::LoadDevicesAsync(const std::optional<std::string>& locationId, bool resolveDeviceFolders) {
    EmptyForLoad(&StorageMgr::mDevices);
    // A missing location is sent as an empty text, and an answer without a value becomes an empty
    // list, not an error.
    auto devices = ToCollection(ApiService::Instance()->LoadDevicesAsync(locationId.value_or("")).value_or(
        std::vector<Device>{}));
    // Named before the list is published, so no reader sees a device with the cloud's name.
    if (const auto modalities = Modalities()) {
        // One snapshot serves the whole loop, so the names come from a single state of the
        // modality list. With no modality list the loop is skipped and the devices keep the names
        // they came with.
        const auto known = modalities->Snapshot();
        for (const auto& device : devices->Snapshot()) {
            device->ModalityName = DeviceMatching::ModalityNameById(known, device->ModalityId);
        }
    }
    StoreLoaded(&StorageMgr::mDevices, devices);
    // Runs after the list is published: a failed binding throws out of the load, yet the devices
    // stay listed.
    if (resolveDeviceFolders) ResolveDeviceFoldersAsync(devices->Snapshot());
}

void StorageMgr::ResolveDeviceFoldersAsync(const std::vector<std::shared_ptr<Device>>& devices) {
    std::vector<std::shared_ptr<Device>> present;
    for (const auto& device : devices) {
        if (device) present.push_back(device);
    }
    if (present.empty()) return;
    // Threads of their own: the caller may be a pool worker, and queued pool work could
    // then wait for a worker that never comes free.
    std::vector<std::future<void>> bindings;
    // bindings[i] belongs to present[i]; the failure texts below depend on the two keeping the
    // same order.
    bindings.reserve(present.size());
    for (const auto& device : present) {
        // The lambda holds its own pointer to the device, so the device outlives its thread even
        // if the list is replaced meanwhile.
        bindings.push_back(
            std::async(std::launch::async, [device] { ConfigService::SetDeviceExportFolderFromImportFolder(*device); }));
    }
    // Every binding ends before anything is raised, so none still writes to its device once
    // the load has returned, and every failure is told, not just the first.
    std::string failures;
    for (size_t i = 0; i < bindings.size(); ++i) {
        try {
            // get() waits for the thread and rethrows what it threw. Catching inside the loop lets
            // the remaining bindings be waited for as well.
            bindings[i].get();
        } catch (const std::exception& e) {
            failures += (failures.empty() ? "" : "; ") + present[i]->Name.value_or(present[i]->Id.ToString()) + ": " +
                        e.what();
        } catch (...) {
            failures += (failures.empty() ? "" : "; ") + present[i]->Name.value_or(present[i]->Id.ToString()) +
                        ": unknown failure";
        }
    }
    if (!failures.empty()) throw std::runtime_error("Device folders could not be bound: " + failures);
}

std::shared_ptr<Device> StorageMgr::MatchDeviceByName(const std::string& incomingDeviceName) const {
    return DeviceMatching::FindByName(SnapshotOf(Devices()), incomingDeviceName);
}

// Looks the device up by name and, on a miss, has the API add it and looks once more. The image is
// not touched until a device is found, so a failed match leaves its fields as they were.
void StorageMgr::MatchToExistingDevice(Img& img, const std::optional<std::string>& deviceName,
                                       const std::optional<std::string>& modalityTypeName) {
    const std::string name = deviceName.value_or("");
    auto device = MatchDeviceByName(name);
    if (!device) {
        ApiService::Instance()->AddDeviceAsync(deviceName, modalityTypeName);
        // This lookup reads the store's device list again; nothing returned by the add call is
        // used.
        device = MatchDeviceByName(name);
        if (!device) {
            Utils::StartWriteErrorLog(ErrorCategory::AutoSave, "Failed to match existing device",
                                      img.DeviceName.value_or("") + " was not found as a device for this tenant");
            return;
        }
    }
    img.DeviceId = device->Id;
    img.DeviceTypeId = device->DeviceTypeId;
    img.DeviceName = device->Name;
    std::shared_ptr<Modality> modality;
    // A given modality name wins over the device's own if the list knows it. For a device under
    // "OCT" and the name "Fundus", the image gets Fundus when that modality is loaded, and OCT
    // when it is not or the name is blank.
    if (!Platform::Runtime::Text::IsBlank(modalityTypeName)) {
        modality = DeviceMatching::FindModalityByName(SnapshotOf(Modalities()), *modalityTypeName);
    }
    if (modality) {
        img.ModalityId = modality->Id;
        img.ModalityName = modality->Name;
    } else {
        img.ModalityId = device->ModalityId;
        img.ModalityName = device->ModalityName;
    }
}

void StorageMgr::MatchImgToDeviceImportFolder(Img& img, const std::string& importFolderPath) const {
    const auto device = DeviceMatching::FindByImportFolder(SnapshotOf(Devices()), importFolderPath);
    if (!device) return;
    img.DeviceId = device->Id;
    img.ModalityId = device->ModalityId;
    img.DeviceName = device->Name;
    img.ModalityName = device->ModalityName;
}

// ---- Modalities and locations

void StorageMgr::LoadModalitiesAsync(const std::optional<std::string>& locationId) {
    EmptyForLoad(&StorageMgr::mModalities);
    auto api = ApiService::Instance();
    StoreLoaded(&StorageMgr::mModalities,
                ToCollection(api->LoadModalitiesAsync(locationId.value_or("")).value_or(std::vector<Modality>{})));
    // The types are fetched after the modalities are stored, so a failure here leaves the new
    // modalities in place beside the former types.
    auto types = std::make_shared<ModalityTypeList>();
    for (auto& type : api->GetDicomModalityTypesAsync().value_or(std::vector<ModalityType>{})) {
        types->push_back(std::make_shared<ModalityType>(std::move(type)));
    }
    ReplaceModalityTypes(std::move(types));
}

std::optional<std::string> StorageMgr::GetFullDicomModalityName(
    const std::optional<std::string>& dicomModalityAbbreviation) const {
    const auto types = ModalityTypes();
    if (!types) return std::nullopt;
    return DeviceMatching::FullDicomModalityName(*types, dicomModalityAbbreviation);
}

void StorageMgr::LoadLocationsAsync() {
    // A filled list is kept for good by this method; a missing or empty one is fetched again on
    // the next call.
    if (const auto locations = Locations(); locations && !locations->Empty()) return;
    EmptyForLoad(&StorageMgr::mLocations);
    StoreLoaded(&StorageMgr::mLocations, ToCollection(ApiService::Instance()->LoadLocationsAsync()));
}

void StorageMgr::LoadLocationInfoAsync() {
    DataStoreMethodArgs modalities;
    modalities.LocationId = App::aLocationId.Get();
    // Asked for ahead of the devices, whose load takes its modality names from this list.
    Instance()->CallDataStoreAsync(DataStoreMethod::LoadModalitiesAsync, modalities);
    DataStoreMethodArgs devices;
    devices.LocationId = App::aLocationId.Get();
    Instance()->CallDataStoreAsync(DataStoreMethod::LoadDevicesAsync, devices);
}

} // namespace TalWinRT
