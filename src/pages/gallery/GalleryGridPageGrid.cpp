/*
 * Opens images as viewer cells, sizes and zooms them, tracks which one is active and closes them
 * again. A selection change in the strip leads to AddAndScrollToImgAsync, which appends to
 * mSelectedImgs and loads the bitmaps, or to DeselectImage, which undoes this. MakeViewerCell
 * builds an image's element tree and ties its events to the page's handlers. Later lookups find a
 * cell's parts by the Tag and the element names set there, so both sides must agree. The page
 * holds bare pointers to cell elements, and ForgetViewer drops them when a cell's widget is
 * destroyed.
 */
#include "pages/gallery/GalleryGridPage.h"

#include "appcore/App.h"
#include "pages/common/ImageFollowsBitmaps.h"
#include "capture/CameraMgr.h"
#include "model/Utils.h"
#include "platform/runtime/Dispatcher.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/xaml/Binding.h"
#include "platform/xaml/DataPackage.h"
#include "platform/xaml/DragEvents.h"
#include "platform/xaml/ElementEvents.h"
#include "platform/xaml/PointerPassThrough.h"
#include "platform/xaml/ScrollViewerSettings.h"
#include "storage/ImgLoadMgr.h"
#include "storage/PatientMatching.h"
#include "storage/StorageMgr.h"

#include <QMouseEvent>
#include <QObject>
#include <QWheelEvent>
#include <QPoint>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace TalWinRT {

using namespace Platform::Xaml;
using namespace std::chrono_literals;
using Platform::Runtime::Background;
using Platform::Runtime::Delay;

namespace {

// The parameter is an unsigned char because toupper is undefined for negative values, which bytes
// above 127 would be where char is signed.
std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// A missing modality name reads as empty and does not match; letter case makes no difference.
bool IsFundusModality(const Img& img) { return Upper(img.ModalityName.value_or("")) == "FUNDUS"; }
bool IsPhotographyModality(const Img& img) {
    const auto m = Upper(img.ModalityName.value_or(""));
    return m == "PHOTOGRAPHY" || m == "POSTERIOR PHOTOGRAPHY";
}

// An image of the marker's group: a fundus image of the marker's day, or any photograph.
bool InFAMarkerGroup(const Img& marker, const Img& x) {
    if (!x.ModalityName) return false;
    // The day and the marker test belong to the fundus half alone; a photograph of another day
    // passes through the second half. Days are compared as localized text.
    return (!x.IsFAMarker && x.GetCaptureDateStringLocalized() == marker.GetCaptureDateStringLocalized() && IsFundusModality(x)) ||
           IsPhotographyModality(x);
}

// Sets a cell as the counterpart of the surface around the grid in ToggleViewMode: in GridZoom the
// cell neither scrolls nor zooms, in ImageZoom it does both. Any other mode leaves the settings as
// they are.
void ApplyViewerSettings(ScrollViewer& scv, GalleryGridPage::ViewModes mode) {
    using S = ScrollViewerSettings;
    if (mode == GalleryGridPage::ViewModes::GridZoom) {
        S::SetHorizontalScrollBarVisibility(scv, ScrollBarVisibility::Disabled);
        S::SetHorizontalScrollMode(scv, ScrollMode::Disabled);
        S::SetVerticalScrollBarVisibility(scv, ScrollBarVisibility::Disabled);
        S::SetVerticalScrollMode(scv, ScrollMode::Disabled);
        S::SetZoomMode(scv, ZoomMode::Disabled);
    } else if (mode == GalleryGridPage::ViewModes::ImageZoom) {
        S::SetHorizontalScrollBarVisibility(scv, ScrollBarVisibility::Auto);
        S::SetHorizontalScrollMode(scv, ScrollMode::Auto);
        S::SetVerticalScrollBarVisibility(scv, ScrollBarVisibility::Auto);
        S::SetVerticalScrollMode(scv, ScrollMode::Auto);
        S::SetZoomMode(scv, ZoomMode::Enabled);
    }
}

// Mouse input on a cell's image, handed to the host's pointer events as the gallery's
// handlers read them (the UI layer has no pointer events of its own yet).
class ViewerInputFilter : public QObject {
public:
    // The host is held by reference and the filter belongs to its parent object, so the host has
    // to last for as long as that parent delivers events.
    ViewerInputFilter(FrameworkElement& host, QObject* parent) : QObject(parent), mHost(host) {}

protected:
    // Turns a Qt event into a PointerInput in the host's coordinates and raises it on the host
    // under the matching event name. Returning true keeps Qt from passing the event on to the
    // widget.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !mHost.Widget()) return QObject::eventFilter(watched, event);
        const char* name = nullptr;
        GalleryGridPage::PointerInput input;
        QPointF at;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            name = event->type() == QEvent::MouseButtonPress   ? "PointerPressed"
                   : event->type() == QEvent::MouseMove        ? "PointerMoved"
                                                                : "PointerReleased";
            // The Pressed fields tell which buttons are down, the Update fields which button this
            // very press added. Pressing right while left is held gives LeftButtonPressed and
            // RightButtonPressed true, LeftButtonUpdate false and RightButtonUpdate true; on moves
            // and releases both Update fields are false.
            input.LeftButtonPressed = mouse->buttons() & Qt::LeftButton;
            input.RightButtonPressed = mouse->buttons() & Qt::RightButton;
            input.LeftButtonUpdate = event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton;
            input.RightButtonUpdate = event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::RightButton;
            at = mouse->position();
            break;
        }
        case QEvent::MouseButtonDblClick: {
            const QPoint p = widget->mapTo(mHost.Widget(), static_cast<QMouseEvent*>(event)->position().toPoint());
            // A double click travels as a bare Point, which is what the DoubleTapped handler in
            // MakeViewerCell casts for. It counts as consumed whatever the handler does.
            std::any args = Point{static_cast<double>(p.x()), static_cast<double>(p.y())};
            ElementEvents::Raise(mHost, "DoubleTapped", args);
            return true;
        }
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            name = "PointerWheelChanged";
            // Qt reports eighths of a degree, so the usual 15 degree notch of a mouse wheel
            // arrives as 120 or -120.
            input.MouseWheelDelta = wheel->angleDelta().y();
            at = wheel->position();
            break;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
        const QPoint p = widget->mapTo(mHost.Widget(), at.toPoint());
        input.Position = Point{static_cast<double>(p.x()), static_cast<double>(p.y())};
        std::any args = input;
        ElementEvents::Raise(mHost, name, args);
        // Handlers work on the copy inside args, so the flag is read back from there; input still
        // has its old value.
        return std::any_cast<GalleryGridPage::PointerInput>(&args)->Handled;
    }

