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
