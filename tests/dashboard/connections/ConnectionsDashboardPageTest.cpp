/*
 * Tests the dashboard page as a user meets it: arriving with a navigation parameter, checking
 * connections, switching sections, leaving and importing folders. The shared fixture feeds one
 * listener and two remote connections through the fake service, and tests change those rows to
 * steer the next refresh. Many checks count service calls before and after a step, because an
 * unwanted echo or re-read shows nowhere else. Gates hold a call open where the state during
 * loading or after leaving matters. Tests that touch application-wide resources or the folder
 * picker put them back at the end.
 */
#include "ConnectionsDashboardPageFixture.h"

#include "platform/xaml/Controls.h"
#include "shell/AppResources.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>

namespace ConnDashTest {
namespace {

class DashboardPage : public PageFixture {
protected:
    void SetUp() override {
        PageFixture::SetUp();
        // Port 0 means no port is known; the edit overlay test relies on it to see the default
        // appear.
        auto modality = Remote("HFA3", "Field analyser", "10.0.0.9", 0);
        modality.RoleKind = "modality";
        modality.Direction = "Inbound";
        modality.Notes = "Room 2";
        modality.AllowsStorageCommitmentCallback = true;
        // Tests rely on this order: rows[0] is the listener they restart, and PACS1, the first
        // remote row, is what the page selects when the parameter names no known connection.
        rows = {Listener(), Remote("PACS1", "Office PACS"), modality};
        // Reads rows afresh on each call, so a test that assigns to rows[0] changes what the next
        // refresh returns.
        service->snapshot = [this] { return SnapshotOf(rows); };
    }
    bool OverlayOpen(ConnectionsDashboardPage& page) { return page.AddConnectionOverlay->Visibility() == Visibility::Visible; }

