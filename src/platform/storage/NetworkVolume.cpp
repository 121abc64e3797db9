#include "platform/storage/NetworkVolume.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

namespace Platform::Storage {

namespace {
// From linux/magic.h and the SMB client's headers; spelled out so that the rule does not
// depend on which kernel headers the build machine has.
constexpr unsigned long kNfsMagic = 0x6969;
constexpr unsigned long kSmbMagic = 0x517B;
constexpr unsigned long kCifsMagic = 0xFF534D42;
constexpr unsigned long kSmb2Magic = 0xFE534D42;
constexpr unsigned long kFuseMagic = 0x65735546;
} // namespace

bool NetworkVolume::IsNetworkFileSystemType(unsigned long magic, std::string_view mountType) {
    switch (magic) {
        case kNfsMagic:
        case kSmbMagic:
        case kCifsMagic:
        case kSmb2Magic: return true;
        case kFuseMagic: return mountType == "fuse.sshfs" || mountType == "fuse.sshfs-fuse";
        default: return false;
    }
}

std::optional<std::string> NetworkVolume::MountTypeOf(std::string_view mountinfo, unsigned major, unsigned minor) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the device is the
    // third field, the type the first field after the lone "-".
    const std::string device = std::to_string(major) + ":" + std::to_string(minor);
    std::istringstream lines{std::string(mountinfo)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev;
        if (!(fields >> id >> parent >> dev) || dev != device) continue;
        std::string field;
        while (fields >> field) {
            if (field == "-") {
                std::string type;
                if (fields >> type) return type;
                break;
            }
        }
    }
    return std::nullopt;
}

bool NetworkVolume::IsOnNetworkFileSystem(const std::filesystem::path& path) {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return false;
    const auto magic = static_cast<unsigned long>(static_cast<unsigned int>(fs.f_type));
    std::string mountType;
    if (magic == kFuseMagic) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            std::ifstream in("/proc/self/mountinfo");
            std::stringstream all;
            all << in.rdbuf();
            mountType = MountTypeOf(all.str(), ::major(st.st_dev), ::minor(st.st_dev)).value_or("");
        }
    }
    return IsNetworkFileSystemType(magic, mountType);
}

} // namespace Platform::Storage
