/*
 * Walks a list from front to back and stops at the first match, so the order of the list decides
 * between duplicates. Null elements are skipped, as are elements that lack the name or code being
 * compared. No state is kept between calls, and a device or modality that is found is the list's
 * own object, shared rather than copied.
 */
#include "storage/DeviceMatching.h"

#include "platform/runtime/Text.h"

namespace TalWinRT {

std::shared_ptr<Device> DeviceMatching::FindByName(const DeviceList& devices, const std::string& incomingDeviceName) {
    const std::string incoming = Platform::Runtime::Text::ToUpper(incomingDeviceName);
    for (const auto& device : devices) {
        // An empty incoming name is contained in any name, so it picks the first device that has
        // one.
        if (device && device->Name && Platform::Runtime::Text::ToUpper(*device->Name).find(incoming) != std::string::npos) {
            return device;
        }
    }
    return nullptr;
}

std::shared_ptr<Device> DeviceMatching::FindByImportFolder(const DeviceList& devices,
                                                           const std::string& importFolderPath) {
    for (const auto& device : devices) {
        if (device && device->ImportFolderPath() == importFolderPath) return device;
    }
    return nullptr;
}

std::shared_ptr<Modality> DeviceMatching::FindModalityByName(const ModalityList& modalities, const std::string& name) {
    for (const auto& modality : modalities) {
        if (modality && modality->Name && Platform::Runtime::Text::EqualsIgnoreCase(*modality->Name, name)) return modality;
    }
    return nullptr;
}

std::optional<std::string> DeviceMatching::ModalityNameById(const ModalityList& modalities,
                                                            const Platform::Runtime::Guid& modalityId) {
    for (const auto& modality : modalities) {
        // The search ends at the id even if that modality has no name, so an empty result can mean
        // an unnamed modality as well as an unknown id.
        if (modality && modality->Id == modalityId) return modality->Name;
    }
    return std::nullopt;
}

std::optional<std::string> DeviceMatching::FullDicomModalityName(const ModalityTypeList& types,
                                                                 const std::optional<std::string>& abbreviation) {
    // Has to come before the abbreviation is dereferenced below.
    if (Platform::Runtime::Text::IsBlank(abbreviation)) return std::nullopt;
    const std::string code = Platform::Runtime::Text::Trim(*abbreviation);
    for (const auto& type : types) {
        // Only the incoming code was trimmed: " op " matches a type stored as "OP", but not one
        // stored as "OP ".
        if (type && type->Abbreviation && Platform::Runtime::Text::EqualsIgnoreCase(*type->Abbreviation, code)) return type->Name;
    }
    return std::nullopt;
}

} // namespace TalWinRT