private:
    FrameworkElement& mHost;
};

} // namespace

// ---- View modes

ScrollViewer* GalleryGridPage::FindGalleryScrollViewer() {
    // Returning the cached surface also keeps the ViewChanged handler below from being added a
    // second time.
    if (mGalleryScrollViewer) return mGalleryScrollViewer;
    mGalleryScrollViewer = FindChildControl<ScrollViewer>(GalleryGridView.get(), "ScrollViewer");
    // Our grid view has no scrolling part of its own: the layout wraps it in its surface.
    for (FrameworkElement* e = GalleryGridView ? GalleryGridView->Parent() : nullptr; e && !mGalleryScrollViewer; e = e->Parent()) {
        if (auto* scv = dynamic_cast<ScrollViewer*>(e); scv && scv->Name() == "ScrollViewer") mGalleryScrollViewer = scv;
    }
    // The surface zooms the grid as a whole: the cells are sized anew for each zoom, so that
    // they grow with it rather than the grid spreading them further apart.
    if (mGalleryScrollViewer) {
        mGalleryScrollViewer->ViewChanged.Add([this](ScrollViewer& surface, const ScrollViewerViewChangedEventArgs&) {
            // Scrolling raises this event too; comparing the zoom keeps a mere scroll from sizing
            // the grid again.
            if (surface.ZoomFactor() != mGridZoomApplied) InitImgGrid();
        });
    }
    return mGalleryScrollViewer;
}

// Gives scrolling and zooming either to the surface around the grid or to the cells, never to
// both. Sync is switched off and a running pan ended before the open viewers are put back to their
// starting view.
void GalleryGridPage::ToggleViewMode(ViewModes viewMode) {
    if (auto* surface = FindGalleryScrollViewer()) {
        // Runs up to its 100 ms wait and then returns here, so the settings below are in place by
        // the time the zoom is reset. The zero point stands for the middle of the viewport.
        Start(ReduceGalleryGridViewZoomFactor(Point{0, 0}));
        if (viewMode == ViewModes::GridZoom || viewMode == ViewModes::ImageZoom) {
            const bool grid = viewMode == ViewModes::GridZoom;
            ScrollViewerSettings::SetVerticalScrollBarVisibility(*surface, grid ? ScrollBarVisibility::Auto : ScrollBarVisibility::Disabled);
            ScrollViewerSettings::SetVerticalScrollMode(*surface, grid ? ScrollMode::Auto : ScrollMode::Disabled);
            ScrollViewerSettings::SetZoomMode(*surface, grid ? ZoomMode::Enabled : ZoomMode::Disabled);
            if (menuStatusBarViewsGridZoom) menuStatusBarViewsGridZoom->IsChecked(grid);
            if (menuStatusBarViewsImageZoom) menuStatusBarViewsImageZoom->IsChecked(!grid);
            mViewMode = viewMode;
        }
    }
    mIsSyncEnabled = false;
    EndMousePan(true);
    for (const auto& img : mSelectedImgs->Snapshot()) ToggleImgViewMode(img, viewMode);
    Start(UpdateOctReferenceLineOverlayAsync("ToggleViewMode"));
}

// Puts one viewer back to the fitted picture at zoom 1 with the mode's settings. An image whose
// cell is not built is skipped; GalleryImg_Loaded makes up for that when the cell appears.
void GalleryGridPage::ToggleImgViewMode(const ImgPtr& img, ViewModes viewMode) {
    if (!img) return;
    ScrollViewer* scv = GetViewerScrollViewer(img);
    if (!scv) return;
    FitWidth(GetScrollViewerImage(scv), false);
    ApplyViewerSettings(*scv, viewMode);
    scv->ChangeView(0.0, 0.0, 1.0f);
    SetTabStop(scv, true);
}

// GridZoom is chosen for a device with touch that is not in mouse mode and has neither keyboard
// nor mouse. A tablet with a keyboard attached gets ImageZoom, as does a machine that reports no
// input device.
GalleryGridPage::ViewModes GalleryGridPage::GetDefaultViewMode() {
    const auto caps = InputCapabilities::Current();
    const bool mouseMode = caps.InteractionMode() == UserInteractionMode::Mouse;
    if (mouseMode || caps.KeyboardPresent || caps.MousePresent || !caps.TouchPresent) return ViewModes::ImageZoom;
    return ViewModes::GridZoom;
}

