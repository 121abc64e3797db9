/*
 * Builds a device's texts and its JSON mapping, plus the reference by which outgoing reports name
 * a device.
 */
#include "model/Device.h"

#include "appcore/OutboundEvent.h"
#include "appcore/OutboundText.h"
#include "platform/runtime/Text.h"

namespace TalWinRT {

// Both members are set directly, so a new device starts with letter U and autosave on without a
// notification.
Device::Device() : mDriveLetter("U"), mIsAutoSaveEnabled(true) {}

std::string Device::ImageCountLabel() const { return ImageCount > 0 ? std::to_string(ImageCount) : "-"; }

// Shows the raw count, so a device without images reads 0 here where ImageCountLabel gives "-".
std::string Device::ToString() const { return Name.value_or("") + "    " + std::to_string(ImageCount); }

// ToJson and FromJson both work from this one table, built on the first call. The drive password
// and the other workstation settings stay out of the JSON only because they are not listed.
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

// The name the practice gave the device in its device list; its id when it has none.
Outbound::DeviceRef Outbound::DeviceRef::Of(const Device& device) {
    DeviceRef ref;
    // A name of nothing but blanks counts as no name.
    if (device.Name && !Platform::Runtime::Text::IsBlank(*device.Name))
        ref.mText = "device=`" + OutboundText::LastPass(*device.Name) + "`";
    else
        ref.mText = "device=" + device.Id.ToString();
    return ref;
}

} // namespace TalWinRT
