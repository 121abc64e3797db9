#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Platform::Storage {

// Whether a folder lives on another machine. A path alone cannot tell (a share may be
// mounted anywhere), so a folder counts as on the network when the file system that holds
// it is a network one: statfs reports NFS, SMB, CIFS or SMB2/3, or it is a FUSE mount whose
// type in /proc/self/mountinfo is sshfs ("fuse.sshfs"). Other FUSE mounts (ntfs-3g, gvfs,
// ...) are local as far as this rule goes.
class NetworkVolume {
public:
    // False when the path cannot be inspected (it does not exist, or statfs fails).
    static bool IsOnNetworkFileSystem(const std::filesystem::path& path);

    // The rule on its own: the statfs magic of the file system and, for FUSE, the mount's
    // type text from mountinfo ("fuse.sshfs"); empty when unknown.
    static bool IsNetworkFileSystemType(unsigned long magic, std::string_view mountType);

    // The file-system type of the mount whose device is major:minor in a mountinfo text;
    // nothing when no line has that device.
    static std::optional<std::string> MountTypeOf(std::string_view mountinfo, unsigned major, unsigned minor);
};

} // namespace Platform::Storage
