/*
 * Drives the options flyout without a real backend: each test builds a flyout, runs its Loaded
 * handler to the end, then works its controls or handlers and checks what reached the static App
 * flags, the stored settings, the dialogs and the fake cloud. The fixture replaces the flyout's
 * outside effects with recorders, so opening the patient page becomes a counter and alerts become
 * a list. Much of the state under test is static and outlives a test, so fixture and tests put it
 * back. Dialog and picker answers must be scripted before the action that needs them, because
 * running a task to completion leaves no moment to answer in between.
 */
#include "pages/options/OptionsFlyout.h"
#include "platform/runtime/ThreadPool.h"

#include "PagesTestSupport.h"

#include "cloud/settings/ConfigService.h"
#include "model/ParamsDTO.h"
#include "platform/xaml/Page.h"
#include "platform/xaml/Window.h"
#include "platform/xaml/WindowInput.h"
#include "platform/xaml/HeadlessFolderPicker.h"
#include "shell/flyouts/SettingsFlyouts.h"
#include "storage/StorageCacheMgr.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace TalWinRT;
using Platform::Xaml::HeadlessDialogService;
using Platform::Xaml::Visibility;
namespace fs = std::filesystem;

// Holds the recorders that the hooks installed in SetUp write to. Those hooks capture this, so
// they must not outlive the fixture object.
class OptionsFlyoutTest : public PagesTest::PagesFixture {
protected:
    void SetUp() override {
        PagesFixture::SetUp();
        const fs::path root = dataRoot.Path() / "corlane-imaging";
        // The folders must exist on disk, not just be assigned: the clearing test writes files
        // into them with ofstream, which creates no directories.
        for (const char* name : {"imginbox", "unsaved", "uploading"}) fs::create_directories(root / name);
        App::aImgInboxFolder = root / "imginbox";
        App::aUnsavedFolder = root / "unsaved";
        App::aUploadingFolder = root / "uploading";
        // Signed in, as whoever opens the flyout is.
        App::aLocationId = cloud.DefaultLocationId();
        App::aApiToken = std::string("fake-access-token");
        App::aMobileServiceUser = MobileServiceUser{"user-1", "mobile-token"};
        Auth0User user;
        user.IdToken = "id-token";
        user.Profile = {{"name", "ana@clinic.test"}, {"tenantid", "1"}, {"locationid", cloud.DefaultLocationId()}};
        App::aAuth0User = user;
        // Drops the cache manager singleton so that a limit set by another test does not carry
        // over. The cache box test leaves other limits behind, while the fill test expects 800.
        StorageCacheMgr::ResetInstanceForTesting();
        picker = std::make_shared<Platform::Xaml::HeadlessFolderPicker>();
        Platform::Xaml::IFolderPicker::SetInstance(picker);
        // Replaces the real navigation with a count, so a test can tell "opened once" from "not
        // opened" without a patient page.
        OptionsFlyout::SetNavToSelectPatient([this] { ++navigations; });
        App::SetAlertTap([this](const std::string& text, const std::string&) {
            // Tests clear and read the list under this same mutex, so the hook must take it too. A
            // caller that already holds it while triggering an alert would block itself.
            std::lock_guard lock(alertsMutex);
            alerts.push_back(text);
        });
        RecordErrorReports();
    }
    void TearDown() override {
        // Waits for error logs still in progress before the hooks and folders go away beneath
        // them.
        Utils::WaitForStartedErrorLogs();
        App::SetAlertTap({});
        OptionsFlyout::SetNavToSelectPatient(nullptr);
        AppSettingsFlyout::SetOptionsFlyoutFactory(nullptr);
        AppSettingsFlyout::ReleaseShown();
        Platform::Xaml::IFolderPicker::SetInstance(nullptr);
        StorageCacheMgr::ResetInstanceForTesting();
        // These are static optionals that would otherwise keep pointing into this test's data
        // folder.
        for (auto* folder : {&App::aImgInboxFolder, &App::aUnsavedFolder, &App::aUploadingFolder}) *folder = std::nullopt;
        PagesFixture::TearDown();
    }

