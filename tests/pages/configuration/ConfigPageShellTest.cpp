/*
 * Checks the settings page as a whole: that its elements and events are connected, how it loads
 * when all goes well and when a step fails, and what happens on leaving it. What loading reads,
 * such as devices, import folders, injected faults and the traffic limit, has to be in place
 * before Open. Clicks may leave work on the dispatcher, so tests call rt.RunUntilIdle before they
 * look at the result, and navigations are then read from arrivals. The live tower and the current
 * view belong to App, not to the page, and are checked there as well.
 */
#include "pages/configuration/ConfigPageFixture.h"

#include "model/ParamsDTO.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace ConfigPageTest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Shell = ConfigPageFixture;

// Every element the page's code reaches, by the name the layout gives it; the field's type
// is the element's type, and the loader refuses a named element of another type.
TEST_F(Shell, EveryNamedElementIsConnected) {
    auto page = Open();
    ASSERT_TRUE(page->ToastStoryboard);
// Pairs an element's name as text with whether its pointer is set, so a failure can print the
// name. An element left out of the list below goes unchecked here.
#define EL(name) {#name, page->name != nullptr}
    const std::vector<std::pair<std::string, bool>> elements = {
        EL(ActionBarGrid), EL(MainViewPortGrid), EL(StatusBarGrid), EL(canvasLiveTower), EL(canvasActivityMessage),
        EL(StatusBar), EL(pivotConfigWorkspace), EL(scrollViewerDicomSupport), EL(txtDicomStatus), EL(txtAppPackageName),
        EL(pivotDicomSupport), EL(txtRemoteScuRetrieveDisposition), EL(txtRemoteScuRetrieveSummary),
        EL(listViewRemoteScuRetrievedInstances), EL(txtRemoteScuStudyDetailSummary),
        EL(listViewRemoteScuStudyDetailInstances), EL(txtRemoteScuQuerySummary), EL(listViewRemoteScuQueryResults),
        EL(txtRemoteScuRetrieveStudyInstanceUid), EL(txtRemoteScuRetrieveSeriesInstanceUid),
        EL(txtRemoteScuRetrieveSopInstanceUid), EL(txtRemoteScuSourceAeTitle), EL(txtRemoteScuMaxResults),
        EL(txtRemoteScuPatientLastName), EL(txtRemoteScuPatientFirstName), EL(txtRemoteScuPatientId),
        EL(txtRemoteScuAccessionNumber), EL(txtRemoteScuModality), EL(txtRemoteScuStudyInstanceUid),
        EL(txtRemoteScuStudyDateTo), EL(btnRemoteScuStudyDateToCalendar), EL(calendarRemoteScuStudyDateTo),
        EL(txtRemoteScuStudyDate), EL(btnRemoteScuStudyDateFromCalendar), EL(calendarRemoteScuStudyDateFrom),
        EL(txtRemoteScuPatientBirthDate), EL(btnRemoteScuPatientBirthDateCalendar),
        EL(calendarRemoteScuPatientBirthDate), EL(txtRemoteScuOperationStatus), EL(btnRemoteScuQueryStudies),
        EL(btnRemoteScuRetrieve), EL(btnRemoteScuAcceptRetrieved), EL(listViewRemoteScuSources),
        EL(borderRemoteScuEditorDirtyActions), EL(txtRemoteScuEditorDirtyStatus), EL(btnRemoteScuSaveSource),
        EL(txtRemoteScuRegistryNotes), EL(txtRemoteScuSelectedNotes), EL(txtRemoteScuSelectedConfiguredHints),
        EL(chkRemoteScuRegistryMoveDestination), EL(chkRemoteScuRegistryStorageCommitment),
        EL(chkRemoteScuRegistryEnabled), EL(chkRemoteScuRegistryRemoteQuery), EL(chkRemoteScuRegistryRemoteRetrieve),
        EL(chkRemoteScuRegistryStudyRoot), EL(chkRemoteScuRegistryAutoAcceptRetrieve),
        EL(txtRemoteScuRegistryFriendlyName), EL(txtRemoteScuRegistryAeTitle), EL(txtRemoteScuRegistryHost),
        EL(txtRemoteScuRegistryPort), EL(borderRemoteScuVerificationResult), EL(txtRemoteScuSelectedSource),
        EL(txtRemoteScuSelectedObservedCapabilities), EL(txtRemoteScuSelectedVerification),
        EL(txtRemoteScuVerificationHeadline), EL(txtRemoteScuVerificationDetail), EL(btnRemoteScuVerifySource),
        EL(btnRemoteScuDeleteSource), EL(txtRemoteScuSelectedSourceTitle), EL(txtRemoteScuSelectedSourceStatus),
        EL(txtRemoteScuSelectedSourceCapabilities), EL(txtRemoteScuSourceWorkflowStatus), EL(btnRemoteScuNewSource),
        EL(btnRemoteScuReloadSources), EL(txtRemoteScuSourceNote), EL(btnRemoteScuCreateGenericRemotePacsProfile),
        EL(btnRemoteScuRunManualAutomation), EL(btnRemoteScuRunDuePollAutomation),
        EL(txtDicomAutomationProfileSummary), EL(txtRemoteScuAutomationSummary), EL(txtRemoteScuSourceSummary),
        EL(txtRemoteScuRunnerBadge), EL(txtRemoteScuValidationBadge), EL(txtRemoteScuSetupStateBadge),
        EL(txtMwlSourceNote), EL(txtMwlOperationStatus), EL(txtMwlCacheRowsStatus), EL(listViewMwlEntries),
        EL(txtMwlSelectedPatient), EL(txtMwlSelectedProcedure), EL(txtMwlSelectedStep), EL(txtMwlSelectedStation),
        EL(txtMwlSelectedSourceItem), EL(txtMwlSelectedWorklistItem), EL(txtMwlSearch), EL(btnMwlClearSearch),
        EL(btnMwlCaptureSourceAudit), EL(btnMwlRefresh), EL(btnMwlClearCache), EL(btnMwlReloadRows),
        EL(btnMwlRemoveSelected), EL(txtMwlSourceMode), EL(txtMwlSourceDetail), EL(txtMwlStatus), EL(txtMwlLastSuccess),
        EL(txtMwlLastAttempt), EL(txtMwlCachedRows), EL(txtMwlLastFailure), EL(btnCreateDicomScript),
        EL(btnDicomRestart), EL(chkLimitDicom), EL(txtDicomAeTitle), EL(txtDicomPort), EL(checkUseIpv6),
        EL(txtLocalIpv4Address), EL(txtLocalIpv6Address), EL(gridDevicesWorkspace), EL(DeviceManagementPaneGrid),
        EL(listViewImportFolders), EL(btnOpenExportSettings), EL(btnSetWatchFolder), EL(txtSetWatchFolderText),
        EL(btnCloseDevicePane), EL(btnOpenDevicePane), EL(DeviceManagementHeaderStack), EL(DevicePanelToastContainer),
        EL(DevicePane), EL(listViewDevices), EL(statusTextBlock), EL(ToastTextBlock), EL(txtDriveLetter),
        EL(txtDriveUser), EL(txtDrivePwd), EL(InfoBarGrid), EL(txtActionBarUsername), EL(stackActionBarGlobalControls),
        EL(btnActionBarGlobalPatient), EL(btnActionBarGlobalUnsaved), EL(btnActionBarGlobalMore),
        EL(menuActionBarGlobalMoreLogout), EL(menuActionBarGlobalMoreHelp), EL(menuActionBarGlobalMoreSettings),
        EL(backButton), EL(pageTitle), EL(txtFocusTarget)};
#undef EL
    // EXPECT instead of ASSERT, so that one run reports all the missing elements.
    for (const auto& [name, present] : elements) EXPECT_TRUE(present) << name;
    // The console shows as the second item of both pivots.
    EXPECT_GE(page->pivotConfigWorkspace->ItemCount(), 2u);
    EXPECT_GE(page->pivotDicomSupport->ItemCount(), 2u);
}

