/*
 * Drives the gallery page's mouse handling by raising pointer events on the content of a scroll
 * viewer and then reading the page's pan and zoom state. The setup opens two images, switches to
 * image zoom and keeps the first image's viewer, with content three times its size. Pointer input
 * goes through one helper that raises the event, copies the arguments back and waits for the page
 * to settle, so a test can check both the view and whether the event was handled. The zoom limits
 * are checked by calling the page directly.
 */
#include "pages/gallery/GalleryGridPageFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace GalleryTest {
namespace {

using namespace std::chrono_literals;
using Platform::Xaml::ElementEvents;
using Platform::Xaml::FrameworkElement;
using Platform::Xaml::ScrollViewer;
using Pointer = GalleryGridPage::PointerInput;

// One open viewer in image-zoom mode whose content is larger than the viewer.
class GalleryPointer : public GalleryFixture {
protected:
    void SetUp() override {
        GalleryFixture::SetUp();
        imgs = {MakeImg("FUNDUS", CaptureAt(11, 9, 0)), MakeImg("FUNDUS", CaptureAt(11, 9, 1), "OS")};
        page = Open();
        page->ThumbnailSelectedItems().Append(std::any(imgs[0]));
        page->ThumbnailSelectedItems().Append(std::any(imgs[1]));
        Settle(*page);
        // The grid has the whole room: a viewer as large as it is set below.
        page->CloseGridThumbnails();
        page->ToggleViewMode(GalleryGridPage::ViewModes::ImageZoom);
        ASSERT_EQ(page->mViewMode, GalleryGridPage::ViewModes::ImageZoom);
        scv = page->GetViewerScrollViewer(imgs[0]);
        ASSERT_NE(scv, nullptr);
        scv->Width(400);
        scv->Height(300);
        scv->Content()->Width(1200);
        scv->Content()->Height(900);
        QApplication::processEvents();
        rt.RunUntilIdle();
        host = scv->Content().get();
    }
    // The caller's p is overwritten with what the handlers left in the any, so p.Handled can be
    // read after the call. Each step of a gesture builds a new Pointer, because a Handled flag
    // from the step before would otherwise be sent along.
    void Send(const char* event, Pointer& p) {
        // The handlers take the arguments by value in the any; they write Handled back.
        std::any value = p;
        ElementEvents::Raise(*host, event, value);
        p = std::any_cast<Pointer>(value);
        Settle(*page);
    }
    // With press set, the button is both down and just changed, as in a press; without it the
    // button is only held, as in a move. A release is made from the held form by clearing the
    // pressed flag.
    static Pointer Left(double x, double y, bool press = false) {
        Pointer p;
        p.LeftButtonPressed = true;
        p.LeftButtonUpdate = press;
        p.Position = {x, y};
        return p;
    }
    static Pointer Right(double x, double y, bool press = false) {
        Pointer p;
        p.RightButtonPressed = true;
        p.RightButtonUpdate = press;
        p.Position = {x, y};
        return p;
    }
    std::shared_ptr<GalleryGridPage> page;
    ScrollViewer* scv = nullptr;
    FrameworkElement* host = nullptr;
};

TEST_F(GalleryPointer, APanStartsAfterSixPixelsAndAnUnzoomedPressDoesNotArm) {
    // Nothing to scroll at zoom 1 with the content fitted: no pan is armed.
    scv->Content()->Width(400);
    scv->Content()->Height(300);
    QApplication::processEvents();
    auto press = Left(100, 100, true);
    Send("PointerPressed", press);
    EXPECT_FALSE(page->mIsMousePanPending);
    EXPECT_FALSE(press.Handled);

    scv->Content()->Width(1200);
    scv->Content()->Height(900);
    QApplication::processEvents();
    // With 1200 x 900 content in a 400 x 300 viewer, 300 and 200 lie inside the range, so the pan
    // can go either way on both axes.
    scv->ChangeView(300.0, 200.0, std::nullopt, true);
    press = Left(100, 100, true);
    Send("PointerPressed", press);
    ASSERT_TRUE(page->mIsMousePanPending);
    EXPECT_TRUE(press.Handled);
    // Five pixels on both axes is about 7.1 along the diagonal, yet no pan starts: the six pixels
    // are measured for each axis, not as a distance.
    auto move = Left(105, 105);
    Send("PointerMoved", move);
    EXPECT_FALSE(page->mIsMousePanning);
    EXPECT_EQ(scv->HorizontalOffset(), 300);
    move = Left(106, 100);
    Send("PointerMoved", move);
    EXPECT_TRUE(page->mIsMousePanning);
    // The offset moves against the pointer and counts from the press, threshold included: 300 -
    // (106 - 100) = 294. The vertical offset stays at 200 because y is back at 100; the earlier 5
    // px down left nothing behind.
    EXPECT_EQ(scv->HorizontalOffset(), 294);
    EXPECT_EQ(scv->VerticalOffset(), 200);
    auto release = Left(106, 100);
    release.LeftButtonPressed = false;
    Send("PointerReleased", release);
    EXPECT_TRUE(release.Handled);
    EXPECT_FALSE(page->mIsMousePanPending);
    EXPECT_EQ(page->mMousePanScrollViewer, nullptr);
}

TEST_F(GalleryPointer, ARightDragZoomsByStepsAndSuppressesTheRightTap) {
    auto press = Right(50, 50, true);
    Send("PointerPressed", press);
    ASSERT_TRUE(page->mIsMousePanPending);
    EXPECT_TRUE(page->mMousePanIsZoom);
    auto move = Right(50, 86); // 36 px down: two steps
    Send("PointerMoved", move);
    EXPECT_NEAR(scv->ZoomFactor(), 1.08 * 1.08, 1e-4);
    move = Right(50, 95); // 9 px more: half a step
    Send("PointerMoved", move);
    // A step is 18 px, and parts of a step count. From the press the drag is 95 - 50 = 45 px, or
    // 2.5 steps, so the zoom is 1.08 to the power 2.5, about 1.212.
    EXPECT_NEAR(scv->ZoomFactor(), 1.08 * 1.08 * std::pow(1.08, 0.5), 1e-4);
    auto release = Right(50, 95);
    release.RightButtonPressed = false;
    Send("PointerReleased", release);
    EXPECT_TRUE(page->ShouldSuppressRightTap());
    // The suppression runs on the test clock: it holds right after the release and is over 251 ms
    // later, so a later right tap counts again.
    rt.AdvanceBy(251ms);
    EXPECT_FALSE(page->ShouldSuppressRightTap());
}

TEST_F(GalleryPointer, ZoomAtAPointKeepsThePointAndHonoursTheLimits) {
    struct Case {
        float min, max, current, target;
        Platform::Xaml::Point anchor;
        float zoom;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0.5f, 5.0f, 1.0f, 10.0f, {100, 100}, 5.0f}, // above the limit
        {0.5f, 5.0f, 1.0f, 0.1f, {100, 100}, 0.5f},  // below it
        {0.0f, 5.0f, 1.0f, 0.1f, {100, 100}, 0.8f},  // no min: 0.8
        {0.5f, 5.0f, 1.0f, 2.0f, {nan, 50}, 2.0f},   // a NaN anchor: the centre
    };
    for (const auto& c : cases) {
        scv->MinZoomFactor(c.min);
        scv->MaxZoomFactor(c.max);
        // Puts every case back at the same start, so that none inherits the zoom the case before
        // it ended with.
        scv->ChangeView(0.0, 0.0, c.current, true);
        page->SetScrollViewerZoomAtPoint(scv, c.anchor, c.target);
        EXPECT_FLOAT_EQ(scv->ZoomFactor(), c.zoom) << c.target;
    }
    // The content point under the anchor stays there: (offset + x) / c * z - x.
    scv->MinZoomFactor(0.5f);
    scv->MaxZoomFactor(5.0f);
    // (From a zoomed view: at zoom 1 the fitted picture leaves nothing to scroll.)
    scv->ChangeView(100.0, 50.0, 3.0f, true);
    ASSERT_DOUBLE_EQ(scv->HorizontalOffset(), 100);
    ASSERT_DOUBLE_EQ(scv->VerticalOffset(), 50);
    page->SetScrollViewerZoomAtPoint(scv, {200, 100}, 4.0f);
    // Worked through: 300 / 3 * 4 - 200 = 200 across, and 150 / 3 * 4 - 100 = 100 down.
    EXPECT_NEAR(scv->HorizontalOffset(), (100 + 200) / 3.0 * 4 - 200, 1);
    EXPECT_NEAR(scv->VerticalOffset(), (50 + 100) / 3.0 * 4 - 100, 1);
    // The wheel: one step of 1.2 a notch, whatever the delta.
    scv->ChangeView(0.0, 0.0, 1.0f, true);
    auto wheel = Pointer{};
    wheel.MouseWheelDelta = 480;
    wheel.Position = {10, 10};
    Send("PointerWheelChanged", wheel);
    EXPECT_FLOAT_EQ(scv->ZoomFactor(), 1.2f);
    EXPECT_TRUE(wheel.Handled);
}

