#include "GalleryActFixture.h"

#include "capture/CaptureMgr.h"
#include "model/DateTimeUtils.h"
#include "platform/runtime/Formats.h"
#include "support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

namespace GalleryActTest {
namespace {

using Answer = Platform::Xaml::HeadlessDialogService::Answer;
using Modes = CameraMgr::ShootingModes;
using List = CameraMgr::TextList;
using Strings = std::vector<std::string>;

class GalleryCameraTest : public GalleryActFixture {
protected:
    void SetUp() override {
        GalleryActFixture::SetUp();
        std::filesystem::create_directories(inbox.Path() / "Camera" / "CMD");
        CameraMgr::mWatchFolder = inbox.Path();
        camera = CameraMgr::Instance();
    }
    void TearDown() override {
        CameraMgr::mWatchFolder = std::nullopt;
        CaptureMgr::presetEye = 1.0;
        GalleryActFixture::TearDown();
    }
    // The command files the page had the camera manager write, without their folders.
    Strings Commands() const {
        Strings names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(inbox.Path())) {
            if (e.is_regular_file()) names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    void UseCanon() {
        camera->Cameras(std::make_shared<List>(Strings{"Canon EOS 90D"}));
        camera->CamerasSelectedIndex(0);
        camera->ISOList(std::make_shared<List>(Strings{"ISO 100", "ISO 400", "ISO 800"}));
        camera->PictureStyleList(
            std::make_shared<List>(Strings{"PictureStyle_Standard", "PictureStyle_Portrait", "PictureStyle_Monochrome"}));
    }
    bool FAPanelShown() const {
        for (size_t i = 0; i < page->StatusBarGrid->ChildCount(); ++i) {
            if (page->StatusBarGrid->ChildAt(i) == page->stackStatusBarFATimer) return true;
        }
        return false;
    }
    bool LargeStartShown() const {
        for (size_t i = 0; i < page->MainViewPortGrid->ChildCount(); ++i) {
            if (page->MainViewPortGrid->ChildAt(i) == page->btnLargeStartFA) return true;
        }
        return false;
    }
    Strings TimerTexts() const {
        return {page->txtFAMinutesTotal->Text(), page->txtFASecondsTotal->Text(), page->txtFAMinutesInterval->Text(),
                page->txtFASecondsInterval->Text()};
    }
    TestKit::TempDir inbox{"talvane-inbox"};
    std::shared_ptr<CameraMgr> camera;
};

TEST_F(GalleryCameraTest, ShootingModesSetIsoAndStyleOnTheCamera) {
    Open();
    UseCanon();
    page->radioShootingModesRedFree->IsChecked(true);
    Settle();
    EXPECT_EQ(Commands(), (Strings{"device_camera_cmd_isoselected_cam_canon eos 90d_arg_1.canon",
                                   "device_camera_cmd_picturestyleselected_cam_canon eos 90d_arg_2.canon"}));
    EXPECT_EQ(camera->ShootingMode, Modes::RedFree);
    EXPECT_EQ(page->btnActionBarCameraSettings->Label(), "Red Free");
    EXPECT_FALSE(FAPanelShown());
}

TEST_F(GalleryCameraTest, FAWithoutTheCamerasListsStillPreparesTheTimer) {
    Open();
    page->flyoutCameraSettings->ShowAt(*page->btnActionBarCameraSettings);
    Settle();
    const Strings refresh = {"device_camera_cmd_refreshcamera_arg_0.canon", "device_camera_cmd_refreshcamera_arg_0.nikon"};
    EXPECT_EQ(Commands(), refresh);
    page->radioShootingModesFA->IsChecked(true);
    Settle();
    EXPECT_EQ(camera->ShootingMode, Modes::FA);
    EXPECT_EQ(Commands(), refresh);
    EXPECT_EQ(page->btnActionBarCameraSettings->Label(), "Camera");
    EXPECT_EQ(page->btnStartFATimer->Label(), "Start FA");
    // The panel and the large start button come when the flyout closes.
    EXPECT_FALSE(FAPanelShown());
    page->flyoutCameraSettings->Hide();
    Settle();
    EXPECT_TRUE(FAPanelShown());
    EXPECT_TRUE(LargeStartShown());
}

TEST_F(GalleryCameraTest, ACameraListedAlreadyIsNotRefreshedAndEchoedSelectionsSendNothing) {
    Open();
    UseCanon();
    page->flyoutCameraSettings->ShowAt(*page->btnActionBarCameraSettings);
    Settle();
    EXPECT_TRUE(Commands().empty());
    camera->IsISOSelectedIndexHandlerEnabled = false;
    Platform::Xaml::SelectionChangedEventArgs change;
    change.AddedItems.push_back(std::any(std::string("ISO 400")));
    Run(page->comboISO_SelectionChanged(change));
    EXPECT_TRUE(Commands().empty());
    EXPECT_TRUE(camera->IsISOSelectedIndexHandlerEnabled);
    // Connect with no camera chosen in the box: nothing sent, the modes cleared.
    page->radioShootingModesColor->IsChecked(true);
    Settle();
    const size_t sent = Commands().size();
    page->comboCameras->SelectedIndex(-1);
    Run(page->btnConnect_Click());
    EXPECT_EQ(Commands().size(), sent);
    EXPECT_FALSE(page->radioShootingModesColor->IsChecked());
}

TEST_F(GalleryCameraTest, TheFATimerCountsTotalAndIntervalAndRestarts) {
    Open();
    const std::string today = Platform::Runtime::Formats::Format(Platform::Runtime::DateTime::Now(), "d");
    auto todaysMarker = AddDirtyImg();
    todaysMarker->IsFAMarker = true;
    todaysMarker->CaptureDate = DateTimeUtils::ConvertDateTimeToMillis(Platform::Runtime::DateTime::UtcNow());
    auto oldMarker = AddDirtyImg();
    oldMarker->IsFAMarker = true;
    oldMarker->CaptureDate = 1262304000000; // 2010
    ASSERT_EQ(todaysMarker->GetCaptureDateStringLocalized(), today);

    // Withdrawing what is not shown changes nothing.
    camera->FASecondsTotal = 7;
    page->ShowFATimer(false);
    EXPECT_EQ(camera->FASecondsTotal, 7);

    camera->ShootingMode = Modes::FA;
    page->ShowFATimer(true);
    page->flyoutCameraSettings_Closed();
    ASSERT_TRUE(LargeStartShown());
    Run(page->btnLargeStartFA_Click());
    EXPECT_FALSE(LargeStartShown());
    EXPECT_EQ(page->btnStartFATimer->Label(), "Restart FA");
    EXPECT_FALSE(page->mImgs->Contains(todaysMarker));
    EXPECT_TRUE(page->mImgs->Contains(oldMarker));

    rt.AdvanceBy(std::chrono::seconds(59));
    EXPECT_EQ(TimerTexts(), (Strings{"0", " : 59", "0", " : 59"}));
    rt.AdvanceBy(std::chrono::seconds(1));
    EXPECT_EQ(TimerTexts(), (Strings{"1", " : 00", "1", " : 00"}));
    rt.AdvanceBy(std::chrono::seconds(30));
    page->FATimerLap();
    EXPECT_EQ(TimerTexts(), (Strings{"1", " : 30", "", ""}));
    rt.AdvanceBy(std::chrono::seconds(1));
    EXPECT_EQ(TimerTexts(), (Strings{"1", " : 31", "0", " : 01"}));

    Run(page->btnStartFATimer_Click());
    rt.AdvanceBy(std::chrono::seconds(2));
    EXPECT_EQ(TimerTexts(), (Strings{"0", " : 02", "0", " : 02"}));

    page->btnStopFATimer_Click();
    EXPECT_FALSE(FAPanelShown());
    EXPECT_EQ(camera->ShootingMode, Modes::None);
    EXPECT_EQ(camera->FASecondsTotal, 0);
    rt.AdvanceBy(std::chrono::seconds(5));
    EXPECT_EQ(camera->FASecondsTotal, 0);
}

TEST_F(GalleryCameraTest, PresetEyeAndCropMargins) {
    Open();
    page->chkPresetEye->IsChecked(true);
    EXPECT_EQ(page->PresetEye->Visibility(), Visibility::Visible);
    EXPECT_EQ(page->mAppSettings->LookupString("presetEye"), "true");
    page->btnTogglePresetOD->IsChecked(true);
    EXPECT_EQ(CaptureMgr::presetEye.load(), 2.0);
    page->btnTogglePresetOS->IsChecked(true);
    EXPECT_EQ(CaptureMgr::presetEye.load(), 0.0);
    EXPECT_FALSE(page->btnTogglePresetOD->IsChecked());
    page->chkPresetEye->IsChecked(false);
    EXPECT_EQ(CaptureMgr::presetEye.load(), 1.0);
    EXPECT_FALSE(page->btnTogglePresetOS->IsChecked());
    EXPECT_EQ(page->PresetEye->Visibility(), Visibility::Collapsed);
    EXPECT_EQ(page->mAppSettings->LookupString("presetEye"), "false");

    struct Case {
        const char* typed;
        const char* stored;
        bool rejected;
    };
    for (const Case& c : {Case{"25", "25", false}, Case{"", "0", false}, Case{"12a", "0", true},
                          Case{"2147483648", "0", true}}) {
        SCOPED_TRACE(c.typed);
        page->mAppSettings->Insert("pixelstocropx", "7");
        const size_t before = dialogs->Shown().size();
        if (c.rejected) dialogs->Script(Answer::Click("OK"));
        page->txtPixelsToCropX->Text(c.typed);
        Settle();
        EXPECT_EQ(page->mAppSettings->LookupString("pixelstocropx"), c.stored);
        EXPECT_EQ(dialogs->Shown().size(), before + (c.rejected ? 1 : 0));
        if (c.rejected) {
            EXPECT_EQ(dialogs->Shown().back().Title, "Invalid Input");
            EXPECT_EQ(dialogs->Shown().back().Content.rfind("Pixes to Autocrop accepts numeric values only", 0), 0u);
            EXPECT_EQ(page->txtPixelsToCropX->Text(), "");
        }
    }
}

} // namespace
} // namespace GalleryActTest