    // A new flyout, filled as its Loaded does.
    std::shared_ptr<OptionsFlyout> Opened() {
        // The handler is called directly and the flyout is not shown. It runs to completion, so a
        // caller sees filled controls as soon as this returns.
        auto flyout = std::make_shared<OptionsFlyout>();
        rt.RunToCompletion(flyout->SettingsFlyout_Loaded());
        return flyout;
    }

    // A directory apart from the data root, for folders a person would pick.
    TestKit::TempDir scratch;
    std::shared_ptr<Platform::Xaml::HeadlessFolderPicker> picker;
    int navigations = 0;
    std::mutex alertsMutex;
    std::vector<std::string> alerts;  // the switch test reads it on the UI thread only
};

TEST_F(OptionsFlyoutTest, TheFillShowsFoldersLocationsCacheLimitAndTheFlags) {
    // A second location makes both order and selection visible: "Branch" sorts to index 0, which
    // moves the current "Main Street" to index 1.
    cloud.AddLocation({{"name", "Branch"}});
    App::aAutoExport = true;      // off by default
    App::aSmartGridOn = false;    // on by default
    App::aDebug = true;           // never stored
    auto flyout = Opened();
    for (auto* text : {flyout->txtSetWatchFolderText.get(), flyout->txtSetExportFolderText.get(),
                       flyout->txtSetExportSubFolder.get()}) {
        EXPECT_EQ(text->Text(), "Not set") << text->Name();
    }
    ASSERT_EQ(flyout->comboDefaultLocation->ItemCount(), 2u) << "loaded by the fill";
    // Sorted by name; the current one selected.
    EXPECT_EQ(flyout->comboDefaultLocation->DisplayTextAt(0), "Branch");
    EXPECT_EQ(flyout->comboDefaultLocation->DisplayTextAt(1), "Main Street");
    EXPECT_EQ(flyout->comboDefaultLocation->SelectedIndex(), 1);
    EXPECT_EQ(flyout->txtboxCacheSize->Text(), "800");
    // Walks the flyout's own table, so a switch added there is checked here without editing this
    // test.
    for (const auto& entry : OptionsFlyout::Switches()) {
        EXPECT_EQ(flyout->CheckBoxNamed(entry.Box).IsChecked(), entry.Flag->load()) << entry.Box;
    }
    // The boxes that the fill checked wrote their flag back.
    EXPECT_EQ(Setting("autoexport"), "true");
    EXPECT_EQ(Setting("smartgrid"), std::nullopt) << "unchecked in the layout, left unchecked";
    EXPECT_EQ(Setting("autosave"), "true");
    // The flags are static, so the three changed above go back to their defaults.
    App::aAutoExport = false;
    App::aSmartGridOn = true;
    App::aDebug = false;

    // The id is compared exactly: upper case selects nothing; without a connection the box
    // stays empty and the switches are still filled.
    std::string upper = cloud.DefaultLocationId();
    // The check needs an id with at least one lower-case letter, or the upper-case copy would
    // equal the original. The cast to unsigned char is needed because toupper is undefined for
    // negative char values.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    App::aLocationId = upper;
    EXPECT_EQ(Opened()->comboDefaultLocation->SelectedIndex(), -1);
    // The earlier opens already loaded the locations, so storage is replaced before the connection
    // goes.
    store = StorageMgr::InstallFreshInstance();
    GoOffline();
    dialogs->Script(HeadlessDialogService::Answer::PressEnter());
    auto offline = Opened();
    EXPECT_EQ(offline->comboDefaultLocation->ItemCount(), 0u);
    EXPECT_TRUE(offline->CheckBoxNamed("chkAutoSave").IsChecked());
}

