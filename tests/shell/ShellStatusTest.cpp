/*
 * Checks what the shell shows when App's static functions report something: the status line with
 * its ring, and the activity flyout that closes by time, by page change or by tap. The shot
 * overlay is driven directly on the status object. Time is virtual: a test moves it with AdvanceBy
 * and then lets RunUntilIdle work off what is queued, so the time-outs are checked to the
 * millisecond without waiting. App's state is shared by the process, so both fixtures reset what
 * they touch.
 */
#include "shell/ShellStatus.h"

#include "appcore/App.h"
#include "platform/xaml/XamlTestKit.h"
#include "support/VirtualRuntime.h"
#include "platform/xaml/Canvas.h"

#include <QApplication>
#include <QImage>

#include <QFontMetrics>
#include <QWidget>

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
    // Declared last and so destroyed first, while the application and the runtime still exist.
    ShellStatus status;

    void TearDown() override {
        // Clears the message a test left behind, and drains the queue while the status object is
        // still there to receive it.
        App::UpdateLiveTower(false, "", false);
        rt.RunUntilIdle();
    }
    // Joins ring and text so that one comparison covers both; "still " with nothing after it means
    // the ring is off and the text empty.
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
    // The first message comes at 0 s and the second at 2 s, so the steps reach 5.999 s and then 6
    // s, where the line clears: the second message did not start the time anew. Two seconds later,
    // at 8 s, a time-out counted from the second would be due, and nothing changes. The last
    // argument asks for the time-out; "Offline" is sent without it and stays.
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
    // After the join the update has certainly been requested, so the unchanged line below proves
    // that it waits for the UI thread's queue instead of being drawn from the other thread.
    pool.join();
    EXPECT_EQ(Shown(), "still ");
    rt.RunUntilIdle();
    EXPECT_EQ(Shown(), "spinning Importing");
}

