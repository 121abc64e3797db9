/*
 * Checks the list and the editor of registered remote DICOM sources on the configuration page.
 * Most tests write a registry with Store, open a page on it, work the boxes and buttons, and then
 * compare the page with the entries read back from the registry. The AE title acts as the key:
 * selection, rename, delete and the query box go by it, and a clash is found without regard to
 * case. Store has to come before Open, or the page does not start from those entries, and a dialog
 * answer has to be queued before the click that raises the question.
 */
#include "pages/configuration/RemoteConsoleFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace ConfigPageTest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class RemoteSources : public RemoteConsoleFixture {};

TEST_F(RemoteSources, RowsAreSortedAndTheSelectionFollowsItsAeTitleAcrossReloads) {
    RemoteAe upper = Source("Clinic", "ZED", "pacs.local", 104);
    RemoteAe lower = Source("clinic", "ALPHA", "pacs.local", 105);
    upper.AllowedServices = {"remote-query", "remote-retrieve"};
    upper.PreferredQueryModels = {"study-root"};
    upper.IsEnabled = false;
    Store({upper, lower});
    auto page = Open();

    // ZED was stored first, and a case-sensitive sort by friendly name would keep it first,
    // because the capital in "Clinic" sorts before the small letter in "clinic". ALPHA on top
    // shows that the case of the name does not decide.
    EXPECT_THAT(Titles(*page), ElementsAre("ALPHA", "ZED"));
    const auto rows = page->mRemoteSourceRows->Snapshot();
    ASSERT_EQ(rows.size(), 2u);
    // ZED allows both query and retrieve, yet its row reads Disabled for both: the switch on the
    // entry outranks its services.
    EXPECT_EQ(rows[1]->Endpoint, "ZED @ pacs.local:104 (Disabled)");
    EXPECT_EQ(rows[1]->ResolutionSummary, "Query: Disabled | Retrieve: Disabled");
    // The second figure counts all registered sources, disabled ones included; the first counts
    // those ready for use, here none.
    EXPECT_EQ(page->txtRemoteScuSourceSummary->Text(), "Search 0/2 | Retrieve 0/2");
    // The registry drops an entry without a title; a row of one still reads sensibly.
    RemoteAe bare;
    bare.Port = 104;
    // The row is built directly, without the registry. Both title and host are absent, and the
    // resolution summary names the missing title first. The entry counts as enabled by default.
    const auto unnamed = ConfigPage::BuildRemoteDicomSourcePanelRow(bare, {});
    EXPECT_EQ(unnamed.FriendlyName, "Unnamed source");
    EXPECT_EQ(unnamed.Endpoint, "(missing AE) @ (missing host):104 (Enabled)");
    EXPECT_EQ(unnamed.ResolutionSummary, "Query: Missing AE | Retrieve: Missing AE");
    EXPECT_EQ(page->txtRemoteScuRunnerBadge->Text(), "No automation rules");
    EXPECT_EQ(page->txtRemoteScuAutomationSummary->Text(), "Rules 0 | poll scheduler stopped");

    // The first row is selected and shown in the summary, the editor and the query box.
    EXPECT_EQ(page->txtRemoteScuSourceAeTitle->Text(), "ALPHA");
    EXPECT_EQ(page->txtRemoteScuSelectedSource->Text(), "clinic | ALPHA @ pacs.local:105 (Enabled)");
    EXPECT_EQ(page->txtRemoteScuRegistryHost->Text(), "pacs.local");

    Select(*page, "ZED");
    EXPECT_EQ(page->txtRemoteScuSourceAeTitle->Text(), "ZED");
    EXPECT_FALSE(page->chkRemoteScuRegistryEnabled->IsChecked());
    EXPECT_TRUE(page->chkRemoteScuRegistryStudyRoot->IsChecked());
    // ZED is the second row, so a reload that fell back to the first one would select ALPHA and
    // fail the next check.
    Run(*page, page->btnRemoteScuReloadSources_Click());
    EXPECT_EQ(page->SelectedRemoteDicomSourceRow()->AETitle, "ZED");
    EXPECT_EQ(Status(*page), "Reloaded remote source registry.");
    EXPECT_FALSE(page->mRemoteSourceEditorHasUnsavedChanges);
}

