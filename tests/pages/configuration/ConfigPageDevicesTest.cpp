/*
 * Drives the devices side of the configuration page through its click and tap handlers and checks
 * what it then shows, stores and writes to disk. A test fills the fake cloud, opens the page,
 * scripts the dialog or folder answers a handler will ask for, runs the handler to its end and
 * reads back controls, settings and files. Answers are queued before the step that needs them,
 * because opening the page or running a handler does not return until its dialogs are dealt with.
 * The second suite reuses the first one's setup for the drive mapping script.
 */
#include "pages/configuration/ConfigPageFixture.h"

#include "cloud/settings/UserSettingsHelper.h"
#include "platform/xaml/HeadlessFolderPicker.h"
#include "platform/xaml/IFolderPicker.h"
#include "shell/flyouts/SettingsFlyouts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace ConfigPageTest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class Devices : public ConfigPageFixture {
protected:
    void SetUp() override {
        ConfigPageFixture::SetUp();
        picker = std::make_shared<Platform::Xaml::HeadlessFolderPicker>();
        Platform::Xaml::IFolderPicker::SetInstance(picker);
        // The factory runs at the moment the flyout is asked for, so the pair it records freezes
        // the order of events: a count of 1 with "true" means that one dialog had been shown and
        // the setting was already stored. A missing setting is recorded as an empty string.
        AppSettingsFlyout::SetOptionsFlyoutFactory([this] {
            settingsOpened.push_back({dialogs->Shown().size(), Settings().LookupString("exportpass").value_or("")});
            return std::make_shared<Platform::Xaml::SettingsFlyout>();
        });
    }
    void TearDown() override {
        // The factory captures this fixture, so it goes first; the shown flyout and the picker
        // follow while the base fixture is still in place.
        AppSettingsFlyout::SetOptionsFlyoutFactory(nullptr);
        AppSettingsFlyout::ReleaseShown();
        Platform::Xaml::IFolderPicker::SetInstance(nullptr);
        ConfigPageFixture::TearDown();
    }

    // Keeps the order of the page's own list, which the sorting test relies on; a device without a
    // name shows up as an empty string.
    static std::vector<std::string> Names(const ConfigPage& page) {
        std::vector<std::string> names;
        for (const auto& d : page.mDevices->Snapshot()) names.push_back(d->Name.value_or(""));
        return names;
    }

    // The texts of a device row: its name, then its folder.
    static std::vector<std::string> RowTexts(Platform::Xaml::FrameworkElement* row) {
        std::vector<std::string> texts;
        // A std::function, because the lambda has to call itself by name. A block's text is added
        // before its children are visited, so the texts come out in tree order.
        std::function<void(Platform::Xaml::FrameworkElement*)> walk = [&](Platform::Xaml::FrameworkElement* e) {
            if (auto* t = dynamic_cast<Platform::Xaml::TextBlock*>(e)) texts.push_back(t->Text());
            for (auto* child : e->LogicalChildren()) walk(child);
        };
        if (row) walk(row);
        return texts;
    }

    std::shared_ptr<Platform::Xaml::HeadlessFolderPicker> picker;
    // When the settings flyout opened: dialogs shown by then and "exportpass" then.
    std::vector<std::pair<size_t, std::string>> settingsOpened;
};

