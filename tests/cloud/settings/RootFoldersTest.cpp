/*
 * Takes the inbox, export, Corlane and mapped drive folders through asking, picking, refusing,
 * storing and reading back, each under its own token. A call that needs a folder shows a dialog or
 * opens the picker, both answered from scripts queued beforehand, and an accepted pick is stored
 * so that a later run can find it. The inbox has extra effects: setting it restarts the watcher
 * and loads its sub-folders, and a look-up can raise the shared NetworkWatchFolder flag.
 */
#include "cloud/ConfigServiceFixture.h"

#include <cstdlib>

using namespace ConfigTestKit;
using TalWinRT::ConfigService;
using Platform::Storage::FutureAccessList;
using Platform::Storage::StorageFolder;
using Platform::Xaml::PickerLocationId;

namespace {
// Unlike the fixture for device folders, this one stores no inbox, so every test sets up the
// entries it relies on.
class RootFolders : public ConfigServiceTest {};

std::string PathOf(const std::optional<StorageFolder>& folder) { return folder ? folder->Path().string() : "(none)"; }
} // namespace

TEST_F(RootFolders, WatchFolderAsksForTheInboxWhenNoneIsStoredAndLoadsItsSubFolders) {
    const fs::path inbox = Folder("corlane_imaging/inbox");
    Folder("corlane_imaging/inbox/optos");
    dialogs->Script(Answer::Click("Continue"));
    picker->ScriptFolder(inbox);
    // The question names the folder suggested in the user's home folder.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/ana", 1);

    // One call runs the whole chain: the dialog is confirmed, the picker gives the folder, the
    // entry is stored, the watcher restarts and the sub-folders are loaded. The checks below
    // follow that order.
    EXPECT_EQ(PathOf(ConfigService::GetWatchFolder()), inbox.string());
    ::setenv("HOME", home.c_str(), 1);

    ASSERT_EQ(dialogs->Shown().size(), 1u);
    EXPECT_EQ(dialogs->Shown()[0].Title, "Inbox Not Set");
    EXPECT_EQ(dialogs->Shown()[0].Content, "Please select the Talvane Inbox in the dialog that follows.\n"
                                           "In most cases this should be set to /home/ana/corlane_imaging/inbox.");
    ASSERT_EQ(picker->Shown().size(), 1u);
    EXPECT_EQ(picker->Shown()[0].FileTypeFilter, std::vector<std::string>{"*"});
    EXPECT_EQ(Access().GetMetadata("InboxRootToken"), inbox.string());
    EXPECT_EQ(watcher->restarts, 1);
    ASSERT_EQ(ConfigService::ImportFolders().size(), 1u);
    EXPECT_EQ(ConfigService::ImportFolders()[0]->Name, "optos");
    // Chosen in this run, it is now answered without touching the stored entry.
    fs::remove_all(inbox);
    // The directory no longer exists, so opening the stored entry could not give this answer; it
    // comes from what the service remembers of the pick.
    EXPECT_EQ(PathOf(ConfigService::GetWatchFolder()), inbox.string());
}

TEST_F(RootFolders, DecliningTheInboxQuestionStoresNothing) {
    dialogs->Script(Answer::Click("Cancel"));

    // "Cancel" ends the request at the dialog, before the picker opens, so there is no folder to
    // store and no reason to restart the watcher.
    EXPECT_FALSE(ConfigService::GetWatchFolder());
    EXPECT_TRUE(picker->Shown().empty());
    EXPECT_FALSE(Access().ContainsItem("InboxRootToken"));
    EXPECT_EQ(watcher->restarts, 0);
}

TEST_F(RootFolders, ANetworkInboxIsFlaggedAndReportedOnEveryLookUp) {
    const fs::path inbox = Folder("share/inbox");
    Store("InboxRootToken", inbox, inbox.string());
    // This first look-up runs before the rule that matches the inbox is set, which shows that the
    // flag and the report come from the rule and not from the look-up itself.
    ConfigService::GetInboxRootFolder();
    EXPECT_FALSE(ConfigService::NetworkWatchFolder);
    EXPECT_TRUE(ErrorsOf("FileSystem").empty());

    ConfigService::SetNetworkFolderRule([&](const fs::path& path) { return path == inbox; });
    EXPECT_EQ(PathOf(ConfigService::GetInboxRootFolder()), inbox.string());
    // The second look-up is deliberate: each one adds its own entry, so two equal entries are
    // expected below and not one.
    EXPECT_EQ(PathOf(ConfigService::GetInboxRootFolder()), inbox.string());

    EXPECT_TRUE(ConfigService::NetworkWatchFolder);
    const TalWinRT::ErrorLogEntry expected{"FileSystem", "Mapped network drive set as Watch Folder",
                                           inbox.string() + " set as Watch Folder"};
    EXPECT_EQ(ErrorsOf("FileSystem"), (std::vector<TalWinRT::ErrorLogEntry>{expected, expected}));
}

