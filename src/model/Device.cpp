#include "model/Device.h"

namespace TalWinRT {

Device::Device() : mDriveLetter("U"), mIsAutoSaveEnabled(true) {}

std::string Device::ImageCountLabel() const { return ImageCount > 0 ? std::to_string(ImageCount) : "-"; }

std::string Device::ToString() const { return Name.value_or("") + "    " + std::to_string(ImageCount); }

const JsonBinder<Device>& Device::JsonBinding() {
    static const JsonBinder<Device> binder = JsonBinder<Device>()
                                                 .Field("id", &Device::Id)
                                                 .Field("name", &Device::Name)
                                                 .Field("modalityid", &Device::ModalityId)
                                                 .Field("devicetypeid", &Device::DeviceTypeId)
                                                 .Field("locationid", &Device::locationid)
                                                 .Field("tenantid", &Device::tenantid)
                                                 .Field("modalityname", &Device::ModalityName)
                                                 .Field("imagecount", &Device::ImageCount);
    return binder;
}

} // namespace TalWinRT
