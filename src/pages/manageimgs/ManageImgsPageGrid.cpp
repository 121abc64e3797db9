/*
 * Sizes the page's image grid to the window, zooms the images in its tiles and answers taps on
 * them. InitImgGrids is the centre: it measures the bars, lets AdjustZoomFactor pick the factor,
 * sets the shared cell size, then zooms or resets the tiles through SetZoomAll. ToggleViewMode
 * stores the view mode and runs it again, while the tap handlers change a single tile after a
 * short wait. currentViewMode, SetZoomFactor and isZoomed carry the state between these calls.
 */
#include "pages/manageimgs/ManageImgsPage.h"

#include "appcore/App.h"
#include "pages/common/LiveTower.h"
#include "platform/runtime/Text.h"
#include "platform/xaml/Application.h"
#include "platform/xaml/SolidColorBrush.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace TalWinRT {

using namespace Platform::Xaml;

namespace {

constexpr const char* kZoomIn = "ZoomIn";
constexpr const char* kZoomOut = "ZoomOut";
// The application's light blue, while no application resource gives it.
const SolidColorBrush kCorBlue(Color::FromArgb(0xFF3FA9F5));

// An unsaved image of type "JPG" counts whatever its modality says. Otherwise the modality name
// decides, without regard to case, so "Fundus" matches; an image without one does not.
bool IsFundusType(const Img& img) {
    if (img.IsDirty && img.FileType == std::string("JPG")) return true;
    if (!img.ModalityName) return false;
    const auto upper = Platform::Runtime::Text::ToUpper(*img.ModalityName);
    return upper == "FUNDUS" || upper == "PHOTOGRAPHY" || upper == "POSTERIOR PHOTOGRAPHY";
}

// A bar that is not laid out yet counts with its declared height.
double BarHeight(const FrameworkElement* bar) {
    if (!bar) return 0;
    const double actual = bar->ActualHeight();
    if (actual > 0) return actual;
    return std::isnan(bar->Height()) ? 0 : bar->Height();
}

// An automatic height is NaN in XAML and counts as 0 here, because NaN would spread through the
// subtraction that uses it.
double Declared(const FrameworkElement* bar) { return bar && !std::isnan(bar->Height()) ? bar->Height() : 0; }

} // namespace

void ManageImgsPage::InitImgGrids(double windowHeight, double /*windowWidth*/) {
    if (!mTransferImgs) return;
    const size_t count = mTransferImgs->Size();
    const double bars = BarHeight(ActionBarGrid.get()) + BarHeight(InfoBarGrid.get()) + BarHeight(StatusBarGrid.get());
    // A window smaller than its bars leaves no room, never a negative size.
    SliceGridView->Height(std::max(0.0, windowHeight - bars));
    const double columnWidth = imgColumn->ActualWidth() > 0 ? imgColumn->ActualWidth() : imgColumn->Width();
    SliceGridView->Width(std::max(0.0, std::isnan(columnWidth) ? 0.0 : columnWidth));
    const double gw = SliceGridView->Width(), gh = SliceGridView->Height();
    const double margin = gw > gh ? 0 : 20;
    const bool isGridZoom = currentViewMode == ViewModes::GridZoom;
    // Must run before SetZoomAll below, which is handed the SetZoomFactor chosen here.
    AdjustZoomFactor(count, isGridZoom);
    double h = windowHeight - bars - 100 - margin;
    double w = gw - margin;
    if (!isGridZoom) {
        // With a window height of 1000, bars of 200 and a grid wider than tall, h starts at 700:
        // one image keeps 700, two get 350 each, three or more get 280.
        if (count == 2) h = h * 0.5;
        else if (count > 2) h = h * 0.5 - 70;
        SliceGridView->MaximumRowsOrColumns(1);
    } else {
        // The same window with a column 1200 wide gives one image 1180 x 700, two 580 x 700, three
        // or four 580 x 330, and five or more 380 x 350 in three columns.
        if (count <= 1) {
            w = gw - margin - 20;
        } else if (count == 2) {
            w = gw * 0.5 - 20;
        } else if (count <= 4) {
            w = gw * 0.5 - 20;
            h = gh * 0.5 - 70;
        } else {
            w = gw / 3 - 20;
            h = gh * 0.5 - 50;
        }
        SliceGridView->MaximumRowsOrColumns(count <= 1 ? 1 : count <= 4 ? 2 : 3);
    }
    CellSizeRect->Height(std::max(0.0, h));
    CellSizeRect->Width(std::max(0.0, w));
    for (size_t i = 0; i < SliceGridView->ItemCount(); ++i) {
        // A tile without a container has nothing to size yet and is passed over.
        if (auto* container = SliceGridView->ContainerFromIndex(i); container && container->Content()) {
            SizeTile(*container->Content());
        }
    }
    UpdateLayout();
    // The chosen arrangement's button shows the application's blue, the other white.
    const SolidColorBrush highlight =
        Application::Current().Resources().TryLookup<SolidColorBrush>("light_cor_blue").value_or(kCorBlue);
    const SolidColorBrush plain(Colors::White);
    if (!isGridZoom) {
        btnGridZoom->Foreground(plain);
        btnSliceZoom->Foreground(highlight);
        SetZoomAll(SliceGridView.get(), SetZoomFactor, false);
        isZoomed = true;
        ZoomButton->Icon(kZoomOut);
    } else {
        btnSliceZoom->Foreground(plain);
        btnGridZoom->Foreground(highlight);
        // The grid arrangement starts unzoomed; SetZoomFactor is kept for a later press of
        // ZoomButton or a tap.
        SetZoomAll(SliceGridView.get(), SetZoomFactor, true);
        isZoomed = false;
        ZoomButton->Icon(kZoomIn);
    }
}