TEST_F(RootFolders, WithANetworkInboxSeenAndNoneStoredTheWatchFolderIsNotAskedFor) {
    // The flag is set by hand while no inbox is stored. That alone must keep the service from
    // asking, so no dialog answer is scripted.
    ConfigService::NetworkWatchFolder = true;
    EXPECT_FALSE(ConfigService::GetWatchFolder());
    EXPECT_TRUE(dialogs->Shown().empty());
}

// A pick that equals a folder of a conflicting role is refused with a dialog and the
// picker opens again, until the user picks another folder or cancels.
TEST_F(RootFolders, AConflictingPickIsRefusedAndThePickerReopens) {
    const fs::path inbox = Folder("inbox");
    const fs::path exportRoot = Folder("export");
    const fs::path corlane = Folder("corlane");
    const fs::path other = Folder("other");
    struct Case {
        std::string name;
        // Wraps the call under test so that one loop can drive all roles, although
        // SetExportRootFolder needs an argument and the others do not.
        std::function<std::optional<StorageFolder>()> pick;
        fs::path conflicting;
        const char* token;
        std::string title;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"inbox as export root", [] { return ConfigService::SetInboxRootFolder(); }, exportRoot, "InboxRootToken",
         "Invalid Watch Folder",
         "'" + exportRoot.string() + "' is already set as the Export Folder. Please select a different Watch Folder."},
        {"inbox as Corlane Folder", [] { return ConfigService::SetInboxRootFolder(); }, corlane, "InboxRootToken",
         "Invalid Watch Folder",
         "'" + corlane.string() + "' is already set as the Corlane Folder. Please select a different Watch Folder."},
        {"export root as inbox", [] { return ConfigService::SetExportRootFolder(false); }, inbox, "ExportRootToken",
         "Invalid Export Folder",
         "'" + inbox.string() + "' is already set as the Watch Folder. Please select a different Export Folder."},
        {"export sub-folder as inbox", [] { return ConfigService::SetExportRootFolder(true); }, inbox, "ExportSubToken",
         "Invalid Export Folder",
         "'" + inbox.string() + "' is already set as the Watch Folder. Please select a different Export Folder."},
        {"Corlane Folder as inbox", [] { return ConfigService::PickCorlaneFolder(); }, inbox, "CorlaneRootToken",
         "Invalid Corlane Folder",
         "'" + inbox.string() + "' is already set as the Watch Folder. Please select a different Corlane Folder."},
    };
    // Every case runs twice, once ending in another folder and once in a cancel, which makes 2 x 5
    // = 10 runs.
    for (const bool thenCancel : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (thenCancel ? ", then cancel" : ", then another folder"));
            // Each run puts the entries back, because the one before may have stored "other" under
            // its token. "ExportSubToken" is removed and not stored again, so for that case the
            // value before the pick is "(none)". ConfigService itself is not reset between runs,
            // so the refusals have to follow the stored entries.
            Access().Remove("InboxRootToken");
            Access().Remove("ExportRootToken");
            Access().Remove("ExportSubToken");
            Access().Remove("CorlaneRootToken");
            Store("InboxRootToken", inbox, inbox.string());
            Store("ExportRootToken", exportRoot);
            Store("CorlaneRootToken", corlane, corlane.string());
            // Asks whether the entry exists before opening it, so that a missing entry reads as
            // "(none)" and can be compared like a path.
            auto storedUnder = [&](const char* token) {
                return PathOf(Access().ContainsItem(token) ? std::optional(Access().GetFolderAsync(token))
                                                           : std::nullopt);
            };
            const std::string before = storedUnder(c.token);
            // The dialogs add up over all runs, so each run compares with the count it started
            // from.
            const size_t dialogsBefore = dialogs->Shown().size();
            dialogs->Script(Answer::Click("OK"));
            picker->ScriptFolder(c.conflicting);
            if (thenCancel) {
                picker->ScriptCancel();
            } else {
                picker->ScriptFolder(other);
            }

            const std::optional<StorageFolder> result = c.pick();

            // No answer may be left over: this proves that the picker opened a second time after
            // the refusal instead of giving up.
            EXPECT_EQ(picker->PendingAnswers(), 0u);
            ASSERT_EQ(dialogs->Shown().size(), dialogsBefore + 1);
            EXPECT_EQ(dialogs->Shown().back().Title, c.title);
            // A refused pick is no failure of the program: no alert is claimed.
            EXPECT_EQ(dialogs->Shown().back().Content, c.content);
            const std::string stored = storedUnder(c.token);
            if (thenCancel) {
                EXPECT_FALSE(result);
                // A cancel after a refusal must leave the former entry in place; neither the
                // refused folder nor an empty value may replace it.
                EXPECT_EQ(stored, before);
            } else {
                EXPECT_EQ(PathOf(result), other.string());
                EXPECT_EQ(stored, other.string());
            }
        }
    }
}

