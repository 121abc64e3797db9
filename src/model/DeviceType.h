#pragma once

#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// One row of the device-name table: the standard name of a kind of device, its inbox
// sub-folder and the other names devices of that kind report.
class DeviceType {
public:
    std::optional<std::string> StandardName;
    std::optional<std::string> SubFolderName;
    std::vector<std::string> AlternateNames;
};

} // namespace TalWinRT