// Each event of the layout and of the list rows reaches the handler of its name, and a row's
// buttons carry their own row's record.
TEST_F(Shell, EachEventReachesItsHandler) {
    // Two devices, so that a button carrying another row's record would be noticed. The extra
    // folder gives the import list content to show.
    cloud.AddDevice({{"name", "Topcon Maestro"}});
    cloud.AddDevice({{"name", "Zeiss Cirrus"}});
    fs::create_directories(inbox / "extra-folder");
    auto page = Open();
    ASSERT_EQ(page->mDevices->Size(), 2u);
    ASSERT_GT(page->mImportFolders->Size(), 0u);
    // Filled by the probe in the order the handlers are reached. It is cleared before each action,
    // so that its entries belong to that action alone.
    std::vector<std::pair<std::string, Platform::Xaml::FrameworkElement*>> seen;
    page->SetHandlerProbeForTesting([&](const std::string& name, Platform::Xaml::FrameworkElement& sender) {
        seen.push_back({name, &sender});
    });
    using Action = std::function<void()>;
    // Buttons that wait for a selection or a search are switched on for the click.
    const auto click = [](const std::shared_ptr<Platform::Xaml::Button>& b) -> Action {
        // The button pointer is captured by value because the action runs later, from the table,
        // after this lambda's argument is gone.
        return [b] {
            b->IsEnabled(true);
            b->PerformClick();
        };
    };
    const auto check = [](const std::shared_ptr<Platform::Xaml::CheckBox>& b, bool on) -> Action {
        return [b, on] { b->IsChecked(on); };
    };
    // Checked is raised by a change of state, so both boxes start switched off, whatever loading
    // made of them. The events this may cause are dropped by the clear that follows.
    page->chkLimitDicom->IsChecked(false);
    page->checkUseIpv6->IsChecked(false);
    seen.clear();
    // Each row holds a label for failure messages, the action and the handler expected first.
    // Order matters for the check boxes: "limit off" can raise its event only because "limit on"
    // ran just before it, and the same goes for ipv6.
    const std::vector<std::tuple<std::string, Action, std::string>> table = {
        {"patient", click(page->btnActionBarGlobalPatient), "btnActionBarGlobalPatient_Click"},
        {"unsaved", click(page->btnActionBarGlobalUnsaved), "btnActionBarGlobalUnsaved_Click"},
        {"logout", [&] { page->menuActionBarGlobalMoreLogout->PerformClick(); }, "menuActionBarGlobalMoreLogout_Click"},
        {"help", [&] { page->menuActionBarGlobalMoreHelp->PerformClick(); }, "menuActionBarGlobalMoreHelp_Click"},
        {"settings", [&] { page->menuActionBarGlobalMoreSettings->PerformClick(); }, "menuActionBarGlobalMoreSettings_Click"},
        {"back", click(page->backButton), "BackButton_Click"},
        {"export settings", click(page->btnOpenExportSettings), "btnOpenExportSettings_Click"},
        {"watch folder", click(page->btnSetWatchFolder), "btnSetWatchFolder_Click"},
        {"close pane", click(page->btnCloseDevicePane), "btnCloseDevicePane_Click"},
        {"open pane", click(page->btnOpenDevicePane), "btnOpenDevicePane_Click"},
        {"device row", [&] { page->listViewDevices->PerformItemClick(0); }, "listViewDevices_ItemClick"},
        {"folder row", [&] { page->listViewImportFolders->PerformItemClick(0); }, "listViewImportFolders_ItemClick"},
        {"dicom script", click(page->btnCreateDicomScript), "btnCreateDicomScript_Click"},
        {"restart", click(page->btnDicomRestart), "btnDicomRestart_Click"},
        {"limit on", check(page->chkLimitDicom, true), "chkLimitDicoms_Checked"},
        {"limit off", check(page->chkLimitDicom, false), "chkLimitDicoms_Unchecked"},
        {"ipv6 on", check(page->checkUseIpv6, true), "checkUseIpv6_Checked"},
        {"ipv6 off", check(page->checkUseIpv6, false), "checkUseIpv6_Unchecked"},
        {"search", [&] { page->txtMwlSearch->Text("doe"); }, "txtMwlSearch_TextChanged"},
        {"clear search", click(page->btnMwlClearSearch), "btnMwlClearSearch_Click"},
        {"audit", click(page->btnMwlCaptureSourceAudit), "btnMwlCaptureSourceAudit_Click"},
        {"refresh", click(page->btnMwlRefresh), "btnMwlRefresh_Click"},
        {"clear cache", click(page->btnMwlClearCache), "btnMwlClearCache_Click"},
        {"reload", click(page->btnMwlReloadRows), "btnMwlReloadRows_Click"},
        {"remove", click(page->btnMwlRemoveSelected), "btnMwlRemoveSelected_Click"},
    };
    for (const auto& [what, act, handler] : table) {
        seen.clear();
        act();
        rt.RunUntilIdle(); // a text box reports its change through the dispatcher
        ASSERT_FALSE(seen.empty()) << what;
        // Only the first entry is compared, because a handler may set off further events, for
        // instance by changing a text box.
        EXPECT_EQ(seen.front().first, handler) << what;
    }

    // The two bar buttons of the import list have no names: they are found by their label.
    for (const auto& [label, handler] : std::vector<std::pair<std::string, std::string>>{
             {"Refresh", "btnRefreshImportFolders_Click"}, {"Create", "btnCreateDeviceImportFolders_Click"}}) {
        Platform::Xaml::AppBarButton* found = nullptr;
        // Goes through the tree depth first and keeps the first button with the label. It is a
        // std::function because a lambda held in auto could not call itself by name.
        std::function<void(Platform::Xaml::FrameworkElement*)> walk = [&](Platform::Xaml::FrameworkElement* e) {
            if (auto* b = dynamic_cast<Platform::Xaml::AppBarButton*>(e); b && b->Label() == label && !found) found = b;
            for (auto* child : e->LogicalChildren()) walk(child);
        };
        walk(page->gridDevicesWorkspace.get());
        ASSERT_NE(found, nullptr) << label;
        seen.clear();
        found->PerformClick();
        // Stricter than the table above: the click must reach exactly one handler.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen.front().first, handler);
    }

    // Row buttons: the star and the map-script button of each device row, the export
    // button of each folder row, with their own row's record.
    const auto buttonsOf = [](Platform::Xaml::FrameworkElement* row) {
        std::vector<Platform::Xaml::Button*> buttons;
        // A parent is visited before its children and children in their order, so the buttons come
        // out in layout order. The checks by index below rely on that.
        std::function<void(Platform::Xaml::FrameworkElement*)> walk = [&](Platform::Xaml::FrameworkElement* e) {
            if (auto* b = dynamic_cast<Platform::Xaml::Button*>(e)) buttons.push_back(b);
            for (auto* child : e->LogicalChildren()) walk(child);
        };
        walk(row);
        return buttons;
    };
    // The row container and the record are fetched by the same index, which ties each pair of
    // buttons to the device they must carry.
    for (size_t i = 0; i < page->mDevices->Size(); ++i) {
        const auto device = page->mDevices->GetAt(i);
        auto buttons = buttonsOf(page->listViewDevices->ContainerFromIndex(i));
        ASSERT_EQ(buttons.size(), 2u);
        seen.clear();
        for (auto* b : buttons) b->PerformClick();
        // One entry per button, in click order: the star first, then the map script.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].first, "txtStarIcon_Tapped");
        EXPECT_EQ(seen[1].first, "btnCreateMapScript_Click");
        for (const auto& [name, sender] : seen) {
            const std::any context = sender->DataContext();
            // The pointer form of any_cast gives null for a wrong type, so the test fails here
            // with a plain message before the value form below could throw.
            ASSERT_NE(std::any_cast<std::shared_ptr<Device>>(&context), nullptr);
            // Comparing shared pointers asks for the very same Device object; an equal copy would
            // not pass.
            EXPECT_EQ(std::any_cast<std::shared_ptr<Device>>(context), device) << name;
        }
    }
    // One folder row is enough here, since the list was asserted not to be empty after Open.
    const auto folder = page->mImportFolders->GetAt(0);
    auto folderButtons = buttonsOf(page->listViewImportFolders->ContainerFromIndex(0));
    ASSERT_EQ(folderButtons.size(), 1u);
    seen.clear();
    folderButtons[0]->PerformClick();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "btnSetImportFolderExportPath_Click");
    const std::any context = seen[0].second->DataContext();
    EXPECT_EQ(std::any_cast<std::shared_ptr<ImportFolder>>(context), folder);
}