void ManageImgsPage::AdjustZoomFactor(size_t imageCount, bool isGridZoom) {
    // The slice arrangement yields 2.4, 4.8 or 8.2 for one, two or more images, the grid
    // arrangement 1.7, 3.4 or 6.1.
    const float base = isGridZoom ? 1.7f : 2.4f;
    if (imageCount <= 1) SetZoomFactor = base;
    else if (imageCount == 2) SetZoomFactor = base * 2.0f;
    else SetZoomFactor = base * 3.0f + 1.0f;
}

void ManageImgsPage::SetZoomAll(MultiSelectGridView* gridView, float newZoomFactor, bool reset) {
    // Layout is brought up to date first, so that the viewport height read below belongs to the
    // present tile size.
    UpdateLayout();
    if (!gridView) return;
    try {
        for (size_t i = 0; i < gridView->ItemCount(); ++i) {
            const auto item = gridView->ItemAt(i);
            const auto* img = std::any_cast<ImgPtr>(&item);
            // An item that holds no image ends the pass, whereas a tile without a container is
            // skipped and the next one is tried.
            if (!img || !*img) break;
            auto* container = gridView->ContainerFromIndex(i);
            if (!container) continue;
            auto* scv = FindChildControl<ScrollViewer>(container, "imgScrollViewer");
            if (!scv) break;
            if (reset) {
                scv->ChangeView(0.0, 0.0, 1.0f);
            } else if (IsFundusType(**img)) {
                // Fundus photographs show their centre, whatever factor was chosen.
                const double vh = scv->ViewportHeight();
                // The zoom is applied and laid out before the offsets are set, since a viewer can
                // scroll only within the extent its current zoom gives it.
                scv->ChangeView(0.0, 0.0, 3.6f);
                UpdateLayout();
                scv->ChangeView(231.0, vh * 0.5 * 1.8, 3.6f);
                UpdateLayout();
            } else {
                scv->ChangeView(0.0, 0.0, newZoomFactor);
            }
        }
    } catch (const std::exception& ex) {
        App::LogTelemetry("ManageImgsPage.SetZoomAll() failed", &ex);
    }
}

void ManageImgsPage::ToggleViewMode(ViewModes viewMode) {
    currentViewMode = viewMode;
    InitImgGrids(WindowSize().Height);
}

void ManageImgsPage::Zoom_Click() {
    if (!isZoomed) {
        SetZoomAll(SliceGridView.get(), SetZoomFactor, false);
        ZoomButton->Icon(kZoomOut);
        isZoomed = true;
    } else {
        // With reset true the factor passed here is not used; SetZoomAll goes to 1.0 at the top
        // left corner itself.
        SetZoomAll(SliceGridView.get(), 1.0f, true);
        ZoomButton->Icon(kZoomIn);
        isZoomed = false;
    }
}

