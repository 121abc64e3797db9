#pragma once

#include "model/Device.h"
#include "model/Modality.h"
#include "model/ModalityType.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// The look-ups that file an incoming image under one of the tenant's devices and
// modalities. Each works on a snapshot of a list and returns an element of it, or none.
class DeviceMatching {
public:
    using DeviceList = std::vector<std::shared_ptr<Device>>;
    using ModalityList = std::vector<std::shared_ptr<Modality>>;
    using ModalityTypeList = std::vector<std::shared_ptr<ModalityType>>;

    // The first device whose upper-cased name contains the upper-cased incoming name. One
    // way only: a device file names its device shorter than the tenant does ("HFA3" for
    // "HFA3 Room 1"), never longer. A device without a name never matches.
    static std::shared_ptr<Device> FindByName(const DeviceList& devices, const std::string& incomingDeviceName);
    // The first device whose import folder is exactly this path (no case folding, no
    // separator normalisation: the path is the one the binding stored).
    static std::shared_ptr<Device> FindByImportFolder(const DeviceList& devices, const std::string& importFolderPath);

    // The first modality with this name ignoring case.
    static std::shared_ptr<Modality> FindModalityByName(const ModalityList& modalities, const std::string& name);
    // The name of the first modality with this id; none when there is none.
    static std::optional<std::string> ModalityNameById(const ModalityList& modalities,
                                                       const Platform::Runtime::Guid& modalityId);
    // The full name of the first modality type whose code is the trimmed abbreviation
    // ignoring case; none for a blank abbreviation or an unknown code.
    static std::optional<std::string> FullDicomModalityName(const ModalityTypeList& types,
                                                            const std::optional<std::string>& abbreviation);
};

} // namespace TalWinRT
