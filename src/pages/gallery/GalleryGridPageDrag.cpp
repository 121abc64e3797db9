/*
 * Carries an image from a drag source to a drop target as strings in the drag's data package, its
 * position in mImgs and its id, and turns them back into an image record when the drop arrives.
 * Drops on the viewer grid or on a viewer then reorder mSelectedImgs, or open the image through
 * mThumbnailSelectedItems. A reorder ends in RefreshViewerStateAfterPaneReorder, so that
 * selection, sync and reference lines match the new order. The drop handlers are coroutines that
 * read the payload first and test mAlive before they go on to the page's collections.
 */
#include "pages/gallery/GalleryGridPage.h"

#include "pages/gallery/GalleryActionRules.h"
#include "platform/xaml/DragEvents.h"

#include <QWidget>

// Drag and drop: the payload every source writes, the viewer grid's and the viewers' drops
// (open, move, replace) and the status bar's drops (close a viewer).

namespace TalWinRT {

using namespace Platform::Xaml;

namespace {

// Accepts the args stored in the std::any by value or as a pointer; other content, or a null
// pointer, gives null.
std::shared_ptr<DataPackage> DataOf(const std::any& e) {
    if (const auto* drag = std::any_cast<DragEventArgs>(&e)) return drag->Data;
    if (const auto* drag = std::any_cast<DragEventArgs*>(&e); drag && *drag) return (*drag)->Data;
    return nullptr;
}

// When the args are held by value the result points into e itself, so a write such as
// AcceptedOperation reaches the caller's object. The pointer is good for as long as e is.
DragEventArgs* DragArgsIn(std::any& e) {
    if (auto* drag = std::any_cast<DragEventArgs>(&e)) return drag;
    if (auto* drag = std::any_cast<DragEventArgs*>(&e)) return *drag;
    return nullptr;
}

// The viewer the drop came down on, by its place in the grid; -1 past the last one or for a
// drop that did not come from the pointer.
std::ptrdiff_t DropIndexIn(ListViewBase* grid, std::any& e) {
    const auto* args = DragArgsIn(e);
    if (!grid || !grid->Widget() || !args || !args->OriginalSource) return -1;
    const Point at = args->GetPosition(grid);
    const QPoint point(static_cast<int>(at.X), static_cast<int>(at.Y));
    for (size_t i = 0; i < grid->ItemCount(); ++i) {
        // An item can be without a container or widget; its index is passed over and the search
        // goes on.
        const auto* container = grid->ContainerFromIndex(i);
        if (!container || !container->Widget()) continue;
        // The point is in grid coordinates and is mapped into each cell before the test. With two
        // cells 400 wide side by side, x = 450 stays 450 in the first, outside it, and becomes 50
        // in the second, which gives index 1.
        if (container->Widget()->rect().contains(container->Widget()->mapFrom(grid->Widget(), point))) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

} // namespace

// ---- Sources

void GalleryGridPage::GalleryThumbnailGridView_DragItemsStarting(FrameworkElement&, std::any& e) { FillDragItemsPayload(e); }
void GalleryGridPage::GalleryGridView_DragItemsStarting(FrameworkElement&, std::any& e) { FillDragItemsPayload(e); }

// Describes the drag by its first item. If that is not an image, the index is written as -1 and
// the id is left out; the drag itself goes on, unlike in GalleryPaneDragHandle_DragStarting.
void GalleryGridPage::FillDragItemsPayload(std::any& e) {
    auto* args = std::any_cast<DragItemsStartingEventArgs>(&e);
    if (!args) return;
    if (!args->Data) args->Data = std::make_shared<DataPackage>();
    std::ptrdiff_t index = -1;
    ImgPtr dragged;
    if (!args->Items.empty() && mImgs) {
        if (const auto* img = std::any_cast<ImgPtr>(&args->Items.front()); img && *img) {
            dragged = *img;
            index = mImgs->IndexOf(*img);
        }
    }
    args->Data->SetData(GalleryActionRules::ImgIndexFormat, std::to_string(index));
    // The drop goes by the id: an image that arrives during the drag shifts the indexes.
    if (dragged) args->Data->SetData(GalleryActionRules::ImgIdFormat, dragged->Id.ToString());
}

// Starts a drag from an open viewer. An image that mImgs does not hold cancels the drag, so a
// payload written here has an index of 0 or more together with the id.
void GalleryGridPage::GalleryPaneDragHandle_DragStarting(FrameworkElement& sender, std::any& e) {
    auto* args = std::any_cast<DragStartingEventArgs>(&e);
    if (!args) return;
    // Kept in a local because img points into this std::any until the end of the method.
    const std::any context = sender.DataContext();
    const auto* img = std::any_cast<ImgPtr>(&context);
    const std::ptrdiff_t index = img && *img && mImgs ? mImgs->IndexOf(*img) : -1;
    if (index < 0) {
        args->Cancel = true;
        return;
    }
    if (!args->Data) args->Data = std::make_shared<DataPackage>();
    args->AllowedOperations = DataPackageOperation::Move;
    const std::string id = (*img)->Id.ToString();
    args->Data->SetData(GalleryActionRules::ImgIndexFormat, std::to_string(index));
    args->Data->SetData(GalleryActionRules::ImgIdFormat, id);
    args->Data->SetText(id);
}

// Pressing the handle makes its viewer the active one before a drag begins; the false leaves the
// keyboard focus where it is.
void GalleryGridPage::GalleryPaneDragHandle_PointerPressed(FrameworkElement& sender) {
    const std::any context = sender.DataContext();
    const auto* img = std::any_cast<ImgPtr>(&context);
    if (!img || !*img) return;
    if (auto* element = GetGalleryImageElement(*img)) SetActiveImage(element, false);
}

// ---- Reading the payload

GalleryGridPage::UiTask<std::string> GalleryGridPage::TryGetDraggedImgIndexAsync(std::any e) {
    // The shared pointer keeps the package alive while ReadDragPayload works on the bare one.
    const auto data = DataOf(e);
    co_return GalleryActionRules::ReadDragPayload(data.get());
}

// draggedImg is overwritten even on failure, then with null, so an earlier value does not survive
// a false result.
bool GalleryGridPage::TryResolveDraggedImg(const std::string& imgIndex, ImgPtr& draggedImg) const {
    draggedImg = GalleryActionRules::ResolveDraggedImg(mImgs.get(), imgIndex);
    return draggedImg != nullptr;
}

// ---- The viewer grid

void GalleryGridPage::GalleryGridView_DragOver(FrameworkElement&, std::any& e) {
    if (auto* args = DragArgsIn(e); args && args->Data) args->AcceptedOperation = DataPackageOperation::Move;
}

// An image that is already open moves to the last place, wherever in the grid it was dropped: with
// A, B, C open, dropping A moves index 0 to 2. An image that is not open is opened and then moved
// to the viewer under the pointer.
GalleryGridPage::UiTask<> GalleryGridPage::GalleryGridView_Drop(FrameworkElement&, std::any e) {
    const std::string payload = co_await TryGetDraggedImgIndexAsync(e);
    ImgPtr img;
    if (!*mAlive || !TryResolveDraggedImg(payload, img)) co_return;
    if (const std::ptrdiff_t from = mSelectedImgs->IndexOf(img); from >= 0) {
        const size_t to = mSelectedImgs->Size() > 0 ? mSelectedImgs->Size() - 1 : 0;
        if (static_cast<size_t>(from) != to) {
            mSelectedImgs->Move(static_cast<size_t>(from), to);
            RefreshViewerStateAfterPaneReorder("GalleryGridView_Drop");
        }
        co_return;
    }
    // Opening appends the viewer; it then goes where it was dropped.
    const std::ptrdiff_t at = DropIndexIn(GalleryGridView.get(), e);
    // Raised ahead of the append; AddAndScrollToImgAsync lowers it once the new viewer is in
    // mSelectedImgs.
    mFromGalleryGridViewDrop = true;
    mThumbnailSelectedItems->Append(std::any(img));
    // The place is looked up after the append, as it did not exist before. With three viewers open
    // and a drop on the first, now is 3 and at is 0; a drop past the last viewer has at = -1 and
    // the image stays at the end.
    if (const std::ptrdiff_t now = mSelectedImgs->IndexOf(img); at >= 0 && now >= 0 && now != at) {
        mSelectedImgs->Move(static_cast<size_t>(now), static_cast<size_t>(at));
        RefreshViewerStateAfterPaneReorder("GalleryGridView_Drop");
    }
    co_await LoadOpenedHdAsync(img);
}

// ---- A viewer

void GalleryGridPage::GalleryImg_DragOver(FrameworkElement& sender, std::any& e) {
    FrameworkElement* element = nullptr;
    ScrollViewer* scv = nullptr;
    ImageElement* image = nullptr;
    ImgPtr img;
    if (!TryResolveGalleryInteractionContext(&sender, element, scv, image, img)) return;
    if (auto* args = DragArgsIn(e)) args->AcceptedOperation = DataPackageOperation::Move;
    if (auto* overlay = FindGalleryDragOverlay(element, scv, image)) overlay->Visibility(Visibility::Visible);
}

// The highlight has two ways out: here when the drag moves on, and in GalleryImg_Drop when it ends
// on the viewer.
void GalleryGridPage::GalleryImg_DragLeave(FrameworkElement& sender) {
    FrameworkElement* element = nullptr;
    ScrollViewer* scv = nullptr;
    ImageElement* image = nullptr;
    ImgPtr img;
    if (!TryResolveGalleryInteractionContext(&sender, element, scv, image, img)) return;
    if (auto* overlay = FindGalleryDragOverlay(element, scv, image)) overlay->Visibility(Visibility::Collapsed);
}

// An open image takes the target's index and the others shift; an image that is not open replaces
// the target, which closes. With A, B, C open, dropping A on C gives B, C, A, while dropping D on
// B gives A, D, C.
GalleryGridPage::UiTask<> GalleryGridPage::GalleryImg_Drop(FrameworkElement& sender, std::any e) {
    const std::string payload = co_await TryGetDraggedImgIndexAsync(e);
    ImgPtr dragged;
    if (!*mAlive || !TryResolveDraggedImg(payload, dragged)) co_return;
    FrameworkElement* element = nullptr;
    ScrollViewer* scv = nullptr;
    ImageElement* image = nullptr;
    ImgPtr target;
    if (!TryResolveGalleryInteractionContext(&sender, element, scv, image, target) || !target) co_return;
    // Both places are read before anything is removed; afterwards the target's place could no
    // longer be found.
    const std::ptrdiff_t targetIndex = mSelectedImgs->IndexOf(target);
    const std::ptrdiff_t draggedIndex = mSelectedImgs->IndexOf(dragged);
    // Hidden ahead of the early returns below, so that dropping an image on itself clears the
    // highlight too.
    if (auto* overlay = FindGalleryDragOverlay(element, scv, image)) overlay->Visibility(Visibility::Collapsed);
    if (dragged->Id == target->Id) co_return;
    if (draggedIndex >= 0) {
        if (targetIndex >= 0 && draggedIndex != targetIndex) {
            mSelectedImgs->Move(static_cast<size_t>(draggedIndex), static_cast<size_t>(targetIndex));
            RefreshViewerStateAfterPaneReorder("GalleryImg_Drop");
        }
        co_return;
    }
    // From the strip: the dragged image takes the target viewer's place.
    mThumbnailSelectedItems->Remove(std::any(target));
    // Deselecting the target in the strip may already have closed its viewer through the selection
    // handler, so its index is looked up anew rather than taken from targetIndex.
    if (const auto still = mSelectedImgs->IndexOf(target); still >= 0) mSelectedImgs->RemoveAt(static_cast<size_t>(still));
    // Keeps the index valid for the shortened list: a target that was not open (-1) gives 0, and
    // index 2 with two viewers left is the end.
    const size_t insertAt = static_cast<size_t>(std::clamp<std::ptrdiff_t>(targetIndex, 0, static_cast<std::ptrdiff_t>(mSelectedImgs->Size())));
    mSelectedImgs->Insert(insertAt, dragged);
    co_await LoadOpenedHdAsync(dragged);
    if (!*mAlive) co_return;
    // Selected in the strip last: the image is in mSelectedImgs by now, so AddAndScrollToImgAsync
    // returns at once instead of appending a second viewer.
    mThumbnailSelectedItems->Append(std::any(dragged));
}

Rectangle* GalleryGridPage::FindGalleryDragOverlay(FrameworkElement* sourceElement, ScrollViewer* scv, ImageElement* imageElement) {
    FrameworkElement* start = imageElement ? GetImageScrollViewer(imageElement) : scv;
    for (FrameworkElement* candidate : {start, static_cast<FrameworkElement*>(imageElement), sourceElement}) {
        if (auto* overlay = FindGalleryDragOverlayNearElement(candidate)) return overlay;
    }
    return nullptr;
}

// Climbs from the element and searches below each ancestor, but stops short of the grid: a search
// from there could find another viewer's overlay.
Rectangle* GalleryGridPage::FindGalleryDragOverlayNearElement(FrameworkElement* element) {
    for (FrameworkElement* e = element; e && e != GalleryGridView.get(); e = e->Parent()) {
        if (auto* overlay = FindChildControl<Rectangle>(e, "rectDragOverlay")) return overlay;
    }
    return nullptr;
}

void GalleryGridPage::RefreshViewerStateAfterPaneReorder(const std::string& reason) {
    // Layout comes first so that the element lookup below meets the cells in their new places.
    if (GalleryGridView) GalleryGridView->UpdateLayout();
    if (mSelectedImg) {
        if (auto* element = GetGalleryImageElement(mSelectedImg)) mSelectedImageElement = element;
    }
    if (mIsSyncEnabled) {
        const auto open = mSelectedImgs->Snapshot();
        ApplyProgrammaticGallerySelection(mSelectedImg, &open);
        EnableViewerSync(false);
    }
    Start(UpdateOctReferenceLineOverlayAsync(reason));
}

// ---- The status bar: closing the dragged viewer

GalleryGridPage::UiTask<> GalleryGridPage::StatusBarGrid_Drop(FrameworkElement& sender, std::any e) {
    co_await RemoveSelectedImgByDrag(sender, std::move(e));
}
GalleryGridPage::UiTask<> GalleryGridPage::canvasStatusBarDropZone_Drop(FrameworkElement& sender, std::any e) {
    co_await RemoveSelectedImgByDrag(sender, std::move(e));
}
GalleryGridPage::UiTask<> GalleryGridPage::canvasLiveTower_Drop(FrameworkElement& sender, std::any e) {
    co_await RemoveSelectedImgByDrag(sender, std::move(e));
}
GalleryGridPage::UiTask<> GalleryGridPage::stackStatusBarButtons_Drop(FrameworkElement& sender, std::any e) {
    co_await RemoveSelectedImgByDrag(sender, std::move(e));
}

// Works alike for the four drop targets above, as the sender plays no part. An image that is not
// open changes nothing.
GalleryGridPage::UiTask<> GalleryGridPage::RemoveSelectedImgByDrag(FrameworkElement&, std::any e) {
    const std::string payload = co_await TryGetDraggedImgIndexAsync(std::move(e));
    ImgPtr img;
    if (!*mAlive || !TryResolveDraggedImg(payload, img)) co_return;
    if (const auto at = mSelectedImgs->IndexOf(img); at >= 0) mSelectedImgs->RemoveAt(static_cast<size_t>(at));
}

} // namespace TalWinRT