TEST_F(RemoteSources, AnEmptyRegistryShowsTheNewSourceState) {
    auto page = Open();
    EXPECT_EQ(page->txtRemoteScuSourceSummary->Text(), "No sources");
    EXPECT_EQ(page->txtRemoteScuSetupStateBadge->Text(), "No sources");
    EXPECT_EQ(page->SelectedRemoteDicomSourceRow(), nullptr);
    EXPECT_EQ(page->txtRemoteScuSelectedSourceTitle->Text(), "New source");
    EXPECT_EQ(page->txtRemoteScuSourceWorkflowStatus->Text(), "Creating a new source. Fill in the details below, then save.");
    EXPECT_EQ(page->txtRemoteScuValidationBadge->Text(), "No source selected");
    EXPECT_EQ(page->borderRemoteScuEditorDirtyActions->Visibility(), Visibility::Collapsed);

    Run(*page, page->btnRemoteScuNewSource_Click());
    // Pressing the button marks the editor as unsaved before anything is typed. Merely opening the
    // page on an empty registry did not, although it shows the same new-source state.
    EXPECT_TRUE(page->mRemoteSourceEditorHasUnsavedChanges);
    EXPECT_EQ(page->txtRemoteScuEditorDirtyStatus->Text(), "New source details have not been saved yet.");
    EXPECT_EQ(page->txtRemoteScuVerificationHeadline->Text(), "Needs verification");
    EXPECT_EQ(Status(*page), "Editing a new remote source entry.");
}

// A registry that cannot be read is no empty one: the panel names the file and a save, whose
// base would be the empty list, is refused with the file left as it was.
TEST_F(RemoteSources, AnUnreadableRegistryIsNamedAndNeverSavedOver) {
    Store({Source("Main", "PACS", "pacs.local", 104)});
    const auto file = DicomConfigService::GetPersistedDicomSettingFilePath(
        std::nullopt, DicomConfigService::DICOM_REMOTE_AE_REGISTRY_TOKEN);
    const std::string cutShort = R"([{"AETitle":"PACS","Host":"pacs.local","Port":104,"RequireAeAllowlist":true},)";
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the page opens. It breaks off after the first entry, with no closing bracket.
    std::ofstream(file, std::ios::trunc) << cutShort;
    auto page = Open();
    const std::string named = "The registry of DICOM sources cannot be read: " + file.string() + ".";
    EXPECT_EQ(page->txtRemoteScuSourceSummary->Text(), named);
    EXPECT_EQ(page->txtRemoteScuSetupStateBadge->Text(), "Registry unreadable");

    // The new entry is complete and valid by itself, so the refusal below comes from the
    // unreadable registry and not from the editor's own checks.
    Run(*page, page->btnRemoteScuNewSource_Click());
    Type(*page, page->txtRemoteScuRegistryAeTitle, "NEWPACS");
    Type(*page, page->txtRemoteScuRegistryHost, "new.local");
    Type(*page, page->txtRemoteScuRegistryPort, "104");
    Run(*page, page->btnRemoteScuSaveSource_Click());
    EXPECT_EQ(Status(*page), "Remote source save failed: " + named + " Nothing was saved.");
    EXPECT_EQ(Dialogs().back().Title, "Remote Source Save Failed");
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), cutShort);
}

