/*
 * Turns mouse presses, moves, wheel turns and double taps on gallery images into panning, zooming,
 * frame steps and navigation. The press, move, release, wheel and double-tap handlers first
 * resolve their sender to an image, its scroll viewer and its data item, and give up when that
 * fails. A drag lives in shared members: a press makes it pending, a move past a threshold makes
 * it active, and release, lost capture or a move without the button ends it. Zooming by wheel,
 * drag or double tap ends in one function that clamps the factor and keeps an anchor point still.
 * Coroutines that resume after a wait check a liveness token before they go on.
 */
#include "pages/gallery/GalleryGridPage.h"

#include "appcore/App.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DateTime.h"
#include "platform/xaml/ElementEvents.h"

#include <QGuiApplication>
#include <QPoint>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace TalWinRT {

using namespace Platform::Xaml;
using namespace std::chrono_literals;
using Platform::Runtime::Delay;

namespace {

GalleryGridPage::ImageElement* ImageOf(FrameworkElement* element) { return dynamic_cast<GalleryGridPage::ImageElement*>(element); }

// The pointer form of any_cast yields null on a type mismatch instead of throwing, so an element
// with some other data context, or none, gives a null result.
GalleryGridPage::ImgPtr ImgOf(const FrameworkElement* element) {
    if (!element) return nullptr;
    const std::any context = element->DataContext();
    if (const auto* img = std::any_cast<GalleryGridPage::ImgPtr>(&context)) return *img;
    return nullptr;
}

// Now on the application's clock (virtual in tests).
Platform::Runtime::DateTimeOffset Now() {
    return Platform::Runtime::DateTimeOffset(Platform::Runtime::DateTime::FromTimePoint(Platform::Runtime::Clock::Current()->UtcNow()));
}

} // namespace

// Climbs from the sender towards the root until both image and viewer are known. Returns true only
// with a viewer, an image and a data item. On false the out parameters may still be partly filled,
// so callers must not use them.
bool GalleryGridPage::TryResolveGalleryInteractionContext(FrameworkElement* sender, FrameworkElement*& interactionElement,
                                                          ScrollViewer*& scv, ImageElement*& image, ImgPtr& img) {
    interactionElement = sender;
    scv = nullptr;
    image = nullptr;
    img = nullptr;
    if (!interactionElement) return false;
    FrameworkElement* stop = interactionElement;
    for (FrameworkElement* e = interactionElement; e; e = e->Parent()) {
        stop = e;
        // The element itself wins over a named child, so a sender that is the image resolves to
        // itself and a container resolves to the image inside it.
        if (!image) image = ImageOf(e) ? ImageOf(e) : FindChildControl<ImageElement>(e, "GalleryImg");
        if (!scv) {
            if (image) {
                scv = GetImageScrollViewer(image);
            } else if (auto* s = dynamic_cast<ScrollViewer*>(e)) {
                scv = s;
            } else {
                scv = GetAncestorScrollViewer(e);
            }
        }
        if (image && scv) break;
    }
    if (!scv) return false;
    if (!image) image = GetScrollViewerImage(scv);
    // The data item is taken from the first element that carries one: the sender, the last
    // ancestor visited, then the image. The viewer is asked only when these three have none.
    for (const FrameworkElement* candidate : {static_cast<const FrameworkElement*>(interactionElement),
                                              static_cast<const FrameworkElement*>(stop),
                                              static_cast<const FrameworkElement*>(image)}) {
        if ((img = ImgOf(candidate))) break;
    }
    if (!img) img = GetScrollViewerImg(scv);
    if (!img) img = ImgOf(scv);
    return image && img;
}

// Scrollable space counts as well as zoom, so an image at factor 1.0 that is taller than its pane
// can still be panned. The 1.01 limit ignores tiny rounding above 1.
bool GalleryGridPage::HasActivePaneZoomState(ScrollViewer* scv) {
    return scv && (scv->ZoomFactor() > 1.01f || scv->ScrollableWidth() > 0 || scv->ScrollableHeight() > 0);
}

