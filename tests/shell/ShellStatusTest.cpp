#include "shell/ShellStatus.h"

#include "appcore/App.h"
#include "platform/xaml/XamlTestKit.h"
#include "support/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace TalWinRT;
using namespace std::chrono_literals;

class ShellStatusTest : public ::testing::Test {
protected:
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    ShellStatus status;

    void TearDown() override {
        App::UpdateLiveTower(false, "", false);
        rt.RunUntilIdle();
    }
    std::string Shown() {
        return std::string(status.aLiveTowerProgressRing->IsActive() ? "spinning " : "still ") +
               status.aLiveTowerProgressText->Text();
    }
};

TEST_F(ShellStatusTest, TimedMessagesClearSixSecondsAfterTheFirst) {
    struct Step {
        std::function<void()> act;
        std::string shown;
    };
    const std::vector<Step> steps = {
        {[] { App::UpdateLiveTower(true, "Saving", true); }, "spinning Saving"},
        {[this] { rt.AdvanceBy(2s); App::UpdateLiveTower(true, "Uploading", true); }, "spinning Uploading"},
        {[this] { rt.AdvanceBy(3999ms); }, "spinning Uploading"},
        {[this] { rt.AdvanceBy(1ms); }, "still "},            // 6 s after the first
        {[this] { rt.AdvanceBy(2s); }, "still "},
        {[] { App::UpdateLiveTower(false, "Offline", false); }, "still Offline"},
        {[this] { rt.AdvanceBy(60s); }, "still Offline"},     // no time-out: it stays
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i].act();
        rt.RunUntilIdle();
        EXPECT_EQ(Shown(), steps[i].shown) << "step " << i;
    }
}

TEST_F(ShellStatusTest, AMessageFromThePoolIsShownOnTheUiThread) {
    std::thread pool([] { App::UpdateLiveTower(true, "Importing", false); });
    pool.join();
    EXPECT_EQ(Shown(), "still ");
    rt.RunUntilIdle();
    EXPECT_EQ(Shown(), "spinning Importing");
}

TEST_F(ShellStatusTest, TheShotOverlayIsShownOnceAndHidingItTwiceChangesNothing) {
    auto& container = *status.aShotOverlayContainerGrid;
    EXPECT_EQ(container.Name(), "ShotOverlayContainerGrid");
    status.ShowShotOverlayImage(false);
    EXPECT_EQ(container.ChildCount(), 0u);
    status.ShowShotOverlayImage(true);
    status.ShowShotOverlayImage(true);
    ASSERT_EQ(container.ChildCount(), 1u);
    EXPECT_EQ(container.ChildAt(0)->Name(), "ShotOverlayImageGrid");
    EXPECT_EQ(status.aShotOverlayImageGrid->ChildCount(), 1u);
    EXPECT_EQ(status.aShotOverlayImageGrid->ChildAt(0)->Name(), "ShotOverlayImage");
    status.ShowShotOverlayImage(false);
    status.ShowShotOverlayImage(false);
    EXPECT_EQ(container.ChildCount(), 0u);
}

} // namespace

#include "platform/net/UriLauncher.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/Window.h"
#include "storage/StorageMgr.h"
#include "support/TempDir.h"

#include <fstream>
#include <sstream>

namespace {

using namespace TalWinRT;

class ActivityMessageTest : public ::testing::Test {
protected:
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    TestKit::TempDir logs;
    Platform::Xaml::Window window;
    std::shared_ptr<Platform::Xaml::Frame> frame = std::make_shared<Platform::Xaml::Frame>();
    std::vector<std::string> launched;
    ShellStatus status;

    void SetUp() override {
        window.Content(frame);
        window.Activate();
        App::aDiagnosticsFolder = logs.Path();
        App::WebAppUrl = std::string("https://gallery.example.test/#/patients/unsaved/gallery");
        App::aMobileServiceUser = MobileServiceUser{"user-1", "token"};
        StorageMgr::InstallFreshInstance();
        Platform::Net::UriLauncher::SetOpener([this](const std::string& uri) {
            launched.push_back(uri);
            return true;
        });
    }
    void TearDown() override {
        Platform::Net::UriLauncher::SetOpener(nullptr);
        App::aMobileServiceUser = std::nullopt;
        App::aDiagnosticsFolder = std::nullopt;
        App::WebAppUrl = std::string();
    }
    std::string SupportLog() const {
        std::ifstream in(logs / "support.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(ActivityMessageTest, ATapWithoutAPatientOpensTheWebGalleryAndNoPage) {
    App::DisplayActivityMessage(false, "Image saved", "Unassigned", Platform::Runtime::Guid::Empty());
    auto* flyout = status.ActivityFlyout();
    ASSERT_NE(flyout, nullptr);
    EXPECT_TRUE(flyout->IsOpen());
    auto& panel = static_cast<Platform::Xaml::StackPanel&>(*flyout->Content());
    ASSERT_EQ(panel.ChildCount(), 3u);
    EXPECT_EQ(static_cast<Platform::Xaml::TextBlock&>(*panel.ChildAt(0)).Text(), "Image saved");
    EXPECT_EQ(static_cast<Platform::Xaml::TextBlock&>(*panel.ChildAt(1)).Text(), "\uE105");
    EXPECT_EQ(static_cast<Platform::Xaml::TextBlock&>(*panel.ChildAt(2)).Text(), "Unassigned");
    status.TapActivityMessage();
    EXPECT_EQ(launched, (std::vector<std::string>{"https://gallery.example.test/#/patients/unsaved/gallery"}));
    EXPECT_EQ(frame->CurrentSourcePageType(), "");
    EXPECT_FALSE(flyout->IsOpen());
}

TEST_F(ActivityMessageTest, AFailedPatientLookUpOnlyClosesTheFlyoutAndIsLogged) {
    // No patients are loaded, so the look-up itself fails.
    App::DisplayActivityMessage(true, "Patient Saved", "Doe, Jane", Platform::Runtime::Guid::NewGuid());
    auto* flyout = status.ActivityFlyout();
    ASSERT_NE(flyout, nullptr);
    EXPECT_EQ(static_cast<Platform::Xaml::TextBlock&>(
                  *static_cast<Platform::Xaml::StackPanel&>(*flyout->Content()).ChildAt(1)).Text(),
              "\uE1E2");
    EXPECT_NO_THROW(status.TapActivityMessage());
    EXPECT_FALSE(flyout->IsOpen());
    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(frame->CurrentSourcePageType(), "");
    EXPECT_NE(SupportLog().find("category=App.DisplayActivityMessage"), std::string::npos) << SupportLog();
}

} // namespace