// The height binding is itself the record of the state: bound to CellSizeRect the image is fitted
// to the cell, cleared it is fitted to the width. IsFitWidth reads it back from there, so a change
// of mode has to go through this binding.
void GalleryGridPage::FitWidth(ImageElement* image, bool isFitWidth) {
    if (!image) return;
    if (isFitWidth) {
        image->ClearValue(FrameworkElement::HeightProperty());
    } else {
        Binding binding;
        binding.Path = "Height";
        binding.ElementName = "CellSizeRect";
        image->SetBinding(FrameworkElement::HeightProperty(), binding);
    }
}

// A null image counts as not fitted to the width.
bool GalleryGridPage::IsFitWidth(const ImageElement* image) {
    return image && !image->GetBindingExpression(FrameworkElement::HeightProperty());
}

// Brings the surface around the grid back to zoom 1 after a short wait. The target offsets are
// worked out before the wait, from the zoom and offsets in force at the call.
GalleryGridPage::UiTask<> GalleryGridPage::ReduceGalleryGridViewZoomFactor(Point tapPoint) {
    ScrollViewer* surface = FindGalleryScrollViewer();
    if (!surface) co_return;
    const float z = surface->ZoomFactor();
    // A point of exactly (0, 0) means that no point was given, and the middle of the viewport is
    // used.
    if (tapPoint.X == 0 && tapPoint.Y == 0) tapPoint = Point{surface->ViewportWidth() * 0.5, surface->ViewportHeight() * 0.5};
    double h = 0, v = 0;
    if (z != 1.0f) {
        // At zoom 2, with an offset of 900 and the point at 300, h becomes (900 - 300) / 2 = 300.
        // At zoom 1 both offsets stay 0 and the surface returns to its start.
        h = (surface->HorizontalOffset() - tapPoint.X) / z;
        v = (surface->VerticalOffset() - tapPoint.Y) / z;
    }
    std::weak_ptr<bool> alive = mAlive;
    co_await Delay(100ms);
    // The page can close or change its surface during the wait. The weak pointer is a local of the
    // coroutine and is tested first, so that mGalleryScrollViewer is read just when the page still
    // exists.
    if (alive.expired() || !*alive.lock() || mGalleryScrollViewer != surface) co_return;
    surface->ChangeView(h, v, 1.0f);
}

// Returns the pan state to idle. The release is raised first because it needs
// mMousePanInteractionElement, which is cleared at the end; ForgetViewer passes false, as the
// element's cell is being torn down.
void GalleryGridPage::EndMousePan(bool releasePointerCaptures) {
    if (releasePointerCaptures && mMousePanInteractionElement) ElementEvents::Raise(*mMousePanInteractionElement, "ReleasePointerCaptures");
    mIsMousePanPending = false;
    mIsMousePanning = false;
    mMousePanUsesRightButton = false;
    mMousePanIsZoom = false;
    mMousePanPointerId = 0;
    mMouseZoomAnchorPoint = Point{0, 0};
    mMousePanScrollViewer = nullptr;
    mMousePanInteractionElement = nullptr;
}

void GalleryGridPage::ScrollToImg(int newIndex) {
    if (!GalleryGridView || GalleryGridView->ItemCount() == 0) return;
    // With two viewers open, 0 and 1 are accepted; -1, as GetSelectedImgIndex gives for an image
    // that is not open, and 2 are ignored.
    if (newIndex < 0 || static_cast<size_t>(newIndex) >= mSelectedImgs->Size()) return;
    // Gives a viewer appended just before its place in the layout, without which there is nothing
    // to scroll to.
    GalleryGridView->UpdateLayout();
    GalleryGridView->ScrollIntoView(std::any(mSelectedImgs->Snapshot()[static_cast<size_t>(newIndex)]));
}

// ---- Lookups

ScrollViewer* GalleryGridPage::GetViewerScrollViewer(const ImgPtr& img) {
    // Matches the id text that MakeViewerCell stored as the scroll viewer's Tag. The result is
    // null for an open image whose cell is not built at the moment, so callers have to test it.
    if (!img || !GalleryGridView) return nullptr;
    return FindChildControlByTag<ScrollViewer>(GalleryGridView.get(), img->Id.ToString());
}

GalleryGridPage::ImageElement* GalleryGridPage::GetGalleryImageElement(const ImgPtr& img) {
    return GetScrollViewerImage(GetViewerScrollViewer(img));
}

// Cells share the name GalleryImg; searching below one scroll viewer is what picks out the right
// image.
GalleryGridPage::ImageElement* GalleryGridPage::GetScrollViewerImage(ScrollViewer* scv) {
    if (!scv) return nullptr;
    return FindChildControl<ImageElement>(scv, "GalleryImg");
}

GalleryGridPage::ImgPtr GalleryGridPage::GetScrollViewerImg(ScrollViewer* scv) {
    auto* image = GetScrollViewerImage(scv);
    if (!image) return nullptr;
    const std::any context = image->DataContext();
    if (const auto* img = std::any_cast<ImgPtr>(&context)) return *img;
    return nullptr;
}

ScrollViewer* GalleryGridPage::GetImageScrollViewer(FrameworkElement* element) { return GetAncestorScrollViewer(element); }

// The element itself is tested first, so a scroll viewer passed in is returned as it is.
ScrollViewer* GalleryGridPage::GetAncestorScrollViewer(FrameworkElement* element) {
    for (FrameworkElement* e = element; e; e = e->Parent()) {
        if (auto* scv = dynamic_cast<ScrollViewer*>(e)) return scv;
    }
    return nullptr;
}