bool GalleryGridPage::CanStartMousePan(ScrollViewer* scv, const PointerInput& point) const {
    return scv && mViewMode == ViewModes::ImageZoom && point.IsMouse && (point.LeftButtonPressed || point.LeftButtonUpdate) &&
           HasActivePaneZoomState(scv);
}

// Needs no existing zoom, unlike the pan test, so a right drag can start from an unzoomed image.
bool GalleryGridPage::CanStartMouseZoom(ScrollViewer* scv, const PointerInput& point) const {
    return scv && mViewMode == ViewModes::ImageZoom && point.IsMouse && (point.RightButtonPressed || point.RightButtonUpdate);
}

// Only arms the gesture: pending is set, but panning stays false until GalleryImg_PointerMoved
// sees enough movement. A press and release without that movement therefore still counts as a
// click.
void GalleryGridPage::BeginMousePan(FrameworkElement* interactionElement, ScrollViewer* scv, const PointerInput& point,
                                    bool usesRightButton, bool isZoom) {
    if (!interactionElement || !scv) return;
    mIsMousePanPending = true;
    mIsMousePanning = false;
    mMousePanUsesRightButton = usesRightButton;
    mMousePanIsZoom = isZoom;
    mMousePanPointerId = point.PointerId;
    mLastMousePanPoint = point.Position;
    // The last point stays in the sender's coordinates for measuring movement, while the anchor is
    // converted to the viewer's and fixed here, so a whole zoom drag stays centred on the spot
    // that was pressed.
    mMouseZoomAnchorPoint = TransformPointBetweenElements(interactionElement, scv, point.Position);
    mMousePanScrollViewer = scv;
    mMousePanInteractionElement = interactionElement;
    ElementEvents::Raise(*interactionElement, "CapturePointer");
}

void GalleryGridPage::ZoomImageAtPoint(ScrollViewer* scv, Point anchorPoint, int32_t wheelDelta) {
    if (!scv || wheelDelta == 0) return;
    const float current = scv->ZoomFactor() > 0 ? scv->ZoomFactor() : 1.0f;
    // Only the sign of the wheel delta matters: 120 and 360 both give one multiplication. Dividing
    // on the way back makes one step up and one down cancel out, unless a limit was hit.
    const float target = wheelDelta > 0 ? current * MouseWheelZoomMultiplier : current / MouseWheelZoomMultiplier;
    SetScrollViewerZoomAtPoint(scv, anchorPoint, target);
}

// Zooms so that the content under the anchor, given in viewer coordinates, stays under it. The
// target is clamped to the viewer's own limits, or to 0.8 and at least 8.0 where those are not
// usable.
void GalleryGridPage::SetScrollViewerZoomAtPoint(ScrollViewer* scv, Point anchor, float target) {
    if (!scv) return;
    const float min = scv->MinZoomFactor() > 0 ? scv->MinZoomFactor() : 0.8f;
    const float max = scv->MaxZoomFactor() > min ? scv->MaxZoomFactor() : std::max(8.0f, min);
    const float z = std::max(min, std::min(max, target));
    const double w = scv->ActualWidth();
    const double h = scv->ActualHeight();
    // This must come before the clamps, because NaN would pass through std::clamp unchanged. The
    // max with 0 below keeps the upper bound from falling under the lower one, which std::clamp
    // forbids.
    if (!std::isfinite(anchor.X) || !std::isfinite(anchor.Y)) anchor = Point{w * 0.5, h * 0.5};
    anchor.X = std::clamp(anchor.X, 0.0, std::max(0.0, w));
    anchor.Y = std::clamp(anchor.Y, 0.0, std::max(0.0, h));
    // The floor of 0.001 prevents a division by zero. Example: offset 100, anchor 50, zoom from 1
    // to 2 gives (100 + 50) / 1 * 2 - 50 = 250; the content point at 150 moves to 300 and still
    // shows at 50.
    const double c = std::max(0.001, static_cast<double>(scv->ZoomFactor()));
    const double ho = std::max(0.0, (scv->HorizontalOffset() + anchor.X) / c * z - anchor.X);
    const double vo = std::max(0.0, (scv->VerticalOffset() + anchor.Y) / c * z - anchor.Y);
    scv->ChangeView(ho, vo, z, false);
}