TEST_F(RootFolders, FoldersWhosePathsDifferOnlyInCaseAreDifferentFolders) {
    const fs::path exportRoot = Folder("Inbox");
    const fs::path inbox = Folder("inbox");
    Store("ExportRootToken", exportRoot);
    // No dialog answer is scripted, since "Inbox" and "inbox" must not count as the same folder.
    // As above, the test needs a file system that keeps the two apart.
    picker->ScriptFolder(inbox);

    EXPECT_EQ(PathOf(ConfigService::SetInboxRootFolder()), inbox.string());
    EXPECT_TRUE(dialogs->Shown().empty());
}

TEST_F(RootFolders, CancelledPicksKeepWhatWasStored) {
    const fs::path inbox = Folder("inbox");
    const fs::path exportRoot = Folder("export");
    picker->ScriptFolder(inbox);
    picker->ScriptFolder(exportRoot);
    ConfigService::SetInboxRootFolder();
    ConfigService::SetExportRootFolder(false);

    picker->ScriptCancel();
    picker->ScriptCancel();
    picker->ScriptCancel();
    // An empty result means that nothing was picked this time, not that nothing is stored; the
    // stored folders are read back below.
    EXPECT_FALSE(ConfigService::SetInboxRootFolder());
    EXPECT_FALSE(ConfigService::SetExportRootFolder(false));
    EXPECT_FALSE(ConfigService::SetMappedDrivePath());

    // The cancelled inbox pick still restarts the watcher, and the watch folder falls
    // back to the stored inbox.
    EXPECT_EQ(watcher->restarts, 2);
    EXPECT_EQ(PathOf(ConfigService::GetWatchFolder()), inbox.string());
    EXPECT_EQ(PathOf(ConfigService::GetExportRootFolder(false)), exportRoot.string());
    EXPECT_FALSE(Access().ContainsItem("NetworkDriveRootToken"));
}

TEST_F(RootFolders, TokensOutliveARestartOfTheSettings) {
    const fs::path inbox = Folder("inbox");
    const fs::path exportRoot = Folder("export");
    const fs::path exportSub = Folder("export/sub");
    const fs::path drive = Folder("mnt/drive");
    const fs::path corlane = Folder("corlane");
    // Queued in the order of the four calls that follow; swapping two calls would store folders
    // under the wrong tokens.
    for (const fs::path& folder : {inbox, exportRoot, exportSub, drive}) picker->ScriptFolder(folder);
    ConfigService::SetInboxRootFolder();
    ConfigService::SetExportRootFolder(false);
    ConfigService::SetExportRootFolder(true);
    ConfigService::SetMappedDrivePath();
    dialogs->Script(Answer::Click("Continue"));
    picker->ScriptFolder(corlane);
    ConfigService::SetupCorlaneFolder();
    EXPECT_EQ(picker->Shown().back().SuggestedStartLocation, PickerLocationId::ComputerFolder);

    ConfigService::ResetState();
    // Opens the list a second time from its file, so the entries checked below must have been
    // written to disk and cannot come from the object the service uses.
    FutureAccessList reopened(Platform::Storage::ApplicationData::LocalFolderPath() /
                              Platform::Storage::ApplicationData::kFutureAccessListFileName);

    // Inbox, drive and Corlane entries carry their path as metadata, while the two export entries
    // have none.
    const struct {
        const char* token;
        fs::path folder;
        std::string metadata;
    } expected[] = {
        {"InboxRootToken", inbox, inbox.string()},       {"ExportRootToken", exportRoot, ""},
        {"ExportSubToken", exportSub, ""},               {"NetworkDriveRootToken", drive, drive.string()},
        {"CorlaneRootToken", corlane, corlane.string()},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.token);
        EXPECT_EQ(reopened.GetFolderAsync(e.token).Path(), e.folder);
        EXPECT_EQ(reopened.GetMetadata(e.token), e.metadata);
    }
    EXPECT_EQ(PathOf(ConfigService::GetWatchFolder()), inbox.string());
    EXPECT_EQ(PathOf(ConfigService::GetExportRootFolder(false)), exportRoot.string());
    EXPECT_EQ(PathOf(ConfigService::GetExportRootFolder(true)), exportSub.string());
    EXPECT_EQ(PathOf(ConfigService::SetupCorlaneFolder()), corlane.string());
    // The one dialog is from the first Corlane set-up; after the reset the stored folder is found
    // and nothing is asked.
    EXPECT_EQ(dialogs->Shown().size(), 1u);
}

TEST_F(RootFolders, AnExportFolderThatIsGoneIsReportedToTelemetryAndGivesNothing) {
    const fs::path exportRoot = Folder("export");
    Store("ExportSubToken", exportRoot);
    fs::remove_all(exportRoot);

    EXPECT_FALSE(ConfigService::GetExportRootFolder(true));
    ASSERT_EQ(telemetry.size(), 1u);
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // detail after the bar open.
    EXPECT_EQ(telemetry[0].rfind("Failed to get export root folder | ", 0), 0u) << telemetry[0];
    // Nothing is stored under the export root's own token. A folder that was never set is no
    // failure, so the telemetry count stays at 1.
    EXPECT_FALSE(ConfigService::GetExportRootFolder(false));
    EXPECT_EQ(telemetry.size(), 1u);
}