TEST_F(Devices, ListedByNameWithTheirFoldersAndTheDriveLetter) {
    for (const char* name : {"Zeiss Cirrus", "Autorefractor", "Topcon Maestro", "Optos Daytona"}) {
        cloud.AddDevice({{"name", name}});
    }
    auto page = Open();
    EXPECT_THAT(Names(*page), ElementsAre("Autorefractor", "Optos Daytona", "Topcon Maestro", "Zeiss Cirrus"));
    EXPECT_EQ(page->txtDriveLetter->Text(), "U");
    for (size_t i = 0; i < page->mDevices->Size(); ++i) {
        const auto d = page->mDevices->GetAt(i);
        const auto shown = RowTexts(page->listViewDevices->ContainerFromIndex(i));
        ASSERT_EQ(shown.size(), 2u) << *d->Name;
        if (*d->Name == "Autorefractor") {
            // No standard sub-folder for it: it takes its files from the inbox itself, which
            // its row shows and the device is not given.
            EXPECT_FALSE(d->ImportFolderPath() && !d->ImportFolderPath()->empty());
            EXPECT_EQ(fs::path(shown[1]), inbox);
        } else {
            ASSERT_TRUE(d->ImportFolderPath()) << *d->Name;
            EXPECT_EQ(fs::path(*d->ImportFolderPath()).parent_path(), inbox) << *d->Name;
            EXPECT_EQ(shown[1], *d->ImportFolderPath());
        }
    }
    // A file in the inbox itself whose header names a device is filed under that device,
    // the folder match finding no device bound to the inbox.
    TalWinRT::Img img;
    // Gives the image a device by header name first; the folder match that follows must then leave
    // this id and name as they are.
    store->MatchToExistingDevice(img, std::string("Zeiss Cirrus"), std::nullopt);
    const auto named = img.DeviceId;
    ASSERT_FALSE(named.IsEmpty());
    store->MatchImgToDeviceImportFolder(img, inbox.string());
    EXPECT_EQ(img.DeviceId, named);
    EXPECT_EQ(img.DeviceName, std::optional<std::string>("Zeiss Cirrus"));
    // Each load puts the letter back, replacing what the user typed.
    page->txtDriveLetter->Text("X");
    Run(*page, page->LoadDeviceConfigs());
    EXPECT_EQ(page->txtDriveLetter->Text(), "U");
    // The import folders list shows the devices' sub-folders.
    Run(*page, page->btnRefreshImportFolders_Click());
    // Four devices less the autorefractor, which has no sub-folder of its own, leave 3.
    EXPECT_EQ(page->mImportFolders->Size(), 3u);
    Grab("config-devices.png");
}

TEST_F(Devices, NoInboxAndNoneChosenReadsNotSet) {
    // SetUp stored an inbox, so it is taken away before the page loads. The escape is queued ahead
    // of Open, since the question comes up during the load.
    Access().Remove(ConfigService::kInboxRootToken);
    dialogs->Script(Answer::PressEscape());
    auto page = Open();
    EXPECT_EQ(page->txtSetWatchFolderText->Text(), "Not set");
    EXPECT_FALSE(page->mWatchFolder);
    ASSERT_FALSE(Dialogs().empty());
    EXPECT_EQ(Dialogs()[0].Title, "Inbox Not Set");
}

TEST_F(Devices, WithoutDevicesTheDriveLetterKeepsItsText) {
    auto page = Open();
    EXPECT_EQ(page->mDevices->Size(), 0u);
    EXPECT_EQ(page->txtDriveLetter->Text(), "");
}

TEST_F(Devices, TheStarMakesTheDefaultDeviceOnlyForASignedInUser) {
    cloud.AddDevice({{"name", "Topcon Maestro"}});
    auto page = Open();
    const auto device = page->mDevices->GetAt(0);
    Run(*page, page->txtStarIcon_Tapped(device));
    // The choice is kept per user under the e-mail address, with the device's id as its value; the
    // key read further down is DefaultDevice_ followed by that address.
    EXPECT_EQ(UserSettingsHelper::GetDefaultDevice(std::string("ana@clinic.test")), device->Id.ToString());
    EXPECT_EQ(page->ToastTextBlock->Text(), "Set Topcon Maestro as your default device.");
    EXPECT_EQ(page->DevicePanelToastContainer->Visibility(), Visibility::Visible);
    EXPECT_TRUE(ConfigPage::IsDefaultDevice(*device));
    // Moves the test's clock by the toast's whole duration; the queue then has to run for the
    // panel to be collapsed.
    rt.AdvanceBy(ConfigPage::ToastDuration);
    rt.RunUntilIdle();
    EXPECT_EQ(page->DevicePanelToastContainer->Visibility(), Visibility::Collapsed);

    // Nobody's name: nothing written, no toast.
    Settings().Remove("DefaultDevice_ana@clinic.test");
    // Emptied so that the final check can tell a toast that was not shown from the text left by
    // the first one.
    page->ToastTextBlock->Text("");
    // The user stays signed in and keeps the address; just the profile's name entry goes. That is
    // enough for the handler to write nothing.
    auto user = *App::aAuth0User.Get();
    user.Profile.erase("name");
    App::aAuth0User = user;
    Run(*page, page->txtStarIcon_Tapped(device));
    EXPECT_FALSE(Settings().LookupString("DefaultDevice_ana@clinic.test"));
    EXPECT_EQ(page->ToastTextBlock->Text(), "");
}

