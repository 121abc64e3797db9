/*
 * Checks how NavigationHelper stores page state, answers its commands and reacts to keys and mouse
 * buttons, using a real Frame and three small pages. The pages pass their navigation events to
 * their helper, whose load handler writes a line to the test's log and whose save handler stores
 * the page's letter. The frame is registered with SuspensionManager, so tests can read and edit
 * the stored states through FrameState while navigating. What a page does is taken from gBehaviour
 * when it is constructed, so a test must change that before navigating. Input tests must call Show
 * first, since events are sent to the native window.
 */
#include "shell/NavigationHelper.h"

#include "platform/xaml/Frame.h"
#include "platform/xaml/Page.h"
#include "platform/xaml/Window.h"

#include "platform/xaml/XamlTestKit.h"
#include "support/VirtualRuntime.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace TalWinRT;
using namespace Platform::Xaml;

// How a page of one letter is set up. NaN as height means that no height is set and the layout
// decides.
struct Behaviour {
    bool load = true;
    bool save = true;
    double height = std::numeric_limits<double>::quiet_NaN();
};

// Read with operator[], so a letter no test has mentioned gets the default: both handlers and no
// fixed height.
std::map<char, Behaviour> gBehaviour;
std::vector<std::string>* gLog = nullptr;

// Tells a missing state, "none", from an empty one, "{}", a difference the tests rely on. A saved
// page A reads {who=A;}. The values must be strings, as any_cast by value throws on anything else.
std::string Describe(const SessionDictionaryPtr& state) {
    if (!state) return "none";
    std::string out = "{";
    for (const auto& [key, value] : *state) out += key + "=" + std::any_cast<std::string>(value) + ";";
    return out + "}";
}

// Each letter gives a separate C++ type, so the frame can register three pages from one definition
// and HelperOf can tell them apart by dynamic_cast.
template <char Letter>
class HelperPage : public Page {
public:
    HelperPage() : helper(*this) {
        const Behaviour b = gBehaviour[Letter];
        if (!std::isnan(b.height)) Height(b.height);
        if (b.load) {
            helper.LoadState.Add([](NavigationHelper& sender, LoadStateEventArgs& e) {
                // Lists the frame's keys at the moment of loading, which shows which old entries
                // were already dropped before the page got its state.
                const auto frameState = SuspensionManager::SessionStateForFrame(*sender.Frame());
                std::string deeper;
                for (const auto& [key, value] : *frameState) deeper += " " + key;
                // A missing parameter, or one that is not a string, is logged as "-".
                const auto* p = std::any_cast<std::string>(&e.NavigationParameter);
                gLog->push_back(std::string("load ") + Letter + " " + (p ? *p : "-") + " " + Describe(e.PageState) +
                                " frame:" + deeper);
            });
        }
        if (b.save) {
            helper.SaveState.Add([](NavigationHelper&, SaveStateEventArgs& e) {
                (*e.PageState)["who"] = std::string(1, Letter);
            });
        }
    }
    NavigationHelper helper;

protected:
    // The page hands both events on to its helper; what the helper makes of them shows up in the
    // handlers added by the constructor.
    void OnNavigatedTo(const NavigationEventArgs& e) override { helper.OnNavigatedTo(e); }
    void OnNavigatedFrom(const NavigationEventArgs& e) override { helper.OnNavigatedFrom(e); }
};

class NavigationHelperTest : public ::testing::Test {
public:
    void SetUp() override {
        gLog = &log;
        gBehaviour.clear();
        // The reset comes before the registration below, so the frame does not start with states
        // left by an earlier test.
        SuspensionManager::ResetForTesting();
        Frame::RegisterPageType<HelperPage<'A'>>("Nav.A");
        Frame::RegisterPageType<HelperPage<'B'>>("Nav.B");
        Frame::RegisterPageType<HelperPage<'C'>>("Nav.C");
        SuspensionManager::RegisterFrame(frame, "AppFrame");
    }
    void TearDown() override {
        SuspensionManager::ResetForTesting();
        gLog = nullptr;
    }