// Finds the rectangle that the evenly scaled picture fills within its element, measured from the
// parent's corner. The outputs are zeroed at the start and stay zero when a size is missing and
// the result is false.
bool GalleryGridPage::TryGetRenderedImageBounds(const ImgPtr& targetImg, ImageElement* targetImage, double& offsetX,
                                                double& offsetY, double& renderedWidth, double& renderedHeight,
                                                double& hostWidth, double& hostHeight) {
    offsetX = offsetY = renderedWidth = renderedHeight = hostWidth = hostHeight = 0;
    if (!targetImg || !targetImage) return false;
    const double aw = targetImage->ActualWidth();
    const double ah = targetImage->ActualHeight();
    // Written as a negated comparison so that a NaN size is refused along with zero and negative
    // ones.
    if (!(aw > 0) || !(ah > 0)) return false;
    double pw = 0, ph = 0;
    const auto& hd = targetImg->HdBitmap();
    // The source's pixel size goes first and the loaded bitmap's size is the fallback. A bitmap of
    // the same proportions but fewer pixels gives the same rectangle, since the scale s grows as
    // pw and ph shrink.
    if (targetImg->HdSourcePixelWidth() > 0) {
        pw = targetImg->HdSourcePixelWidth();
    } else if (hd) {
        pw = hd->PixelWidth();
    }
    if (targetImg->HdSourcePixelHeight() > 0) {
        ph = targetImg->HdSourcePixelHeight();
    } else if (hd) {
        ph = hd->PixelHeight();
    }
    if (!(pw > 0) || !(ph > 0)) return false;
    // An element of 800 x 600 with a picture of 1000 x 500 gives s = min(0.8, 1.2) = 0.8. The
    // picture is drawn 800 x 400, and the vertical offset grows by (600 - 400) * 0.5 = 100.
    const double s = std::min(aw / pw, ah / ph);
    if (!(s > 0)) return false;
    if (FrameworkElement* parent = targetImage->Parent()) {
        hostWidth = parent->ActualWidth();
        hostHeight = parent->ActualHeight();
        if (targetImage->Widget() && parent->Widget()) {
            const QPoint p = targetImage->Widget()->mapTo(parent->Widget(), QPoint(0, 0));
            offsetX = p.x();
            offsetY = p.y();
        }
    }
    renderedWidth = s * pw;
    renderedHeight = s * ph;
    offsetX += (aw - renderedWidth) * 0.5;
    offsetY += (ah - renderedHeight) * 0.5;
    return renderedWidth > 0 && renderedHeight > 0;
}

// ---- The active image and opening

void GalleryGridPage::SetActiveImage(ImageElement* image, bool focusImage) {
    if (!image) return;
    const std::any context = image->DataContext();
    const auto* img = std::any_cast<ImgPtr>(&context);
    if (!img || !*img) return;
    // Record and element are set as a pair. The record stays valid when the grid moves or rebuilds
    // a cell, and RefreshViewerStateAfterPaneReorder finds the element again from it.
    mSelectedImageElement = image;
    mSelectedImg = *img;
    // Adds to the selection without clearing it, so other selected viewers stay selected; the test
    // keeps a repeated click from entering the image twice.
    if (GalleryGridView && !mGallerySelectedItems->Contains(context)) mGallerySelectedItems->Append(context);
    if (focusImage) {
        if (auto* scv = GetImageScrollViewer(image)) scv->Focus(FocusState::Pointer);
    }
    Start(UpdateOctReferenceLineOverlayAsync("SetActiveImage"));
}

// Opens an image at the end of mSelectedImgs and loads its thumbnail first, then the full bitmap.
// An image that is already open is left alone. A failed load is logged and the next step still
// runs, so a bad thumbnail does not hold back the full bitmap.
GalleryGridPage::UiTask<> GalleryGridPage::AddAndScrollToImgAsync(ImgPtr selectedImg) {
    if (!selectedImg || mSelectedImgs->Contains(selectedImg)) co_return;
    // Holds the page across the awaits below.
    auto self = shared_from_this();
    mSelectedImg = selectedImg;
    selectedImg->IsInProgress(true);
    // Appended before the loads, so that the cell can be built and follow the record's bitmaps
    // while they arrive.
    mSelectedImgs->Append(selectedImg);
    if (mFromGalleryGridViewDrop) mFromGalleryGridViewDrop = false;
    std::optional<UiTask<bool>> frames;
    // Started here and awaited after the thumbnail, so that the two overlap. Dirty images and file
    // types other than DCM go without frame data.
    if (!selectedImg->IsDirty && Upper(selectedImg->FileType.value_or("")) == "DCM") frames = EnsureOctFrameDataAsync(selectedImg);
    // The loads work on a copy of the record (LoadOctBitmapAsync), as the frame data
    // started above changes the record on the UI thread meanwhile.
    try {
        auto thumbnail = LoadOctBitmapAsync(selectedImg, true);
        co_await thumbnail;
    } catch (const std::exception& ex) {
        Utils::StartWriteErrorLog("Image", ex.what(), "AddAndScrollToImgAsync: thumbnail failed");
    }
    bool hasFrames = false;
    if (frames) hasFrames = co_await std::move(*frames);
    try {
        auto hd = LoadOctBitmapAsync(selectedImg, false);
        co_await hd;
    } catch (const std::exception& ex) {
        Utils::StartWriteErrorLog("Image", ex.what(), "AddAndScrollToImgAsync: full-resolution bitmap failed");
    }
    if (!*mAlive) co_return;
    if (hasFrames) {
        // Started without waiting: the viewer is reported as ready while the other frames and the
        // thumbnail are still being worked on.
        Start(WarmOctFramesAsync(selectedImg));
        Start(RefreshOctThumbnailAsync(selectedImg));
    }
    selectedImg->Status(std::string());
    co_await UpdateOctReferenceLineOverlayAsync("AddAndScrollToImgAsync");
    selectedImg->IsInProgress(false);
}