TEST_F(Devices, AnExportFolderSwitchesPassThroughOnOnce) {
    cloud.AddDevice({{"name", "Topcon Maestro"}});
    auto page = Open();
    ASSERT_GT(page->mImportFolders->Size(), 0u);
    const auto folder = page->mImportFolders->GetAt(0);
    fs::create_directories(scratch.Path() / "export-a");
    // The picker hands back this folder when the handler asks. Pass-through starts off in SetUp,
    // so this first choice switches it on, which brings up the one dialog scripted next.
    picker->ScriptFolder(scratch.Path() / "export-a");
    dialogs->Script(Answer::Click("OK"));
    Run(*page, page->btnSetImportFolderExportPath_Click(folder));
    EXPECT_TRUE(App::aExportPassThrough.load());
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(Dialogs()[0].Content, "Pass-Through Export Enabled");
    EXPECT_EQ(Dialogs()[0].Title, "Export setting changed");
    // The dialog, then the setting, then the settings flyout.
    EXPECT_THAT(settingsOpened, ElementsAre(std::pair<size_t, std::string>{1u, "true"}));
    EXPECT_EQ(folder->ExportFolderPath(), std::optional<std::string>((scratch.Path() / "export-a").string()));

    // Already on: no dialog, no flyout.
    fs::create_directories(scratch.Path() / "export-b");
    picker->ScriptFolder(scratch.Path() / "export-b");
    Run(*page, page->btnSetImportFolderExportPath_Click(folder));
    EXPECT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(settingsOpened.size(), 1u);
}

TEST_F(Devices, ThePaneOpensAndClosesItsColumn) {
    auto page = Open();
    page->btnCloseDevicePane_Click();
    EXPECT_EQ(page->DevicePane->Visibility(), Visibility::Collapsed);
    EXPECT_EQ(page->btnOpenDevicePane->Visibility(), Visibility::Visible);
    EXPECT_EQ(page->gridDevicesWorkspace->ColumnDefinitions()[0].Width, ConfigPage::collapsedWidth);
    page->btnOpenDevicePane_Click();
    EXPECT_EQ(page->DevicePane->Visibility(), Visibility::Visible);
    EXPECT_EQ(page->btnCloseDevicePane->Visibility(), Visibility::Visible);
    EXPECT_EQ(page->btnOpenDevicePane->Visibility(), Visibility::Collapsed);
    EXPECT_EQ(page->gridDevicesWorkspace->ColumnDefinitions()[0].Width, ConfigPage::visibleWidth);
    // Without column definitions only the visibilities change.
    page->gridDevicesWorkspace->ColumnDefinitions({});
    page->btnCloseDevicePane_Click();
    EXPECT_EQ(page->DevicePane->Visibility(), Visibility::Collapsed);
}

// Adds nothing to Devices but gives the script tests a suite name of their own.
class DriveScript : public Devices {};

TEST_F(DriveScript, EachRefusalShowsItsMessageAndWritesNothing) {
    cloud.AddDevice({{"name", "Topcon Maestro"}});
    auto page = Open();
    const auto device = page->mDevices->GetAt(0);
    ASSERT_TRUE(device->SharedLocalPath());
    // The name the handler derives: the cleaned sub-folder name between "map-" and ".bat", in the
    // tools folder. The test needs it beforehand to show that no refused case creates the file.
    const fs::path script = corlane / "tools" / ("map-" + Utils::CleanFileName(*device->SubfolderName()) + ".bat");
    struct Case {
        std::string What, Letter, User;
        // No value means the device keeps its own share, while an empty string is itself a value
        // to be refused.
        std::optional<std::string> Share;
        std::string Content;
    };
    // Each row spoils one field and leaves the others valid, so the message names the field that
    // was refused. The letter has to be bare, without a colon. In a batch file & ends one command
    // and starts the next, which is why "tech&del" is turned away as a user name.
    const std::vector<Case> cases = {
        {"no letter", "", "tech", std::nullopt, "Invalid Drive Letter"},
        {"two letters", "UV", "tech", std::nullopt, "Invalid Drive Letter"},
        {"letter and colon", "U:", "tech", std::nullopt, "Invalid Drive Letter"},
        {"no share", "U", "tech", std::string(""), "Invalid Network Share path"},
        {"share not rooted", "U", "tech", std::string("share\\folder"), "Invalid Network Share path"},
        {"user that cmd would run", "U", "tech&del", std::nullopt, "Invalid user name"},
    };
    const auto share = *device->SharedLocalPath();
    for (const auto& c : cases) {
        page->txtDriveLetter->Text(c.Letter);
        page->txtDriveUser->Text(c.User);
        device->SharedLocalPath(c.Share.value_or(share));
        dialogs->Script(Answer::Click("OK"));
        // Shown dialogs pile up over the cases, so each case is judged by the increase of one and
        // by the last entry.
        const size_t before = Dialogs().size();
        Run(*page, page->btnCreateMapScript_Click(device));
        ASSERT_EQ(Dialogs().size(), before + 1) << c.What;
        EXPECT_EQ(Dialogs().back().Title, "Failed to create script") << c.What;
        EXPECT_THAT(Dialogs().back().Content, ::testing::StartsWith(c.Content)) << c.What;
        EXPECT_FALSE(fs::exists(script)) << c.What;
    }
    device->SharedLocalPath(share);
}

