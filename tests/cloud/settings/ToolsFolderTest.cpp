/*
 * Writes the tools folder with its sharing script and instructions, runs that script in a real
 * shell, and covers the host name, shared paths, local addresses and default device that the
 * settings offer. The script test puts a recorder in place of the net command and compares the
 * exact words it receives, so quoting is tested by its effect as well as by its text. Host and
 * network data come from a snapshot override that has to be set before the service asks, because
 * the host name is kept once found.
 */
#include "cloud/ConfigServiceFixture.h"

#include "cloud/settings/ShareFoldersScript.h"
#include "cloud/settings/UserSettingsHelper.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

using namespace ConfigTestKit;
using TalWinRT::ConfigService;
using Platform::Net::HostAddress;
using Platform::Net::HostAddressFamily;
using Platform::Net::HostSnapshot;

namespace {
class ToolsFolder : public ConfigServiceTest {
protected:
    void SetUp() override {
        ConfigServiceTest::SetUp();
        // The Corlane Folder is stored beforehand, so SetupToolsFolder can create its "tools"
        // sub-folder without asking for a place first.
        corlane = Folder("corlane_imaging");
        Store("CorlaneRootToken", corlane, corlane.string());
    }
    fs::path corlane;
};

// Binary mode keeps line ends as they are on disk, which matters for the "\r\n" in the
// instructions. A file that cannot be opened reads as an empty string, so a missing file fails the
// comparison and does not throw.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// What a shell sees of a word: a string for the tests' own command lines.
std::string Sh(const fs::path& path) { return TalWinRT::ShareFoldersScript::QuoteForShell(path.string()); }

// Lines end in "\r\n" here, while the script uses plain "\n", because a carriage return would
// become part of the shell's words.
const char* const kInstructions =
    "Instructions\r\n"
    "1. Run share-folders.sh as a member of the sambashare group or as root to create network shares for all "
    "sub-folders within the inbox root folder.\r\n"
    "2. Within Talvane settings, click 'Create Script' to generate .bat files for mapping the networked share folder "
    "to a drive.\r\n"
    "3. Copy the drive-mapping .bat file to computer for source device.\r\n"
    "4. Run .bat file to create a mapped drive connection to the target folder for this device.\r\n";

std::string ExpectedScript(const std::string& quotedInbox) {
    return "#!/bin/sh\n"
           "# Shares every sub-folder of the Talvane inbox on the network as a Samba user share.\n"
           "echo \"Please run this as a member of the sambashare group or as root\"\n"
           "inbox=" + quotedInbox + "\n"
           "if ! command -v net >/dev/null 2>&1; then\n"
           "    echo \"Samba's net command was not found: install the samba package first.\"\n"
           "    exit 1\n"
           "fi\n"
           "printf '%s' 'Account that the capture devices connect with: '\n"
           "read -r account\n"
           "case \"$account\" in\n"
           "    ''|*[,:]*) echo \"Invalid account name\"; exit 1 ;;\n"
           "esac\n"
           "for dir in \"$inbox\"/*/; do\n"
           "    [ -d \"$dir\" ] || continue\n"
           "    dir=\"${dir%/}\"\n"
           "    name=\"${dir##*/}\"\n"
           "    if net usershare add -- \"$name\" \"$dir\" \"\" \"$account:F\" guest_ok=n; then\n"
           "        printf 'Shared %s as %s\\n' \"$dir\" \"$name\"\n"
           "    else\n"
           "        printf 'Could not share %s\\n' \"$dir\"\n"
           "    fi\n"
           "done\n"
           "printf '%s' 'Press Enter to continue . . . '\n"
           "read -r _\n";
}
} // namespace

