#pragma once

#include <string>
#include <vector>

namespace TalWinRT {

// A known kind of capture device: the standard inbox sub-folder name of such devices and
// the other names practices register them under (both lower case).
struct DeviceType {
    std::string StandardName;
    std::string SubFolderName;
    std::vector<std::string> AlternateNames;
};

} // namespace TalWinRT