    // Returns the live dictionary, not a copy: writing to it changes what the helper finds at the
    // next navigation.
    SessionDictionary& FrameState() { return *SuspensionManager::SessionStateForFrame(*frame); }
    // Valid only while the frame shows one of the three pages. It must be called again after a
    // navigation, as the helper belongs to the page shown.
    NavigationHelper& Helper() { return *HelperOf(frame->Content().get()); }
    static NavigationHelper* HelperOf(Page* page) {
        if (auto* a = dynamic_cast<HelperPage<'A'>*>(page)) return &a->helper;
        if (auto* b = dynamic_cast<HelperPage<'B'>*>(page)) return &b->helper;
        if (auto* c = dynamic_cast<HelperPage<'C'>*>(page)) return &c->helper;
        return nullptr;
    }

    // Puts the frame in a shown window and lets Qt and the dispatcher run what they queued.
    void Show() {
        window.Content(frame);
        window.Widget()->resize(640, 480);
        window.Activate();
        Pump();
    }
    void Pump() {
        // Several rounds, because handling one event can queue another. Layout comes after them,
        // and the dispatcher runs last.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        frame->UpdateLayout();
        rt.RunUntilIdle();
    }
    // Needs a window that has been shown, as the native handle does not exist before that.
    void Key(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers) {
        // Through Qt's input path, so the held modifiers are what Qt reports afterwards.
        QWindow* native = window.Widget()->windowHandle();
        if (type == QEvent::KeyPress) {
            QTest::keyPress(native, static_cast<Qt::Key>(key), modifiers);
        } else {
            QTest::keyRelease(native, static_cast<Qt::Key>(key), modifiers);
        }
        Pump();
    }
    void Press(Qt::MouseButtons held, Qt::MouseButton button) {
        // One press with the given buttons held, as a mouse pressing two at once delivers it.
        QWindow* native = window.Widget()->windowHandle();
        const QPointF at(10, 10);
        // Qt wants both the button that changed and all buttons down after the change. For X
        // button 1 with left held, these are BackButton, and BackButton together with LeftButton.
        QMouseEvent press(QEvent::MouseButtonPress, at, at, native->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, at, native->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &release);
        Pump();
    }

    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    std::vector<std::string> log;
    Window window;
    std::shared_ptr<Frame> frame = std::make_shared<Frame>();
};

// States are kept under Page-N, where N is the number of entries behind the page. Moving to a new
// page drops the entries from its own depth upwards until a number is missing; going back drops
// nothing.
TEST_F(NavigationHelperTest, PageStatesFollowTheBackStackDepth) {
    // Entries of an earlier history: those from Page-0 up to the first gap go.
    FrameState()["Page-0"] = std::make_shared<SessionDictionary>();
    // The first navigation is at depth 0 and removes Page-0 and Page-1. Page-2 is missing, so the
    // removal stops there and Page-3 stays to the end.
    FrameState()["Page-1"] = std::make_shared<SessionDictionary>();
    FrameState()["Page-3"] = std::make_shared<SessionDictionary>();
    ASSERT_TRUE(frame->Navigate("Nav.A", std::string("p1")));
    ASSERT_TRUE(frame->Navigate("Nav.B"));
    frame->GoBack();
    ASSERT_TRUE(frame->Navigate("Nav.C", std::string("p3")));
    frame->GoBack();
    const std::vector<std::string> expected = {
        "load A p1 none frame: Page-3",
        "load B - none frame: Page-0 Page-3",
        "load A p1 {who=A;} frame: Page-0 Page-1 Page-3",
        // C is new at depth 1: B's state went before C was loaded.
        "load C p3 none frame: Page-0 Page-3",
        "load A p1 {who=A;} frame: Page-0 Page-1 Page-3",
    };
    EXPECT_EQ(log, expected);
    // Depth 1 held B's state first; leaving C stored its own under the same key.
    EXPECT_EQ(Describe(std::any_cast<SessionDictionaryPtr>(FrameState().at("Page-1"))), "{who=C;}");
}