// Run does its work in the background and Finish follows once that is done. The lambda holds its
// own copy of load, so whatever Run produces has to reach Finish through state the copies share.
GalleryGridPage::UiTask<> GalleryGridPage::LoadOpenedHdAsync(ImgPtr img) {
    const HdLoadOnCopy load(std::move(img));
    auto run = [load] { load.Run(); };
    co_await Background(std::move(run));
    load.Finish();
}

// Clears the page's references to a cell that is going away. It is called while the widget is
// being destroyed, so both pointers may be compared but not followed. Pan state and active image
// are touched just when they belong to this cell.
void GalleryGridPage::ForgetViewer(const ScrollViewer* scv, const ImageElement* image) {
    std::erase(mSyncedScrollViewers, scv);
    mSyncEchoes.erase(scv);
    if (mMousePanScrollViewer == scv) EndMousePan(false);
    if (mSelectedImageElement == image) mSelectedImageElement = nullptr;
}

// ---- Selection

GalleryGridPage::UiTask<> GalleryGridPage::GalleryThumbnailGridView_SelectionChanged(SelectionChangedEventArgs e) {
    // Selection changes that the page makes itself under this flag do not open or close viewers.
    if (mIsProgrammaticThumbnailSelectionChange) co_return;
    auto self = shared_from_this();
    if (!e.AddedItems.empty() || !e.RemovedItems.empty()) mIsThumbnailPairSessionActive = false;
    // Turned off below for a marker, for a dirty fundus image or photograph, and while the camera
    // shoots in FA mode; one such image in the batch is enough.
    bool autoLayout = true;
    for (const auto& item : e.AddedItems) {
        const auto* added = std::any_cast<ImgPtr>(&item);
        if (!added || !*added) continue;
        const ImgPtr img = *added;
        if (img->IsFAMarker) {
            autoLayout = false;
            if (mImgs) {
                // A marker gets no viewer of its own here: its group is appended to the strip's
                // selection, and the selection changes that follow open those images. A snapshot
                // is walked because those handlers can run during the loop.
                for (const auto& x : mImgs->Snapshot()) {
                    if (x && InFAMarkerGroup(*img, *x) && !mSelectedImgs->Contains(x)) mThumbnailSelectedItems->Append(std::any(x));
                }
            }
            if (!mSelectedImgs->Empty()) ScrollToImg(0);
        } else {
            // Awaited one by one, so the viewers of this batch appear in the order of AddedItems.
            // The page may close during the wait, hence the test that follows.
            co_await AddAndScrollToImgAsync(img);
            if (!*mAlive) co_return;
            if (img->IsDirty && (IsFundusModality(*img) || IsPhotographyModality(*img))) autoLayout = false;
        }
    }
    for (const auto& item : e.RemovedItems) {
        if (const auto* removed = std::any_cast<ImgPtr>(&item); removed && *removed) DeselectImage(*removed);
    }
    if (auto camera = CameraMgr::Instance(); camera && camera->ShootingMode == CameraMgr::ShootingModes::FA) autoLayout = false;
    // Comes last, so that the layout is picked for the number of viewers left after both the
    // additions and the removals.
    if (App::aSmartGridOn.load() && autoLayout) ApplyLayout(AutomaticLayout(mSelectedImgs->Size()));
}

// Closes a viewer and takes its image out of the strip's selection. For a marker the open images
// of its group go as well: fundus images of the same day and photographs of any day.
void GalleryGridPage::DeselectImage(const ImgPtr& selectedImg) {
    if (!selectedImg) return;
    // Lets go of the full bitmap; a cell that is still showing falls back to the thumbnail.
    selectedImg->HdBitmap(nullptr);
    mThumbnailSelectedItems->Remove(std::any(selectedImg));
    mSelectedImgs->Remove(selectedImg);
    if (!selectedImg->IsFAMarker) return;
    // Walks a snapshot, as the loop removes entries from mSelectedImgs itself.
    for (const auto& x : mSelectedImgs->Snapshot()) {
        if (!x || !x->ModalityName) continue;
        const bool fundusOfDay = x->GetCaptureDateStringLocalized() == selectedImg->GetCaptureDateStringLocalized() && IsFundusModality(*x);
        if (fundusOfDay || IsPhotographyModality(*x)) {
            x->HdBitmap(nullptr);
            mThumbnailSelectedItems->Remove(std::any(x));
            mSelectedImgs->Remove(x);
        }
    }
}

int GalleryGridPage::GetSelectedImgIndex(const ImgPtr& img) const {
    if (!img || !mSelectedImgs) return -1;
    return static_cast<int>(mSelectedImgs->IndexOf(img));
}