// Above 1.05 the image leaves fit-width and returns to 1.0; otherwise it is put into fit-width and
// zoomed to 2.0 about the pane's centre. The override applies fit-width even if it is already set.
GalleryGridPage::UiTask<> GalleryGridPage::ToggleImageScale(ScrollViewer* scv, bool IsFitWidthOverride) {
    auto* image = GetScrollViewerImage(scv);
    if (!image) co_return;
    std::weak_ptr<bool> alive = mAlive;
    const Point centre{scv->ActualWidth() * 0.5, scv->ActualHeight() * 0.5};
    if (scv->ZoomFactor() > 1.05f) {
        FitWidth(image, false);
        co_await Delay(16ms);
        // The page may be gone after the wait. Expiry is tested first because lock() on an expired
        // pointer returns null, which must not be dereferenced.
        if (alive.expired() || !*alive.lock()) co_return;
        SetScrollViewerZoomAtPoint(scv, centre, 1.0f);
    } else {
        if (!IsFitWidth(image) || IsFitWidthOverride) {
            FitWidth(image, true);
            co_await Delay(16ms);
            if (alive.expired() || !*alive.lock()) co_return;
        }
        SetScrollViewerZoomAtPoint(scv, centre, 2.0f);
    }
}

// Shifts a point by the distance between the two widgets' origins, both mapped to the target's
// window. With origins at (300, 200) and (100, 50), the point (10, 10) becomes (210, 160). Both
// widgets must sit in that window, since QWidget::mapTo needs an ancestor. Without two distinct
// elements that have widgets, the point comes back unchanged.
Point GalleryGridPage::TransformPointBetweenElements(FrameworkElement* from, FrameworkElement* to, Point point) {
    if (!from || !to || from == to || !from->Widget() || !to->Widget()) return point;
    const QPoint mapped = from->Widget()->mapTo(to->Widget()->window(), QPoint(0, 0)) -
                          to->Widget()->mapTo(to->Widget()->window(), QPoint(0, 0));
    return Point{point.X + mapped.x(), point.Y + mapped.y()};
}

bool GalleryGridPage::IsPointWithinElementBounds(FrameworkElement* element, Point p) {
    return element && p.X >= 0 && p.X <= element->ActualWidth() && p.Y >= 0 && p.Y <= element->ActualHeight();
}

bool GalleryGridPage::IsModifierDown(VirtualKey key) {
    // Asks for the keys held right now, not those recorded with the last event Qt delivered.
    const auto modifiers = QGuiApplication::queryKeyboardModifiers();
    switch (key) {
    case VirtualKey::Control:
        return modifiers & Qt::ControlModifier;
    case VirtualKey::Shift:
        return modifiers & Qt::ShiftModifier;
    case VirtualKey::Menu:
        return modifiers & Qt::AltModifier;
    default:
        return false;
    }
}

void GalleryGridPage::InitGalleryScrollViewer() {
    auto* surface = FindGalleryScrollViewer();
    if (!surface) return;
    surface->MinZoomFactor(0.5f);
    // With 16 images per page the grid may grow to 4 times its size, otherwise to 5 times.
    surface->MaxZoomFactor(App::aImgsPerPage.load() == static_cast<uint8_t>(ImgsPerPage::x16) ? 4.0f : 5.0f);
}

// The deadline is set when a right-button zoom drag is released, so that the drag does not also
// count as a right tap.
bool GalleryGridPage::ShouldSuppressRightTap() const { return Now() < mSuppressRightTapUntil; }

// ---- Handlers

GalleryGridPage::UiTask<> GalleryGridPage::GalleryImg_PointerPressed(FrameworkElement& sender, std::shared_ptr<PointerInput> event) {
    PointerInput& e = *event;
    FrameworkElement* element = nullptr;
    ScrollViewer* scv = nullptr;
    ImageElement* image = nullptr;
    ImgPtr img;
    if (!TryResolveGalleryInteractionContext(&sender, element, scv, image, img)) co_return;
    SetActiveImage(image, true);
    const bool left = e.LeftButtonUpdate || e.LeftButtonPressed;
    const bool right = e.RightButtonUpdate || e.RightButtonPressed;
    if (left && CanStartMousePan(scv, e)) {
        BeginMousePan(element, scv, e, false, false);
        e.Handled = true;
    } else if (right && CanStartMouseZoom(scv, e)) {
        BeginMousePan(element, scv, e, true, true);
    } else if (left) {
        // Reached only when no pan could start, so the click acts at once. In a pane that can be
        // panned, the same action waits for the release, when it is clear that no drag took place.
        const Point p = TransformPointBetweenElements(element, image, e.Position);
        if (IsPointWithinElementBounds(image, p)) co_await TryNavigateOctFromReferenceImageAsync(image, p);
    }
}

