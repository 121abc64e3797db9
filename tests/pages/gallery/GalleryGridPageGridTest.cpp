/*
 * Drives a gallery page opened by the shared fixture and checks what selecting thumbnails does to
 * the open viewers and the grid around them. Images go into imgs before Open, thumbnails are
 * appended to or removed from ThumbnailSelectedItems, and Settle runs before the results are read
 * from mSelectedImgs, the slider, the layout button and App::aImgsPerPage. The layout index is a
 * power of two: index 3 stands for 8 viewers per page. App::aImgsPerPage, App::aSmartGridOn and
 * the CameraMgr instance are shared beyond one page, so tests set them before the step that
 * depends on them. Further tests cover view modes, rendered bounds and the grouping of the strip.
 */
#include "pages/gallery/GalleryGridPageFixture.h"

#include "capture/CameraMgr.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/xaml/ScrollViewerSettings.h"
#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <cmath>

namespace GalleryTest {
namespace {

using Platform::Xaml::ScrollBarVisibility;
using Platform::Xaml::ScrollViewerSettings;
using Platform::Xaml::ZoomMode;

// Opens nine images one at a time and expects the smallest index whose page holds them all. Four
// open images fit index 2 (2^2 = 4), the fifth needs index 3 (8 per page), and the ninth no longer
// fits 8, so it moves the layout to index 4.
TEST_F(GalleryFixture, SelectingThumbnailsStepsTheAutomaticLayout) {
    for (int i = 0; i < 9; ++i) imgs.push_back(MakeImg("OCT", CaptureAt(11, 9, i)));
    auto page = Open();
    // Entry i is the state after i + 1 images are open: the slider's index and the button's label.
    // The repeated entries matter, because the layout must hold still while the page still has
    // room.
    const std::pair<int, std::string> steps[] = {{0, "Layout: 1x"}, {1, "Layout: 2x"}, {2, "Layout: 4x"}, {2, "Layout: 4x"},
                                                 {3, "Layout: 8x"}, {3, "Layout: 8x"}, {3, "Layout: 8x"}, {3, "Layout: 8x"},
                                                 {4, "Layout: 16x"}};
    for (size_t i = 0; i < imgs.size(); ++i) {
        page->ThumbnailSelectedItems().Append(std::any(imgs[i]));
        Settle(*page);
        // The printed number is the count of open images, so a failure names the step directly.
        EXPECT_EQ(page->StatusBarItemsPerPageSlider->Value(), steps[i].first) << i + 1;
        EXPECT_EQ(page->StatusBarLayoutButton->Label(), steps[i].second) << i + 1;
        EXPECT_EQ(App::aImgsPerPage.load(), steps[i].first) << i + 1;
    }
    // A change the page makes itself opens nothing.
    page->mIsProgrammaticThumbnailSelectionChange = true;
    // With the flag set, removing the thumbnail must leave the viewer alone. A removal made
    // without the flag closes the image, so mSelectedImgs still containing imgs[0] shows that the
    // handler stood aside.
    page->ThumbnailSelectedItems().Remove(std::any(imgs[0]));
    page->mIsProgrammaticThumbnailSelectionChange = false;
    Settle(*page);
    EXPECT_TRUE(page->mSelectedImgs->Contains(imgs[0]));
    // A newly made image was never opened, and its modality matches the open ones, so -1 shows
    // that a shared modality is not enough to be found.
    EXPECT_EQ(page->GetSelectedImgIndex(MakeImg("OCT", 0)), -1);
}

// Selecting a marker opens other images in its place and deselecting it closes them again; the
// marker itself never gets a viewer. The two images expected open are the FUNDUS image of the
// marker's day and the Posterior Photography image. The image of the 10th and the OCT stay closed.
TEST_F(GalleryFixture, AnFAMarkerOpensAndClosesItsGroupWithoutRelayout) {
    auto marker = MakeImg("FA", CaptureAt(11, 9, 0));
    marker->IsFAMarker = true;
    auto sameDay = MakeImg("FUNDUS", CaptureAt(11, 9, 10));
    auto otherDay = MakeImg("Fundus", CaptureAt(10, 9, 10));
    auto photo = MakeImg("Posterior Photography", CaptureAt(1, 9, 10));
    auto oct = MakeImg("OCT", CaptureAt(11, 9, 20));
    imgs = {marker, sameDay, otherDay, photo, oct};
    auto page = Open();
    // Starting from 16x makes the later 2x label meaningful: it cannot be a value left over from
    // loading.
    page->StatusBarItemsPerPageSlider->Value(4);
    page->ThumbnailSelectedItems().Append(std::any(marker));
    Settle(*page);
    EXPECT_EQ(page->mSelectedImgs->Snapshot(), (std::vector<ImgPtr>{sameDay, photo}));
    EXPECT_FALSE(page->mSelectedImgs->Contains(marker));
    // Each opened image re-laid the grid by its own selection change: two open, 2x.
    EXPECT_EQ(page->StatusBarLayoutButton->Label(), "Layout: 2x");
    // The OCT is opened on its own so that removing the marker has something to spare. Only the
    // images the marker brought in may close, and the OCT must remain as the single open one.
    page->ThumbnailSelectedItems().Append(std::any(oct));
    Settle(*page);
    page->ThumbnailSelectedItems().Remove(std::any(marker));
    Settle(*page);
    EXPECT_EQ(page->mSelectedImgs->Snapshot(), (std::vector<ImgPtr>{oct}));
}

// Checks the two cases in which opening an image leaves the slider where it is, then a normal
// selection as the counter-example that moves it.
TEST_F(GalleryFixture, FAModeAndFreshCapturesKeepTheLayout) {
    imgs = {MakeImg("FUNDUS", CaptureAt(11, 9, 0), "OD", true), MakeImg("OCT", CaptureAt(11, 9, 1)), MakeImg("OCT", CaptureAt(11, 9, 2))};
    auto page = Open();
    // The first image is unsaved, and unsaved images open by themselves at load. Closing
    // everything first lets the append below count as a new opening.
    page->CloseAll();
    page->StatusBarItemsPerPageSlider->Value(4);
    page->ThumbnailSelectedItems().Append(std::any(imgs[0])); // a fresh fundus capture
    Settle(*page);
    EXPECT_EQ(page->StatusBarItemsPerPageSlider->Value(), 4);
    auto camera = CameraMgr::Instance();
    // CameraMgr is a shared instance, so the mode set here acts on the page without being passed
    // to it. It has to return to None before the last append, or that one would keep the layout as
    // well.
    camera->ShootingMode = CameraMgr::ShootingModes::FA;
    page->ThumbnailSelectedItems().Append(std::any(imgs[1]));
    Settle(*page);
    EXPECT_EQ(page->StatusBarItemsPerPageSlider->Value(), 4);
    camera->ShootingMode = CameraMgr::ShootingModes::None;
    page->ThumbnailSelectedItems().Append(std::any(imgs[2]));
    Settle(*page);
    // Three images are open now, and the smallest page holding three is 4x, hence index 2. The
    // slider drops from 4 straight to 2, so the layout follows the number of open images and not
    // the steps that were skipped.
    EXPECT_EQ(page->StatusBarItemsPerPageSlider->Value(), 2);
}

// The view modes: the viewers' and the grid surface's settings and the menu's check marks.
TEST_F(GalleryFixture, ViewModesSetTheViewersAndTheMenu) {
    imgs = {MakeImg("FUNDUS", CaptureAt(11, 9, 0)), MakeImg("OCT", CaptureAt(11, 9, 1))};
    auto page = Open();
    page->ThumbnailSelectedItems().Append(std::any(imgs[0]));
    page->ThumbnailSelectedItems().Append(std::any(imgs[1]));
    Settle(*page);
    // One row per mode. Zooming belongs either to the single viewers or to the surface around
    // them, so viewerZoom and surfaceZoom are opposites in both rows, and the scroll bars go with
    // whichever side zooms.
    struct Case {
        GalleryGridPage::ViewModes mode;
        ScrollBarVisibility viewerBars;
        ZoomMode viewerZoom, surfaceZoom;
        ScrollBarVisibility surfaceBar;
        bool gridChecked;
    };
    const Case cases[] = {
        {GalleryGridPage::ViewModes::GridZoom, ScrollBarVisibility::Disabled, ZoomMode::Disabled, ZoomMode::Enabled,
         ScrollBarVisibility::Auto, true},
        {GalleryGridPage::ViewModes::ImageZoom, ScrollBarVisibility::Auto, ZoomMode::Enabled, ZoomMode::Disabled,
         ScrollBarVisibility::Disabled, false},
    };
    for (const auto& c : cases) {
        // Scrolls and zooms one viewer and turns sync on before the switch. Without this the
        // checks for factor 1, offset 0 and sync off would pass on a viewer that was never
        // touched.
        auto* scv = page->GetViewerScrollViewer(imgs[0]);
        scv->ChangeView(5.0, 5.0, 2.0f, true);
        page->mIsSyncEnabled = true;
        page->ToggleViewMode(c.mode);
        EXPECT_EQ(page->mViewMode, c.mode);
        EXPECT_FALSE(page->mIsSyncEnabled);
        for (const auto& img : imgs) {
            auto* v = page->GetViewerScrollViewer(img);
            EXPECT_EQ(ScrollViewerSettings::GetHorizontalScrollBarVisibility(*v), c.viewerBars);
            EXPECT_EQ(ScrollViewerSettings::GetVerticalScrollBarVisibility(*v), c.viewerBars);
            EXPECT_EQ(ScrollViewerSettings::GetZoomMode(*v), c.viewerZoom);
            EXPECT_EQ(v->ZoomFactor(), 1.0f);
            EXPECT_EQ(v->HorizontalOffset(), 0);
            EXPECT_FALSE(GalleryGridPage::IsFitWidth(page->GetScrollViewerImage(v)));
            EXPECT_TRUE(GalleryGridPage::IsTabStop(v));
        }
        auto* surface = page->FindGalleryScrollViewer();
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(ScrollViewerSettings::GetZoomMode(*surface), c.surfaceZoom);
        EXPECT_EQ(ScrollViewerSettings::GetVerticalScrollBarVisibility(*surface), c.surfaceBar);
        EXPECT_EQ(page->menuStatusBarViewsGridZoom->IsChecked(), c.gridChecked);
        // The two menu items act as a pair: exactly one of them is checked after a switch.
        EXPECT_EQ(page->menuStatusBarViewsImageZoom->IsChecked(), !c.gridChecked);
    }
    // Fit to width and back: the image's height follows the cell rectangle only when fitted to it.
    auto* image = page->GetGalleryImageElement(imgs[0]);
    page->FitWidth(image, true);
    EXPECT_TRUE(GalleryGridPage::IsFitWidth(image));
    page->FitWidth(image, false);
    // The rectangle is written directly, with no layout pass between, so the image's height must
    // follow the change itself.
    page->CellSizeRect->Height(123);
    EXPECT_EQ(image->Height(), 123);
    // Opening an open image changes nothing, not even the active image.
    page->mSelectedImg = imgs[1];
    Settle(*page);
    // imgs[0] is already open while imgs[1] is the active image. Asking for it again must neither
    // add a third entry nor move mSelectedImg to it.
    auto again = page->AddAndScrollToImgAsync(imgs[0]);
    Settle(*page);
    EXPECT_EQ(page->mSelectedImg, imgs[1]);
    EXPECT_EQ(page->mSelectedImgs->Size(), 2u);
}

TEST_F(GalleryFixture, RenderedBoundsCentreTheImageInItsElement) {
    imgs = {MakeImg("FUNDUS", CaptureAt(11, 9, 0))};
    auto page = Open();
    page->ThumbnailSelectedItems().Append(std::any(imgs[0]));
    Settle(*page);
    auto* image = page->GetGalleryImageElement(imgs[0]);
    ASSERT_NE(image, nullptr);
    // Fitting to width releases the image's height from the cell rectangle, so the 400 set below
    // is not overridden by the cell.
    page->FitWidth(image, true);
    image->Width(400);
    image->Height(400);
    Layout();
    double x, y, w, h, hw, hh;
    // Size unknown and no bitmap: no bounds.
    EXPECT_FALSE(GalleryGridPage::TryGetRenderedImageBounds(imgs[0], image, x, y, w, h, hw, hh));
    // The pixel size on the image record is enough for the calculation; no bitmap has been loaded
    // into the element.
    imgs[0]->HdSourcePixelWidth(2000);
    imgs[0]->HdSourcePixelHeight(1000);
    ASSERT_TRUE(GalleryGridPage::TryGetRenderedImageBounds(imgs[0], image, x, y, w, h, hw, hh));
    // A picture of 2000 x 1000 in an element of 400 x 400 is scaled by the smaller ratio, 400 /
    // 2000 = 0.2, which gives 400 x 200.
    EXPECT_DOUBLE_EQ(w, 400);
    EXPECT_DOUBLE_EQ(h, 200);
    // The bounds are relative to the element's parent, so the element's own origin is mapped there
    // before comparing.
    const QPoint at = image->Widget()->mapTo(image->Parent()->Widget(), QPoint(0, 0));
    EXPECT_DOUBLE_EQ(x, at.x());
    // The 200 units of height left over are split evenly, (400 - 200) / 2 = 100 above the picture.
    // The width is filled, so x has no such shift.
    EXPECT_DOUBLE_EQ(y, at.y() + 100);
    EXPECT_DOUBLE_EQ(hw, image->Parent()->ActualWidth());
    EXPECT_FALSE(GalleryGridPage::TryGetRenderedImageBounds(nullptr, image, x, y, w, h, hw, hh));
}

TEST_F(GalleryFixture, TheLayoutSliderSetsTheImagesPerPageAndItsLabel) {
    // With the automatic layout off, the stored index decides. It is set before Open because the
    // page reads it while starting.
    App::aSmartGridOn = false;
    App::aImgsPerPage = 3;
    auto page = Open();
    page->StatusBarItemsPerPageSlider_Loaded();
    EXPECT_EQ(page->StatusBarItemsPerPageSlider->Value(), 3);
    EXPECT_EQ(page->StatusBarLayoutButton->Label(), "Layout: 8x");
    // Setting the slider's value is enough to carry the index to the shared setting, the print
    // layout, the label and the zoom limit; no handler is called by hand here.
    page->StatusBarItemsPerPageSlider->Value(4);
    EXPECT_EQ(App::aImgsPerPage.load(), 4);
    EXPECT_EQ(page->print_ImgsPerPage, 4);
    EXPECT_EQ(page->StatusBarLayoutButton->Label(), "Layout: 16x");
    EXPECT_FLOAT_EQ(page->FindGalleryScrollViewer()->MaxZoomFactor(), 4.0f);
    // A value between two steps is not a layout index. It is ignored and the last whole index, 4,
    // stays in force.
    page->StatusBarItemsPerPageSlider_ValueChanged(2.5);
    EXPECT_EQ(App::aImgsPerPage.load(), 4);
}

// Each visit of the gallery is a new page: its cells, its slider, the layout button's label
// and the print's first layout start from one value, whatever the visit before left.
TEST_F(GalleryFixture, EachVisitStartsFromOneLayoutThatTheCellsTheSliderTheLabelAndThePrintFollow) {
    for (int i = 0; i < 3; ++i) imgs.push_back(MakeImg("OCT", CaptureAt(11, 9, i)));
    // Recomputes the cell from the grid's present size and compares it with the rectangle the
    // viewers follow, less the container's chrome. The tolerance of under one unit allows for
    // rounding, while a cell left from another index would be off by far more.
    const auto full = [](GalleryGridPage& page, int index) {
        const double height = page.GalleryGridView->Height(), width = page.GalleryGridView->Width();
        const auto cell = GalleryGridPage::ComputeCellSize(height, width, index);
        return std::abs(page.CellSizeRect->Width() - (cell.Width - Platform::Xaml::GridView::CellChrome())) < 1;
    };
    // The index is held in several places that must agree: the shared setting, the slider, the
    // label, the print layout and the cell size. Checking them together catches one that lags
    // behind.
    const auto expectLayout = [&](GalleryGridPage& page, int index, const char* label) {
        EXPECT_EQ(App::aImgsPerPage.load(), index);
        EXPECT_EQ(page.StatusBarItemsPerPageSlider->Value(), index);
        EXPECT_EQ(page.StatusBarLayoutButton->Label(), label);
        EXPECT_EQ(page.print_ImgsPerPage, index);
        EXPECT_TRUE(full(page, index)) << page.CellSizeRect->Width();
    };
    // Navigating away and running the queue until idle finishes the visit, so the next Open starts
    // a new page instead of overlapping with the old one.
    const auto leave = [&] {
        frame->Navigate(PageTypes::SelectPatientPage, std::any());
        rt.RunUntilIdle();
    };
    {
        SCOPED_TRACE("the automatic layout");
        auto page = Open();
        expectLayout(*page, 0, "Layout: 1x");
        page->ThumbnailSelectedItems().Append(std::any(imgs[0]));
        page->ThumbnailSelectedItems().Append(std::any(imgs[1]));
        Settle(*page);
        expectLayout(*page, 1, "Layout: 2x");
        // Back to one viewer: the grid is laid out for one again.
        page->ThumbnailSelectedItems().Remove(std::any(imgs[1]));
        Settle(*page);
        expectLayout(*page, 0, "Layout: 1x");
        page->ThumbnailSelectedItems().Append(std::any(imgs[1]));
        Settle(*page);
        expectLayout(*page, 1, "Layout: 2x");
        leave();
        // Another patient's gallery, opened on one of their images: one viewer, the whole room.
        imgs = {MakeImg("FUNDUS", CaptureAt(12, 9, 0)), MakeImg("FUNDUS", CaptureAt(12, 9, 1))};
        // The visit before ended at index 1. The new page has one image open, so index 0 shows
        // that the old value was not carried over.
        auto next = Open(std::any(Params(imgs[1]->Id)));
        ASSERT_EQ(next->mSelectedImgs->Snapshot(), std::vector<ImgPtr>{imgs[1]});
        expectLayout(*next, 0, "Layout: 1x");
        leave();
    }
    {
        SCOPED_TRACE("the layout the user chose");
        // With the automatic layout off the opposite is wanted: the index the user picked outlives
        // the page, and the next visit starts from 2.
        App::aSmartGridOn = false;
        auto page = Open();
        page->StatusBarItemsPerPageSlider->Value(2);
        Settle(*page);
        expectLayout(*page, 2, "Layout: 4x");
        leave();
        auto next = Open();
        expectLayout(*next, 2, "Layout: 4x");
    }
}

// Capture times in New York: 23:30 and 00:30 local fall on two days, two of one day in one.
TEST_F(GalleryFixture, TheStripGroupsByLocalDateAndByTypeAndHeadersOpenGroups) {
    // The zone must be in force before the images are grouped. The offset here is four hours, so
    // 03:30 UTC on the 12th is 23:30 on the 11th, while 14:00 UTC is 10:00 on the 12th.
    TestKit::ScopedTimeZone zone("America/New_York");
    auto late = MakeImg("OCT", CaptureAt(12, 3, 30));   // 23:30 on the 11th, local
    auto early = MakeImg("oct", CaptureAt(12, 4, 30));  // 00:30 on the 12th
    auto sameDay = MakeImg("FUNDUS", CaptureAt(12, 14, 0));
    imgs = {late, early, sameDay};
    auto page = Open();
    ASSERT_EQ(page->ThumbnailsSource().size(), 2u);
    // The newest day comes first, and inside a day the images run from earliest to latest.
    EXPECT_EQ(page->ThumbnailsSource()[0].Items, (std::vector<ImgPtr>{early, sameDay}));
    EXPECT_EQ(page->ThumbnailsSource()[1].Items, (std::vector<ImgPtr>{late}));
    // The date header opens its day's images.
    Platform::Xaml::Button header;
    // The click handler finds its group through the button's content, so a loose button carrying
    // the group's key can stand in for the real header.
    header.Content(page->ThumbnailsSource()[0].Key);
    page->btnThumbnailGroupHeader_Click(header);
    Settle(*page);
    EXPECT_EQ(page->mSelectedImgs->Snapshot(), (std::vector<ImgPtr>{early, sameDay}));
    // By type: names differing in case are groups apart; a header opens both.
    page->btnGroupThumbnailsByType_Click();
    Settle(*page);
    std::vector<std::string> keys;
    for (const auto& g : page->ThumbnailsSource()) keys.push_back(g.Key);
    // The three keys come from OCT, oct and FUNDUS.
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_EQ(page->mSelectedImgs->Size(), 2u); // the open viewers are kept
    header.Content("OCT");
    page->btnThumbnailGroupHeader_Click(header);
    Settle(*page);
    // The images early and sameDay were open already, so the header adds late and the count goes
    // from 2 to 3.
    EXPECT_EQ(page->mSelectedImgs->Size(), 3u);
    EXPECT_TRUE(page->mSelectedImgs->Contains(late));
    page->btnGroupThumbnailsByDate_Click();
    Settle(*page);
    EXPECT_EQ(page->ThumbnailsSource().size(), 2u);
    EXPECT_EQ(page->mSelectedImgs->Size(), 3u);
    Grab("gallery-strip-open.png");
}

} // namespace
} // namespace GalleryTest