// Keeps the active image and the sync group in step with the grid's selection: added viewers go to
// SyncImgWithExisting, removed ones leave mSyncedScrollViewers. If several are added at once, the
// last one ends up as mSelectedImg.
void GalleryGridPage::GalleryGridView_SelectionChanged(const SelectionChangedEventArgs& e) {
    for (const auto& item : e.AddedItems) {
        if (const auto* img = std::any_cast<ImgPtr>(&item); img && *img) {
            mSelectedImg = *img;
            SyncImgWithExisting(*img);
        }
    }
    for (const auto& item : e.RemovedItems) {
        const auto* img = std::any_cast<ImgPtr>(&item);
        if (!img || !*img) continue;
        const std::string tag = (*img)->Id.ToString();
        for (auto it = mSyncedScrollViewers.begin(); it != mSyncedScrollViewers.end(); ++it) {
            const std::any t = (*it)->Tag();
            if (const auto* text = std::any_cast<std::string>(&t); text && *text == tag) {
                // The pointer is copied out before the erase, which makes the iterator invalid;
                // for the same reason the loop has to end at the break.
                ScrollViewer* scv = *it;
                mSyncedScrollViewers.erase(it);
                if (mIsSyncEnabled) SetScrollInertia(scv, true);
                break;
            }
        }
    }
    Start(UpdateOctReferenceLineOverlayAsync("GalleryGridView_SelectionChanged"));
    if (mIsSyncEnabled && mSelectedImgs->Size() >= 2) Start(QueueSettledOctReferenceLineOverlayAsync("GalleryGridView_SelectionChanged"));
}

void GalleryGridPage::GalleryImg_Loaded(FrameworkElement& sender) {
    const std::any context = sender.DataContext();
    // A cell built after a mode switch was not there when ToggleViewMode went over the viewers, so
    // the mode is applied as its image loads. JPG files are left as built; a missing file type is
    // treated like the others.
    if (const auto* img = std::any_cast<ImgPtr>(&context); img && *img && (*img)->FileType.value_or("") != "JPG") {
        ToggleImgViewMode(*img, mViewMode);
    }
    Start(UpdateOctReferenceLineOverlayAsync("GalleryImg_Loaded"));
}

void GalleryGridPage::GalleryGridView_SizeChanged() {
    InitImgGrid();
    Start(UpdateOctReferenceLineOverlayAsync("GalleryGridView_SizeChanged"));
}

void GalleryGridPage::GalleryGridView_Loaded() { InitGalleryScrollViewer(); }

void GalleryGridPage::menuStatusBarViewsGridZoom_Click() { ToggleViewMode(ViewModes::GridZoom); }
void GalleryGridPage::menuStatusBarViewsImageZoom_Click() { ToggleViewMode(ViewModes::ImageZoom); }
void GalleryGridPage::menuStatusBarViewsGridZoom_Loaded() {
    // ToggleViewMode can check just the menu items that exist at the time, so an item takes its
    // state from mViewMode when it loads.
    if (menuStatusBarViewsGridZoom) menuStatusBarViewsGridZoom->IsChecked(mViewMode == ViewModes::GridZoom);
}
void GalleryGridPage::menuStatusBarViewsImageZoom_Loaded() {
    if (menuStatusBarViewsImageZoom) menuStatusBarViewsImageZoom->IsChecked(mViewMode == ViewModes::ImageZoom);
}

// ---- The viewer cell