TEST_F(RemoteSources, OnlyRealEditsMakeTheEditorDirty) {
    RemoteAe main = Source("Main", "PACS", "pacs.local", 104);
    main.Notes = "Front desk";
    Store({main});
    auto page = Open();
    // The box is held as a pointer to a member of the page, so one loop can type into whichever
    // box a case names.
    struct Case {
        std::shared_ptr<Platform::Xaml::TextBox> ConfigPage::*Box;
        std::string Typed;
        bool Dirty;
    };
    // Notes are compared after trimming but with case: "front desk" is an edit, " Front desk " is
    // not. Host, AE title and friendly name ignore case, so "PACS.LOCAL" equals "pacs.local" and
    // only "other.local" counts as a change.
    const Case cases[] = {
        {&ConfigPage::txtRemoteScuRegistryNotes, "front desk", true},
        {&ConfigPage::txtRemoteScuRegistryNotes, " Front desk ", false},
        {&ConfigPage::txtRemoteScuRegistryHost, "PACS.LOCAL", false},
        {&ConfigPage::txtRemoteScuRegistryAeTitle, "pacs", false},
        {&ConfigPage::txtRemoteScuRegistryHost, "other.local", true},
        {&ConfigPage::txtRemoteScuRegistryFriendlyName, "main", false},
    };
    for (const auto& c : cases) {
        const std::string before = ((*page).*c.Box)->Text();
        Type(*page, (*page).*c.Box, c.Typed);
        EXPECT_EQ(page->mRemoteSourceEditorHasUnsavedChanges, c.Dirty) << c.Typed;
        EXPECT_EQ(page->borderRemoteScuEditorDirtyActions->Visibility(), c.Dirty ? Visibility::Visible : Visibility::Collapsed);
        EXPECT_EQ(page->txtRemoteScuEditorDirtyStatus->Text(),
                  c.Dirty ? "This source has unsaved changes." : "Source details are saved.");
        // Putting the old text back makes the editor clean again, so the next case is judged on
        // its own edit alone.
        Type(*page, (*page).*c.Box, before);
    }
    page->chkRemoteScuRegistryMoveDestination->IsChecked(true);
    Settle(*page);
    EXPECT_TRUE(page->mRemoteSourceEditorHasUnsavedChanges);

    // The store keeps no entry without a valid port, but a row of one shows an empty box.
    main.Port = 0;
    // Loading a row replaces the editor's content and its baseline, which also drops the unsaved
    // checkbox change from above. Port 0 appears as an empty box, and that difference must not
    // count as an edit.
    page->ApplyRemoteSourceEditor(std::make_shared<ConfigPage::RemoteDicomSourcePanelRow>(
        ConfigPage::BuildRemoteDicomSourcePanelRow(main, {})));
    Settle(*page);
    EXPECT_EQ(page->txtRemoteScuRegistryPort->Text(), "");
    EXPECT_FALSE(page->mRemoteSourceEditorHasUnsavedChanges);
}