    std::vector<ConnectionDashboardRow> rows;
};

TEST_F(DashboardPage, TheNavigationParameterChoosesSectionSelectionSetupOrWizard) {
    struct Case {
        std::any parameter;
        const char* what;
        const char* section;
        const char* selectedAE;
        bool verifiesAll;
        bool overlay;
        int step;
        // Null means that no role is expected to be chosen.
        const char* role;
        bool editing;
    };
    // Keywords and AE titles match in any case, and "Rules " shows that blanks around a keyword
    // are dropped. A prefix must stand at the very start: " setup:HFA3" is looked up as an AE
    // title, matches nothing and falls back to PACS1. Both prefixes suppress the verify-all on
    // arrival, even "add:" without a role, which opens no overlay.
    const std::vector<Case> cases = {
        {std::any(), "none", "connections", "PACS1", true, false, 1, nullptr, false},
        {std::any(42), "not text", "connections", "PACS1", true, false, 1, nullptr, false},
        {std::any(std::string("  ")), "blank", "connections", "PACS1", true, false, 1, nullptr, false},
        {std::any(std::string("Rules ")), "keyword", "rules", "PACS1", true, false, 1, nullptr, false},
        {std::any(std::string("SETUP:HFA3")), "setup in capitals", "connections", "HFA3", false, true, 2, "modality", true},
        {std::any(std::string(" setup:HFA3")), "leading blank: an AE title", "connections", "PACS1", true, false, 1, nullptr,
         false},
        {std::any(std::string("hfa3")), "a bare AE title", "connections", "HFA3", true, false, 1, nullptr, false},
        {std::any(std::string("add: Peer")), "add a peer", "connections", "PACS1", false, true, 2, "peer", false},
        {std::any(std::string("add:")), "add without role", "connections", "PACS1", false, false, 1, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The service is shared by all cases, so its log keeps growing; comparing with the count
        // before this navigation shows whether this arrival verified anything.
        const size_t verified = service->CountOf("VerifyRemoteSource");
        auto page = Open(c.parameter);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(frame->CurrentSourcePageType(), PageTypes::ConnectionsDashboardPage);
        EXPECT_EQ(vm->ActiveSection(), c.section);
        ASSERT_NE(vm->SelectedConnection(), nullptr);
        EXPECT_EQ(vm->SelectedConnection()->SourceAETitle, Text(c.selectedAE));
        EXPECT_EQ(service->CountOf("VerifyRemoteSource") > verified, c.verifiesAll);
        EXPECT_EQ(OverlayOpen(*page), c.overlay);
        EXPECT_EQ(page->AddConnectionStep(), c.step);
        // The null check comes first because a std::string cannot be built from a null pointer.
        EXPECT_EQ(page->AddConnectionRoleKind(), c.role ? Text(c.role) : std::nullopt);
        EXPECT_EQ(page->AddConnectionIsEditing(), c.editing);
        // The selection the page shows is the view model's.
        EXPECT_EQ(std::any_cast<VM::RowPtr>(page->ConnectionsList->SelectedItem()), vm->SelectedConnection());
    }
    // "setup:" opens the edit overlay filled from the row; a port of 0 shows the default.
    auto page = Open(std::string("setup:hfa3"));
    // The parameter was typed in small letters; the box shows the title as the row stores it.
    EXPECT_EQ(page->AddConnectionAeTitleTextBox->Text(), "HFA3");
    EXPECT_EQ(page->AddConnectionPortTextBox->Text(), "104");
    EXPECT_EQ(page->AddConnectionNotesTextBox->Text(), "Room 2");
    EXPECT_EQ(page->AddConnectionNextButton->Content(), "Save changes");
    EXPECT_EQ(page->AddConnectionStatusText->Text(),
              "Update this connection's identity, then verify it again if endpoint details changed.");
}

TEST_F(DashboardPage, FlowLeavesAtOnceAndTheArrivalStopsWithoutVerifyingOrArmingTheTimer) {
    // With a listener still starting, an ordinary arrival would arm the re-read timer, so the zero
    // counts below mean something.
    rows[0] = Listener("Starting");
    frame->Navigate(PageTypes::ConnectionsDashboardPage, std::string(" FLOW"));
    // Already true at the outset if no snapshot was requested; otherwise it waits for the load to
    // end, so a wrongly started refresh is caught by the counts instead of being missed.
    rt.Ui().RunUntil([&] { return service->CountOf("GetSnapshot") == 0 || !vm->IsLoading(); });
    rt.RunUntilIdle();
    EXPECT_EQ(frame->CurrentSourcePageType(), PageTypes::DicomHubSummaryPage);
    // The timer ticks once a second, so ten virtual seconds leave ample room for an unwanted
    // re-read to show up.
    rt.AdvanceBy(10s);
    rt.RunUntilIdle();
    EXPECT_EQ(service->CountOf("GetSnapshot"), 0u);
    EXPECT_EQ(service->CountOf("VerifyRemoteSource"), 0u);

    // Left while its first refresh runs: no C-ECHO to every remote, no timer afterwards.
    service->snapshotGate.Close();
    // Navigates directly instead of through Open, whose settling would wait for the refresh held
    // at the gate.
    frame->Navigate(PageTypes::ConnectionsDashboardPage);
    // This pointer keeps the page alive after the frame moves on, so its timer can still be asked
    // about.
    auto page = std::dynamic_pointer_cast<ConnectionsDashboardPage>(frame->Content());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(service->snapshotGate.WaitEntered());
    frame->Navigate(PageTypes::ConfigPage);
    service->snapshotGate.Open();
    Settle(*page);
    EXPECT_FALSE(page->IsListenerStartupRefreshTimerRunning());
    rt.AdvanceBy(10s);
    rt.RunUntilIdle();
    // The one call is the refresh that was held; its completion after leaving started nothing
    // further.
    EXPECT_EQ(service->CountOf("GetSnapshot"), 1u);
    EXPECT_EQ(service->CountOf("VerifyRemoteSource"), 0u);
}

TEST_F(DashboardPage, AStartingListenerIsReReadSixTimesAfterEachResetAndNotAfterLeaving) {
    rows[0] = Listener("Starting");
    auto page = Open();
    ASSERT_TRUE(page->IsListenerStartupRefreshTimerRunning());
    const size_t afterArrival = service->CountOf("GetSnapshot");
    EXPECT_EQ(afterArrival, 2u) << "the arrival refresh and the one after verify-all";
    // One tick more than the limit: the first six each re-read, the seventh adds nothing, so the
    // total stops at six.
    for (int i = 0; i < 7; ++i) Tick(*page);
    EXPECT_EQ(service->CountOf("GetSnapshot"), afterArrival + 6);
    EXPECT_FALSE(page->IsListenerStartupRefreshTimerRunning());

    // Verify-all and save-detail each arm six more.
    Click(*page, page->VerifyAllButton_Click());
    EXPECT_TRUE(page->IsListenerStartupRefreshTimerRunning());
    // Taken after the click has settled, so the refreshes of verify-all itself are not counted
    // among the six.
    size_t base = service->CountOf("GetSnapshot");
    for (int i = 0; i < 8; ++i) Tick(*page);
    EXPECT_EQ(service->CountOf("GetSnapshot"), base + 6);
    Click(*page, page->SaveSelectedDetailButton_Click());
    base = service->CountOf("GetSnapshot");
    // Uses up just one of the six re-reads, so the timer is still running for the next step.
    Tick(*page);
    EXPECT_EQ(service->CountOf("GetSnapshot"), base + 1);

    // The listener comes up: the next re-read stops the timer.
    rows[0] = Listener("Listening");
    // This is the second of the six re-reads, so the timer stops because of the new status and not
    // because the limit is reached.
    Tick(*page);
    EXPECT_FALSE(page->IsListenerStartupRefreshTimerRunning());

    // Leaving stops it; a button finishing afterwards does not arm it again.
    rows[0] = Listener("Starting");
    Click(*page, page->VerifyAllButton_Click());
    ASSERT_TRUE(page->IsListenerStartupRefreshTimerRunning());
    // Holds the next verify-all in mid-flight, so that the page can be left while its click
    // handler is still running.
    service->verifyGate.Close();
    auto pending = page->VerifyAllButton_Click();
    ASSERT_TRUE(service->verifyGate.WaitEntered());
    frame->Navigate(PageTypes::ConfigPage);
    EXPECT_FALSE(page->IsListenerStartupRefreshTimerRunning());
    service->verifyGate.Open();
    rt.RunToCompletion(pending);
    // Read after the handler has ended, so a refresh of its own is not counted and an increase
    // could come only from the timer.
    base = service->CountOf("GetSnapshot");
    rt.AdvanceBy(10s);
    rt.RunUntilIdle();
    EXPECT_FALSE(page->IsListenerStartupRefreshTimerRunning());
    EXPECT_EQ(service->CountOf("GetSnapshot"), base);
}

TEST_F(DashboardPage, BannerBrushesComeFromTheResourcesWithFixedFallbacks) {
    auto& resources = Platform::Xaml::Application::Current().Resources();
    // A missing brush turns into "none", so the comparison fails with a readable value instead of
    // dereferencing nothing.
    const auto argb = [](const std::optional<Platform::Xaml::SolidColorBrush>& b) { return b ? b->Color().ToString() : std::string("none"); };
    const auto fallback = [](uint32_t v) { return StatusBadge::BrushFromArgb(v).Color().ToString(); };
    service->verifySource = [](const Text& ae) {
        ConnectionDashboardVerifyResult r;
        r.Succeeded = true;
        r.SourceAETitle = ae;
        return r;
    };
    // The "setup:" route is used because it does not verify on arrival, which leaves the banner
    // idle. Its overlay is then closed again.
    auto page = Open(std::string("setup:PACS1"));
    page->CancelAddConnectionButton_Click();
    // Idle on an Ok row shows the row's kind: Ok colours, all from the fallbacks.
    EXPECT_EQ(argb(page->VerifyStatusBanner->Background()), fallback(0x1A4ED397));
    EXPECT_EQ(argb(page->VerifyStatusBanner->BorderBrush()), fallback(0xFF4ED397));
    Grab("ConnectionsDashboardPage-banner-ok.png");

    // One key gets a real brush and the other a value of the wrong type. The background must take
    // the resource while the border and text fall back, which shows that each brush is resolved by
    // itself.
    resources.Insert("ErrSoftBrush", Platform::Xaml::SolidColorBrush(*Platform::Xaml::Color::Parse("#FF112233")));
    resources.Insert("ErrBrush", std::string("not a brush"));
    // A default-constructed result stands for a check that did not succeed, which gives the banner
    // its error kind.
    service->verifySource = [](const Text&) { return ConnectionDashboardVerifyResult{}; };
    Click(*page, page->VerifyButton_Click());
    EXPECT_EQ(vm->VerifyBannerKind(), StatusKind::Err);
    EXPECT_EQ(argb(page->VerifyStatusBanner->Background()), Platform::Xaml::Color::Parse("#FF112233")->ToString());
    EXPECT_EQ(argb(page->VerifyStatusBanner->BorderBrush()), fallback(0xFFE16464));
    EXPECT_EQ(page->VerifyStatusTextBlock->Foreground().Color().ToString(), fallback(0xFFE16464));
    Grab("ConnectionsDashboardPage-banner-err.png");

    // Pending while a check runs: the neutral colours.
    service->verifyGate.Close();
    // The task is kept, not awaited, because it stays at the closed gate while the pending colours
    // are checked.
    auto pending = page->VerifyButton_Click();
    ASSERT_TRUE(service->verifyGate.WaitEntered());
    EXPECT_EQ(argb(page->VerifyStatusBanner->Background()), fallback(0xFF050507));
    EXPECT_EQ(page->VerifyStatusTextBlock->Foreground().Color().ToString(), fallback(0xFFB8B8BE));
    Grab("ConnectionsDashboardPage-banner-pending.png");
    service->verifyGate.Open();
    Click(*page, std::move(pending));
    // The dictionary belongs to the application and outlives this test; an empty value holds no
    // brush, so later lookups use the fallbacks again.
    resources.Insert("ErrSoftBrush", std::any());
    resources.Insert("ErrBrush", std::any());
}

TEST_F(DashboardPage, TheApplicationsColoursReachTheBanner) {
    auto& resources = Platform::Xaml::Application::Current().Resources();
    TalWinRT::InstallApplicationResources();
    // Dereferences the lookup, so the key must exist as a brush. Expected colours come from the
    // installed resources, so a change of palette does not break the test.
    const auto colour = [&](const char* key) { return resources.TryLookup<Platform::Xaml::SolidColorBrush>(key)->Color(); };
    auto page = Open(std::string("setup:PACS1"));
    page->CancelAddConnectionButton_Click();
    EXPECT_EQ(page->VerifyStatusBanner->Background()->Color(), colour("OkSoftBrush"));
    EXPECT_EQ(page->VerifyStatusBanner->BorderBrush()->Color(), colour("OkBrush"));
    EXPECT_EQ(page->VerifyStatusTextBlock->Foreground().Color(), colour("OkBrush"));
    Grab("ConnectionsDashboardPage-app-colours.png");
    // Emptied so that these colours do not leak into tests that expect the fixed fallbacks.
    resources.Clear();
}

TEST_F(DashboardPage, SideNavigationStylesExactlyTheActiveSection) {
    auto page = Open(std::string("worklist"));
    // Collects the names of the items that carry the selected style, so one comparison checks both
    // that the right item has it and that the others do not. If the style is not found the list is
    // empty and the test fails.
    const auto selected = [&] {
        std::vector<std::string> names;
        const auto style = page->RootGrid->Resources().TryLookup<std::shared_ptr<const Platform::Xaml::Style>>(
            "SideNavSelectedItemStyle");
        for (auto* item : {page->ConnectionsNavItem.get(), page->WorklistNavItem.get(), page->RulesNavItem.get()}) {
            if (style && item->Style() == *style) names.push_back(item->Name());
        }
        return names;
    };
    EXPECT_THAT(selected(), ::testing::ElementsAre("WorklistNavItem"));
    Grab("ConnectionsDashboardPage-worklist.png");
    // Set on the view model and not by a tap, so this also shows that the page follows a change it
    // did not start; capitals are accepted.
    vm->SetActiveSection(std::string("RULES"));
    EXPECT_THAT(selected(), ::testing::ElementsAre("RulesNavItem"));
    Grab("ConnectionsDashboardPage-rules.png");
    page->ConnectionsNav_Tapped();
    EXPECT_THAT(selected(), ::testing::ElementsAre("ConnectionsNavItem"));
    page->FlowNav_Tapped();
    EXPECT_EQ(frame->CurrentSourcePageType(), PageTypes::DicomHubSummaryPage);
}

// Walks the logical tree depth first and adds each switch it meets. The pointers belong to the
// tree, so they are valid only while the caller keeps the page alive.
void FindSwitches(Platform::Xaml::FrameworkElement& element, std::vector<Platform::Xaml::ToggleSwitch*>& into) {
    if (auto* s = dynamic_cast<Platform::Xaml::ToggleSwitch*>(&element)) into.push_back(s);
    for (auto* child : element.LogicalChildren()) FindSwitches(*child, into);
}

TEST_F(DashboardPage, TheCloudSwitchesCannotBeFlickedWhileTheDashboardLoads) {
    // Closed before navigating, so the first load is held and the page can be examined while still
    // loading.
    service->snapshotGate.Close();
    frame->Navigate(PageTypes::ConnectionsDashboardPage);
    auto page = std::dynamic_pointer_cast<ConnectionsDashboardPage>(frame->Content());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(service->snapshotGate.WaitEntered());
    std::vector<Platform::Xaml::ToggleSwitch*> switches;
    FindSwitches(*page, switches);
    // Fixes the number before the loops, which would otherwise pass without checking anything if
    // no switch were found.
    ASSERT_EQ(switches.size(), 2u);
    for (auto* s : switches) {
        SCOPED_TRACE(s->Header());
        EXPECT_FALSE(s->IsEnabled());
        // Tries to toggle despite the disabled state; the switch must stay off.
        s->PerformToggle();
        EXPECT_FALSE(s->IsOn());
    }
    service->snapshotGate.Open();
    Settle(*page);
    for (auto* s : switches) {
        SCOPED_TRACE(s->Header());
        EXPECT_TRUE(s->IsEnabled());
        // The Qt widget has an enabled state of its own, which must follow the control's for the
        // user to be able to click.
        EXPECT_TRUE(s->Widget()->isEnabled());
    }
    // The earlier toggle attempt must not have reached the view model either.
    EXPECT_FALSE(vm->CloudQueryRetrieveDiscoveryEnabled());
}

TEST_F(DashboardPage, ButtonsReachTheirPagesAndTheFolderImport) {
    auto page = Open();
    page->AdvancedDicomSettingsButton_Click();
    EXPECT_EQ(frame->CurrentSourcePageType(), PageTypes::ConfigPage);
    frame->GoBack();
    // Fetched again from the frame, since going back may show a different page object from the one
    // held before.
    page = std::dynamic_pointer_cast<ConnectionsDashboardPage>(frame->Content());
    ASSERT_NE(page, nullptr);
    Settle(*page);
    page->BackButton_Click();
    EXPECT_EQ(frame->CurrentSourcePageType(), PageTypes::ConnectionsDashboardPage) << "nothing behind it";

    // A cancelled picker imports nothing; a chosen folder goes to the import.
    auto picker = std::make_shared<Platform::Xaml::HeadlessFolderPicker>();
    Platform::Xaml::IFolderPicker::SetInstance(picker);
    picker->ScriptCancel();
    // The picker reports a cancel, so the hub must not be called; the empty log also shows that
    // arriving on the page used no logged hub service.
    Click(*page, page->ImportDicomFolderButton_Click());
    EXPECT_TRUE(hub.calls.empty());
    TestKit::TempDir media;
    std::filesystem::create_directories(media / "exam");
    // The last part of the path becomes the import's label, which is why the log reads
    // "Import(exam)".
    picker->ScriptFolder(media / "exam");
    Click(*page, page->ImportDicomFolderButton_Click());
    EXPECT_THAT(hub.calls, ::testing::ElementsAre("Import(exam)"));
    ASSERT_FALSE(picker->Shown().empty());
    EXPECT_THAT(picker->Shown().back().FileTypeFilter, ::testing::ElementsAre("*"));
    // A picker that cannot be shown imports nothing and leaves the page working.
    Click(*page, page->ImportDicomFolderButton_Click());
    // Both scripted answers are used up, so the third click finds nothing to show; the count stays
    // at the one import from before.
    EXPECT_EQ(hub.calls.size(), 1u);
    // The picker instance is process-wide, so it is taken out again for the tests that follow.
    Platform::Xaml::IFolderPicker::SetInstance(nullptr);
}

} // namespace
} // namespace ConnDashTest

namespace ConnDashTest {
namespace {

TEST_F(DashboardPage, AProfilesPrimaryButtonEnsuresItAndOpensItsConnectionSetup) {
    ConnectionDashboardProfileRow profile;
    profile.Name = "HFA3 FORUM replacement";
    profile.TemplateId = "zeiss-hfa3-forum-replacement";
    profile.SetupRoleKind = "modality";
    // Replaces the fixture's snapshot: the profile is copied into the lambda, while the rows are
    // still read through the fixture on each call.
    service->snapshot = [this, profile] {
        auto s = SnapshotOf(rows);
        s.Profiles = {profile};
        return s;
    };
    auto page = Open();
    ASSERT_EQ(page->ProfilesList->ItemCount(), 1u);
    // Reaches the button by its place in the card: the last child is the row of buttons and its
    // first child is the primary one. If the layout changes, the reference casts throw and the
    // test fails.
    auto& card = dynamic_cast<Platform::Xaml::Panel&>(page->ProfilesList->ContainerAt(0));
    auto& buttons = dynamic_cast<Platform::Xaml::Panel&>(*card.ChildAt(card.ChildCount() - 1));
    auto primary = std::dynamic_pointer_cast<Platform::Xaml::Button>(buttons.ChildAt(0));
    ASSERT_NE(primary, nullptr);
    // Presses the real button, so its wiring is tested too. No task comes back from this, hence
    // the explicit settling afterwards.
    primary->PerformClick();
    Settle(*page);
    EXPECT_EQ(service->CountOf("EnsureProfile(zeiss-hfa3-forum-replacement)"), 1u);
    // The fake answers with an empty detail and a status padded with blanks, so this text is the
    // trimmed status.
    EXPECT_EQ(vm->ProfileActionDetail(), "Draft profile created");
    EXPECT_EQ(page->AddConnectionOverlay->Visibility(), Visibility::Visible);
    // Comes from the profile's SetupRoleKind, which decides the role the setup overlay opens with.
    EXPECT_EQ(page->AddConnectionRoleKind(), "modality");
    // A placeholder is only a hint in the box; the test does not claim that an AE title has been
    // filled in.
    EXPECT_EQ(page->AddConnectionAeTitleTextBox->PlaceholderText(), "HFA3");
}

} // namespace
} // namespace ConnDashTest
