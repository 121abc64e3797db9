/*
 * Checks the live tower's ring and text and the activity messages, all of which App hands to a
 * presenter on the UI thread. The virtual runtime stands in for that thread and for the clock:
 * time passes and queued work runs only when a test asks for it. The presenters collect what they
 * are given, so a test can check both the current state and each step shown.
 */
#include "appcore/App.h"
#include "platform/runtime/ThreadPool.h"
#include "support/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

using TalWinRT::App;
using namespace std::chrono_literals;

namespace {

class AppLiveTower : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what an earlier test left, before the presenter is set, so that shown starts
        // empty.
        App::UpdateLiveTower(false, "", false);
        App::SetLiveTowerPresenter([this](const App::LiveTowerState& s) { shown.push_back(s); });
    }
    void TearDown() override {
        // The presenter captures this fixture, so it goes first and the reset after it is not
        // recorded.
        App::SetLiveTowerPresenter(nullptr);
        App::UpdateLiveTower(false, "", false);
    }
    TestKit::VirtualRuntime runtime;
    std::vector<App::LiveTowerState> shown;
};

TEST_F(AppLiveTower, TimeOutClearsRingAndTextAfterSixSecondsOfTheAppClock) {
    App::UpdateLiveTower(true, "Saving...", true);
    EXPECT_EQ(App::LiveTower(), (App::LiveTowerState{true, "Saving..."}));
    runtime.AdvanceBy(5999ms);
    EXPECT_EQ(App::LiveTower().Text, "Saving...");
    // The 6000th millisecond; one earlier the text was still there.
    runtime.AdvanceBy(1ms);
    EXPECT_EQ(App::LiveTower(), App::LiveTowerState{});
    EXPECT_EQ(shown, (std::vector<App::LiveTowerState>{{true, "Saving..."}, {false, ""}}));
}

TEST_F(AppLiveTower, WithoutTimeOutTheTextStaysUntilReplaced) {
    App::UpdateLiveTower(true, "Uploading...", false);
    runtime.AdvanceBy(1h);
    EXPECT_EQ(App::LiveTower(), (App::LiveTowerState{true, "Uploading..."}));
    App::UpdateLiveTower(false, "Done", false);
    EXPECT_EQ(App::LiveTower(), (App::LiveTowerState{false, "Done"}));
}

TEST_F(AppLiveTower, CallFromAWorkerIsAppliedOnTheUiThread) {
    auto called = Platform::Runtime::ThreadPool::Default()->Run(
        [] { App::UpdateLiveTower(true, "Uploading 40%...", false); });
    // Waits in real time for the worker's call to return. It must return with nothing shown yet,
    // as the update is only queued for the UI thread.
    ASSERT_EQ(called.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(shown.empty());
    runtime.RunUntilIdle();
    EXPECT_EQ(shown, (std::vector<App::LiveTowerState>{{true, "Uploading 40%..."}}));
}

} // namespace

namespace {

TEST(AppActivityMessage, ShownOnTheUiThreadWithTheIdsATapOpens) {
    TestKit::VirtualRuntime runtime;
    std::vector<App::ActivityMessage> shown;
    App::SetActivityMessagePresenter([&](const App::ActivityMessage& m) { shown.push_back(m); });
    // Two different ids, so a mix-up of patient and image would fail the comparison.
    const auto patient = Platform::Runtime::Guid::NewGuid();
    const auto img = Platform::Runtime::Guid::NewGuid();
    auto called = Platform::Runtime::ThreadPool::Default()->Run(
        [&] { App::DisplayActivityMessage(false, "Image saved", "Ana Lima", patient, img); });
    ASSERT_EQ(called.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(shown.empty());
    runtime.RunUntilIdle();
    const App::ActivityMessage expected{false, "Image saved", "Ana Lima", patient, img};
    EXPECT_EQ(shown, std::vector<App::ActivityMessage>{expected});
    EXPECT_EQ(App::LastActivityMessage(), expected);
    // The presenter refers to the local list, so it must not outlast this test.
    App::SetActivityMessagePresenter(nullptr);
}

} // namespace