// Page B gets neither handler, which separates what the helper does itself from what a page's
// handlers add.
TEST_F(NavigationHelperTest, PagesWithoutHandlersStoreEmptyStatesAndNeverReadThem) {
    gBehaviour['B'] = Behaviour{.load = false, .save = false};
    ASSERT_TRUE(frame->Navigate("Nav.A"));
    ASSERT_TRUE(frame->Navigate("Nav.B"));
    // If B's state were read when coming back, a string here could not be taken for a dictionary.
    // Leaving B must overwrite it, or the cast below throws.
    FrameState()["Page-1"] = std::string("not a dictionary"); // B never reads it
    ASSERT_TRUE(frame->Navigate("Nav.C"));
    EXPECT_EQ(Describe(std::any_cast<SessionDictionaryPtr>(FrameState().at("Page-1"))), "{}")
        << "leaving without a SaveState handler replaces the entry with an empty state";
    frame->GoBack();
    EXPECT_EQ(frame->CurrentSourcePageType(), "Nav.B");

    // A state replaced between leaving and coming back gives the page none.
    FrameState().erase("Page-0");
    log.clear();
    frame->GoBack();
    // One line only, as B logs no loads. Page-2 is the state stored when C was left.
    EXPECT_EQ(log, std::vector<std::string>{"load A - none frame: Page-1 Page-2"});
}

TEST_F(NavigationHelperTest, CommandsGoBackAndForwardOnlyWithHistory) {
    ASSERT_TRUE(frame->Navigate("Nav.A"));
    EXPECT_FALSE(Helper().GoBackCommand()->CanExecute({}));
    Helper().GoBackCommand()->Execute({}); // harmless without history
    EXPECT_EQ(frame->CurrentSourcePageType(), "Nav.A");
    ASSERT_TRUE(frame->Navigate("Nav.B"));
    EXPECT_TRUE(Helper().GoBackCommand()->CanExecute({}));
    Helper().GoBackCommand()->Execute({});
    EXPECT_EQ(frame->CurrentSourcePageType(), "Nav.A");
    EXPECT_TRUE(Helper().GoForwardCommand()->CanExecute({}));
    Helper().GoForwardCommand()->Execute({});
    EXPECT_EQ(frame->CurrentSourcePageType(), "Nav.B");

    // Without a frame there is no history to ask, so CanGoBack must be false. The two calls after
    // it have nothing to compare and pass by returning.
    HelperPage<'A'> loose; // in no frame
    EXPECT_FALSE(loose.helper.CanGoBack());
    loose.helper.GoBackCommand()->Execute({});
    loose.helper.GoForward();
}

