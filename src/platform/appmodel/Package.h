#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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
    // The folder that holds "Assets/" and "layouts/": TALVANE_RESOURCES_DIR when set, else
    // the installed one beside the program ("../share/talvane" from its "bin/"), else the
    // build tree's resources folder (a program run from its build tree).
    static std::filesystem::path InstalledLocation();
    // The installed resources folder of the program at programPath, when it is there.
    static std::optional<std::filesystem::path> ResourcesBeside(const std::filesystem::path& programPath);
    static std::vector<std::string> ApplicationLanguages();
    // The running program's own file.
    static std::filesystem::path ProgramPath();
};

} // namespace Platform::AppModel