void GalleryGridPage::GalleryImg_PointerMoved(FrameworkElement& sender, PointerInput& e) {
    FrameworkElement* element = nullptr;
    ScrollViewer* scv = nullptr;
    ImageElement* image = nullptr;
    ImgPtr img;
    if (!TryResolveGalleryInteractionContext(&sender, element, scv, image, img)) return;
    // Ignores moves that do not belong to the armed gesture: same element, same viewer and same
    // pointer are required.
    if (element != mMousePanInteractionElement || scv != mMousePanScrollViewer || !mIsMousePanPending ||
        e.PointerId != mMousePanPointerId) {
        return;
    }
    // Ends the gesture if the button is already up, which covers a release that never reached the
    // release handler.
    const bool down = mMousePanUsesRightButton ? e.RightButtonPressed : e.LeftButtonPressed;
    if (!down) {
        EndMousePan(true);
        return;
    }
    const double dx = e.Position.X - mLastMousePanPoint.X;
    const double dy = e.Position.Y - mLastMousePanPoint.Y;
    if (!mIsMousePanning) {
        const bool started = mMousePanIsZoom ? std::abs(dy) >= MousePanStartThreshold
                                             : std::abs(dx) >= MousePanStartThreshold || std::abs(dy) >= MousePanStartThreshold;
        // Returns without updating the last point, so slow movement adds up from the press: three
        // moves of 1 pixel count as 3. Zoom drags look at vertical distance only.
        if (!started) return;
        mIsMousePanning = true;
    }
    if (mMousePanIsZoom) {
        const double steps = dy / MouseDragZoomStepPixels;
        if (steps != 0) {
            const double current = scv->ZoomFactor() > 0 ? scv->ZoomFactor() : 1.0;
            // The exponent may be a fraction, so zoom follows the pointer smoothly. Moving two
            // step lengths squares the multiplier, and moving back the same distance undoes it
            // within the limits.
            const double target = std::pow(MouseDragZoomStepMultiplier, steps) * current;
            SetScrollViewerZoomAtPoint(scv, mMouseZoomAnchorPoint, static_cast<float>(target));
            if (mIsSyncEnabled) {
                SyncSelectedScrollViewers(scv);
                Start(QueueSettledViewerSyncAsync(scv));
            }
        }
    } else {
        // The offset moves against the pointer so that the content follows it: 20 pixels to the
        // right takes offset 100 to 80. The result stays between 0 and the scrollable size.
        const double h = std::max(0.0, std::min(scv->ScrollableWidth(), scv->HorizontalOffset() - dx));
        const double v = std::max(0.0, std::min(scv->ScrollableHeight(), scv->VerticalOffset() - dy));
        scv->ChangeView(h, v, scv->ZoomFactor(), true);
    }
    mLastMousePanPoint = e.Position;
    e.Handled = true;
}

GalleryGridPage::UiTask<> GalleryGridPage::GalleryImg_PointerReleased(FrameworkElement& sender, std::shared_ptr<PointerInput> event) {
    PointerInput& e = *event;
    FrameworkElement* element = nullptr;
    ScrollViewer* scv = nullptr;
    ImageElement* image = nullptr;
    ImgPtr img;
    if (!TryResolveGalleryInteractionContext(&sender, element, scv, image, img)) co_return;
    if (element != mMousePanInteractionElement || scv != mMousePanScrollViewer || e.PointerId != mMousePanPointerId) co_return;
    // The flags are copied before EndMousePan ends the gesture, because the decisions below still
    // depend on them.
    const bool pending = mIsMousePanPending;
    const bool panning = mIsMousePanning;
    const bool right = mMousePanUsesRightButton;
    EndMousePan(true);
    e.Handled = panning;
    // A right tap within 250 ms of a finished zoom drag is suppressed; a plain right click sets no
    // deadline.
    if (right && panning) mSuppressRightTapUntil = Now().AddMilliseconds(250);
    if (pending && !panning && !right) {
        const Point p = TransformPointBetweenElements(element, image, e.Position);
        if (IsPointWithinElementBounds(image, p)) co_await TryNavigateOctFromReferenceImageAsync(image, p);
    }
}