// As a page lays the status line out on its dark bar: the ring over the logo's corner leaves
// its ground showing, and the message reads light and whole, centred under the logo, on as
// many as the two lines the bar has room for; what does not fit them ends with an ellipsis
// instead of a glyph cut at an edge of the text's grid.
TEST_F(ShellStatusTest, TheStatusLineReadsOnADarkBarAndTheRingLeavesItsGroundShowing) {
    using namespace Platform::Xaml;
    // The same colour as the canvas ground below, so a pixel that differs from it has been drawn
    // on.
    const QColor bar(0x1F, 0x2A, 0x37);
    struct Case {
        const char* message;
        bool twoLines;
    };
    const std::vector<Case> cases = {
        {"Uploading 2 images", false},
        {"Image autosaved to GRACE ABBOTT", true},
        {"Image autosaved to MAXIMILIANA OPPENHEIMER-ROTHSCHILD", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Canvas canvas;
        canvas.Background(SolidColorBrush(Color::FromArgb(0xFF1F2A37)));
        canvas.Width(140);
        canvas.Height(92);
        Canvas::SetTop(*status.aLiveTowerProgressRing, 6);
        Canvas::SetLeft(*status.aLiveTowerProgressRing, 19);
        canvas.Append(status.aLiveTowerProgressRing);
        status.aLiveTowerProgressTextGrid->Width(130);
        Canvas::SetTop(*status.aLiveTowerProgressTextGrid, 62);
        Canvas::SetLeft(*status.aLiveTowerProgressTextGrid, 5);
        canvas.Append(status.aLiveTowerProgressTextGrid);
        status.aLiveTowerProgressText->FontSize(12);
        // The message goes inside its grid, so the grid's width of 130 is what bounds and centres
        // it.
        status.aLiveTowerProgressTextGrid->Append(status.aLiveTowerProgressText);
        App::UpdateLiveTower(true, c.message, false);
        rt.RunUntilIdle();
        canvas.Widget()->show();
        QApplication::processEvents();
        const QImage shot = canvas.Widget()->grab().toImage();
        // c refers into the vector, so the pointer difference is its index, and the pictures are
        // numbered 0 to 2.
        ASSERT_TRUE(shot.save(QString::fromStdString(XamlTest::OutputFile(std::string("status-line-") +
                                                                          std::to_string(&c - cases.data()) + ".png")
                                                         .string())));

        const QWidget* ring = status.aLiveTowerProgressRing->Widget();
        ASSERT_TRUE(ring->isVisible());
        EXPECT_EQ(shot.pixelColor(ring->x() + 1, ring->y() + 1), bar) << "the ring's corners are see-through";
        bool arc = false;
        // One differing pixel anywhere in the ring's middle row is enough, so the check does not
        // hang on which part of the ring is drawn at that moment.
        for (int x = ring->x(); x < ring->x() + ring->width(); ++x) arc = arc || shot.pixelColor(x, ring->y() + ring->height() / 2) != bar;
        EXPECT_TRUE(arc) << "the ring draws";

        // The text's lit pixels: bright on the dark bar, clear of the grid's edges, and as far
        // from either end of it.
        const QRect grid = status.aLiveTowerProgressTextGrid->Widget()->geometry();
        EXPECT_EQ(grid.left(), 5);
        EXPECT_EQ(grid.top(), 62);
        // Qt's bottom() is top + height - 1: the bar is 92 high, so its last row is 91 and the
        // text has the 30 rows from 62 on.
        EXPECT_LE(grid.bottom(), 91) << "the text's room ends with the bar";
        // The box around the lit pixels, where -1 means none found yet. Rows above 62 are left out
        // because the ring is drawn up there.
        int first = -1, last = -1, top = -1, bottom = -1, brightest = 0;
        for (int x = 0; x < shot.width(); ++x) {
            for (int y = 62; y < shot.height(); ++y) {
                const int lightness = shot.pixelColor(x, y).lightness();
                // The bar itself has a lightness of (55 + 31) / 2 = 43, well under 100, so the
                // ground and the faintest edges of glyphs do not count.
                if (lightness < 100) continue;
                brightest = std::max(brightest, lightness);
                // Columns are visited from left to right, so the first hit and the latest hit are
                // the ends. Rows start over in each column and need min and max.
                if (first < 0) first = x;
                last = x;
                top = top < 0 ? y : std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        ASSERT_GE(first, 0) << "no text under the logo";
        EXPECT_GT(brightest, 200);
        EXPECT_GT(first, grid.left()) << "the message shows whole";
        EXPECT_LT(last, grid.right());
        EXPECT_GT(top, grid.top());
        EXPECT_LT(bottom, grid.bottom());
        // The grid spans 5 to 134, so text lit from 20 to 119 would leave 15 on either side; up to
        // 3 pixels of difference are allowed, as glyphs do not fill their cells evenly.
        EXPECT_NEAR(first - grid.left(), grid.right() - last, 3) << "centred in its grid";
        // Lit rows spanning more than one line's height can only come from a second line.
        EXPECT_EQ(bottom - top > QFontMetrics(status.aLiveTowerProgressText->Widget()->font()).height(), c.twoLines);

        App::UpdateLiveTower(false, "", false);
        rt.RunUntilIdle();
        EXPECT_FALSE(ring->isVisible());
        // The ring, the grid and the text belong to the status object and outlive this round's
        // canvas. They are taken out here so that the next round can append them to a new parent.
        canvas.Clear();
        status.aLiveTowerProgressTextGrid->Clear();
    }
}

TEST_F(ShellStatusTest, TheShotOverlayIsShownOnceAndHidingItTwiceChangesNothing) {
    auto& container = *status.aShotOverlayContainerGrid;
    EXPECT_EQ(container.Name(), "ShotOverlayContainerGrid");
    // Hiding an overlay that was never shown must be harmless too.
    status.ShowShotOverlayImage(false);
    EXPECT_EQ(container.ChildCount(), 0u);
    status.ShowShotOverlayImage(true);
    status.ShowShotOverlayImage(true);
    ASSERT_EQ(container.ChildCount(), 1u);
    EXPECT_EQ(container.ChildAt(0)->Name(), "ShotOverlayImageGrid");
    // The overlay is nested: the container holds the image grid, which holds the image. Showing it
    // twice must not add a second copy at either level.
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

// Gives the status object a window with an empty frame, so that a test can see whether a page was
// opened. Launched addresses are recorded, and the log goes to a temporary folder.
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
        // Starts from a new store, so no patients from an earlier test can be found; the failing
        // look-up below depends on that.
        StorageMgr::InstallFreshInstance();
        Platform::Net::UriLauncher::SetOpener([this](const std::string& uri) {
            launched.push_back(uri);
            return true;
        });
    }
    void TearDown() override {
        Platform::Net::UriLauncher::SetOpener(nullptr);
        App::aMobileServiceUser = std::nullopt;
        // The folder disappears with the fixture, so App must not keep pointing to it.
        App::aDiagnosticsFolder = std::nullopt;
        App::WebAppUrl = std::string();
    }
    // A file that does not exist reads as an empty string, so a missing log fails the search in
    // the test instead of throwing.
    std::string SupportLog() const {
        std::ifstream in(logs / "support.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Has no content of its own; it only gives the frame somewhere to go.
class AnyPage : public Platform::Xaml::Page {};

// The message is news of its save: it goes when the status line's text of that save goes,
// a later message keeps its own time, and it does not follow the user to another page.
TEST_F(ActivityMessageTest, TheMessageGoesWithTheStatusTextOfItsSaveAndWithThePage) {
    Platform::Xaml::Frame::RegisterPageType<AnyPage>("TalWinRT.AnyPage");
    // Returns the flyout as the status object holds it, after the queue has been worked off.
    const auto show = [this](const std::string& who) {
        App::DisplayActivityMessage(false, "Image saved", who, Platform::Runtime::Guid::NewGuid());
        rt.RunUntilIdle();
        return status.ActivityFlyout();
    };
    auto* first = show("JOHN DOE");
    ASSERT_NE(first, nullptr);
    // Stops one millisecond short of the status text's own time-out, where the flyout must still
    // be open; the next millisecond closes it.
    rt.AdvanceBy(App::kLiveTowerTimeOut - 1ms);
    rt.RunUntilIdle();
    EXPECT_TRUE(first->IsOpen());
    rt.AdvanceBy(1ms);
    rt.RunUntilIdle();
    EXPECT_FALSE(first->IsOpen());

    ASSERT_TRUE(show("GRACE ABBOTT")->IsOpen());
    rt.AdvanceBy(4s);
    // Counting from the second message, the third comes at 4 s. At 8 s the second's six seconds
    // are over but the third has had only four and stays; at 10 s it closes.
    auto* third = show("TOM BAKER");
    rt.AdvanceBy(4s);
    rt.RunUntilIdle();
    EXPECT_TRUE(third->IsOpen()) << "the second message's time is not the third's";
    rt.AdvanceBy(2s);
    rt.RunUntilIdle();
    EXPECT_FALSE(third->IsOpen());

    auto* fourth = show("MEI CHEN");
    frame->Navigate("TalWinRT.AnyPage");
    rt.RunUntilIdle();
    EXPECT_FALSE(fourth->IsOpen());
    // Neither running out of time nor changing the page may count as a tap.
    EXPECT_TRUE(launched.empty());
}

TEST_F(ActivityMessageTest, ATapWithoutAPatientOpensTheWebGalleryAndNoPage) {
    App::DisplayActivityMessage(false, "Image saved", "Unassigned", Platform::Runtime::Guid::Empty());
    auto* flyout = status.ActivityFlyout();
    ASSERT_NE(flyout, nullptr);
    EXPECT_TRUE(flyout->IsOpen());
    // The parts are read by position: title, symbol, then name.
    auto& panel = static_cast<Platform::Xaml::StackPanel&>(*flyout->Content());
    ASSERT_EQ(panel.ChildCount(), 3u);
    EXPECT_EQ(static_cast<Platform::Xaml::TextBlock&>(*panel.ChildAt(0)).Text(), "Image saved");
    const auto& symbol = static_cast<Platform::Xaml::TextBlock&>(*panel.ChildAt(1));
    EXPECT_EQ(symbol.Text(), "\u2713");
    // Drawn with the label's own font, not an empty box.
    ASSERT_NE(symbol.Widget(), nullptr);
    EXPECT_TRUE(QFontMetrics(symbol.Widget()->font()).inFontUcs4(0x2713));
    EXPECT_EQ(static_cast<Platform::Xaml::TextBlock&>(*panel.ChildAt(2)).Text(), "Unassigned");
    // The tap's work is driven to its end first, so the checks below see its final effect.
    rt.RunToCompletion(status.TapActivityMessage());
    EXPECT_EQ(launched, (std::vector<std::string>{"https://gallery.example.test/#/patients/unsaved/gallery"}));
    // An empty page type means that the frame has not navigated anywhere.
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
              "+");
    // The failure must stay inside the tap: nothing is thrown to the caller, the flyout still
    // closes, and the log entry checked last is the only trace.
    EXPECT_NO_THROW(rt.RunToCompletion(status.TapActivityMessage()));
    EXPECT_FALSE(flyout->IsOpen());
    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(frame->CurrentSourcePageType(), "");
    EXPECT_NE(SupportLog().find("category=App.DisplayActivityMessage"), std::string::npos) << SupportLog();
}

} // namespace
