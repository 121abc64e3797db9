/*
 * Exercises the gallery's viewers as laid out in a real window: grid zoom against image zoom, the
 * frame controls of a series, and wheel, drag and double click. The tests open images through the
 * fixture, switch the view mode and let the delayed zoom reset pass before they measure anything,
 * since sizes read earlier may still belong to the old mode. Positions are compared in window
 * coordinates, and the widget found at a point shows what a user would actually hit. The mouse
 * fixture builds on the viewer fixture and sends Qt events straight to the widget found that way.
 */
#include "pages/gallery/GalleryOctFixture.h"

#include "platform/xaml/ListViewBase.h"
#include "platform/xaml/ScrollViewerSettings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>

// The viewer grid as a person meets it: the two view modes on screen, a series' frame
// controls, and real mouse input on a viewer.

namespace GalleryOctTest {
namespace {

using namespace std::chrono_literals;
using Platform::Xaml::Button;
using Platform::Xaml::Grid;
using Platform::Xaml::ScrollViewer;
using Platform::Xaml::ScrollViewerSettings;
using Platform::Xaml::TextBlock;
using Platform::Xaml::Visibility;
using Platform::Xaml::ZoomMode;

class GalleryViewerTest : public GalleryOctFixture {
protected:
    void SetUp() override {
        GalleryOctFixture::SetUp();
        BindGrid();
    }
    // Finds a named control in an image's cell. The search starts at the parent of the scroll
    // viewer, because the frame controls are drawn beside it and not in its content. Gives null
    // when the image has no viewer or the name isn't found, so check the result before use.
    template <class T>
    T* InCell(const ImgPtr& img, const std::string& name) {
        auto* scv = page->GetViewerScrollViewer(img);
        return scv ? GalleryGridPage::FindChildControl<T>(scv->Parent(), name) : nullptr;
    }
    // Brings elements from different parents into the window's coordinates, so that their
    // rectangles can be compared and passed to childAt().
    QRect OnWindow(const Platform::Xaml::FrameworkElement& e) {
        return QRect(e.Widget()->mapTo(window->Widget(), QPoint(0, 0)), e.Widget()->size());
    }
    // The zoom reset of the grid surface waits 100 ms before it moves the surface.
    void PassZoomReset() {
        // Time is virtual, so the 150 ms cost no real waiting. The order matters: the timer has to
        // fire, then its work has to finish, and only then does a layout give the new sizes.
        rt.AdvanceBy(150ms);
        Settle();
        Layout();
    }
};

TEST_F(GalleryViewerTest, GridZoomEnlargesTheCellsAndAPairOpensInImageZoom) {
    auto fundus = Dicom("fundus-od", "OD");
    auto oct = Oct("oct-od", "OD", 7);
    App::aImgsPerPage = 2;
    OpenViewers({fundus});
    page->ToggleViewMode(GalleryGridPage::ViewModes::GridZoom);
    PassZoomReset();
    ASSERT_EQ(page->mViewMode, GalleryGridPage::ViewModes::GridZoom);
    auto* surface = page->FindGalleryScrollViewer();
    ASSERT_NE(surface, nullptr);
    auto* viewer = page->GetViewerScrollViewer(fundus);
    auto* image = page->GetGalleryImageElement(fundus);
    ASSERT_TRUE(viewer && image);
    // Copied before the zoom, as the widget's own size changes with it.
    const QSize cell = viewer->Widget()->size();
    const double imageHeight = image->ActualHeight();
    ASSERT_GT(cell.width(), 100);

    // Only the zoom factor is given, the offsets stay open, and the last argument turns the
    // animation off so that the result can be measured right away.
    surface->ChangeView(std::nullopt, std::nullopt, 2.0f, true);
    Settle();
    Layout();
    // The cells double; each viewer is its cell less the same container and handle.
    const double chromeW = Platform::Xaml::GridView::CellChrome();
    const double chromeH = chromeW + GalleryGridPage::kPaneHandleHeight;
    EXPECT_NEAR(viewer->ActualWidth(), (cell.width() + chromeW) * 2 - chromeW, 2);
    EXPECT_NEAR(viewer->ActualHeight(), (cell.height() + chromeH) * 2 - chromeH, 2);
    EXPECT_NEAR(image->ActualHeight(), (imageHeight + chromeH) * 2 - chromeH, 2) << "a fitted image grows with its cell";
    EXPECT_GT(surface->ScrollableWidth(), 0);
    Grab("gallery-grid-zoom.png");

    // Opening a pair leaves grid zoom: the surface comes back to 1 and the viewers zoom.
    Button button;
    // The handler reads the image from the button's data context, so a bare button stands in for
    // the one on the thumbnail.
    button.DataContext(std::any(oct));
    Run(page->btnThumbnailOpenPair_Click(button));
    PassZoomReset();
    EXPECT_EQ(page->mViewMode, GalleryGridPage::ViewModes::ImageZoom);
    EXPECT_TRUE(page->menuStatusBarViewsImageZoom->IsChecked());
    // Zooming is handed over from the surface to the viewers: it must be off on the one and on for
    // the others, or both would react to the same gesture.
    EXPECT_EQ(ScrollViewerSettings::GetZoomMode(*surface), ZoomMode::Disabled);
    EXPECT_EQ(surface->ZoomFactor(), 1.0f);
    for (const auto& img : {oct, fundus}) {
        auto* v = page->GetViewerScrollViewer(img);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(ScrollViewerSettings::GetZoomMode(*v), ZoomMode::Enabled);
    }
    const double fittedWidth = page->CellSizeRect->Width();
    // The new viewer has the plain cell width again, with nothing left of the doubled grid.
    EXPECT_NEAR(page->GetViewerScrollViewer(oct)->ActualWidth(), fittedWidth, 1);
}

TEST_F(GalleryViewerTest, ASeriesViewerShowsItsFrameControlsAtItsHead) {
    auto fundus = Dicom("fundus-od", "OD");
    auto oct = Oct("oct-od", "OD", 7);
    App::aImgsPerPage = 1;
    OpenViewers({oct, fundus});
    page->ToggleViewMode(GalleryGridPage::ViewModes::ImageZoom);
    PassZoomReset();

    auto* bar = InCell<Grid>(oct, "OctFrameBar");
    auto* label = InCell<TextBlock>(oct, "txtFrameLabel");
    auto* next = InCell<Button>(oct, "btnNextFrame");
    auto* previous = InCell<Button>(oct, "btnPreviousFrame");
    ASSERT_TRUE(bar && label && next && previous);
    EXPECT_EQ(bar->Visibility(), Visibility::Visible);
    // A series of seven opens on its middle frame. The label counts from 1 while CurrentFrameIndex
    // counts from 0, so "Frame 4/7" is index 3, and the last frame checked below is index 6.
    EXPECT_EQ(label->Text(), "Frame 4/7");
    auto* fundusBar = InCell<Grid>(fundus, "OctFrameBar");
    ASSERT_NE(fundusBar, nullptr);
    EXPECT_EQ(fundusBar->Visibility(), Visibility::Collapsed) << "a photograph has no frames";

    // The controls stand inside the viewer, on its first rows, and leave the rest to the image.
    const QRect viewer = OnWindow(*page->GetViewerScrollViewer(oct));
    const QRect nextOnWindow = OnWindow(*next);
    EXPECT_TRUE(viewer.contains(nextOnWindow)) << nextOnWindow.y() << " in " << viewer.y() << "+" << viewer.height();
    EXPECT_LT(nextOnWindow.bottom(), viewer.top() + viewer.height() / 4);
    // childAt() returns the widget on top at that point, so this fails if something covers the
    // button, even when its position is right. The same check in the middle shows that the
    // controls don't cover the image.
    EXPECT_EQ(window->Widget()->childAt(nextOnWindow.center()), next->Widget());
    const QPoint middle = viewer.center();
    EXPECT_EQ(window->Widget()->childAt(middle), page->GetGalleryImageElement(oct)->Widget());

    // Three clicks reach the last frame. The fourth must change nothing: the series stops at its
    // end and doesn't start over.
    for (const char* want : {"Frame 5/7", "Frame 6/7", "Frame 7/7", "Frame 7/7"}) {
        next->PerformClick();
        Settle();
        EXPECT_EQ(label->Text(), want);
    }
    EXPECT_FALSE(next->IsEnabled());
    EXPECT_TRUE(previous->IsEnabled());
    EXPECT_EQ(oct->CurrentFrameIndex(), 6);
    previous->PerformClick();
    Settle();
    EXPECT_EQ(label->Text(), "Frame 6/7");
    EXPECT_EQ(page->mSelectedImg, oct);
    Grab("gallery-oct-frames.png");
}

// Mouse events as Qt delivers them to the viewer's image.
class GalleryMouseTest : public GalleryViewerTest {
protected:
    // The event is delivered synchronously, and Settle() then finishes the work it started, so a
    // test can check the outcome on the next line. The target must be set first.
    void Send(QEvent& e) {
        QApplication::sendEvent(target, &e);
        Settle();
    }
    // Qt keeps the button that caused the event apart from those held down. A press names the left
    // button in both, a move during a drag has no causing button but the left one held, and a
    // release names the button with none held any more.
    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, held, Qt::NoModifier);
        Send(e);
    }
    // The vertical angle delta is 120 for one notch of an ordinary wheel; a negative one turns the
    // wheel down.
    void Wheel(QPoint at, int delta) {
        QWheelEvent e(QPointF(at), QPointF(target->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        Send(e);
    }
    QWidget* target = nullptr;
};

TEST_F(GalleryMouseTest, WheelDragAndDoubleClickZoomAndPanTheViewer) {
    auto fundus = Dicom("fundus-od", "OD");
    App::aImgsPerPage = 1;
    OpenViewers({fundus});
    page->ToggleViewMode(GalleryGridPage::ViewModes::ImageZoom);
    PassZoomReset();
    auto* scv = page->GetViewerScrollViewer(fundus);
    auto* image = page->GetGalleryImageElement(fundus);
    ASSERT_TRUE(scv && image);
    // The events go where Qt sends a press on the viewer's middle: the image, not what is
    // drawn over it.
    const QPoint onWindow = OnWindow(*scv).center();
    target = window->Widget()->childAt(onWindow);
    ASSERT_EQ(target, image->Widget());
    // Events carry positions relative to the widget that receives them, so the window position is
    // converted once for all the input below.
    const QPoint centre = target->mapFrom(window->Widget(), onWindow);

    Wheel(centre, 120);
    EXPECT_NEAR(scv->ZoomFactor(), 1.2, 1e-4);
    EXPECT_EQ(page->mSelectedImg, fundus);
    Wheel(centre, 120);
    // Each notch multiplies the factor by 1.2, so two give 1.2 * 1.2 = 1.44 and not 1.4.
    EXPECT_NEAR(scv->ZoomFactor(), 1.44, 1e-4);
    Layout();
    // The drag below moves by 20 and 10, so without room to scroll it would prove nothing. The
    // layout pass before this brings the scrollable size up to date with the zoom.
    ASSERT_GT(scv->ScrollableWidth(), 40);
    ASSERT_GT(scv->ScrollableHeight(), 40);

    // A left drag on the zoomed viewer pans it by the drag, after the start threshold.
    const double h0 = scv->HorizontalOffset();
    const double v0 = scv->VerticalOffset();
    Mouse(QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(page->mIsMousePanPending);
    Mouse(QEvent::MouseMove, centre + QPoint(-3, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(scv->HorizontalOffset(), h0) << "within the start threshold";
    // Once past the threshold, the pan counts from the press and not from the point where it
    // began: 20 to the left raises the horizontal offset by the full 20. The expected value is
    // capped at the scrollable size, as the viewer can't go beyond it.
    Mouse(QEvent::MouseMove, centre + QPoint(-20, -10), Qt::NoButton, Qt::LeftButton);
    EXPECT_NEAR(scv->HorizontalOffset(), std::min(scv->ScrollableWidth(), h0 + 20), 1);
    EXPECT_NEAR(scv->VerticalOffset(), std::min(scv->ScrollableHeight(), v0 + 10), 1);
    Mouse(QEvent::MouseButtonRelease, centre + QPoint(-20, -10), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(page->mIsMousePanPending);

    // The wheel downwards zooms back out; a double click on a zoomed viewer resets it.
    Wheel(centre, -120);
    EXPECT_NEAR(scv->ZoomFactor(), 1.2, 1e-4);
    Mouse(QEvent::MouseButtonDblClick, centre, Qt::LeftButton, Qt::LeftButton);
    // The reset takes effect only after a delay, so virtual time has to move on before the factor
    // is read.
    rt.AdvanceBy(100ms);
    Settle();
    EXPECT_NEAR(scv->ZoomFactor(), 1.0, 1e-4);
}

} // namespace
} // namespace GalleryOctTest