TEST_F(OptionsFlyoutTest, EachSwitchWritesItsKeyOrNothingAndTwoReportWhenOff) {
    auto flyout = Opened();
    for (const auto& entry : OptionsFlyout::Switches()) {
        SCOPED_TRACE(entry.Box);
        auto& box = flyout->CheckBoxNamed(entry.Box);
        // Off and then on forces a real change to on. The fill may have left the box checked, and
        // setting the same value again would not prove that the handler writes anything.
        box.IsChecked(false);
        box.IsChecked(true);
        EXPECT_TRUE(entry.Flag->load());
        if (entry.Key) {
            EXPECT_EQ(Setting(*entry.Key), "true");
        }
        // The report of switched-off settings is seen while auto-clearing is off.
        const bool autoClear = std::string(entry.Box) == "chkEnableAutoClearCache";
        // The row for auto-clearing itself is left out, so the false expected below comes from its
        // own box and not from this assignment.
        if (!autoClear) App::aAutoClearCacheEnabled = false;
        {
            // The inner scope releases the mutex before the box is switched off. That switch may
            // call the alert hook, which locks the same non-recursive mutex, so holding it here
            // would deadlock.
            std::lock_guard lock(alertsMutex);
            alerts.clear();
        }
        box.IsChecked(false);
        EXPECT_FALSE(entry.Flag->load());
        if (entry.Key) {
            EXPECT_EQ(Setting(*entry.Key), "false");
        }
        std::lock_guard lock(alertsMutex);
        EXPECT_EQ(alerts.size(), entry.ReportsWhenOff ? 1u : 0u);
        // Each row starts with auto-clearing on, including the one after the row whose own box has
        // just switched it off.
        App::aAutoClearCacheEnabled = true;
    }
    // The two that are not stored, and the capital letter of the static export key.
    EXPECT_EQ(Setting("chkVerboseLogging"), std::nullopt);
    EXPECT_FALSE(App::mAppSettings().ContainsKey("debug"));
    EXPECT_TRUE(App::mAppSettings().ContainsKey("staticExport"));
    for (const auto& entry : OptionsFlyout::Switches()) {
        const std::string box = entry.Box;
        EXPECT_EQ(entry.Key.has_value(), box != "chkVerboseLogging" && box != "chkAutoCropAllImages") << box;
    }
    // Every row ends with its box off, so the flags have to be switched on again after the loop.
    App::aAutoSave = true;
    App::aCacheEnabled = true;
    App::aSmartGridOn = true;
    App::aSearchAllLocations = true;
    App::aCreateLocalThumbnails = true;
    App::aAutosavePipelineSlackAlertsEnabled = true;
}

TEST_F(OptionsFlyoutTest, TheCacheBoxAcceptsTheLimitsAndPutsTheOldValueBackOnAFailure) {
    struct Case {
        const char* text;
        // With no value here the expected limit is the 500 set before each row.
        std::optional<uint64_t> stored;  // the new limit, or none: unchanged
        const char* content;
        const char* title;
        bool telemetry;
    };
    const char* range = "Cache size must be between 10 and 1000000 megabytes";
    const char* format = "The cache size must be a whole number of megabytes";
    const char* overflow = "Value was either too large or too small for a UInt32.";
    // Both limits are inclusive: 10 and 1000000 are stored, 9 and 1000001 are refused. 4294967296
    // is one more than the largest 32-bit unsigned value, and -1 lies below the smallest, so these
    // two take the overflow message and the telemetry report instead of the range message.
    const std::vector<Case> cases = {
        {"10", 10, "Cache size set to 10 MB", "Max Cache Size Changed", false},
        {"1000000", 1000000, "Cache size set to 1000000 MB", "Max Cache Size Changed", false},
        {"9", std::nullopt, range, "Invalid megabytes size", false},
        {"1000001", std::nullopt, range, "Invalid megabytes size", false},
        {"lots", std::nullopt, format, "Invalid megabytes size", false},
        {"", std::nullopt, format, "Invalid megabytes size", false},
        {"-1", std::nullopt, overflow, "Invalid megabytes size", true},
        {"4294967296", std::nullopt, overflow, "Invalid megabytes size", true},
    };
    auto flyout = Opened();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("box: '") + c.text + "'");
        // Gives each row the same known old value, one that no row types in. A refused row must
        // show 500 again, in the manager, the setting and the box alike.
        StorageCacheMgr::Instance()->MaxCacheMb(500);
        const size_t shownBefore = dialogs->Shown().size();
        const size_t telemetryBefore = Telemetry().size();
        flyout->txtboxCacheSize->Text(c.text);
        dialogs->Script(HeadlessDialogService::Answer::PressEnter());
        rt.RunToCompletion(flyout->btn_txtboxCacheSize_set_Click());
        ASSERT_EQ(dialogs->Shown().size(), shownBefore + 1);
        EXPECT_EQ(dialogs->Shown().back().Content, c.content);
        EXPECT_EQ(dialogs->Shown().back().Title, c.title);
        const uint64_t limit = c.stored.value_or(500);
        EXPECT_EQ(StorageCacheMgr::Instance()->MaxCacheMb(), limit);
        EXPECT_EQ(Setting("MaxCacheMb"), std::to_string(limit));
        // An accepted row keeps the typed text, while a refused one gets the old limit back:
        // "lots" turns into "500".
        EXPECT_EQ(flyout->txtboxCacheSize->Text(), c.stored ? std::string(c.text) : std::to_string(limit));
        const auto telemetry = Telemetry();
        // Growth is checked as well as the last entry. The "-1" row already leaves this same
        // message at the end, so without the size check the next row would pass on a stale report.
        const bool reported = telemetry.size() > telemetryBefore && telemetry.back() == "Unexpected error setting Max Cache Size";
        EXPECT_EQ(reported, c.telemetry);
    }
}

