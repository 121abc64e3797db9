#include "storage/DriveMgr.h"

#include "cloud/settings/ShareFoldersScript.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using Platform::Storage::StorageFolder;
using TalWinRT::DriveMgr;
using TalWinRT::ValidationException;

namespace {

std::string Fixture(const std::string& name) {
    return TestKit::ReadFile(fs::path(TALVANE_SOURCE_DIR) / "tests/storage/fixtures" / name);
}

// Sorted because directory_iterator gives no fixed order. The whole folder is listed, so a
// leftover temporary file or a second script makes a comparison fail as well.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Sh(const std::string& word) { return TalWinRT::ShareFoldersScript::QuoteForShell(word); }

class Drives : public testing::Test {
protected:
    // Asking twice for the same folder is fine, since create_directories accepts one that exists.
    // The argument has to be relative: path's / operator drops the left side when the right side
    // is absolute, and the folder would then land outside disk.
    fs::path Folder(const fs::path& rel) {
        fs::create_directories(disk / rel);
        return disk / rel;
    }
    TestKit::TempDir disk{"talvane-drives"};
};

TEST_F(Drives, TheMappingScriptIsABatchFileThatAsksForThePasswordAndReplacesTheLastOne) {
    const fs::path tools = Folder("tools");
    // The earlier script differs from the new one in case only. On a case-sensitive file system
    // these are two files, so the listing below shows one name only if the old file was found
    // without regard to case and removed.
    std::ofstream(tools / "MAP-CIRRUS.BAT") << "an earlier script";
    // The second round meets the file written by the first and has to replace it under the same
    // name, not add another one beside it.
    for (int i = 0; i < 2; ++i) {
        const auto file = DriveMgr::GenerateMapFolderScript(StorageFolder(tools), "Cirrus", "\\\\ws-01\\cirrus photo", "U",
                                                            "CLINIC\\front desk");
        EXPECT_EQ(file.Path(), tools / "map-cirrus.bat");
    }
    EXPECT_EQ(Names(tools), std::vector<std::string>{"map-cirrus.bat"});
    const std::string text = TestKit::ReadFile(tools / "map-cirrus.bat");
    EXPECT_EQ(text, Fixture("map-cirrus.bat"));
    // The search covers the script's whole text, so a variable or message that merely mentions a
    // password in one of these spellings fails too.
    for (const char* secret : {"pass", "Pass", "PASS", "pwd", "PWD"}) EXPECT_EQ(text.find(secret), std::string::npos);

    // A device name that could name another folder stays one file name.
    DriveMgr::GenerateMapFolderScript(StorageFolder(tools), "..\\..\\startup", "\\\\ws-01\\x", "U", "u");
    // The two backslashes and the dots of the device name are gone: what remains is two
    // underscores and the word startup, so the file lands in tools and not two levels up.
    EXPECT_EQ(Names(tools), (std::vector<std::string>{"map-__startup.bat", "map-cirrus.bat"}));
}

TEST_F(Drives, ValuesThatCmdWouldNotKeepLiteralAreRefusedAndNothingIsWritten) {
    // The message is the full expected text, so a case passes only when the intended check refuses
    // the intended value.
    struct Case {
        std::string letter, path, user, message;
    };
    const std::string share = "\\\\ws-01\\cirrus";
    // Each row spoils one of the three values and keeps the other two valid. Where a value holds
    // two refused characters, as in the quote followed by &calc, the message names the quote. The
    // last row passes a length of 5 because a plain literal would stop at the zero byte and arrive
    // as the acceptable name bob.
    const Case cases[] = {
        {"", share, "u", "Invalid Drive Letter"},
        {"UV", share, "u", "Invalid Drive Letter"},
        {"1", share, "u", "Invalid Drive Letter"},
        {":", share, "u", "Invalid Drive Letter"},
        {"\xC3\x9C", share, "u", "Invalid Drive Letter"}, // one letter, two bytes, not ASCII
        {"U", "cirrus", "u", "Invalid Network Share path"},
        {"U", "", "u", "Invalid Network Share path"},
        {"U", share + "\"&calc", "u", "Invalid Network Share path: the character \" is not allowed"},
        {"U", share + "%TEMP%", "u", "Invalid Network Share path: the character % is not allowed"},
        {"U", share + "!x!", "u", "Invalid Network Share path: the character ! is not allowed"},
        {"U", share + "^", "u", "Invalid Network Share path: the character ^ is not allowed"},
        {"U", share + "&calc", "u", "Invalid Network Share path: the character & is not allowed"},
        {"U", share + "|calc", "u", "Invalid Network Share path: the character | is not allowed"},
        {"U", share + "<in", "u", "Invalid Network Share path: the character < is not allowed"},
        {"U", share + ">out", "u", "Invalid Network Share path: the character > is not allowed"},
        {"U", share + "\r\ncalc", "u", "Invalid Network Share path: a line break is not allowed"},
        {"U", share + "\ncalc", "u", "Invalid Network Share path: a line break is not allowed"},
        {"U", share + "\x1a", "u", "Invalid Network Share path: a control character is not allowed"},
        {"U", share, "bob\"&calc", "Invalid user name: the character \" is not allowed"},
        {"U", share, "%USERNAME%", "Invalid user name: the character % is not allowed"},
        {"U", share, "bob!", "Invalid user name: the character ! is not allowed"},
        {"U", share, "bob^", "Invalid user name: the character ^ is not allowed"},
        {"U", share, "bob&calc", "Invalid user name: the character & is not allowed"},
        {"U", share, "bob|calc", "Invalid user name: the character | is not allowed"},
        {"U", share, "bob<x", "Invalid user name: the character < is not allowed"},
        {"U", share, "bob>x", "Invalid user name: the character > is not allowed"},
        {"U", share, "bob\rcalc", "Invalid user name: a line break is not allowed"},
        {"U", share, "bob\ncalc", "Invalid user name: a line break is not allowed"},
        {"U", share, std::string("bob\0x", 5), "Invalid user name: a control character is not allowed"},
    };
    const fs::path tools = Folder("tools");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + " / " + c.path + " / " + c.user);
        try {
            // The script writer takes the share path before the drive letter, while the rows list
            // the letter first.
            DriveMgr::GenerateMapFolderScript(StorageFolder(tools), "cirrus", c.path, c.letter, c.user);
            // ADD_FAILURE records the failure and lets the loop go on, so one accepted value does
            // not hide the results of the rows after it.
            ADD_FAILURE() << "accepted";
        } catch (const ValidationException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // One look after the loop is enough: nothing is deleted between rows, so a file written by an
    // earlier row before it was refused would still be here.
    EXPECT_TRUE(Names(tools).empty());

    // Rooted in Windows' sense: a drive or a leading separator.
    for (const char* rooted : {"C:\\share", "c:", "/srv/share", "\\share"}) {
        // These calls produce only the text and touch no folder. They mark the other side of the
        // refusals above: a bare c: is enough, either kind of slash counts as a leading separator,
        // and a lower-case drive letter is accepted.
        EXPECT_NO_THROW(DriveMgr::MapFolderScriptText(rooted, "z", "u")) << rooted;
    }
}

// The workstation's script, written through the drive manager and run by a real shell with
// net replaced by a recorder.
TEST_F(Drives, TheSharingScriptHandsEveryValueToNetAsOneLiteralWord) {
    const fs::path tools = Folder("tools");
    // Without an inbox there is nothing to share, so the result is empty and no script file
    // appears.
    EXPECT_EQ(DriveMgr::GenerateShareSubFoldersScript(StorageFolder(tools), std::nullopt), std::nullopt);
    EXPECT_TRUE(Names(tools).empty());

    // The folder name combines a single quote, a line break and a command substitution. If the
    // script let the shell expand it, touch would create the file pwned in the current directory,
    // which the last checks look for.
    const fs::path inbox = Folder("in'box\nnext line $(touch pwned)");
    const fs::path bin = Folder("bin");
    const fs::path log = disk / "net.log";
    // Each argument is logged in its own brackets, so a value split at a space would show as two
    // pairs and an empty argument as []. Line breaks inside arguments become ~, which keeps one
    // call on one log line; the echo ends that line.
    std::ofstream(bin / "net") << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done | tr '\\n' '~' >> \"$NET_LOG\"\n"
                                  "echo >> \"$NET_LOG\"\n";
    // The shell runs a file found through PATH only if it is executable.
    fs::permissions(bin / "net", fs::perms::owner_all);
    // Writes the script anew, then feeds it the account name and an empty line on standard input.
    // The old log goes first, so the returned text belongs to this run alone; if net was never
    // called there is no log and the result is an empty string.
    auto run = [&](const std::string& account) {
        const auto file = DriveMgr::GenerateShareSubFoldersScript(StorageFolder(tools), StorageFolder(inbox));
        EXPECT_EQ(file->Path(), tools / "share-folders.sh");
        fs::remove(log);
        // The shell changes to disk first, so stray files end up where the test looks. The folder
        // bin leads PATH, which makes the name net resolve to the recorder.
        const std::string command = "cd " + Sh(disk.Path().string()) + " && printf '%s\\n\\n' " + Sh(account) +
                                    " | PATH=" + Sh(bin.string()) + ":/usr/bin:/bin NET_LOG=" + Sh(log.string()) +
                                    " /bin/sh " + Sh(file->Path().string()) + " > out.txt 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << TestKit::ReadFile(disk / "out.txt");
        return TestKit::ReadFile(log);
    };

    EXPECT_EQ(run("CLINIC\\devices"), "") << "an inbox without sub-folders shares nothing";

    // Starts with a dash and holds spaces, backquotes and double quotes, so it could be taken for
    // an option, split, or run as a command.
    Folder(inbox.filename() / "-x `touch pwned2` \"q\"");
    std::string sub = (inbox / "-x `touch pwned2` \"q\"").string();
    // The expected path gets the same change of line breaks that the recorder applies.
    std::replace(sub.begin(), sub.end(), '\n', '~');
    // The -- ends the options, so the share name -x and so on is taken as a name. The empty pair
    // is the comment argument, which has to be present to keep the access entry and guest_ok in
    // their places.
    EXPECT_EQ(run("-front desk"), "[usershare][add][--][-x `touch pwned2` \"q\"][" + sub + "][][-front desk:F][guest_ok=n]\n");
    EXPECT_FALSE(fs::exists(disk / "pwned"));
    EXPECT_FALSE(fs::exists(disk / "pwned2"));
}

TEST_F(Drives, RemovableDrivesAreTheTopFoldersOfRemovableBlockDevices) {
    // A sysfs-like tree: a fixed disk sda with its partition, a stick sdb whose partition
    // carries the flag on its disk, and a card reader mmcblk0 mounted whole.
    const fs::path sys = Folder("sys");
    // Leaving removable empty writes no such file, which is how a partition looks here: its flag
    // has to be found on the parent disk.
    auto device = [&](const std::string& path, std::optional<int> removable, bool partition) {
        fs::create_directories(sys / "devices" / path);
        if (removable) std::ofstream(sys / "devices" / path / "removable") << *removable << "\n";
        if (partition) std::ofstream(sys / "devices" / path / "partition") << "1\n";
    };
    device("sda", 0, false);
    device("sda/sda1", std::nullopt, true);
    device("sdb", 1, false);
    device("sdb/sdb1", std::nullopt, true);
    device("mmcblk0", 1, false);
    fs::create_directories(sys / "dev/block");
    // The link targets are relative to dev/block, so ../../devices leads back to the devices
    // folder under sys. Following 8:17 ends in sdb/sdb1, and only from there can the parent's flag
    // be reached.
    fs::create_symlink("../../devices/sda/sda1", sys / "dev/block/8:1");
    fs::create_symlink("../../devices/sdb/sdb1", sys / "dev/block/8:17");
    fs::create_symlink("../../devices/mmcblk0", sys / "dev/block/179:0");
    // Two of the seven rows survive. 8:1 leads to sda, whose flag is 0, and 0:21 and 8:33 have no
    // entry in dev/block. Device 8:17 is listed for its root / but not for /photos, which shows
    // only a subfolder of the stick. Device 179:0 is mounted twice and only its first row counts.
    // The \040 in the stick's mount point stands for a space.
    const fs::path mountInfo = disk.WriteFile("mountinfo",
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
        "40 22 8:17 / /media/ana/USB\\040STICK rw,nosuid shared:30 - vfat /dev/sdb1 rw\n"
        "41 22 8:17 /photos /srv/photos rw,nosuid shared:30 - vfat /dev/sdb1 rw\n"
        "42 22 179:0 / /media/ana/CARD rw,nosuid shared:31 - exfat /dev/mmcblk0 rw\n"
        "43 22 179:0 / /mnt/card-again rw,nosuid shared:31 - exfat /dev/mmcblk0 rw\n"
        "44 22 8:33 / /media/ana/gone rw - vfat /dev/sdc1 rw\n");

    std::vector<fs::path> found;
    for (const auto& folder : DriveMgr::GetDrives(mountInfo, sys / "dev/block")) found.push_back(folder.Path());
    EXPECT_EQ(found, (std::vector<fs::path>{"/media/ana/USB STICK", "/media/ana/CARD"}));

    // An unreadable mount table is an error, not an empty list, so a caller can tell it from
    // having no drives.
    EXPECT_THROW(DriveMgr::GetDrives(disk / "no-such-table", sys / "dev/block"), std::runtime_error);
    // Only the absence of an exception is checked, since the drives found depend on the machine.
    EXPECT_NO_THROW(DriveMgr::GetDrives()) << "the system's own tables";
}

} // namespace
