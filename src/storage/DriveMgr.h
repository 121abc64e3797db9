#pragma once

#include "platform/storage/StorageFile.h"
#include "platform/storage/StorageFolder.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace TalWinRT {

// A value given to a script generator that the script cannot carry safely or that is not
// what the field asks for. The message is meant for the user.
class ValidationException : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The helper scripts for network drives, which a person runs by hand (the application
// neither shares folders nor maps drives itself), and the removable drives of the system.
// A static class; every operation blocks on storage.
class DriveMgr {
public:
    DriveMgr() = delete;

    // The top folder of every mounted removable storage device.
    static std::vector<Platform::Storage::StorageFolder> GetDrives();
    // The same from a mount table in the form of /proc/self/mountinfo and a folder laid
    // out like /sys/dev/block.
    static std::vector<Platform::Storage::StorageFolder> GetDrives(const std::filesystem::path& mountInfo,
                                                                   const std::filesystem::path& sysDevBlock);

    // The Windows batch file "map-<device>.bat" that the device's computer runs to map
    // driveLetter to the share at drivePath as driveUser, asking for the password when it
    // runs. Replaces an earlier script of the same name. ValidationException when the
    // letter is not one ASCII letter, the path is not rooted, or the path or user holds a
    // character that cmd would not keep literal in the script.
    static Platform::Storage::StorageFile GenerateMapFolderScript(const Platform::Storage::StorageFolder& outputDir,
                                                                  const std::string& deviceName,
                                                                  const std::string& drivePath,
                                                                  const std::string& driveLetter,
                                                                  const std::string& driveUser);

    // The workstation's script that shares every sub-folder of the inbox; nothing without
    // an inbox.
    static std::optional<Platform::Storage::StorageFile> GenerateShareSubFoldersScript(
        const Platform::Storage::StorageFolder& outputDir, const std::optional<Platform::Storage::StorageFolder>& inboxDir);

    // The mapping script's text, lines ended by CR LF. Validates as GenerateMapFolderScript.
    static std::string MapFolderScriptText(std::string_view drivePath, std::string_view driveLetter,
                                           std::string_view driveUser);
};

} // namespace TalWinRT