Platform::Runtime::UiTask<> ManageImgsPage::ToggleImageScale(ScrollViewer* scv) {
    if (!scv) co_return;
    auto self = shared_from_this();
    // The factor is read before the wait, so the choice below rests on the zoom at the moment of
    // the tap.
    const float remembered = scv->ZoomFactor();
    co_await Platform::Runtime::Delay(std::chrono::milliseconds(100));
    // The tile may have gone meanwhile (saved, or scrolled out of the grid's built rows).
    if (!IsTileViewer(scv)) co_return;
    // Rounding makes a factor of 1.3 count as unzoomed, so it zooms in; 1.7 rounds to 2 and goes
    // back to 1.0.
    if (std::nearbyint(remembered) == 1.0f) {
        scv->ChangeView(0.0, 0.0, SetZoomFactor);
    } else {
        scv->ChangeView(0.0, 0.0, 1.0f);
    }
}

// Compares addresses without touching what scv points to, so it can be asked about a viewer that
// no longer exists.
bool ManageImgsPage::IsTileViewer(const ScrollViewer* scv) const {
    for (size_t i = 0; i < SliceGridView->ItemCount(); ++i) {
        auto* container = SliceGridView->ContainerFromIndex(i);
        if (container && FindChildControl<ScrollViewer>(container, "imgScrollViewer") == scv) return true;
    }
    return false;
}

void ManageImgsPage::ToggleTappedImage(FrameworkElement& image) {
    // If the image's parent is no ScrollViewer the cast gives null, and ToggleImageScale ends
    // without doing anything.
    Start(ToggleImageScale(dynamic_cast<ScrollViewer*>(image.Parent())));
    // Tapping a tile also selects it.
    Start(SelectTileAfterTap(TileImg(image)));
}

Platform::Runtime::UiTask<> ManageImgsPage::SelectTileAfterTap(ImgPtr img) {
    auto self = shared_from_this();
    co_await Platform::Runtime::Delay(std::chrono::milliseconds(30));
    // Looked up after the wait, so an image that the tap itself has selected by then is not
    // selected again.
    if (img && !SliceGridView->IsItemSelected(std::any(img))) SliceGridView->SelectItem(std::any(img));
}

void ManageImgsPage::DisplayedImg_DoubleTapped(FrameworkElement& image, DoubleTappedRoutedEventArgs& e) {
    ToggleTappedImage(image);
    e.Handled = true;
}

void ManageImgsPage::DisplayedImg_RightTapped(FrameworkElement& image, RightTappedRoutedEventArgs& e) {
    ToggleTappedImage(image);
    e.Handled = true;
}

void ManageImgsPage::DisplayedScv_DoubleTapped(ScrollViewer& scv, DoubleTappedRoutedEventArgs& e) {
    Start(ToggleImageScale(&scv));
    e.Handled = true;
}

void ManageImgsPage::DisplayedScv_RightTapped(ScrollViewer& scv, RightTappedRoutedEventArgs& e) {
    Start(ToggleImageScale(&scv));
    e.Handled = true;
}

void ManageImgsPage::Current_SizeChanged(Size size) {
    // A resize changes the grid's outer size but not the cell size or the zoom, which InitImgGrids
    // sets.
    InitDirtyImgsGrid(size.Height, size.Width);
    ToggleActionBarCompactMode(size.Height > size.Width);
}

void ManageImgsPage::InitDirtyImgsGrid(double windowHeight, double windowWidth) {
    const Thickness margin = SliceGridView->Margin();
    SliceGridView->Height(
        std::max(0.0, windowHeight - Declared(ActionBarGrid.get()) - Declared(InfoBarGrid.get()) - margin.Top - margin.Bottom));
    // The patient panel keeps its 400.
    SliceGridView->Width(std::max(0.0, windowWidth - 400));
}

void ManageImgsPage::AdjustUILayout() {
    const auto size = WindowSize();
    ToggleActionBarCompactMode(size.Height > size.Width);
}

void ManageImgsPage::ToggleActionBarCompactMode(bool isCompact) {
    btnActionBarGlobalPatient->IsCompact(isCompact);
    btnActionBarGlobalMore->IsCompact(isCompact);
    txtActionBarUsername->Margin(Thickness{0, 0, isCompact ? 12.0 : 30.0, 0});
}

void ManageImgsPage::InitLiveTower(const std::string& logo) {
    if (!canvasLiveTower) return;
    LiveTower::Place(*canvasLiveTower, aLiveTowerProgressRing, aLiveTowerProgressTextGrid, aLiveTowerProgressText, logo);
}

} // namespace TalWinRT
