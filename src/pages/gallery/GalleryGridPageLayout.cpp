#include "pages/gallery/GalleryGridPage.h"

#include "appcore/App.h"
#include "model/Utils.h"
#include "pages/common/LiveTower.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/xaml/ListViewBase.h"
#include "platform/xaml/Window.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace TalWinRT {

using namespace Platform::Xaml;

namespace {

// A packaged asset ("ms-appx:///Assets/..."), or none when it cannot be read.
std::shared_ptr<Platform::Imaging::BitmapImage> LoadAsset(const std::string& relative) {
    const auto folder = App::aAppFolder.Get();
    if (!folder) return nullptr;
    std::ifstream in(*folder / "Assets" / relative, std::ios::binary);
    if (!in) return nullptr;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto bitmap = std::make_shared<Platform::Imaging::BitmapImage>();
    try {
        bitmap->SetSource(bytes);
    } catch (const std::exception&) {
        return nullptr;
    }
    return bitmap;
}

Size WindowSize() {
    if (auto* window = Window::Current()) {
        const auto bounds = window->Bounds();
        return Size{bounds.Width, bounds.Height};
    }
    return {};
}

} // namespace

void GalleryGridPage::Window_SizeChanged(Size size) {
    // A minimised window is shorter than its bars: every size below is clamped at 0, and
    // nothing here may throw into the window's event.
    try {
        ToggleActionBarCompactMode(size.Height > size.Width);
        InitThumbnailsGrid(size.Height, size.Width);
        InitImgGrid();
        ApplyThumbnailOverlayLayout();
        if (AreGridThumbnailsOpen()) UpdateStatusBarButtons(false);
        Start(UpdateOctReferenceLineOverlayAsync("Window_SizeChanged"));
    } catch (const std::exception& ex) {
        Utils::StartWriteErrorLog("GalleryGridPage", ex.what(), "Window_SizeChanged failed");
    }
}

Size GalleryGridPage::ComputeCellSize(double gridHeight, double gridWidth, int imgsPerPage) {
    gridHeight = std::max(0.0, gridHeight);
    gridWidth = std::max(0.0, gridWidth);
    const bool landscape = gridWidth > gridHeight;
    const double m = landscape ? 10 : 20;
    const double h = std::max(0.0, gridHeight - m);
    const double w = std::max(0.0, gridWidth - m);
    // Returned as (Width, Height) of the cell.
    switch (imgsPerPage) {
    case 0:
        return Size{w, h};
    case 1:
        return landscape ? Size{w / 2, h} : Size{w, h / 2};
    case 2:
        return Size{w / 2, h / 2};
    case 3:
        return landscape ? Size{w / 4, h / 2} : Size{w / 2, h / 4};
    case 4:
        return Size{w / 4, h / 4};
    default:
        return Size{0, 0};
    }
}

double GalleryGridPage::BarsHeight() const {
    // The info bar sits inside the action bar: counted with it, not again.
    return (ActionBarGrid ? ActionBarGrid->ActualHeight() : 0) + (InfoBarBorder ? InfoBarBorder->ActualHeight() : 0) +
           (StatusBarGrid ? StatusBarGrid->ActualHeight() : 0);
}

void GalleryGridPage::InitImgGrid() {
    if (!GalleryGridView) return;
    const Size window = WindowSize();
    double gridHeight = std::max(0.0, window.Height - BarsHeight());
    // With the strip open the grid takes the room above it: every viewer stays in sight and
    // can take a thumbnail dropped on it.
    if (AreGridThumbnailsOpen()) gridHeight = std::min(gridHeight, ThumbnailStripTop(window.Height));
    const double gridWidth = std::max(0.0, window.Width);
    GalleryGridView->Height(gridHeight);
    GalleryGridView->Width(gridWidth);
    mIsLandscape = gridWidth > gridHeight;
    const Size fitted = ComputeCellSize(gridHeight, gridWidth, App::aImgsPerPage.load());
    // The grid's columns follow the layout: as many cells a row as fit the width.
    const int columns = fitted.Width > 0 ? std::max(1, static_cast<int>((gridWidth + 0.5) / fitted.Width)) : 1;
    GalleryGridView->MaximumRowsOrColumns(columns);
    // A zoomed grid surface shows the same rows and columns, each cell as much larger.
    const float zoom = mGalleryScrollViewer ? mGalleryScrollViewer->ZoomFactor() : 1.0f;
    mGridZoomApplied = zoom;
    // The viewer is what is left of its cell once the container, the spacing to the next
    // cell and the pane's handle have theirs, so that the cells add up to the grid and
    // none is cut at its edge.
    const double chrome = GridView::CellChrome();
    const Size cell{std::max(0.0, fitted.Width * zoom - chrome), std::max(0.0, fitted.Height * zoom - chrome - kPaneHandleHeight)};
    if (CellSizeRect) {
        CellSizeRect->Height(cell.Height);
        CellSizeRect->Width(cell.Width);
    }
    for (const auto& img : mSelectedImgs->Snapshot()) {
        if (auto* scv = GetViewerScrollViewer(img)) SizeViewer(*scv, cell);
    }
}