std::shared_ptr<FrameworkElement> GalleryGridPage::MakeViewerCell(const ImgPtr& img) {
    // The cell nests outer, inner and handle. The handle has a strip on top for dragging and a
    // second row in which the scroll viewer, the frame bar and, if needed, the other patient's
    // mark lie over one another in the order they are appended.
    auto onEvent = [](FrameworkElement& element, const std::string& event, ElementEvents::Handler handler) {
        ElementEvents::For(element).Add(event, std::move(handler));
    };
    // A drop on a viewer is the viewer's: the grid around it does not also take it.
    auto dropArea = [this, &onEvent](FrameworkElement& e) {
        e.AllowDrop(true);
        onEvent(e, "DragOver", [this](FrameworkElement& s, std::any& args) { GalleryImg_DragOver(s, args); });
        onEvent(e, "DragLeave", [this](FrameworkElement& s, std::any&) { GalleryImg_DragLeave(s); });
        onEvent(e, "Drop", [this](FrameworkElement& s, std::any& args) {
            // Set before the coroutine starts and on the caller's args, because GalleryImg_Drop
            // takes its std::any by value and a flag set there would not get back to the event.
            if (auto* drag = std::any_cast<DragEventArgs>(&args)) drag->Handled = true;
            Start(GalleryImg_Drop(s, args));
        });
    };
    auto outer = std::make_shared<Grid>();
    dropArea(*outer);
    auto inner = std::make_shared<Grid>();
    dropArea(*inner);
    outer->Append(inner);
    auto handle = std::make_shared<Grid>();
    handle->RowDefinitions({RowDefinition{GridLength::Pixels(kPaneHandleHeight)}, RowDefinition{GridLength::Star(1)}});
    handle->CanDrag(true);
    onEvent(*handle, "DragStarting", [this](FrameworkElement& s, std::any& e) { GalleryPaneDragHandle_DragStarting(s, e); });
    onEvent(*handle, "PointerPressed", [this](FrameworkElement& s, std::any&) { GalleryPaneDragHandle_PointerPressed(s); });
    dropArea(*handle);
    inner->Append(handle);
    auto handleBorder = std::make_shared<Border>();
    handleBorder->Background(SolidColorBrush(Color{0xFF, 0x2D, 0x37, 0x48}));
    // The border covers the strip of the handle, so it gets the same drag and press handlers as
    // the grid beneath it.
    handleBorder->CanDrag(true);
    onEvent(*handleBorder, "DragStarting", [this](FrameworkElement& s, std::any& e) { GalleryPaneDragHandle_DragStarting(s, e); });
    onEvent(*handleBorder, "PointerPressed", [this](FrameworkElement& s, std::any&) { GalleryPaneDragHandle_PointerPressed(s); });
    handle->Append(handleBorder);

    auto scv = std::make_shared<ScrollViewer>();
    Grid::SetRow(*scv, 1);
    // GetViewerScrollViewer and GalleryGridView_SelectionChanged compare this text with
    // Id.ToString(), so it has to keep that form.
    scv->Tag(std::any(img ? img->Id.ToString() : std::string()));
    scv->DataContext(std::any(img));
    // Handlers on an element capture it as a bare pointer; a shared pointer stored in its own
    // handler would keep the element alive for good.
    auto* rawScv = scv.get();
    scv->ViewChanged.Add([this](ScrollViewer& s, const ScrollViewerViewChangedEventArgs&) { ScrollViewer_ViewChanging(s, false); });
    // Both events lead to ScrollViewer_ViewChanging. This one carries the inertia flag as a bool,
    // and args of another type count as not inertial, as ViewChanged does above.
    onEvent(*scv, "ViewChanging", [this, rawScv](FrameworkElement&, std::any& args) {
        const auto* inertial = std::any_cast<bool>(&args);
        ScrollViewer_ViewChanging(*rawScv, inertial && *inertial);
    });
    onEvent(*scv, "KeyDown", [this, rawScv](FrameworkElement&, std::any& args) {
        if (auto* key = std::any_cast<KeyRoutedEventArgs>(&args)) Start(GalleryImgScv_KeyDown(*rawScv, *key));
    });
    scv->RightTapped.Add([this](FrameworkElement& s, RightTappedRoutedEventArgs& e) { GalleryImgScv_RightTapped(s, e); });
    handle->Append(scv);

    auto host = std::make_shared<Grid>();
    auto* rawHost = host.get();
    onEvent(*host, "DoubleTapped", [this, rawHost](FrameworkElement&, std::any& args) {
        const auto* p = std::any_cast<Point>(&args);
        Start(GalleryImg_DoubleTapped(*rawHost, p ? *p : Point{}));
    });
    onEvent(*host, "PointerPressed", [this, rawHost](FrameworkElement&, std::any& args) {
        if (auto* p = std::any_cast<PointerInput>(&args)) {
            // The handler is a coroutine and can outlast this event, so it gets a shared copy of
            // the input. Handled is copied back as soon as Start returns, which means that a
            // handler has to set it before its first suspension for the event filter to see it.
            auto shared = std::make_shared<PointerInput>(*p);
            Start(GalleryImg_PointerPressed(*rawHost, shared));
            p->Handled = shared->Handled;
        }
    });
    onEvent(*host, "PointerWheelChanged", [this, rawHost](FrameworkElement&, std::any& args) {
        if (auto* p = std::any_cast<PointerInput>(&args)) {
            auto shared = std::make_shared<PointerInput>(*p);
            Start(GalleryImg_PointerWheelChanged(*rawHost, shared));
            p->Handled = shared->Handled;
        }
    });
    onEvent(*host, "PointerMoved", [this, rawHost](FrameworkElement&, std::any& args) {
        // A plain call that is over before the event returns, so it can work on the caller's input
        // directly.
        if (auto* p = std::any_cast<PointerInput>(&args)) GalleryImg_PointerMoved(*rawHost, *p);
    });
    onEvent(*host, "PointerReleased", [this, rawHost](FrameworkElement&, std::any& args) {
        if (auto* p = std::any_cast<PointerInput>(&args)) {
            auto shared = std::make_shared<PointerInput>(*p);
            Start(GalleryImg_PointerReleased(*rawHost, shared));
            p->Handled = shared->Handled;
        }
    });
    onEvent(*host, "PointerCaptureLost", [this, rawHost](FrameworkElement&, std::any&) { GalleryImg_PointerCaptureLost(*rawHost); });
    scv->Content(host);
    if (CellSizeRect) SizeViewer(*scv, Size{CellSizeRect->Width(), CellSizeRect->Height()});

    auto image = std::make_shared<Image>();
    // The name by which GetScrollViewerImage finds the image again.
    image->Name("GalleryImg");
    image->Stretch(Stretch::Uniform);
    image->DataContext(std::any(img));
    image->RightTapped.Add([this](FrameworkElement& s, RightTappedRoutedEventArgs& e) { GalleryImg_RightTapped(s, e); });
    auto* rawImage = image.get();
    image->AddLoaded([this, rawImage](FrameworkElement&) { GalleryImg_Loaded(*rawImage); });
    host->Append(image);
    // Input is caught on the image's widget but raised on the host, where the pointer handlers
    // above are attached. The widget is the filter's parent and deletes it.
    if (image->Widget()) image->Widget()->installEventFilter(new ViewerInputFilter(*host, image->Widget()));
    // The image follows its record's bitmaps as they load.
    ImageFollowsBitmaps(image, img, [](const Img& i) { return i.HdBitmap() ? i.HdBitmap() : i.ThumbnailBitmap(); });
    auto overlay = std::make_shared<Rectangle>();
    // FindGalleryDragOverlayNearElement searches for this name. The overlay is appended after the
    // image and so lies over it, collapsed until a drag comes over the viewer.
    overlay->Name("rectDragOverlay");
    overlay->Visibility(Visibility::Collapsed);
    overlay->Fill(SolidColorBrush(Color{0x60, 0x3B, 0x82, 0xF6}));
    host->Append(overlay);

    // The frame controls lie over the viewer's head, so that a series' viewer is as large as
    // any other; the bar over the rest of the viewer lets the pointer through to the image.
    auto frameBar = std::make_shared<Grid>();
    frameBar->Name("OctFrameBar");
    // The controls take the height they need in the first row, and the empty second row takes up
    // the rest of the viewer.
    frameBar->RowDefinitions({RowDefinition{GridLength::Auto()}, RowDefinition{GridLength::Star(1)}});
    Grid::SetRow(*frameBar, 1);
    frameBar->DataContext(std::any(img));
    auto frameControls = std::make_shared<Grid>();
    Grid::SetRow(*frameControls, 0);
    frameControls->Background(SolidColorBrush(Color{0xC0, 0x10, 0x16, 0x1F}));
    // The slider in column 2 gets the width left over by the two buttons and the label.
    frameControls->ColumnDefinitions({ColumnDefinition{GridLength::Auto()}, ColumnDefinition{GridLength::Auto()},
                                      ColumnDefinition{GridLength::Star(1)}, ColumnDefinition{GridLength::Auto()}});
    frameBar->Append(frameControls);
    auto previousFrame = std::make_shared<Button>();
    previousFrame->Name("btnPreviousFrame");
    previousFrame->Content("\u25C0");
    previousFrame->DataContext(std::any(img));
    previousFrame->Click.Add([this](Button& b, const RoutedEventArgs&) { Start(btnPreviousFrame_Click(b)); });
    frameControls->Append(previousFrame);
    auto frameLabel = std::make_shared<TextBlock>();
    frameLabel->Name("txtFrameLabel");
    frameLabel->Foreground(SolidColorBrush(Color{0xFF, 0xFF, 0xFF, 0xFF}));
    frameLabel->Margin(Thickness{8, 0, 8, 0});
    Grid::SetColumn(*frameLabel, 1);
    frameControls->Append(frameLabel);
    auto frameSlider = std::make_shared<Slider>();
    frameSlider->Name("OctFrameSlider");
    frameSlider->DataContext(std::any(img));
    Grid::SetColumn(*frameSlider, 2);
    frameSlider->ValueChanged.Add([this](Slider& s, const RangeBaseValueChangedEventArgs& e) { OctFrameSlider_ValueChanged(s, e.NewValue); });
    frameControls->Append(frameSlider);
    auto nextFrame = std::make_shared<Button>();
    nextFrame->Name("btnNextFrame");
    nextFrame->Content("\u25B6");
    nextFrame->DataContext(std::any(img));
    nextFrame->Click.Add([this](Button& b, const RoutedEventArgs&) { Start(btnNextFrame_Click(b)); });
    Grid::SetColumn(*nextFrame, 3);
    frameControls->Append(nextFrame);
    handle->Append(frameBar);
    PointerPassThrough::Apply(*frameBar);
    // An unsaved image read from another patient's file says whose it is at the viewer's
    // foot, where the frame controls are not; like those, only the band takes the pointer.
    if (IsOfAnotherPatient(img)) {
        auto markBar = std::make_shared<Grid>();
        markBar->Name("OtherPatientViewerMark");
        markBar->RowDefinitions({RowDefinition{GridLength::Star(1)}, RowDefinition{GridLength::Auto()}});
        Grid::SetRow(*markBar, 1);
        auto band = std::make_shared<Border>();
        Grid::SetRow(*band, 1);
        band->Background(SolidColorBrush(Color{0xFF, 0xF5, 0x9E, 0x0B}));
        auto text = std::make_shared<TextBlock>();
        text->Name("txtOtherPatient");
        const auto store = StorageMgr::Instance();
        // With no store or no patient list, an empty list is passed on.
        const auto loaded = store && store->Patients() ? store->Patients()->Snapshot() : PatientMatching::PatientList{};
        text->Text("Other patient: " + PatientMatching::DescribeImgPatient(*img, loaded));
        text->TextWrapping(TextWrapping::Wrap);
        text->Foreground(SolidColorBrush(Color{0xFF, 0x1A, 0x1A, 0x1A}));
        text->Margin(Thickness{6, 2, 6, 2});
        band->Child(text);
        markBar->Append(band);
        handle->Append(markBar);
        PointerPassThrough::Apply(*markBar);
    }
    // The struct carries bare pointers. The controls belong to the cell's tree through Append and
    // Content, so the pointers hold for as long as the cell does.
    AttachOctViewerControls(*host, OctFrameControls{frameBar.get(), frameSlider.get(), previousFrame.get(), nextFrame.get(), frameLabel.get()}, img);
    // A cell the grid builds as it comes into view gets its size after the requests that
    // would have drawn its reference line; its first real size asks for the line again.
    image->AddSizeChanged([this](FrameworkElement&, const SizeChangedEventArgs& e) {
        // Growing from width 0 to 400 asks for the line; a later change from 400 to 500 does not.
        if (e.PreviousSize.Width <= 0 && e.NewSize.Width > 0) {
            Start(UpdateOctReferenceLineOverlayAsync("GalleryImg_SizeChanged"));
        }
    });
    FitWidth(image.get(), false);
    std::weak_ptr<bool> alive = mAlive;
    // The connection names no receiver, so Qt does not end it when the page goes, and a widget may
    // be destroyed after the page. The weak copy of mAlive is therefore tested before this is
    // used.
    QObject::connect(scv->Widget(), &QObject::destroyed, [this, alive, rawScv, rawImage] {
        if (auto a = alive.lock(); a && *a) ForgetViewer(rawScv, rawImage);
    });
    return outer;
}

} // namespace TalWinRT