TEST_F(OptionsFlyoutTest, ALocationChangeStoresTheIdShowsItsNameReloadsAndOpensThePatientPage) {
    const std::string branchId = cloud.AddLocation({{"name", "Branch"}})["id"].get<std::string>();
    std::vector<App::LiveTowerState> tower;
    App::SetLiveTowerPresenter([&](const App::LiveTowerState& state) { tower.push_back(state); });
    auto flyout = Opened();
    EXPECT_EQ(navigations, 0) << "the fill's selection removes nothing";

    // The location already selected: nothing.
    rt.RunToCompletion(flyout->comboDefaultLocation_SelectionChanged(
        {{std::any(flyout->mLocations->GetAt(1))}, {std::any(flyout->mLocations->GetAt(1))}}));
    EXPECT_EQ(navigations, 0);
    EXPECT_EQ(Setting(OptionsFlyout::kLocationIdKey), std::nullopt);

    // The counts are taken after the fill, so only requests caused by the pick can raise them.
    const size_t modalityReads = cloud.RequestsTo("GET", "/Modality").size();
    const size_t deviceReads = cloud.RequestsTo("GET", "/Device").size();
    ASSERT_EQ(flyout->comboDefaultLocation->DisplayTextAt(0), "Branch");
    flyout->comboDefaultLocation->PerformPick(0);
    // A pick returns no task to wait for, so the UI loop is pumped until the navigation hook has
    // counted.
    rt.Ui().RunUntil([&] { return navigations == 1; });
    EXPECT_EQ(App::aLocationId.Get(), branchId);
    EXPECT_EQ(Setting(OptionsFlyout::kLocationIdKey), branchId);
    EXPECT_EQ(Setting("defaultlocationid"), std::nullopt) << "only the login page writes that key";
    ASSERT_FALSE(tower.empty());
    // Only the first state is compared, since others may follow while the reload runs.
    EXPECT_EQ(tower.front(), (App::LiveTowerState{true, "Loading Branch ..."}));
    EXPECT_GT(cloud.RequestsTo("GET", "/Modality").size(), modalityReads);
    EXPECT_GT(cloud.RequestsTo("GET", "/Device").size(), deviceReads);
    rt.AdvanceBy(std::chrono::seconds(6));
    EXPECT_EQ(App::LiveTower(), (App::LiveTowerState{false, ""}));
    // The presenter refers to the local vector and must be gone before that vector is destroyed.
    App::SetLiveTowerPresenter(nullptr);
}

