#pragma once

#include "model/Device.h"
#include "model/DeviceType.h"

#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// The known device types with their standard inbox sub-folder names, and the sub-folder
// name for a device the practice registered.
class DeviceNamesHelper {
public:
    // The 24 known device types, in table order.
    static std::vector<DeviceType> LoadDeviceTypes();
    static const std::vector<DeviceType>& deviceTypes();

    // The sub-folder name of the device type that deviceName names, or nothing. When
    // several types match ("Cirrus Photo 800" names both "cirrus" and "cirrus photo"),
    // the type matched by the longest name wins, so that the device's files are read by
    // its own convention; the table order decides between equally long names.
    static std::optional<std::string> GetDeviceSubfolderName(const std::optional<std::string>& deviceName);
    // The standard inbox sub-folder of a registered device, from its name.
    static std::optional<std::string> GetDeviceSubfolderName(const Device& device);

    // True when the device name contains the sub-folder name (an equal name counts).
    static bool DeviceNameMatchesSubFolderName(const std::string& deviceNameLowercase,
                                               const std::string& subFolderNameLowercase);
};

} // namespace TalWinRT