TEST_F(Shell, LoadingShowsTheRingUntilTheLastPanelThenWritesTheTools) {
    // Set before Open because the check box takes its state from it during loading; the assertion
    // below expects it to be checked.
    App::aLimitDicomTraffic = true;
    std::vector<App::LiveTowerState> shown;
    // Records each state handed to the presenter while the page loads. The callback refers to a
    // local vector, so it is taken out again right after Open, before that vector can go out of
    // scope.
    App::SetLiveTowerPresenter([&](const App::LiveTowerState& s) { shown.push_back(s); });
    auto page = Open();
    App::SetLiveTowerPresenter(nullptr);
    EXPECT_EQ(App::aCurrentView.Get(), std::optional<std::string>(PageTypes::ConfigPage));
    EXPECT_EQ(page->txtActionBarUsername->Text(), "ana@clinic.test");
    EXPECT_TRUE(page->chkLimitDicom->IsChecked());
    // Only the first and the last state are fixed. Loading may report any number of states between
    // them, but it has to start with the ring on and end with it off and no text.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.front(), (App::LiveTowerState{true, "Loading settings..."}));
    EXPECT_EQ(shown.back(), (App::LiveTowerState{false, ""}));
    EXPECT_TRUE(page->FailedLoadSteps().empty());
    // Every panel was filled before the tools folder got its files.
    EXPECT_EQ(page->txtSetWatchFolderText->Text(), inbox.string());
    EXPECT_EQ(page->txtDicomStatus->Text(), "Stopped");
    EXPECT_EQ(page->txtMwlCacheRowsStatus->Text(), "No cached rows available for the active location.");
    // The instructions file is the visible sign that the closing step of loading ran.
    EXPECT_TRUE(fs::exists(corlane / "tools" / "instructions.txt"));
    // The live tower sits on this page's canvas: ring, logo and text panel.
    EXPECT_EQ(page->canvasLiveTower->ChildCount(), 3u);
}

