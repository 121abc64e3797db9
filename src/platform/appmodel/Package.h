#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Platform::AppModel {

struct PackageVersion {
    uint16_t Major = 0;
    uint16_t Minor = 0;
    uint16_t Build = 0;
    uint16_t Revision = 0;
};

// The installed application's identity: the build's version and display name, the folder
// of its read-only files and the languages it speaks.
class Package {
public:
    static PackageVersion Version();
    // "Talvane", or "Talvane Beta" for a beta build.
    static std::string DisplayName();
    // The folder that holds "Assets/": TALVANE_RESOURCES_DIR when set, else the build's own
    // resources folder.
    static std::filesystem::path InstalledLocation();
    static std::vector<std::string> ApplicationLanguages();
    // The running program's own file.
    static std::filesystem::path ProgramPath();
};

} // namespace Platform::AppModel