TEST_F(RemoteSources, SaveChecksTheEditorBeforeTheRegistryIsTouched) {
    Store({Source("Main", "PACS", "pacs.local", 104)});
    auto page = Open();
    // The ports sit on both sides of each limit: 0 and 65536 are refused, 1 and 65535 are saved.
    // The long title has 22 characters against the 16 that DICOM allows.
    const struct {
        std::string Ae, Host, Port;
        std::optional<std::string> Refusal;
    } cases[] = {
        {"PACS", "pacs.local", "0", "Port must be a number between 1 and 65535."},
        {"PACS", "pacs.local", "65536", "Port must be a number between 1 and 65535."},
        {"PACS", "pacs.local", "abc", "Port must be a number between 1 and 65535."},
        {" ", "pacs.local", "104", "AE Title is required."},
        {"PACS", " ", "104", "Host is required."},
        {"PACS_WITH_A_LONG_TITLE", "pacs.local", "104",
         "The AE title \"PACS_WITH_A_LONG_TITLE\" is longer than 16 characters."},
        {"PACS", "pacs.local", "1", std::nullopt},
        {"PACS", "pacs.local", "65535", std::nullopt},
    };
    // Follows the last port that was saved. It stays 104 through the six refusals, then becomes 1
    // and finally 65535, so a refused save that still wrote something would show up.
    int storedPort = 104;
    for (const auto& c : cases) {
        // All three boxes are typed in every round, so no value from an earlier case remains.
        Type(*page, page->txtRemoteScuRegistryAeTitle, c.Ae);
        Type(*page, page->txtRemoteScuRegistryHost, c.Host);
        Type(*page, page->txtRemoteScuRegistryPort, c.Port);
        // Taken before the click, so that exactly one new dialog per refusal can be checked
        // whatever came earlier.
        const size_t shown = Dialogs().size();
        Run(*page, page->btnRemoteScuSaveSource_Click());
        if (c.Refusal) {
            EXPECT_EQ(Status(*page), "Remote source not saved: " + *c.Refusal);
            ASSERT_EQ(Dialogs().size(), shown + 1);
            EXPECT_EQ(Dialogs().back().Title, "Remote Source Not Saved");
            EXPECT_EQ(Dialogs().back().Content, *c.Refusal);
        } else {
            storedPort = std::stoi(c.Port);
            EXPECT_EQ(Status(*page), "Saved remote source PACS.");
            EXPECT_EQ(page->ToastTextBlock->Text(), "Saved remote source: PACS");
            EXPECT_FALSE(page->mRemoteSourceEditorHasUnsavedChanges);
        }
        EXPECT_EQ(StoredEntry("PACS")->Port, storedPort) << c.Port;
        EXPECT_TRUE(page->btnRemoteScuSaveSource->IsEnabled());
    }
    // Both successful saves changed the same entry; neither added a second one.
    EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(RemoteSources, SavingKeepsWhatTheEditorDoesNotShowAndNeverTakesAnotherEntrysTitle) {
    RemoteAe main = Source("Main", "PACS", "pacs.local", 104);
    main.ObservedServices = {"verification", "remote-query"};
    main.LastVerificationStatus = "verified";
    main.LastVerificationAt = "2024-03-01T10:00:00.0000000+00:00";
    main.StorageCommitmentDurabilityPolicy = "corlane-cloud";
    main.ProfileId = "generic-remote-pacs-pull-pacs";
    const RemoteAe other = Source("Other", "OTHER", "other.local", 11112);
    Store({main, other});
    auto page = Open();
    // Selected by title, so the test does not depend on which row comes first.
    Select(*page, "PACS");

    // A notes edit keeps history and the commitment policy.
    Type(*page, page->txtRemoteScuRegistryNotes, "Second floor");
    Run(*page, page->btnRemoteScuSaveSource_Click());
    // Also serves as the baseline for the refused rename, after which the whole entry must still
    // equal it.
    auto saved = StoredEntry("PACS");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->Notes, "Second floor");
    EXPECT_EQ(saved->StorageCommitmentDurabilityPolicy, "corlane-cloud");
    EXPECT_EQ(saved->LastVerificationStatus, "verified");

    // A rename onto the other entry's title is refused; both stay as they were.
    Type(*page, page->txtRemoteScuRegistryAeTitle, "other");
    Run(*page, page->btnRemoteScuSaveSource_Click());
    // The typed "other" clashes with the stored "OTHER", so titles are compared without regard to
    // case. The message repeats the title as it was typed.
    EXPECT_EQ(Status(*page), "Remote source not saved: A connection with AE title other already exists.");
    EXPECT_EQ(Dialogs().back().Title, "Remote Source Not Saved");
    EXPECT_EQ(StoredEntry("OTHER"), other);
    EXPECT_EQ(StoredEntry("PACS"), saved);

    // A rename onto a free title replaces the entry and keeps what the editor does not show;
    // the check, which reached the old title, does not pass to the new one.
    Type(*page, page->txtRemoteScuRegistryAeTitle, "PACS2");
    Run(*page, page->btnRemoteScuSaveSource_Click());
    EXPECT_EQ(Status(*page), "Saved remote source PACS2.");
    EXPECT_EQ(StoredEntry("PACS"), std::nullopt);
    const auto renamed = StoredEntry("PACS2");
    ASSERT_TRUE(renamed);
    EXPECT_TRUE(renamed->ObservedServices.empty());
    EXPECT_EQ(renamed->LastVerificationStatus, std::nullopt);
    EXPECT_EQ(renamed->LastVerificationAt, std::nullopt);
    EXPECT_EQ(renamed->ProfileId, main.ProfileId);
    EXPECT_EQ(renamed->StorageCommitmentDurabilityPolicy, "corlane-cloud");
    // Still two entries: the rename took the place of PACS and did not leave it beside PACS2.
    EXPECT_EQ(Stored().size(), 2u);
    EXPECT_EQ(page->SelectedRemoteDicomSourceRow()->AETitle, "PACS2");

    // A new source under a title already registered would replace that entry too.
    Run(*page, page->btnRemoteScuNewSource_Click());
    // Host and port are valid here, which leaves the title as the only ground for refusal.
    Type(*page, page->txtRemoteScuRegistryAeTitle, "OTHER");
    Type(*page, page->txtRemoteScuRegistryHost, "elsewhere");
    Type(*page, page->txtRemoteScuRegistryPort, "104");
    Run(*page, page->btnRemoteScuSaveSource_Click());
    EXPECT_EQ(Status(*page), "Remote source not saved: A connection with AE title OTHER already exists.");
    EXPECT_EQ(StoredEntry("OTHER"), other);
}

