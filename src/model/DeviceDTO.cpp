/*
 * Holds the one table of JSON keys that both directions of the device form use; it is built on the
 * first call and shared by later ones.
 */
#include "model/DeviceDTO.h"

namespace TalWinRT {

const JsonBinder<DeviceDTO>& DeviceDTO::JsonBinding() {
    static const JsonBinder<DeviceDTO> binder = JsonBinder<DeviceDTO>()
        .Field("id", &DeviceDTO::Id)
        .Field("name", &DeviceDTO::Name)
        .Field("modalityid", &DeviceDTO::ModalityId)
        .Field("locationid", &DeviceDTO::locationid)
        .Field("tenantid", &DeviceDTO::tenantid)
        .Field("modalityname", &DeviceDTO::ModalityName)
        .Field("modalitytypename", &DeviceDTO::ModalityTypeName);
    return binder;
}

} // namespace TalWinRT
