/*
 * Checks that the page's layout is wired to its fields and handlers, and that its geometry follows
 * the window. Clicks and raised events are sent to the named elements, and the strip, the viewers,
 * the sync state and the recorded navigation show what came of them. Cell sizes are tested first
 * as a pure calculation in ComputeCellSize and then through a real window, where resizing, Layout
 * and Window_SizeChanged run before sizes are read. A window wider than it is high counts as
 * landscape; a square one falls on the other side for the cells but is not compact for the strip.
 */
#include "pages/gallery/GalleryGridPageFixture.h"

#include "platform/xaml/EdgeGesture.h"
#include "platform/xaml/Image.h"
#include "platform/xaml/ListViewBase.h"
#include "platform/xaml/Panel.h"

#include <gtest/gtest.h>

namespace GalleryTest {
namespace {

using Platform::Xaml::FrameworkElement;

// Compares each field with the name its element carries. A field left unset fails the null check,
// and one bound to a different element fails the name check.
TEST_F(GalleryFixture, EveryNamedElementOfTheLayoutReachesItsField) {
    auto page = Open();
    // Holds plain pointers next to the expected names; the page owns the elements and stays alive
    // until the test ends.
    std::vector<std::pair<std::string, FrameworkElement*>> elements;
// The macro makes the expected string from the field's own identifier, so the text and the field
// cannot drift apart. A renamed element fails the comparison below, and a renamed field fails to
// compile.
#define TAL_E(name) elements.emplace_back(#name, page->name.get())
    TAL_E(ImageActionsCompareWithMenuChoice); TAL_E(ImageActionsSaveMenuChoice); TAL_E(ImageActionsExportMenuChoice);
    TAL_E(ImageActionsCloseMenuChoice); TAL_E(ImageActionsPrintMenuChoice); TAL_E(ImageActionsPrintAllMenuChoice);
    TAL_E(ImageActionsDockMenuChoice); TAL_E(ImageActionsSyncMenuChoice); TAL_E(ImageActionsTransferMenuChoice);
    TAL_E(ImageActionsDeleteMenuChoice); TAL_E(PatientBarDelete); TAL_E(btnImageDeleteConfirmed); TAL_E(gridParent);
    TAL_E(printingRoot); TAL_E(ActionBarGrid); TAL_E(InfoBarBorder); TAL_E(MainViewPortGrid); TAL_E(GalleryThumbnailGrid);
    TAL_E(StatusBarGrid); TAL_E(ShotOverlayPlaceholderGrid); TAL_E(canvasStatusBarDropZone); TAL_E(canvasLiveTower);
    TAL_E(stackStatusBarFATimer); TAL_E(stackStatusBarButtons); TAL_E(StatusBarImgsPerPagePanel); TAL_E(StatusBarLayoutButton);
    TAL_E(btnStatusBarMotion); TAL_E(StatusBarActionsButton); TAL_E(StatusBarOpenThumbnailsSeparator);
    TAL_E(StatusBarOpenThumbnailsButton); TAL_E(StatusBarSaveAllMenuChoice); TAL_E(StatusBarCloseAllMenuChoice);
    TAL_E(StatusBarSelectAllMenuChoice); TAL_E(StatusBarSyncAllMenuChoice); TAL_E(StatusBarPrintAllMenuChoice);
    TAL_E(menuStatusBarViewsGridZoom); TAL_E(menuStatusBarViewsImageZoom); TAL_E(StatusBarItemsPerPageSlider);
    TAL_E(btnStartFATimer); TAL_E(btnStopFATimer); TAL_E(StatusBarFATimerSeparator); TAL_E(txtFAMinutesInterval);
    TAL_E(txtFASecondsInterval); TAL_E(txtFAMinutesTotal); TAL_E(txtFASecondsTotal); TAL_E(GroupThumbnailsByTypeButton);
    TAL_E(GroupThumbnailsByDateButton); TAL_E(FilterBarUnselectAllButton); TAL_E(FilterBarCloseThumbnailsButton);
    TAL_E(GalleryThumbnailGridView); TAL_E(btnLargeStartFA); TAL_E(CellSizeRect); TAL_E(GalleryGridView);
    TAL_E(progressRingMain); TAL_E(savedStatusMsg); TAL_E(unsavedStatusMsg); TAL_E(InfoBarGrid); TAL_E(PatientBar);
    TAL_E(txtActionBarUsername); TAL_E(txtActionBarPatientName); TAL_E(txtActionBarPatientEmrIdDob); TAL_E(PresetEyeGrid);
    TAL_E(stackActionBarGlobalControls); TAL_E(btnActionBarCameraSettings); TAL_E(btnActionBarMontage);
    TAL_E(btnActionBarImgSave); TAL_E(btnActionBarGlobalAdd); TAL_E(btnActionBarGlobalUnsaved);
    TAL_E(btnActionBarGlobalPatient); TAL_E(btnActionBarGlobalMore); TAL_E(menuActionBarGlobalMoreLogout);
    TAL_E(menuActionBarGlobalMoreHelp); TAL_E(menuActionBarGlobalMoreSettings); TAL_E(menuActionBarGlobalMoreExport);
    TAL_E(menuActionBarGlobalAddSnapPhoto); TAL_E(menuActionBarGlobalAddImport); TAL_E(menuActionBarGlobalMoreScanImage);
    TAL_E(menuActionBarImgSave); TAL_E(menuActionBarImgSaveSelected); TAL_E(menuActionBarImgSaveAll);
    TAL_E(gridCameraControls); TAL_E(gridAdvCameraSettings); TAL_E(chkPresetEye); TAL_E(btnSnapPhoto);
    TAL_E(btnAdvCameraSettings); TAL_E(txtStatus); TAL_E(txtPixelsToCropY); TAL_E(txtPixelsToCropX);
    TAL_E(toggleShowPhotosFullScreen); TAL_E(toggleRotatePhotos); TAL_E(comboTv); TAL_E(txtTv); TAL_E(comboPictureStyle);
    TAL_E(txtPictureStyle); TAL_E(comboISO); TAL_E(sliderISO); TAL_E(txtISO); TAL_E(btnApplyPreset);
    TAL_E(radioShootingModesColor); TAL_E(radioShootingModesRedFree); TAL_E(radioShootingModesFA); TAL_E(comboCameras);
    TAL_E(btnConnect); TAL_E(PresetEye); TAL_E(btnTogglePresetOD); TAL_E(btnTogglePresetOS); TAL_E(backButton);
    TAL_E(pageTitle);
#undef TAL_E
    for (const auto& [name, element] : elements) {
        // This has to stop the test, since the next line dereferences the element.
        ASSERT_NE(element, nullptr) << name;
        EXPECT_EQ(element->Name(), name);
    }
    // The flyouts (no elements): the keyed ones also in the page's resources.
    for (const auto& [key, flyout] : std::vector<std::pair<std::string, std::shared_ptr<Platform::Xaml::Flyout>>>{
             {"ImageActionsFlyout", page->ImageActionsFlyout},
             {"ImageDeleteConfirmationFlyout", page->ImageDeleteConfirmationFlyout},
             {"NoSelectionFlyout", page->NoSelectionFlyout},
             {"NoSelectedImagesFlyout", page->NoSelectedImagesFlyout},
             {"NoUnsavedImagesFlyout", page->NoUnsavedImagesFlyout},
             {"ImageExportCompleteFlyout", page->ImageExportCompleteFlyout}}) {
        // Stops at a missing flyout and prints its key; the resource lookup below then checks the
        // second way of reaching the same flyout.
        ASSERT_NE(flyout, nullptr) << key;
        EXPECT_TRUE(page->Resources().ContainsKey(key)) << key;
    }
    // These three are checked as fields alone, without a resource key.
    EXPECT_NE(page->StatusBarLayoutFlyout, nullptr);
    EXPECT_NE(page->flyoutCameraSettings, nullptr);
    EXPECT_NE(page->PatientMenuFlyout, nullptr);
    EXPECT_EQ(page->ImageActionsFlyout->ItemCount(), 10u);
}

// The page's own handlers run once per event: what each click does, seen once.
TEST_F(GalleryFixture, ConnectionsFireOnceEach) {
    imgs = {MakeImg("FUNDUS", CaptureAt(11, 9, 0)), MakeImg("OCT", CaptureAt(11, 9, 5))};
    auto page = Open();
    // The open strip is the starting point for the close and open clicks that follow; without it
    // the first check would prove nothing.
    ASSERT_TRUE(page->AreGridThumbnailsOpen());

    page->FilterBarCloseThumbnailsButton->PerformClick();
    EXPECT_FALSE(page->AreGridThumbnailsOpen());
    page->StatusBarOpenThumbnailsButton->PerformClick();
    EXPECT_TRUE(page->AreGridThumbnailsOpen());
    // A manipulation in the viewer region closes the strip as the close button does.
    Platform::Xaml::ElementEvents::Raise(*page->MainViewPortGrid, "ManipulationStarting");
    EXPECT_FALSE(page->AreGridThumbnailsOpen());
    // The strip is reopened by a direct call so that the thumbnail steps below run with it in
    // place.
    page->OpenGridThumbnails();

    // Opening a thumbnail opens one viewer; the unselect-all button closes every viewer.
    page->ThumbnailSelectedItems().Append(std::any(imgs[0]));
    Settle(*page);
    EXPECT_EQ(page->mSelectedImgs->Size(), 1u);
    // Unselecting has to empty both lists, the open viewers and the selected thumbnails. If one
    // kept an entry, the strip and the grid would disagree.
    page->FilterBarUnselectAllButton->PerformClick();
    Settle(*page);
    EXPECT_EQ(page->mSelectedImgs->Size(), 0u);
    EXPECT_TRUE(page->ThumbnailSelectedItems().Empty());

    // The view menu's items switch the mode and show it.
    page->menuStatusBarViewsGridZoom->PerformClick();
    page->menuStatusBarViewsImageZoom->PerformClick();
    // Also the starting point for the sync steps below, which read a toggle and need it to begin
    // at off.
    EXPECT_FALSE(page->mIsSyncEnabled);

    // The sync toggle's click and check state.
    page->ThumbnailSelectedItems().Append(std::any(imgs[0]));
    page->ThumbnailSelectedItems().Append(std::any(imgs[1]));
    Settle(*page);
    // A toggle exposes a doubled connection: two runs for one click would switch sync on and
    // straight off again, and the next check would fail. The second click must then undo the
    // first.
    page->StatusBarSyncAllMenuChoice->PerformClick();
    EXPECT_TRUE(page->mIsSyncEnabled);
    // One scroll viewer is registered for each of the two open images.
    EXPECT_EQ(page->mSyncedScrollViewers.size(), 2u);
    page->StatusBarSyncAllMenuChoice->PerformClick();
    EXPECT_FALSE(page->mIsSyncEnabled);
    EXPECT_TRUE(page->GallerySelectedItems().Empty());

    // The unsaved button opens the unsaved-images page once.
    arrivals.clear();
    page->btnActionBarGlobalUnsaved->PerformClick();
    rt.RunUntilIdle();
    // Stops here on an empty list, because the next check reads the first entry.
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_EQ(arrivals[0].first, PageTypes::ManageImgsPage);
}

TEST_F(GalleryFixture, TheEdgeGestureTogglesTheStrip) {
    auto page = Open();
    ASSERT_TRUE(page->AreGridThumbnailsOpen());
    // A completed gesture flips the strip, whichever state it is in. The cancelled one in the
    // middle must change nothing, so the following gesture still finds the strip closed and opens
    // it.
    Platform::Xaml::EdgeGesture::GetForCurrentView().PerformGesture();
    EXPECT_FALSE(page->AreGridThumbnailsOpen());
    Platform::Xaml::EdgeGesture::GetForCurrentView().PerformCanceled();
    EXPECT_FALSE(page->AreGridThumbnailsOpen());
    Platform::Xaml::EdgeGesture::GetForCurrentView().PerformGesture();
    EXPECT_TRUE(page->AreGridThumbnailsOpen());
}

// Cell (height x width) of a grid of height x width per images-per-page index.
TEST(GalleryCellSize, FollowsTheGridAndTheImagesPerPage) {
    struct Case {
        double gridHeight, gridWidth;
        int index;
        double cellHeight, cellWidth;
    };
    // The margin comes off the whole side before it is divided: 10 in landscape, 20 otherwise. For
    // 680 x 1200 at index 3, two rows and four columns give (680 - 10) / 2 = 335 and (1200 - 10) /
    // 4 = 297.5. For 1080 x 800 at index 3, four rows and two columns give (1080 - 20) / 4 = 265
    // and (800 - 20) / 2 = 390. A negative result becomes 0 for that side alone, which is why -40
    // x 1200 still has a width of 595.
    const Case cases[] = {
        {680, 1200, 2, 335, 595},  // landscape, 4 per page
        {1080, 800, 1, 530, 780},  // portrait, 2 per page: one above the other
        {680, 1200, 1, 670, 595},  // landscape, 2 per page: side by side
        {680, 1200, 0, 670, 1190}, {680, 1200, 3, 335, 297.5}, {680, 1200, 4, 167.5, 297.5},
        {1080, 800, 3, 265, 390},  // portrait, 8: four rows of two
        {500, 500, 1, 240, 480},   // a square grid is not landscape
        {680, 1200, 5, 0, 0},      // outside 0 to 4
        {-40, 1200, 2, 0, 595},    // a window shorter than its bars
        {-40, -10, 4, 0, 0},
    };
    for (const auto& c : cases) {
        const auto cell = GalleryGridPage::ComputeCellSize(c.gridHeight, c.gridWidth, c.index);
        // The message gives the grid's size and index, enough to find the failing row of the
        // table.
        EXPECT_DOUBLE_EQ(cell.Height, c.cellHeight) << c.gridHeight << "x" << c.gridWidth << " #" << c.index;
        EXPECT_DOUBLE_EQ(cell.Width, c.cellWidth) << c.gridHeight << "x" << c.gridWidth << " #" << c.index;
    }
}

// The window's size reaches the cell rectangle and the compact bars; a minimised window
// (shorter than the bars) gives a zero cell and no failure.
TEST_F(GalleryFixture, WindowSizesGiveTheCellAndTheCompactBars) {
    // A fixed index of 2 keeps the expected cell independent of how many images are open.
    App::aSmartGridOn = false;
    App::aImgsPerPage = 2;
    auto page = Open(1280, 800);
    // The strip closed: the grid has the room between the bars.
    page->CloseGridThumbnails();
    // The actual heights read below exist only after a layout pass.
    Layout();
    // The info bar lies inside the action bar; the line under them is a row of its own.
    ASSERT_TRUE(page->ActionBarGrid->Widget()->isAncestorOf(page->InfoBarGrid->Widget()));
    // Sums the rows that take height away from the grid: the action bar with the info bar inside
    // it, the line below, and the status bar.
    const double bars = page->ActionBarGrid->ActualHeight() + page->InfoBarBorder->ActualHeight() + page->StatusBarGrid->ActualHeight();
    page->InitImgGrid();
    EXPECT_DOUBLE_EQ(page->GalleryGridView->Height(), 800 - bars);
    // The viewer is its cell less the container, the spacing and the pane's handle.
    const auto want = GalleryGridPage::ComputeCellSize(800 - bars, 1280, 2);
    const double chrome = Platform::Xaml::GridView::CellChrome();
    // The pane's handle lies along the height, so it is taken from the height and not from the
    // width.
    EXPECT_DOUBLE_EQ(page->CellSizeRect->Height(), want.Height - chrome - GalleryGridPage::kPaneHandleHeight);
    EXPECT_DOUBLE_EQ(page->CellSizeRect->Width(), want.Width - chrome);
    EXPECT_TRUE(page->mIsLandscape);
    EXPECT_FALSE(page->btnActionBarGlobalMore->IsCompact());

    // Guards the sums above. If the bars had not been laid out and measured 0, the expected grid
    // height would still match, but nothing real would have been tested. The upper limit catches
    // bars that have swallowed the window.
    EXPECT_GT(bars, 100);
    EXPECT_LT(bars, 400);
    // The real window is resized and laid out before the handler is called with the same size, so
    // that the bars it measures belong to the portrait form.
    window->Widget()->resize(800, 1280);
    Layout();
    page->Window_SizeChanged(Platform::Xaml::Size{800, 1280});
    EXPECT_TRUE(page->btnActionBarGlobalMore->IsCompact());
    // Going compact applies to the action bar's button; this button in the strip keeps its full
    // form.
    EXPECT_FALSE(page->FilterBarUnselectAllButton->IsCompact());
    EXPECT_EQ(page->stackStatusBarFATimer->Visibility(), Visibility::Collapsed);
    EXPECT_FALSE(page->mIsLandscape) << page->GalleryGridView->Width() << "x" << page->GalleryGridView->Height() << " bars "
                                     << page->ActionBarGrid->ActualHeight() << "+" << page->InfoBarGrid->ActualHeight() << "+"
                                     << page->StatusBarGrid->ActualHeight();

    // At 40 high the window is shorter than the bars, which were just shown to exceed 100, so the
    // room left for the grid is negative. It must end as 0 and not reach the elements as a
    // negative size.
    window->Widget()->resize(400, 40);
    EXPECT_NO_THROW(page->Window_SizeChanged(Platform::Xaml::Size{400, 40}));
    EXPECT_EQ(page->CellSizeRect->Height(), 0);
    EXPECT_GE(page->GalleryGridView->Height(), 0);
}

TEST_F(GalleryFixture, TheStripButtonsFollowTheOverlayLayout) {
    // The window's size, whether the strip is open, and the visibility expected for the button
    // that opens it and for the remaining status bar controls.
    struct Case {
        int width, height;
        bool open;
        Visibility openButton, others;
    };
    // The open button shows exactly when the strip is closed. The other controls disappear in a
    // single case, an open strip in a window higher than it is wide.
    const Case cases[] = {
        {1280, 800, false, Visibility::Visible, Visibility::Visible},
        {1280, 800, true, Visibility::Collapsed, Visibility::Visible},
        {800, 800, true, Visibility::Collapsed, Visibility::Visible}, // square is not compact
        {800, 1280, true, Visibility::Collapsed, Visibility::Collapsed},
        {800, 1280, false, Visibility::Visible, Visibility::Visible},
    };
    auto page = Open();
    for (const auto& c : cases) {
        // The size is set before the strip is opened or closed, because those calls are what
        // arrange the buttons for the current shape.
        window->Widget()->resize(c.width, c.height);
        if (c.open) {
            page->OpenGridThumbnails();
            page->OpenGridThumbnails(); // twice: still one child
        } else {
            page->CloseGridThumbnails();
            page->CloseGridThumbnails();
        }
        // Counts how often the strip occurs among the parent's children. Closing takes it out of
        // the tree instead of hiding it, so the count must be 0 then, and a second opening must
        // not insert it again.
        size_t held = 0;
        for (size_t i = 0; i < page->gridParent->ChildCount(); ++i) held += page->gridParent->ChildAt(i) == page->GalleryThumbnailGrid;
        EXPECT_EQ(held, c.open ? 1u : 0u);
        EXPECT_EQ(page->StatusBarOpenThumbnailsButton->Visibility(), c.openButton) << c.width << "x" << c.height;
        EXPECT_EQ(page->StatusBarOpenThumbnailsSeparator->Visibility(), c.openButton);
        EXPECT_EQ(page->StatusBarActionsButton->Visibility(), c.others) << c.width << "x" << c.height;
        EXPECT_EQ(page->StatusBarImgsPerPagePanel->Visibility(), c.others);
        EXPECT_EQ(page->btnStatusBarMotion->Visibility(), c.others);
        // The row span follows the window's shape even when the strip is closed. At 800 x 1280 it
        // is 2 in both states, so the value is already right when the strip returns to its parent.
        EXPECT_EQ(Platform::Xaml::Grid::GetRowSpan(*page->GalleryThumbnailGrid), c.height > c.width ? 2 : 1);
    }
}

} // namespace
} // namespace GalleryTest

