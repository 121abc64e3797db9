/*
 * Checks how a frame moves through its pages and how its history is saved and restored. Lettered
 * test pages and the frame's own handlers write to one log, so a test compares the order of calls
 * as well as the resulting state. The frame creates pages from registered names, which is why they
 * reach the log through a file-level pointer that the fixture sets before the first navigation.
 */
#include "platform/xaml/Frame.h"
#include "platform/xaml/Page.h"

#include "XamlTestKit.h"
#include "support/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Platform::Xaml;

std::vector<std::string>* gLog = nullptr;

const char* ModeName(NavigationMode mode) {
    switch (mode) {
    case NavigationMode::New: return "New";
    case NavigationMode::Back: return "Back";
    case NavigationMode::Forward: return "Forward";
    case NavigationMode::Refresh: return "Refresh";
    }
    return "?";
}

// The letter makes each page a distinct type, so one body serves for three registrations.
template <char Letter>
class LetterPage : public Page {
protected:
    void OnNavigatedTo(const NavigationEventArgs& e) override {
        // The pointer form of any_cast gives null when the parameter is absent or no string, and
        // the entry then ends after the depth. The depth read here already counts the move: going
        // from A to B logs 1.
        const auto* p = std::any_cast<std::string>(&e.Parameter);
        gLog->push_back(std::string("to ") + Letter + " " + ModeName(e.NavigationMode) + " depth " +
                        std::to_string(Frame()->BackStackDepth()) + (p ? " " + *p : ""));
    }
    void OnNavigatedFrom(const NavigationEventArgs& e) override {
        // SourcePageType names the page being opened, not the one being left: leaving A for B logs
        // "from A to Test.B New".
        gLog->push_back(std::string("from ") + Letter + " to " + e.SourcePageType + " " + ModeName(e.NavigationMode));
    }
};

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        gLog = &log;
        Frame::RegisterPageType<LetterPage<'A'>>("Test.A");
        Frame::RegisterPageType<LetterPage<'B'>>("Test.B");
        Frame::RegisterPageType<LetterPage<'C'>>("Test.C");
        frame.AddNavigated([this](Frame&, const NavigationEventArgs& e) { log.push_back("navigated " + e.SourcePageType); });
        frame.AddNavigationFailed([this](Frame&, NavigationFailedEventArgs& e) {
            try {
                // The failure arrives as an exception pointer, and rethrowing it is the way to
                // read its text.
                std::rethrow_exception(e.Exception);
            } catch (const std::exception& ex) {
                log.push_back(std::string("failed ") + ex.what());
            }
        });
    }
    void TearDown() override { gLog = nullptr; }

    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    std::vector<std::string> log;
    Frame frame;
};

TEST_F(FrameTest, ForwardBackAndANewBranchKeepDepthsAndModes) {
    struct Step {
        const char* what;
        std::function<void(Frame&)> act;
        std::vector<std::string> log;
        bool canBack, canForward;
    };
    // Each step continues from the history the one before left. Before C the frame shows A with B
    // ahead; opening C puts A behind it and discards B, so the depth is 1 and forward is off.
    const std::vector<Step> steps = {
        {"to A", [](Frame& f) { f.Navigate("Test.A", std::string("first")); },
         {"navigated Test.A", "to A New depth 0 first"}, false, false},
        {"to B", [](Frame& f) { f.Navigate("Test.B"); },
         {"from A to Test.B New", "navigated Test.B", "to B New depth 1"}, true, false},
        {"back", [](Frame& f) { f.GoBack(); },
         {"from B to Test.A Back", "navigated Test.A", "to A Back depth 0 first"}, false, true},
        {"forward", [](Frame& f) { f.GoForward(); },
         {"from A to Test.B Forward", "navigated Test.B", "to B Forward depth 1"}, true, false},
        {"back again", [](Frame& f) { f.GoBack(); },
         {"from B to Test.A Back", "navigated Test.A", "to A Back depth 0 first"}, false, true},
        {"to C drops what was ahead", [](Frame& f) { f.Navigate("Test.C"); },
         {"from A to Test.C New", "navigated Test.C", "to C New depth 1"}, true, false},
        {"an unknown page fails and stays", [](Frame& f) { EXPECT_FALSE(f.Navigate("Test.Nowhere")); },
         {"failed no page type is registered as 'Test.Nowhere'"}, true, false},
    };
    for (const auto& step : steps) {
        log.clear();
        auto* before = frame.Content().get();
        step.act(frame);
        EXPECT_EQ(log, step.log) << step.what;
        EXPECT_EQ(frame.CanGoBack(), step.canBack) << step.what;
        EXPECT_EQ(frame.CanGoForward(), step.canForward) << step.what;
        // A log of one entry marks the failed step, which keeps its page; the successful ones
        // write at least two.
        if (step.log.size() > 1) { EXPECT_NE(frame.Content().get(), before) << step.what << ": a new page each time"; }
    }
    EXPECT_EQ(frame.CurrentSourcePageType(), "Test.C");
    EXPECT_EQ(frame.Content()->Frame(), &frame);
}

TEST_F(FrameTest, NavigationStateRestoresTheHistoryAndRefusesUnknownPages) {
    frame.Navigate("Test.A", std::string("p"));
    frame.Navigate("Test.B");
    frame.Navigate("Test.C");
    frame.GoBack();
    // Saved with B current, A behind it and C ahead.
    const std::string saved = frame.GetNavigationState();

    Frame restored;
    log.clear();
    restored.SetNavigationState(saved);
    // A fresh frame has no page to leave, so only the arrival is logged, with mode Refresh. The
    // fixture's Navigated handler is attached to frame alone and adds nothing here.
    EXPECT_EQ(log, (std::vector<std::string>{"to B Refresh depth 1"}));
    EXPECT_EQ(restored.CurrentSourcePageType(), "Test.B");
    EXPECT_TRUE(restored.CanGoForward());
    log.clear();
    restored.GoBack();
    EXPECT_EQ(log, (std::vector<std::string>{"from B to Test.A Back", "to A Back depth 0 p"}));

    const std::vector<std::pair<const char*, std::string>> refused = {
        {"a page nobody registered", R"({"back":[{"type":"Evil.Page","parameter":null}],"forward":[],)"
                                     R"("current":{"type":"Test.A","parameter":null}})"},
        {"not our text", "<xml/>"},
        {"a parameter kind we never write", R"({"back":[],"forward":[],"current":{"type":"Test.A","parameter":{"object":1}}})"},
    };
    // Two of the texts name Test.A as current, which restored already shows, so the page name
    // alone could not reveal a partly applied state; the empty log shows that no page was entered
    // or left.
    for (const auto& [what, text] : refused) {
        log.clear();
        EXPECT_THROW(restored.SetNavigationState(text), std::invalid_argument) << what;
        EXPECT_EQ(restored.CurrentSourcePageType(), "Test.A") << what;
        EXPECT_TRUE(log.empty()) << what;
    }

    // Navigate takes a parameter of this type; it is saving the state that refuses it.
    frame.Navigate("Test.A", std::vector<int>{1});
    EXPECT_THROW(frame.GetNavigationState(), std::invalid_argument) << "a parameter that cannot be saved";
}

} // namespace