// A check proves the endpoint it reached: a new host or port is saved unchecked.
TEST_F(RemoteSources, ANewHostOrPortClearsTheVerificationAndTheObservedServices) {
    const struct {
        const char* Name;
        std::string Host;
        std::string Port;
        bool Kept;
    } cases[] = {
        {"notes only", "pacs.local", "104", true},
        {"new host", "other.local", "104", false},
        {"new port", "pacs.local", "11112", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Entry and page are built anew in each round, so a check cleared by one case cannot
        // influence the next.
        RemoteAe main = Source("Main", "PACS", "pacs.local", 104);
        main.ObservedServices = {"verification", "remote-query"};
        main.ObservedCapabilitiesAt = "2024-03-01T10:00:00.0000000+00:00";
        main.LastVerificationStatus = "verified";
        main.LastVerificationDetail = "C-ECHO succeeded";
        main.LastVerificationAt = "2024-03-01T10:00:00.0000000+00:00";
        Store({main});
        auto page = Open();
        Select(*page, "PACS");
        Type(*page, page->txtRemoteScuRegistryHost, c.Host);
        Type(*page, page->txtRemoteScuRegistryPort, c.Port);
        // The notes change in every case. This gives the first one something to save and shows
        // that an edit elsewhere does not clear the check.
        Type(*page, page->txtRemoteScuRegistryNotes, "Second floor");
        Run(*page, page->btnRemoteScuSaveSource_Click());
        EXPECT_EQ(Status(*page), "Saved remote source PACS.");
        const auto saved = StoredEntry("PACS");
        ASSERT_TRUE(saved);
        // The expected value is either the original or none at all, so a kept check must survive
        // unchanged and a dropped one must leave no status behind.
        EXPECT_EQ(saved->LastVerificationStatus, c.Kept ? main.LastVerificationStatus : std::nullopt);
        EXPECT_EQ(saved->LastVerificationAt, c.Kept ? main.LastVerificationAt : std::nullopt);
        EXPECT_EQ(saved->ObservedCapabilitiesAt, c.Kept ? main.ObservedCapabilitiesAt : std::nullopt);
        EXPECT_EQ(saved->ObservedServices.size(), c.Kept ? 2u : 0u);
    }
}

TEST_F(RemoteSources, DeleteAsksAndEmptiesTheQueryBoxOnlyForItsOwnSource) {
    Store({Source("Main", "PACS", "pacs.local", 104), Source("Other", "OTHER", "other.local", 104)});
    auto page = Open();
    Select(*page, "OTHER");

    dialogs->Script(Answer::Click("Cancel"));
    Run(*page, page->btnRemoteScuDeleteSource_Click());
    EXPECT_EQ(Status(*page), "Remote source delete canceled.");
    EXPECT_EQ(Stored().size(), 2u);

    // The query box names another source: it stays.
    page->txtRemoteScuSourceAeTitle->Text("PACS");
    dialogs->Script(Answer::Click("Continue"));
    Run(*page, page->btnRemoteScuDeleteSource_Click());
    EXPECT_EQ(Status(*page), "Deleted remote source OTHER.");
    EXPECT_EQ(Dialogs().back().Content, "Delete remote source OTHER from the package-local registry?");
    EXPECT_EQ(page->ToastTextBlock->Text(), "Deleted remote source: OTHER");
    EXPECT_THAT(Titles(*page), ElementsAre("PACS"));
    EXPECT_EQ(page->txtRemoteScuSourceAeTitle->Text(), "PACS");

    // PACS is now the only row and becomes the one deleted. The query box names it too, so this
    // time the box is emptied, unlike after the deletion of OTHER.
    dialogs->Script(Answer::Click("Continue"));
    Run(*page, page->btnRemoteScuDeleteSource_Click());
    EXPECT_EQ(Stored().size(), 0u);
    EXPECT_EQ(page->txtRemoteScuSourceAeTitle->Text(), "");
    EXPECT_EQ(page->txtRemoteScuSourceSummary->Text(), "No sources");

    // No answer is queued for this click: with nothing selected and no title given, the page shows
    // a notice instead of asking for confirmation.
    Run(*page, page->btnRemoteScuDeleteSource_Click());
    EXPECT_EQ(Status(*page), "Delete skipped: no remote source is selected.");
    EXPECT_EQ(Dialogs().back().Content, "Select a remote source or enter an AE Title to delete.");
}

} // namespace
} // namespace ConfigPageTest
