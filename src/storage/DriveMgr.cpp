#include "storage/DriveMgr.h"

#include "cloud/settings/ShareFoldersScript.h"
#include "model/Utils.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/SafeFileName.h"

#include <fmt/format.h>

#include <fstream>
#include <set>
#include <sstream>

namespace TalWinRT {

namespace fs = std::filesystem;
using Platform::Storage::StorageFile;
using Platform::Storage::StorageFolder;

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Windows' rule, since the script runs there: a leading separator (a UNC path among
// them) or a drive letter with its colon.
bool IsRootedWindowsPath(std::string_view path) {
    if (path.empty()) return false;
    if (path[0] == '\\' || path[0] == '/') return true;
    return path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':';
}

// Inside set "name=value" and in the command that expands it, cmd still acts on "%",
// on "!" (with delayed expansion) and, in the echo line, on its operators; a quote, CR or
// LF ends the assignment. No share path or account needs any of them.
void RequireLiteralForCmd(std::string_view value, const std::string& what) {
    for (unsigned char c : value) {
        std::string refused;
        if (c == '\r' || c == '\n') {
            refused = "a line break";
        } else if (c < 0x20 || c == 0x7F) {
            refused = "a control character";
        } else if (std::string_view("\"%!^&|<>").find(static_cast<char>(c)) != std::string_view::npos) {
            refused = fmt::format("the character {}", static_cast<char>(c));
        }
        if (!refused.empty()) throw ValidationException(fmt::format("{}: {} is not allowed", what, refused));
    }
}

// The mount table escapes blanks, tabs, line breaks and backslashes as \ooo.
std::string UnescapeMountField(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The kernel's "removable" flag of a block device; a partition has it on its disk.
bool IsRemovable(const fs::path& sysDevBlock, const std::string& majorMinor) {
    auto readFlag = [](const fs::path& file) -> std::optional<bool> {
        std::ifstream in(file);
        int flag = 0;
        if (!(in >> flag)) return std::nullopt;
        return flag == 1;
    };
    std::error_code ec;
    const fs::path device = sysDevBlock / majorMinor;
    if (const auto own = readFlag(device / "removable")) return *own;
    if (!fs::exists(device / "partition", ec)) return false;
    const fs::path resolved = fs::canonical(device, ec);
    if (ec) return false;
    return readFlag(resolved.parent_path() / "removable").value_or(false);
}

} // namespace

std::vector<StorageFolder> DriveMgr::GetDrives() { return GetDrives("/proc/self/mountinfo", "/sys/dev/block"); }

std::vector<StorageFolder> DriveMgr::GetDrives(const fs::path& mountInfo, const fs::path& sysDevBlock) {
    std::ifstream in(mountInfo);
    if (!in) throw std::runtime_error("Could not read the mount table " + mountInfo.string());
    std::vector<StorageFolder> drives;
    std::set<std::string> seenDevices;
    for (std::string line; std::getline(in, line);) {
        // id, parent id, major:minor, root within the file system, mount point, ...
        std::istringstream fields(line);
        std::string id, parent, majorMinor, root, mountPoint;
        if (!(fields >> id >> parent >> majorMinor >> root >> mountPoint)) continue;
        // A bind mount of part of a drive is not its top folder; the first mount of a
        // device stands for it.
        if (root != "/" || seenDevices.count(majorMinor)) continue;
        if (!IsRemovable(sysDevBlock, majorMinor)) continue;
        seenDevices.insert(majorMinor);
        drives.emplace_back(UnescapeMountField(mountPoint));
    }
    return drives;
}

std::string DriveMgr::MapFolderScriptText(std::string_view drivePath, std::string_view driveLetter,
                                          std::string_view driveUser) {
    if (driveLetter.size() != 1 || !IsAsciiLetter(driveLetter[0])) throw ValidationException("Invalid Drive Letter");
    if (!IsRootedWindowsPath(drivePath)) throw ValidationException("Invalid Network Share path");
    RequireLiteralForCmd(drivePath, "Invalid Network Share path");
    RequireLiteralForCmd(driveUser, "Invalid user name");

    // The password is asked for by net use itself ("*") when the script runs, so no file
    // ever holds it.
    const char* const lines[] = {
        "@echo off",
        "echo Mapping {path} to Drive {letter}:\\...",
        "",
        "set \"drivePath={path}\"",
        "set \"driveLetter={letter}:\"",
        "set \"user={user}\"",
        "",
        "net use \"%driveLetter%\" \"%drivePath%\" * /user:\"%user%\" /persistent:yes",
        "pause",
    };
    std::string text;
    for (const char* line : lines) {
        text += fmt::format(fmt::runtime(line), fmt::arg("path", drivePath), fmt::arg("letter", driveLetter),
                            fmt::arg("user", driveUser));
        text += "\r\n";
    }
    return text;
}

StorageFile DriveMgr::GenerateMapFolderScript(const StorageFolder& outputDir, const std::string& deviceName,
                                              const std::string& drivePath, const std::string& driveLetter,
                                              const std::string& driveUser) {
    const std::string text = MapFolderScriptText(drivePath, driveLetter, driveUser);
    // The cleaned device name may still hold a "\", which is a separator where the script
    // is copied to.
    const std::string name =
        Platform::Storage::SafeFileName::FromOutsideName("map-" + Utils::CleanFileName(deviceName) + ".bat");
    return Platform::Storage::AtomicFile::WriteAllInFolder(outputDir, name, text);
}

std::optional<StorageFile> DriveMgr::GenerateShareSubFoldersScript(const StorageFolder& outputDir,
                                                                   const std::optional<StorageFolder>& inboxDir) {
    return ShareFoldersScript().GenerateShareSubFoldersScript(outputDir, inboxDir);
}

} // namespace TalWinRT