// Sends one input per row from the same starting point. Alt must be the only modifier for the
// arrow keys, the Back key takes none, and only presses count, so most near misses must leave B
// shown.
TEST_F(NavigationHelperTest, KeysAndExtraButtonsNavigateWhileThePageFillsTheWindow) {
    struct Case {
        const char* name;
        std::function<void(NavigationHelperTest&)> input;
        const char* expected; // page shown afterwards, starting on B with A behind and C ahead
    };
    using T = NavigationHelperTest;
    const std::vector<Case> cases = {
        {"Alt+Left", [](T& t) { t.Key(QEvent::KeyPress, Qt::Key_Left, Qt::AltModifier); }, "Nav.A"},
        {"Alt+Right", [](T& t) { t.Key(QEvent::KeyPress, Qt::Key_Right, Qt::AltModifier); }, "Nav.C"},
        {"Alt+Shift+Left", [](T& t) { t.Key(QEvent::KeyPress, Qt::Key_Left, Qt::AltModifier | Qt::ShiftModifier); }, "Nav.B"},
        {"Control+Alt+Left", [](T& t) { t.Key(QEvent::KeyPress, Qt::Key_Left, Qt::AltModifier | Qt::ControlModifier); }, "Nav.B"},
        {"Left", [](T& t) { t.Key(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier); }, "Nav.B"},
        {"Back key", [](T& t) { t.Key(QEvent::KeyPress, Qt::Key_Back, Qt::NoModifier); }, "Nav.A"},
        {"Control+Back key", [](T& t) { t.Key(QEvent::KeyPress, Qt::Key_Back, Qt::ControlModifier); }, "Nav.B"},
        {"Forward key", [](T& t) { t.Key(QEvent::KeyPress, Qt::Key_Forward, Qt::NoModifier); }, "Nav.C"},
        {"Back key up", [](T& t) { t.Key(QEvent::KeyRelease, Qt::Key_Back, Qt::NoModifier); }, "Nav.B"},
        {"Alt+Left up", [](T& t) { t.Key(QEvent::KeyRelease, Qt::Key_Left, Qt::AltModifier); }, "Nav.B"},
        {"X button 1", [](T& t) { t.Press(Qt::BackButton, Qt::BackButton); }, "Nav.A"},
        {"X button 2", [](T& t) { t.Press(Qt::ForwardButton, Qt::ForwardButton); }, "Nav.C"},
        {"X button 1 with left held", [](T& t) { t.Press(Qt::BackButton | Qt::LeftButton, Qt::BackButton); }, "Nav.B"},
        {"both X buttons", [](T& t) { t.Press(Qt::BackButton | Qt::ForwardButton, Qt::ForwardButton); }, "Nav.B"},
    };
    Show();
    for (const auto& c : cases) {
        // Builds A, B, C with B shown. The first C and the step back leave something ahead for the
        // navigation to B to drop. The history is not emptied between rounds and only grows, but
        // the entries next to B are the same each time.
        ASSERT_TRUE(frame->Navigate("Nav.A"));
        ASSERT_TRUE(frame->Navigate("Nav.C"));
        frame->GoBack();
        ASSERT_TRUE(frame->Navigate("Nav.B")); // drops C ahead
        ASSERT_TRUE(frame->Navigate("Nav.C"));
        frame->GoBack();
        Pump();
        ASSERT_EQ(frame->CurrentSourcePageType(), "Nav.B");
        c.input(*this);
        EXPECT_EQ(frame->CurrentSourcePageType(), c.expected) << c.name;
        Key(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier); // modifiers up for the next case
    }
}

// The window is 480 high and the page 100, so the page does not fill it. Keys and mouse buttons
// must then do nothing, while the command still goes back.
TEST_F(NavigationHelperTest, APageSmallerThanTheWindowIgnoresKeysButKeepsItsCommands) {
    gBehaviour['B'] = Behaviour{.height = 100};
    Show();
    ASSERT_TRUE(frame->Navigate("Nav.A"));
    ASSERT_TRUE(frame->Navigate("Nav.B"));
    Pump();
    // Stops the test if the small height did not take effect, since the inputs below would then
    // prove nothing.
    ASSERT_EQ(frame->Content()->ActualHeight(), 100);
    Key(QEvent::KeyPress, Qt::Key_Left, Qt::AltModifier);
    Press(Qt::BackButton, Qt::BackButton);
    EXPECT_EQ(frame->CurrentSourcePageType(), "Nav.B");
    Helper().GoBackCommand()->Execute({});
    EXPECT_EQ(frame->CurrentSourcePageType(), "Nav.A");
}

// The new command only counts and does not navigate, so a count of 1 with B still shown proves
// that the key ran it in place of the built-in step back.
TEST_F(NavigationHelperTest, AReplacedBackCommandIsWhatTheBackKeyRuns) {
    Show();
    ASSERT_TRUE(frame->Navigate("Nav.A"));
    ASSERT_TRUE(frame->Navigate("Nav.B"));
    Pump();
    int replaced = 0;
    Helper().GoBackCommand(std::make_shared<RelayCommand>([&replaced] { ++replaced; }));
    Key(QEvent::KeyPress, Qt::Key_Back, Qt::NoModifier);
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(frame->CurrentSourcePageType(), "Nav.B");
}

} // namespace
