#include "platform/appmodel/Package.h"

#include <cstdlib>
#include <system_error>

#ifndef TALVANE_VERSION_MAJOR
#define TALVANE_VERSION_MAJOR 0
#define TALVANE_VERSION_MINOR 0
#define TALVANE_VERSION_PATCH 0
#define TALVANE_VERSION_TWEAK 0
#endif
#ifndef TALVANE_DISPLAY_NAME
#define TALVANE_DISPLAY_NAME "Talvane"
#endif
#ifndef TALVANE_RESOURCES_DIR
#define TALVANE_RESOURCES_DIR "resources"
#endif

namespace Platform::AppModel {

PackageVersion Package::Version() {
    return PackageVersion{TALVANE_VERSION_MAJOR, TALVANE_VERSION_MINOR, TALVANE_VERSION_PATCH, TALVANE_VERSION_TWEAK};
}

std::string Package::DisplayName() { return TALVANE_DISPLAY_NAME; }

std::filesystem::path Package::InstalledLocation() {
    if (const char* dir = std::getenv("TALVANE_RESOURCES_DIR"); dir && *dir) return dir;
    if (auto installed = ResourcesBeside(ProgramPath())) return *installed;
    return TALVANE_RESOURCES_DIR;
}

std::optional<std::filesystem::path> Package::ResourcesBeside(const std::filesystem::path& programPath) {
    if (programPath.empty()) return std::nullopt;
    const auto folder = programPath.parent_path().parent_path() / "share" / "talvane";
    std::error_code error;
    if (!std::filesystem::is_directory(folder / "layouts", error)) return std::nullopt;
    return folder.lexically_normal();
}

std::vector<std::string> Package::ApplicationLanguages() { return {"en-US"}; }

std::filesystem::path Package::ProgramPath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

} // namespace Platform::AppModel