namespace GalleryTest {
namespace {

// The status bar's logo is drawn whole, in the window's landscape and portrait forms.
TEST_F(GalleryFixture, TheLiveTowerLogoFitsTheStatusBar) {
    // One page goes through both shapes, so the portrait pass also shows that nothing from the
    // landscape layout lingers.
    auto page = Open(1200, 800);
    for (const auto& [width, height] : {std::pair{1200, 800}, std::pair{800, 1200}}) {
        window->Widget()->resize(width, height);
        Layout();
        page->Window_SizeChanged(Platform::Xaml::Size{static_cast<double>(width), static_cast<double>(height)});
        // Laid out a second time because the handler may change the bars; the geometry below has
        // to be read after that.
        Layout();
        Platform::Xaml::Image* logo = nullptr;
        for (size_t i = 0; i < page->canvasLiveTower->ChildCount(); ++i) {
            // The cast picks out the picture among the canvas's children; other kinds of element
            // give null and are passed over.
            if (auto* image = dynamic_cast<Platform::Xaml::Image*>(page->canvasLiveTower->ChildAt(i).get())) logo = image;
        }
        ASSERT_NE(logo, nullptr);
        // The picture of 170 x 102 at the width of 85 is 51 high.
        const QRect placed = logo->Widget()->geometry();
        // The height follows from the width at the picture's own proportions, 85 * 102 / 170 = 51.
        // The same rectangle is expected in both shapes, so the logo neither moves nor shrinks.
        EXPECT_EQ(placed, QRect(20, 12, 85, 51)) << width << "x" << height;
        const QRect tower = page->canvasLiveTower->Widget()->rect();
        EXPECT_TRUE(tower.contains(placed)) << width << "x" << height;
        // A widget's geometry is relative to its parent. The bar and the tower are mapped to the
        // window so that both rectangles share one origin and can be compared.
        const QRect bar(page->StatusBarGrid->Widget()->mapTo(window->Widget(), QPoint(0, 0)), page->StatusBarGrid->Widget()->size());
        const QRect towerOnWindow(page->canvasLiveTower->Widget()->mapTo(window->Widget(), QPoint(0, 0)), tower.size());
        EXPECT_TRUE(bar.contains(towerOnWindow)) << width << "x" << height;
        // Completes the chain: the logo lies in its canvas, the canvas in the bar and the bar in
        // the window. A break at any link would cut the logo off.
        EXPECT_TRUE(window->Widget()->rect().contains(bar)) << width << "x" << height;
        Grab("gallery-status-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    }
}

} // namespace
} // namespace GalleryTest
