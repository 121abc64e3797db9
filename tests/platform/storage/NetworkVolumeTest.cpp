/*
 * Checks how a mount is judged to be on the network at three levels: a table of type numbers and
 * mount types, mountinfo text searched by device number, and real paths in a temporary folder. The
 * first two work on given values alone, so they need no network mount.
 */
#include "platform/storage/NetworkVolume.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

using Platform::Storage::NetworkVolume;

TEST(NetworkVolume, NetworkFileSystemsAreToldApartByTypeAndFuseBySubtype) {
    const struct {
        unsigned long magic;
        const char* mountType;
        bool network;
    } cases[] = {
        {0x6969, "nfs4", true},          {0x517B, "smbfs", true},        {0xFF534D42, "cifs", true},
        {0xFE534D42, "smb3", true},      {0x65735546, "fuse.sshfs", true}, {0x65735546, "fuse.ntfs-3g", false},
        {0x65735546, "", false},         {0xEF53, "ext4", false},        {0x01021994, "tmpfs", false},
    };
    // The three rows with 0x65735546 differ only in mount type: "fuse.sshfs" counts as network,
    // "fuse.ntfs-3g" and an empty type do not.
    for (const auto& c : cases) {
        EXPECT_EQ(NetworkVolume::IsNetworkFileSystemType(c.magic, c.mountType), c.network) << std::hex << c.magic << " "
                                                                                           << c.mountType;
    }
}

TEST(NetworkVolume, TheMountTypeIsReadFromTheLineOfTheDevice) {
    const char* mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 0:45 / /mnt/clinic rw,nosuid,nodev,relatime shared:20 - fuse.sshfs ann@server:/inbox rw,user_id=0\n"
        "41 22 0:46 / /mnt/odd rw - nfs4 server:/export rw,vers=4.2\n";
    EXPECT_EQ(NetworkVolume::MountTypeOf(mountinfo, 0, 45), "fuse.sshfs");
    EXPECT_EQ(NetworkVolume::MountTypeOf(mountinfo, 8, 1), "ext4");
    // Device 0:4 is a textual prefix of the listed 0:45, so the whole number has to match.
    EXPECT_EQ(NetworkVolume::MountTypeOf(mountinfo, 0, 4), std::nullopt);
    EXPECT_EQ(NetworkVolume::MountTypeOf("", 8, 1), std::nullopt);
}

TEST(NetworkVolume, ALocalFolderAndAMissingOneAreNotOnTheNetwork) {
    TestKit::TempDir dir;
    EXPECT_FALSE(NetworkVolume::IsOnNetworkFileSystem(dir.Path()));
    EXPECT_FALSE(NetworkVolume::IsOnNetworkFileSystem(dir / "missing"));
}
