/*
 * Copies patient, device and modality details into the fields an image carries about them.
 * PatientOf and DeviceOf take a snapshot of those fields and the matching Restore writes it back,
 * so a caller can undo a filing. Filing under a device settles the ids first, because the
 * modality's name is then looked up by the id the image holds. Only the image object passed in is
 * changed.
 */
#include "storage/ImgFiling.h"

#include "storage/DeviceMatching.h"

namespace TalWinRT {

using Platform::Runtime::Guid;

ImgFiling::PatientCopy ImgFiling::PatientOf(const Img& img) {
    // The values are matched by position, so their order has to follow PatientCopy;
    // FileUnderPatient relies on the same order.
    return {img.PatientId, img.PatientLastName, img.PatientFirstName, img.PatientEmrId, img.PatientDob, img.PatientGender};
}

void ImgFiling::Restore(Img& img, const PatientCopy& copy) {
    img.PatientId = copy.Id;
    img.PatientLastName = copy.LastName;
    img.PatientFirstName = copy.FirstName;
    img.PatientEmrId = copy.EmrId;
    img.PatientDob = copy.Dob;
    img.PatientGender = copy.Gender;
}

ImgFiling::DeviceCopy ImgFiling::DeviceOf(const Img& img) {
    return {img.DeviceId, img.ModalityId, img.DeviceName, img.ModalityName, img.DeviceTypeId};
}

void ImgFiling::Restore(Img& img, const DeviceCopy& copy) {
    img.DeviceId = copy.DeviceId;
    img.ModalityId = copy.ModalityId;
    img.DeviceName = copy.DeviceName;
    img.ModalityName = copy.ModalityName;
    img.DeviceTypeId = copy.DeviceTypeId;
}

void ImgFiling::FileUnderPatient(Img& img, const Patient& patient) {
    // Goes through Restore, so filing and undoing write the same six fields.
    Restore(img, {patient.Id(), patient.Lastname, patient.Firstname, patient.EMRId, patient.DOB, patient.Gender});
}

namespace {

// The names of the device the image is filed under and of its modality id, as the list gives
// it; or, where the list has none and the id is the device's own, the device's.
void TakeNames(Img& img, const Device& device, const ImgFiling::ModalityList& modalities, bool deviceModalityName) {
    img.DeviceTypeId = device.DeviceTypeId;
    img.DeviceName = device.Name;
    // Reads the image's ModalityId, so callers set that before they call.
    if (const auto name = DeviceMatching::ModalityNameById(modalities, img.ModalityId)) {
        img.ModalityName = name;
    } else if (deviceModalityName) {
        img.ModalityName = device.ModalityName;
    }
}

} // namespace

void ImgFiling::FileUnderDevice(Img& img, const Device& device, const std::shared_ptr<Modality>& modality,
                                const ModalityList& modalities) {
    img.DeviceId = device.Id;
    // A modality passed in wins over the device's own; only without one may the device's modality
    // name stand in for a name the list lacks.
    img.ModalityId = modality ? modality->Id : device.ModalityId;
    TakeNames(img, device, modalities, !modality);
}

void ImgFiling::FileUnderOwnDevice(Img& img, const DeviceList& devices, const ModalityList& modalities,
                                   const std::shared_ptr<Device>& fallbackDevice,
                                   const std::shared_ptr<Modality>& fallbackModality) {
    // An image without a device id takes the fallback device; if there is none either, it is left
    // untouched.
    if (img.DeviceId.IsEmpty()) {
        if (fallbackDevice) FileUnderDevice(img, *fallbackDevice, fallbackModality, modalities);
        return;
    }
    std::shared_ptr<Device> device;
    for (const auto& d : devices) {
        if (d && d->Id == img.DeviceId) {
            device = d;
            break;
        }
    }
    // A device this workstation has not loaded keeps what the image says of it.
    if (!device) return;
    // Fills only a missing id, so a modality chosen for the image survives. Once filled, the id
    // equals the device's and the test below can let the device's modality name in.
    if (img.ModalityId.IsEmpty()) img.ModalityId = device->ModalityId;
    // The device's modality name may stand in only if the image has the device's own modality and
    // the device names it. Otherwise an image whose modality is not in the list keeps the name it
    // carries.
    TakeNames(img, *device, modalities, img.ModalityId == device->ModalityId && device->ModalityName);
}

namespace {

// Field is a pointer to a member of Img, so one loop serves both ids. Null images are passed over,
// but an empty id ends the search: A, null, A gives A, while A, B and A, empty both give none. A
// list without images gives none too.
template <class Field>
std::optional<Guid> Shared(const std::vector<std::shared_ptr<Img>>& imgs, Field field) {
    std::optional<Guid> shared;
    for (const auto& img : imgs) {
        if (!img) continue;
        const Guid id = (*img).*field;
        if (id.IsEmpty() || (shared && *shared != id)) return std::nullopt;
        shared = id;
    }
    return shared;
}

} // namespace

std::optional<Guid> ImgFiling::SharedDeviceId(const std::vector<std::shared_ptr<Img>>& imgs) {
    return Shared(imgs, &Img::DeviceId);
}

std::optional<Guid> ImgFiling::SharedModalityId(const std::vector<std::shared_ptr<Img>>& imgs) {
    return Shared(imgs, &Img::ModalityId);
}

} // namespace TalWinRT