void GalleryGridPage::GalleryImg_PointerCaptureLost(FrameworkElement&) { EndMousePan(false); }

// Control or a pane that is already zoomed or scrollable makes the wheel zoom. Otherwise it steps
// through frames where the image allows that, and falls back to zooming where it does not.
GalleryGridPage::UiTask<> GalleryGridPage::GalleryImg_PointerWheelChanged(FrameworkElement& sender, std::shared_ptr<PointerInput> event) {
    PointerInput& e = *event;
    if (mViewMode != ViewModes::ImageZoom) co_return;
    FrameworkElement* element = nullptr;
    ScrollViewer* scv = nullptr;
    ImageElement* image = nullptr;
    ImgPtr img;
    if (!TryResolveGalleryInteractionContext(&sender, element, scv, image, img)) co_return;
    SetActiveImage(image, false);
    const int32_t delta = e.MouseWheelDelta;
    if (delta == 0) co_return;
    // The event is handled before the first wait, so that the viewer does not scroll too.
    const Point anchor = TransformPointBetweenElements(element, scv, e.Position);
    const bool zoomFirst = IsModifierDown(VirtualKey::Control) || HasActivePaneZoomState(scv);
    if (zoomFirst) e.Handled = true;
    std::weak_ptr<bool> alive = mAlive;
    const bool frames = zoomFirst ? false : co_await CanUseOctFrameWheelNavigationAsync(img);
    if (alive.expired() || !*alive.lock()) co_return;
    if (zoomFirst || !frames) {
        ZoomImageAtPoint(scv, anchor, delta);
        if (mIsSyncEnabled) {
            SyncSelectedScrollViewers(scv);
            Start(QueueSettledViewerSyncAsync(scv));
        }
        e.Handled = true;
        co_return;
    }
    // Wheel up goes one frame back, wheel down one forward.
    if (co_await TryStepFrameAsync(img, delta > 0 ? -1 : 1, image)) e.Handled = true;
}

GalleryGridPage::UiTask<> GalleryGridPage::GalleryImg_DoubleTapped(FrameworkElement& sender, Point position) {
    FrameworkElement* element = nullptr;
    ScrollViewer* scv = nullptr;
    ImageElement* image = nullptr;
    ImgPtr img;
    if (!TryResolveGalleryInteractionContext(&sender, element, scv, image, img)) co_return;
    SetActiveImage(image, false);
    // In grid zoom the double tap concerns the whole grid, so the position is converted to the
    // gallery's own viewer and the single image is left alone.
    if (mViewMode == ViewModes::GridZoom) {
        if (auto* surface = FindGalleryScrollViewer()) {
            Start(ReduceGalleryGridViewZoomFactor(TransformPointBetweenElements(element, surface, position)));
        }
        co_return;
    }
    Start(ToggleImageScale(scv, false));
    if (mIsSyncEnabled) {
        const bool override = IsFitWidth(image);
        // Loops over a copy, so changes to the synced list while the toggles run cannot invalidate
        // the iteration. The tapped viewer is skipped because a second toggle would work against
        // the first.
        for (auto* other : std::vector<ScrollViewer*>(mSyncedScrollViewers)) {
            if (other != scv) Start(ToggleImageScale(other, override));
        }
    }
    std::weak_ptr<bool> alive = mAlive;
    co_await Delay(30ms);
    if (alive.expired() || !*alive.lock()) co_return;
    // The check keeps repeated double taps from adding the same item to the selection twice.
    if (!mGallerySelectedItems->Contains(std::any(img))) mGallerySelectedItems->Append(std::any(img));
}

} // namespace TalWinRT