TEST_F(Shell, AFailingStepLeavesTheOthersFilledAndSaysWhichFailed) {
    // Injected before Open because loading is what asks for the devices. The fault makes that one
    // request answer with status 500.
    cloud.InjectFault("GET", "/Device", TestKit::CloudFault::WithStatus(500));
    auto page = Open();
    // ElementsAre allows exactly one failed step, so a failure that spread to another panel would
    // show up here.
    EXPECT_THAT(page->FailedLoadSteps(), ElementsAre("devices"));
    // The ring is off even after a failure; only the text tells this end from a good one, which
    // leaves it empty.
    EXPECT_EQ(App::LiveTower(), (App::LiveTowerState{false, "Load failed"}));
    EXPECT_EQ(page->statusTextBlock->Text(), "Some settings could not be loaded: devices.");
    // The later panels still loaded.
    EXPECT_EQ(page->txtDicomStatus->Text(), "Stopped");
    EXPECT_EQ(page->txtMwlCacheRowsStatus->Text(), "No cached rows available for the active location.");
    // The closing step is not skipped either: the tools folder gets its files although the devices
    // could not be read.
    EXPECT_TRUE(fs::exists(corlane / "tools" / "instructions.txt"));
}

TEST_F(Shell, LeavingThePageHandsTheLiveTowerOn) {
    auto page = Open();
    // Makes the zero further down mean something: the tower was on this canvas before the page was
    // left.
    ASSERT_GT(page->canvasLiveTower->ChildCount(), 0u);
    page->btnActionBarGlobalPatient->PerformClick();
    rt.RunUntilIdle();
    ASSERT_FALSE(arrivals.empty());
    EXPECT_EQ(arrivals.back().Page, PageTypes::SelectPatientPage);
    // A XAML element can have only one parent at a time, so the page has to let go of the tower's
    // parts before another page can show them. Both the canvas and the text grid must be empty.
    EXPECT_EQ(page->canvasLiveTower->ChildCount(), 0u);
    ASSERT_TRUE(page->aLiveTowerProgressTextGrid);
    EXPECT_EQ(page->aLiveTowerProgressTextGrid->ChildCount(), 0u);
}