void GalleryGridPage::SizeViewer(ScrollViewer& scv, const Size& cell) {
    scv.Width(cell.Width);
    scv.Height(cell.Height);
    // Left to itself the host is as large as its bitmap, which shows a corner of the
    // picture with bars; of the viewer's size, the image draws it whole, centred.
    if (const auto& host = scv.Content()) {
        host->Width(cell.Width);
        host->Height(cell.Height);
    }
}

void GalleryGridPage::InitLiveTower(const std::string& logo) {
    if (!canvasLiveTower) return;
    std::string lower = logo;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool tal = lower == "tal";
    if (aLiveTowerProgressRing) {
        Canvas::SetTop(*aLiveTowerProgressRing, tal ? 15 : 16);
        Canvas::SetLeft(*aLiveTowerProgressRing, tal ? 61 : 42);
        canvasLiveTower->Append(aLiveTowerProgressRing);
    }
    auto image = std::make_shared<Image>();
    if (tal) {
        image->Source(LoadAsset("Logos/Tal-Logo-110X51.png"));
        image->Stretch(Stretch::None);
        Canvas::SetTop(*image, 18);
        Canvas::SetLeft(*image, 20);
    } else {
        image->Source(LoadAsset("Cor-Logo-PNG-v3-51h.png"));
        image->Width(85);
        image->Stretch(Stretch::UniformToFill);
        Canvas::SetTop(*image, 12);
        Canvas::SetLeft(*image, 20);
    }
    canvasLiveTower->Append(image);
    if (aLiveTowerProgressTextGrid) {
        aLiveTowerProgressTextGrid->Width(tal ? 100 : LiveTower::kTextGridWidth);
        Canvas::SetTop(*aLiveTowerProgressTextGrid, tal ? 60 : 62);
        Canvas::SetLeft(*aLiveTowerProgressTextGrid, tal ? 25 : 5);
        canvasLiveTower->Append(aLiveTowerProgressTextGrid);
        if (aLiveTowerProgressText) {
            aLiveTowerProgressText->FontSize(12);
            aLiveTowerProgressTextGrid->Append(aLiveTowerProgressText);
        }
    }
    // The ring is drawn over the logo (its z-index 1).
    if (aLiveTowerProgressRing && aLiveTowerProgressRing->Widget()) aLiveTowerProgressRing->Widget()->raise();
}

void GalleryGridPage::ToggleActionBarCompactMode(bool isCompact) {
    for (auto* b : {btnActionBarCameraSettings.get(), btnActionBarGlobalAdd.get(), btnActionBarGlobalPatient.get(),
                    btnActionBarGlobalUnsaved.get(), btnActionBarGlobalMore.get(), StatusBarLayoutButton.get(),
                    StatusBarActionsButton.get(), StatusBarOpenThumbnailsButton.get(), btnStatusBarMotion.get()}) {
        if (b) b->IsCompact(isCompact);
    }
    if (FilterBarUnselectAllButton) FilterBarUnselectAllButton->IsCompact(false);
    if (stackStatusBarFATimer) stackStatusBarFATimer->Visibility(isCompact ? Visibility::Collapsed : Visibility::Visible);
    if (txtActionBarUsername) txtActionBarUsername->Margin(Thickness{0, 0, isCompact ? 12.0 : 30.0, 0});
}

} // namespace TalWinRT