TEST_F(GalleryPointer, ADoubleTapTogglesBetweenFitAndTwiceTheSize) {
    scv->MinZoomFactor(0.5f);
    scv->MaxZoomFactor(5.0f);
    scv->ChangeView(0.0, 0.0, 1.2f, true);
    std::any at = Platform::Xaml::Point{20, 20};
    // Raised directly and not through Send, whose cast back to a Pointer would throw on an any
    // that holds a Point.
    ElementEvents::Raise(*host, "DoubleTapped", at);
    rt.AdvanceBy(40ms);
    Settle(*page);
    // From 1.2, which is neither of the two sizes, the first double tap goes to 1 and the second
    // to 2. IsFitWidth is false at zoom 1 and true at zoom 2, so don't read it as "the picture is
    // fitted now".
    EXPECT_FLOAT_EQ(scv->ZoomFactor(), 1.0f);
    EXPECT_FALSE(GalleryGridPage::IsFitWidth(page->GetScrollViewerImage(scv)));
    ElementEvents::Raise(*host, "DoubleTapped", at);
    rt.AdvanceBy(40ms);
    Settle(*page);
    EXPECT_FLOAT_EQ(scv->ZoomFactor(), 2.0f);
    EXPECT_TRUE(GalleryGridPage::IsFitWidth(page->GetScrollViewerImage(scv)));
    EXPECT_TRUE(page->GallerySelectedItems().Contains(std::any(imgs[0])));
}

} // namespace
} // namespace GalleryTest