TEST_F(Shell, CommandsBarOpensItsPages) {
    auto page = Open();
    // Nothing to go back to: the back button does nothing.
    page->backButton->PerformClick();
    // Gives a queued navigation the chance to happen, so that the unchanged content below proves
    // there was none.
    rt.RunUntilIdle();
    EXPECT_EQ(frame->Content(), page);
    page->btnActionBarGlobalUnsaved->PerformClick();
    rt.RunUntilIdle();
    ASSERT_FALSE(arrivals.empty());
    EXPECT_EQ(arrivals.back().Page, PageTypes::ManageImgsPage);
    // This points into the last arrival, so it stays valid only as long as nothing is added to or
    // removed from arrivals.
    const auto* params = std::any_cast<ParamsDTO>(&arrivals.back().Parameter);
    ASSERT_NE(params, nullptr);
    // The opened page learns from the parameter which page sent it.
    EXPECT_EQ(params->SendingPage(), std::optional<std::string>(PageTypes::ConfigPage));
    EXPECT_FALSE(params->ModeSwitch());
}

TEST_F(Shell, TruncateForDisplay) {
    const std::string hash(64, 'a');
    // Spaces are trimmed before the cut, so "  word  " with limit 12 gives "word". A limit of 0
    // means no cut: the 64 characters come back whole, without the spaces around them. Text of
    // blanks alone gives no value, the same as no text at all.
    const std::vector<std::tuple<std::optional<std::string>, int, std::optional<std::string>>> cases = {
        {hash, 12, std::string(12, 'a')},
        {std::string("  word  "), 12, std::string("word")},
        {std::string(" \t "), 12, std::nullopt},
        {std::nullopt, 12, std::nullopt},
        {std::string("  " + hash + " "), 0, hash},
    };
    for (const auto& [in, limit, out] : cases) EXPECT_EQ(ConfigPage::TruncateForDisplay(in, limit), out) << in.value_or("<none>");
}

} // namespace
} // namespace ConfigPageTest
