#pragma once

#include "model/Device.h"
#include "model/Img.h"
#include "model/Modality.h"
#include "model/Patient.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// How an image saved by hand is filed, whichever page saves it: its record carries a copy of
// the patient it is filed under, as an autosaved image's does, and the names of the device
// and modality it is filed under, never those it had before.
class ImgFiling {
public:
    using DeviceList = std::vector<std::shared_ptr<Device>>;
    using ModalityList = std::vector<std::shared_ptr<Modality>>;

    // The image's patient and the copy of that patient's identity it carries.
    struct PatientCopy {
        Platform::Runtime::Guid Id;
        std::optional<std::string> LastName, FirstName, EmrId;
        int64_t Dob = 0;
        std::optional<bool> Gender;
    };
    static PatientCopy PatientOf(const Img& img);
    // Puts back what PatientOf read, for a save that did not go through.
    static void Restore(Img& img, const PatientCopy& copy);
    static void FileUnderPatient(Img& img, const Patient& patient);

    // The device and modality the image is filed under, to put back after a save that did
    // not go through.
    struct DeviceCopy {
        Platform::Runtime::Guid DeviceId, ModalityId;
        std::optional<std::string> DeviceName, ModalityName;
        std::optional<Platform::Runtime::Guid> DeviceTypeId;
    };
    static DeviceCopy DeviceOf(const Img& img);
    static void Restore(Img& img, const DeviceCopy& copy);

    // Under the device and modality (none: the device's own modality).
    static void FileUnderDevice(Img& img, const Device& device, const std::shared_ptr<Modality>& modality,
                                const ModalityList& modalities);
    // The image keeps the device it has; one without a device takes the fallback device and
    // modality, and one without a modality its device's. The names are then those of the ids.
    static void FileUnderOwnDevice(Img& img, const DeviceList& devices, const ModalityList& modalities,
                                   const std::shared_ptr<Device>& fallbackDevice = nullptr,
                                   const std::shared_ptr<Modality>& fallbackModality = nullptr);

    // The one device (or modality) all the images carry; none when they differ or one has none.
    static std::optional<Platform::Runtime::Guid> SharedDeviceId(const std::vector<std::shared_ptr<Img>>& imgs);
    static std::optional<Platform::Runtime::Guid> SharedModalityId(const std::vector<std::shared_ptr<Img>>& imgs);
};

} // namespace TalWinRT