TEST_F(ToolsFolder, SetupWritesTheSharingScriptAndTheInstructionsAndReplacesThemNextTime) {
    // The name holds what breaks naive quoting: a single quote, double quotes, spaces and a
    // command substitution.
    const fs::path inbox = Folder("it's a \"quoted\" $(touch pwned) inbox");
    Store("InboxRootToken", inbox, inbox.string());
    dialogs->Script(Answer::Click("OK"));

    const fs::path tools = ConfigService::SetupToolsFolder().Path();

    EXPECT_EQ(tools, corlane / "tools");
    ASSERT_EQ(dialogs->Shown().size(), 1u);
    EXPECT_EQ(dialogs->Shown()[0].Title, "Tools folder created");
    EXPECT_EQ(dialogs->Shown()[0].Content, "Please see instructions within.");
    // Inside single quotes the shell expands nothing, so only the single quote itself needs care:
    // the text is closed, an escaped quote is added and the text is opened again. "it's" becomes
    // 'it'\''s', and the $(...) part stays as it is.
    const std::string quoted = "'" + disk.Path().string() + "/it'\\''s a \"quoted\" $(touch pwned) inbox'";
    EXPECT_EQ(ReadAll(tools / "share-folders.sh"), ExpectedScript(quoted));
    // The script must be runnable by its owner directly, as the instructions tell the user to run
    // it by name.
    EXPECT_NE(fs::status(tools / "share-folders.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(ReadAll(tools / "instructions.txt"), kInstructions);

    // The tools folder exists now: no dialog, and both files are written anew.
    Access().Remove("InboxRootToken");
    // The appended word has to be gone after the next set-up, which shows that the file is
    // replaced and neither skipped because it exists nor extended.
    std::ofstream(tools / "instructions.txt", std::ios::app) << "scribbled";
    ConfigService::SetupToolsFolder();
    EXPECT_EQ(dialogs->Shown().size(), 1u);
    EXPECT_EQ(ReadAll(tools / "instructions.txt"), kInstructions);
    EXPECT_EQ(ReadAll(tools / "share-folders.sh"), ExpectedScript(quoted)) << "no inbox: the old script stays";
}

TEST_F(ToolsFolder, WithoutAnInboxNoScriptIsWrittenAndWithoutACorlaneFolderNothingIs) {
    // With the tools folder already there, no dialog appears, so none is scripted.
    Folder("corlane_imaging/tools");
    ConfigService::SetupToolsFolder();
    EXPECT_FALSE(fs::exists(corlane / "tools" / "share-folders.sh"));
    EXPECT_EQ(ReadAll(corlane / "tools" / "instructions.txt"), kInstructions);

    Access().Remove("CorlaneRootToken");
    // The dialog is confirmed but the picker is cancelled, so the request ends without a folder
    // and the set-up has nowhere to write.
    dialogs->Script(Answer::Click("Continue"));
    picker->ScriptCancel();
    // The question names the folder suggested in the user's home folder.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/ana", 1);
    // The expected exception is caught here so that the test goes on to put HOME back; otherwise
    // the changed value would stay for later tests in the same process.
    try {
        ConfigService::SetupToolsFolder();
        ADD_FAILURE() << "no Corlane Folder, yet the tools folder was set up";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Corlane Folder not set");
    }
    ::setenv("HOME", home.c_str(), 1);
    ASSERT_EQ(dialogs->Shown().size(), 1u);
    EXPECT_EQ(dialogs->Shown()[0].Title, "Corlane Folder Not Set");
    EXPECT_EQ(dialogs->Shown()[0].Content, "Please select the Corlane Folder in the dialog that follows.\n"
                                           "In most cases this should be set to /home/ana/corlane_imaging.");
}

// The written script run by a real shell, with net replaced by a recorder: folder names
// full of shell syntax, line breaks or a leading "-" reach net as plain words and never run.
TEST_F(ToolsFolder, TheSharingScriptSharesEverySubFolderAndNoNameRunsAsACommand) {
    const fs::path inbox = Folder("it's a \"quoted\" $(touch pwned) inbox");
    // Each name tries another way out of its word: command substitution in both spellings, a
    // single quote, a backslash, a leading "-" and a line break.
    const std::vector<std::string> shared = {"optos", "cirrus photo $(touch pwned2)", "a'b", "back\\slash `touch pwned3`",
                                             "-rf", "two\nlines"};
    for (const auto& name : shared) Folder(inbox.filename() / name);
    // A plain file in the inbox must not be shared, so it may not turn up among the recorded
    // calls.
    std::ofstream(inbox / "loose-file.jpg") << "x";
    const fs::path tools = Folder("tools");
    TalWinRT::ShareFoldersScript writer;
    writer.GenerateShareSubFoldersScript(Platform::Storage::StorageFolder(tools), Platform::Storage::StorageFolder(inbox));

    const fs::path bin = Folder("bin");
    const fs::path work = Folder("work");
    const fs::path log = disk / "net.log";
    // One line per call; a line break inside a word is logged as "~".
    std::ofstream(bin / "net") << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done | tr '\\n' '~' >> \"$NET_LOG\"\n"
                                  "echo >> \"$NET_LOG\"\n";
    // The shell finds the recorder through PATH only if it may be executed.
    fs::permissions(bin / "net", fs::perms::owner_all);
    // The input is the account, then an empty line that answers the closing "Press Enter" prompt.
    // The recorder's folder comes first in PATH, so it is found before an installed net. The shell
    // starts in the work folder, where a command hidden in a name would leave its file.
    auto run = [&](const std::string& account) {
        const std::string command = "cd " + Sh(work) + " && printf '%s\\n\\n' " +
                                    TalWinRT::ShareFoldersScript::QuoteForShell(account) + " | PATH=" + Sh(bin) +
                                    ":/usr/bin:/bin NET_LOG=" + Sh(log) + " sh " + Sh(tools / "share-folders.sh") +
                                    " > " + Sh(disk / "out.txt") + " 2>&1";
        return std::system(command.c_str());
    };

    EXPECT_EQ(run("CLINIC\\devices"), 0) << ReadAll(disk / "out.txt");

    // The order in which the shell lists the folders is not part of the test, so the calls are
    // compared as a set.
    std::set<std::string> calls;
    std::istringstream lines(ReadAll(log));
    for (std::string line; std::getline(lines, line);) calls.insert(line);
    std::set<std::string> expected;
    // Repeats what the recorder does to line breaks, so "two\nlines" is expected as "two~lines" on
    // a single line.
    auto escaped = [](std::string text) {
        std::replace(text.begin(), text.end(), '\n', '~');
        return text;
    };
    for (const auto& name : shared) {
        // For "optos" this gives [usershare][add][--][optos], the full path, an empty comment as
        // [], then [CLINIC\devices:F][guest_ok=n]. The brackets show where each word ends, so a
        // name split at a space would be seen.
        expected.insert(escaped("[usershare][add][--][" + name + "][" + (inbox / name).string() +
                                "][][CLINIC\\devices:F][guest_ok=n]"));
    }
    EXPECT_EQ(calls, expected);
    // The work folder is where a relative touch would write; the others are checked in case a
    // command ran from there.
    for (const fs::path& place : {work, inbox, tools, fs::path(disk.Path())}) {
        for (const char* trace : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(fs::exists(place / trace)) << place / trace;
    }

    // An account that would add entries of its own to the access list is refused.
    fs::remove(log);
    // The colon and the comma both match the script's refusal pattern, so it exits with 1 before
    // it reaches the loop over the folders.
    EXPECT_NE(run("bob:F,Everyone"), 0);
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(ToolsFolder, HostNameIsFoundOnceAndSharedPathsAreCleanedAsAWhole) {
    struct Case {
        std::optional<std::string> host;
        std::string folder;
        std::string expected;
    };
    const Case cases[] = {
        {"WS-01", "Cirrus Photo", "\\\\ws-01\\cirrus-photo"},
        {"Front Desk.local", "OPTOS", "\\\\front-desklocal\\optos"},
        {std::nullopt, "optos", "\\\\\\optos"}, // "???" has nothing a share name keeps
        {"", "optos", "\\\\\\optos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host.value_or("(none)"));
        // Without the reset every case after the first would still see "WS-01", because the host
        // name is kept from the first look-up.
        ConfigService::ResetState();
        HostSnapshot snapshot;
        snapshot.HostName = c.host;
        Platform::Net::HostInformation::SetOverride(snapshot);
        EXPECT_EQ(ConfigService::BuildSharedPath(c.folder), c.expected);
        EXPECT_EQ(ConfigService::GetHostName(), c.host && !c.host->empty() ? *c.host : "???");
        // The name changes after it has been found, and the old one must still be given, so that
        // shared paths stay the same during a run.
        snapshot.HostName = "renamed";
        Platform::Net::HostInformation::SetOverride(snapshot);
        EXPECT_EQ(ConfigService::GetHostName(), c.host && !c.host->empty() ? *c.host : "???") << "kept for the run";
    }
}

TEST_F(ToolsFolder, AddressesComeFromTheInterfaceOfTheInternetConnection) {
    // This address sits on another interface and comes first in most of the lists below, so taking
    // simply the first address would fail.
    const HostAddress lanV4{"eth1", HostAddressFamily::IPv4, "10.0.0.7"};
    const HostAddress v4{"eth0", HostAddressFamily::IPv4, "192.168.1.20"};
    const HostAddress v4b{"eth0", HostAddressFamily::IPv4, "192.168.1.21"};
    const HostAddress v6{"eth0", HostAddressFamily::IPv6, "2001:db8::5"};
    struct Case {
        std::string name;
        std::vector<HostAddress> addresses;
        std::optional<std::string> internet;
        bool none;
        std::optional<std::string> ipv4, ipv6, first;
    };
    const Case cases[] = {
        {"both", {lanV4, v6, v4, v4b}, "eth0", false, "192.168.1.20", "2001:db8::5", "2001:db8::5"},
        {"only IPv6", {lanV4, v6}, "eth0", false, std::nullopt, "2001:db8::5", "2001:db8::5"},
        {"only IPv4", {v4, lanV4}, "eth0", false, "192.168.1.20", std::nullopt, "192.168.1.20"},
        {"no internet connection", {lanV4, v4}, std::nullopt, true, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostSnapshot snapshot;
        snapshot.Addresses = c.addresses;
        snapshot.InternetInterface = c.internet;
        Platform::Net::HostInformation::SetOverride(snapshot);
        const auto addresses = ConfigService::GetLocalIpAddresses();
        // Without an internet connection the result itself is empty, which differs from a result
        // with one family missing; callers have to check it before reading the families.
        ASSERT_EQ(!addresses, c.none);
        if (addresses) {
            EXPECT_EQ(addresses->Ipv4, c.ipv4);
            EXPECT_EQ(addresses->Ipv6, c.ipv6);
        }
        EXPECT_EQ(ConfigService::GetLocalIpAddress(), c.first);
    }
}

TEST_F(ToolsFolder, TheDefaultDeviceIsKeptPerUserAndBlankIdsStoreNothing) {
    using TalWinRT::UserSettingsHelper;
    auto& settings = Platform::Storage::ApplicationData::LocalSettings();
    EXPECT_EQ(UserSettingsHelper::GetDefaultDeviceKey("ann@clinic.example"), "DefaultDevice_ann@clinic.example");

    // A blank or missing user or device id is ignored on writing, so no key with an empty tail and
    // no empty value is stored.
    UserSettingsHelper::SetDefaultDevice(" ", "dev-1");
    UserSettingsHelper::SetDefaultDevice("ann@clinic.example", "  ");
    UserSettingsHelper::SetDefaultDevice(std::nullopt, "dev-1");
    EXPECT_TRUE(settings.Keys().empty());

    UserSettingsHelper::SetDefaultDevice("ann@clinic.example", "dev-1");
    // The second call for the same user replaces the first value, while another user's entry stays
    // separate because the user is part of the key.
    UserSettingsHelper::SetDefaultDevice("ann@clinic.example", "dev-2");
    UserSettingsHelper::SetDefaultDevice("bob@clinic.example", "dev-3");
    EXPECT_EQ(UserSettingsHelper::GetDefaultDevice("ann@clinic.example"), "dev-2");
    EXPECT_EQ(UserSettingsHelper::GetDefaultDevice("bob@clinic.example"), "dev-3");
    EXPECT_EQ(UserSettingsHelper::GetDefaultDevice("carl@clinic.example"), std::nullopt);
    EXPECT_EQ(UserSettingsHelper::GetDefaultDevice("  "), std::nullopt);
    // The default device can also be read through ConfigService under the full key, so the key
    // format ties the two classes together and must change in both.
    EXPECT_EQ(ConfigService::TryGetFreshPackageLocalData()->LookupString("DefaultDevice_bob@clinic.example"), "dev-3");
}