TEST_F(DriveScript, AValidDeviceGetsItsScriptAndAToast) {
    cloud.AddDevice({{"name", "Topcon Maestro"}});
    auto page = Open();
    const auto device = page->mDevices->GetAt(0);
    page->txtDriveUser->Text("tech");
    Run(*page, page->btnCreateMapScript_Click(device));
    const fs::path script = corlane / "tools" / ("map-" + Utils::CleanFileName(*device->SubfolderName()) + ".bat");
    EXPECT_TRUE(Dialogs().empty());
    EXPECT_EQ(page->ToastTextBlock->Text(), "Script created: " + script.string());
    EXPECT_THAT(HubTest::ReadFile(script), HasSubstr(*device->SharedLocalPath()));
    // A device without a sub-folder name is named by its name.
    device->SubfolderName(std::nullopt);
    // With no sub-folder name the file name comes from "Topcon Maestro", cleaned to
    // "topcon-maestro".
    Run(*page, page->btnCreateMapScript_Click(device));
    EXPECT_TRUE(fs::exists(corlane / "tools" / "map-topcon-maestro.bat"));
}

TEST_F(DriveScript, WithoutAToolsFolderTheUserIsTold) {
    cloud.AddDevice({{"name", "Topcon Maestro"}});
    auto page = Open();
    const auto device = page->mDevices->GetAt(0);
    // No Corlane Folder and the user picks none.
    Access().Remove(ConfigService::kCorlaneRootToken);
    // The inbox is stored again after the reset, which leaves the Corlane Folder as the one that
    // is missing.
    ConfigService::ResetState();
    Access().AddOrReplace(ConfigService::kInboxRootToken, Platform::Storage::StorageFolder(inbox));
    // Answers are used in the order they are queued: the escape goes to the request for a folder,
    // the click to the failure message.
    dialogs->Script(Answer::PressEscape());  // declines to choose one
    dialogs->Script(Answer::Click("OK"));
    Run(*page, page->btnCreateMapScript_Click(device));
    ASSERT_FALSE(Dialogs().empty());
    EXPECT_EQ(Dialogs().back().Content, "Corlane Folder not set");
    EXPECT_EQ(Dialogs().back().Title, "Failed to create script. Please set the Corlane Folder");

    // A tools folder that cannot be made: the dialog and an error report.
    fs::remove_all(corlane / "tools");
    { std::ofstream(corlane / "tools") << "a file in the way"; }
    // A plain file now has the name "tools", so no folder can be created there. Storing the
    // Corlane Folder again gets the handler past the earlier message and on to this failure.
    Access().AddOrReplace(ConfigService::kCorlaneRootToken, Platform::Storage::StorageFolder(corlane));
    dialogs->Script(Answer::Click("OK"));
    Run(*page, page->btnCreateMapScript_Click(device));
    EXPECT_EQ(Dialogs().back().Content, "Tools folder not available");
    EXPECT_EQ(Dialogs().back().Title, "Failed to create script");
    const auto reports = errors->Entries();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().Category, "Config");
    EXPECT_EQ(reports.back().Desc, "Failed to create Map Script");
}

} // namespace
} // namespace ConfigPageTest