TEST_F(OptionsFlyoutTest, ACancelledFolderPickerChangesNothing) {
    const fs::path inbox = scratch.Path() / "inbox";
    fs::create_directories(inbox);
    picker->ScriptFolder(inbox);
    // Uses up the first scripted answer and stores the inbox, so the cancel below has an existing
    // value it could wrongly overwrite.
    OffUi([] { ConfigService::SetInboxRootFolder(); });
    auto flyout = Opened();
    EXPECT_EQ(flyout->txtSetWatchFolderText->Text(), inbox.string());
    picker->ScriptCancel();
    rt.RunToCompletion(flyout->btnSetWatchFolder_Click());
    // No answer left means the click really opened the picker. A handler that did nothing would
    // otherwise pass this test.
    EXPECT_EQ(picker->PendingAnswers(), 0u);
    EXPECT_EQ(flyout->txtSetWatchFolderText->Text(), inbox.string());
    const auto stored = OffUi([] { return ConfigService::GetInboxRootFolder(); });
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->Path(), inbox);

    // The advanced export panel alternates.
    EXPECT_EQ(flyout->AdvancedExportSetings->Visibility(), Visibility::Collapsed);
    flyout->btnAdvExportSettings->PerformClick();
    EXPECT_EQ(flyout->AdvancedExportSetings->Visibility(), Visibility::Visible);
    flyout->btnAdvExportSettings->PerformClick();
    EXPECT_EQ(flyout->AdvancedExportSetings->Visibility(), Visibility::Collapsed);
}

TEST_F(OptionsFlyoutTest, TheClearsAndTheResetOpenThePatientPageAndKeepImagesNotInTheCloud) {
    const fs::path cache = *App::aImgInboxFolder.Get();
    auto write = [](const fs::path& file) { std::ofstream(file) << "x"; };
    struct Case {
        const char* what;
        std::function<Platform::Runtime::UiTask<>(OptionsFlyout&)> act;
        std::optional<HeadlessDialogService::Answer> answer;
        // True only for the confirmed clear. Cancel deletes nothing, yet the test still expects
        // one navigation after it.
        bool savedCacheFileGone;
    };
    const std::vector<Case> cases = {
        {"reset uploads", [](OptionsFlyout& f) { return f.btnResetUploads_Click(); }, std::nullopt, false},
        {"clear the cache, Continue", [](OptionsFlyout& f) { return f.btnClearTotalCache_Click(); },
         HeadlessDialogService::Answer::Click("Continue"), true},
        {"clear the cache, Cancel", [](OptionsFlyout& f) { return f.btnClearTotalCache_Click(); },
         HeadlessDialogService::Answer::Click("Cancel"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The files are written anew in each round because the Continue round deletes this one. It
        // has no counterpart in the unsaved or uploading folder, which makes it the one file that
        // may go.
        write(cache / "saved-image.jpg");
        write(cache / "11111111-aaaa-4bbb-8ccc-000000000001.jpg");
        // Matches the uploading file once the HD prefix and the extension are ignored, so it must
        // survive, as must the file above that matches the unsaved one.
        write(cache / "HD22222222-aaaa-4bbb-8ccc-000000000002.png");
        write(*App::aUnsavedFolder.Get() / "11111111-aaaa-4bbb-8ccc-000000000001.SER");
        write(*App::aUploadingFolder.Get() / "22222222-aaaa-4bbb-8ccc-000000000002.SER");
        navigations = 0;
        auto flyout = Opened();
        if (c.answer) dialogs->Script(*c.answer);
        rt.RunToCompletion(c.act(*flyout));
        EXPECT_EQ(navigations, 1);
        EXPECT_EQ(fs::exists(cache / "saved-image.jpg"), !c.savedCacheFileGone);
        EXPECT_TRUE(fs::exists(cache / "11111111-aaaa-4bbb-8ccc-000000000001.jpg"));
        EXPECT_TRUE(fs::exists(cache / "HD22222222-aaaa-4bbb-8ccc-000000000002.png"));
        EXPECT_TRUE(fs::exists(*App::aUnsavedFolder.Get() / "11111111-aaaa-4bbb-8ccc-000000000001.SER"));
        EXPECT_TRUE(fs::exists(*App::aUploadingFolder.Get() / "22222222-aaaa-4bbb-8ccc-000000000002.SER"));
        if (c.answer) {
            ASSERT_FALSE(dialogs->Shown().empty());
            // Three files lie in the cache and two are still waiting for the cloud, so the
            // question counts 3 - 2 = 1.
            EXPECT_EQ(dialogs->Shown().back().Content, "Are you sure you want to delete 1 cached images?");
        }
        EXPECT_FALSE(flyout->clearTotalCacheFlyout->IsOpen());
    }
    // Only the confirm button of a clear acts: the button itself opens its question.
    navigations = 0;
    auto flyout = Opened();
    flyout->btnClearUnsavedImgs->PerformClick();
    EXPECT_TRUE(flyout->clearUnsavedImgsFlyout->IsOpen());
    EXPECT_EQ(navigations, 0);
    flyout->btnClearUnsavedImgsConfirm->PerformClick();
    rt.Ui().RunUntil([&] { return navigations == 1; });
    EXPECT_FALSE(flyout->clearUnsavedImgsFlyout->IsOpen());
}

// The uploads page as the button reaches it: with or without a patient.
struct UploadsStub : Platform::Xaml::Page {
    // Static because the frame creates the page itself and the test holds no instance. It
    // therefore has to be cleared before use.
    static inline std::vector<std::string> arrivals;
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e) override {
        // The pointer form of any_cast yields null for a missing or different parameter instead of
        // throwing, which gives the "no parameter" case.
        const auto* p = std::any_cast<ParamsDTO>(&e.Parameter);
        arrivals.push_back(p ? (p->PatientId().IsEmpty() ? "no patient" : "a patient") : "no parameter");
    }
};

// The uploads page asks for no patient: the button opens it with none chosen, and the flyout
// leaves the page to the person.
TEST_F(OptionsFlyoutTest, TheUploadsButtonOpensTheUploadsPageWithoutAPatientAndCloses) {
    UploadsStub::arrivals.clear();
    Platform::Xaml::Frame::RegisterPageType<UploadsStub>(PageTypes::UploadPage);
    Platform::Xaml::Window window;
    auto frame = std::make_shared<Platform::Xaml::Frame>();
    window.Content(frame);
    // Starts on another page, so finding the uploads page later proves that the button navigated.
    frame->Navigate(PageTypes::SelectPatientPage);
    StorageMgr::Instance()->CurrentPatient(nullptr);

    window.Widget()->resize(1280, 800);
    window.Activate();
    auto flyout = Opened();
    flyout->ShowIndependent();
    ASSERT_NE(flyout->btnUploads, nullptr);
    // Handling an event can post further ones, so several passes let showing and layout settle
    // before the click needs a position.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    // The person's click on the button, through the window.
    XamlTest::ClickThroughWindow(*flyout->btnUploads);
    rt.RunUntilIdle();
    EXPECT_EQ(frame->CurrentSourcePageType(), PageTypes::UploadPage);
    EXPECT_EQ(UploadsStub::arrivals, std::vector<std::string>{"no patient"});
    EXPECT_FALSE(flyout->IsOpen());
    // The shown flyout's load reads the export folders on the pool: it ends before the test.
    for (int i = 0; i < 3; ++i) {
        // Pool work can hand a continuation to the UI thread, and that can start more pool work,
        // so the two are drained in turn.
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        rt.RunUntilIdle();
    }
    window.Content(nullptr);
}

TEST_F(OptionsFlyoutTest, BackShowsTheSettingsEntryOnItsOwnAndTheEntryShowsThisFlyout) {
    // Has to come before the entry is made, as the entry is expected to hold its options flyout
    // straight after construction.
    OptionsFlyout::Register();
    auto entry = std::make_shared<AppSettingsFlyout>();
    ASSERT_NE(std::dynamic_pointer_cast<OptionsFlyout>(entry->optionsFlyout), nullptr);
    auto flyout = Opened();
    flyout->Show();
    Platform::Xaml::BackClickEventArgs e;
    flyout->OptionsFlyout_BackClick(e);
    EXPECT_TRUE(e.Handled);
    // Looks at whichever flyout is current now, because going back replaces this one with the
    // settings entry.
    auto* shown = dynamic_cast<AppSettingsFlyout*>(Platform::Xaml::SettingsFlyout::Current());
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->IsInPane());
    shown->Hide();
}

TEST_F(OptionsFlyoutTest, ThePictureShowsEveryControl) {
    auto flyout = Opened();
    // The advanced export panel starts collapsed and must be opened for its controls to be in the
    // picture.
    flyout->btnAdvExportSettings->PerformClick();
    const QImage image = Grab(*flyout->Widget(), 420, 1500, "options-flyout.png");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 420);
}

} // namespace
