/*
 * Connects the page's controls, menus, flyouts, drag targets and edge gestures to its handler
 * methods. ConnectHandlers defines a few small helpers and then goes through the layout region by
 * region, skipping elements that are null. It has to run after the elements exist, and once,
 * because each run adds its handlers again. InitEdgeGestures covers the input that comes from
 * outside the layout, and stores tokens for the window and gesture events.
 */
#include "pages/gallery/GalleryGridPage.h"

#include "platform/xaml/DragEvents.h"
#include "platform/xaml/EdgeGesture.h"
#include "platform/xaml/ElementEvents.h"
#include "platform/xaml/Window.h"

namespace TalWinRT {

using namespace Platform::Xaml;

// Every connection of the layout's elements, in the order the layout lists them. The
// events the elements' own classes do not carry go through their ElementEvents table.
void GalleryGridPage::ConnectHandlers() {
    // Generic over the item type, so menu items and buttons share it as long as they have a Click
    // event with RoutedEventArgs. The handler is copied into the event, so nothing local to
    // ConnectHandlers has to outlive the call. A null item is skipped without notice.
    auto onClick = [](const auto& item, std::function<void()> handler) {
        if (item) item->Click.Add([handler](auto&, const RoutedEventArgs&) { handler(); });
    };
    auto onLoaded = [](const auto& element, std::function<void()> handler) {
        if (element) element->AddLoaded([handler](FrameworkElement&) { handler(); });
    };
    // Events are found by name in the element's table, so the string must match the name under
    // which the event is raised; the compiler cannot catch a misspelling. The arguments arrive as
    // std::any and each handler has to cast them.
    auto onEvent = [](const auto& element, const std::string& event, ElementEvents::Handler handler) {
        if (element) ElementEvents::For(*element).Add(event, std::move(handler));
    };

    // Resources: the image actions menu, the patient menu, the delete confirmation.
    onClick(ImageActionsCompareWithMenuChoice, [this] { ImageActionsCompareWithMenuChoice_Click(); });
    // Start is given the result of the handler, and the lambda itself returns nothing, so the
    // click does not wait for the work to finish. A new handler that returns a task needs the same
    // wrapping.
    onClick(ImageActionsSaveMenuChoice, [this] { Start(ImageActionsSave_Click()); });
    onClick(ImageActionsExportMenuChoice, [this] { Start(ImageActionsExport_Click()); });
    onClick(ImageActionsCloseMenuChoice, [this] { ImageActionsClose_Click(); });
    onClick(ImageActionsPrintMenuChoice, [this] { Start(ImageActionsPrintMenuChoice_Click()); });
    onClick(ImageActionsPrintAllMenuChoice, [this] { Start(ImageActionsPrintAllMenuChoice_Click()); });
    onClick(ImageActionsDockMenuChoice, [this] { ImageActionsDockMenuChoice_Click(); });
    onLoaded(ImageActionsDockMenuChoice, [this] { ImageActionsDockMenuChoice_Loaded(); });
    onClick(ImageActionsSyncMenuChoice, [this] { ImageActionsSyncMenuChoice_Click(); });
    // Click carries the user's choice to the page, and Loaded carries the page's state back to the
    // check mark. A menu item that shows a state needs both connections.
    onLoaded(ImageActionsSyncMenuChoice, [this] { ImageActionsSyncMenuChoice_Loaded(); });
    onClick(ImageActionsTransferMenuChoice, [this] { ImageActionsTransfer_Click(); });
    onClick(ImageActionsDeleteMenuChoice, [this] { ImageActionsDelete_Click(); });
    onClick(PatientBarDelete, [this] { Start(patientBarDelete_Click()); });
    if (ImageDeleteConfirmationFlyout) {
        // However the flyout is closed, the image asked about is forgotten. A handler that still
        // needs the id after the flyout has closed must take its own copy first.
        ImageDeleteConfirmationFlyout->Closed.Add([this](Flyout&) { mDeleteAskedImgId.reset(); });
    }
    if (btnImageDeleteConfirmed) {
        // Connected directly and not through onClick, because the handler wants the button itself.
        btnImageDeleteConfirmed->Click.Add([this](Button& b, const RoutedEventArgs&) { Start(btnImageDeleteConfirmed_Click(b)); });
    }

    // Root and regions. The status bar's drop targets take a viewer dragged out of the grid;
    // a drop is the target's own: the ones around it do not take it again.
    auto dropTarget = [&onEvent](const auto& element, std::function<void(FrameworkElement&, std::any&)> drop) {
        if (!element) return;
        element->AllowDrop(true);
        onEvent(element, "DragOver", [](FrameworkElement&, std::any& e) {
            // The pointer form of any_cast gives null for another argument type instead of
            // throwing. A drag without data leaves the operation untouched. The cast points into
            // the event's own arguments, so the raiser sees the value written here.
            if (auto* args = std::any_cast<DragEventArgs>(&e); args && args->Data) args->AcceptedOperation = DataPackageOperation::Move;
        });
        onEvent(element, "Drop", [drop](FrameworkElement& s, std::any& e) {
            // Marked before drop runs, because the handlers behind it are started as tasks and may
            // finish after the event has moved on to the surrounding elements.
            if (auto* args = std::any_cast<DragEventArgs>(&e)) args->Handled = true;
            drop(s, e);
        });
    };
    onEvent(MainViewPortGrid, "ManipulationStarting", [this](FrameworkElement&, std::any&) { MainViewPortGrid_ManipulationStarting(); });
    dropTarget(StatusBarGrid, [this](FrameworkElement& s, std::any& e) { Start(StatusBarGrid_Drop(s, e)); });
    dropTarget(canvasStatusBarDropZone, [this](FrameworkElement& s, std::any& e) { Start(canvasStatusBarDropZone_Drop(s, e)); });
    dropTarget(canvasLiveTower, [this](FrameworkElement& s, std::any& e) { Start(canvasLiveTower_Drop(s, e)); });

    // Status bar.
    dropTarget(stackStatusBarFATimer, [this](FrameworkElement& s, std::any& e) { Start(stackStatusBarButtons_Drop(s, e)); });
    dropTarget(stackStatusBarButtons, [this](FrameworkElement& s, std::any& e) { Start(stackStatusBarButtons_Drop(s, e)); });
    onClick(StatusBarOpenThumbnailsButton, [this] { btnStatusBarOpenThumbnails_Click(); });
    onClick(StatusBarSaveAllMenuChoice, [this] { Start(menuStatusBarSaveAll_Click()); });
    onClick(StatusBarCloseAllMenuChoice, [this] { menuStatusBarCloseAll_Click(); });
    onClick(StatusBarSelectAllMenuChoice, [this] { StatusBarSelectAllMenuChoice_Click(); });
    onClick(StatusBarSyncAllMenuChoice, [this] { StatusBarSyncAllMenuChoice_Click(); });
    onLoaded(StatusBarSyncAllMenuChoice, [this] { StatusBarSyncAllMenuChoice_Loaded(); });
    onClick(StatusBarPrintAllMenuChoice, [this] { menuStatusBarPrintAll_Click(); });
    onClick(menuStatusBarViewsGridZoom, [this] { menuStatusBarViewsGridZoom_Click(); });
    onLoaded(menuStatusBarViewsGridZoom, [this] { menuStatusBarViewsGridZoom_Loaded(); });
    onClick(menuStatusBarViewsImageZoom, [this] { menuStatusBarViewsImageZoom_Click(); });
    onLoaded(menuStatusBarViewsImageZoom, [this] { menuStatusBarViewsImageZoom_Loaded(); });
    // The slider's new value is passed on as a number, so the handler does not depend on the event
    // argument type.
    if (StatusBarItemsPerPageSlider) {
        StatusBarItemsPerPageSlider->ValueChanged.Add([this](Slider&, const RangeBaseValueChangedEventArgs& e) {
            StatusBarItemsPerPageSlider_ValueChanged(e.NewValue);
        });
        onLoaded(StatusBarItemsPerPageSlider, [this] { StatusBarItemsPerPageSlider_Loaded(); });
    }
    // The slider sits in a flyout, which shows it only when opened: its load handler also
    // runs when the flyout opens.
    if (StatusBarLayoutFlyout) StatusBarLayoutFlyout->Opened.Add([this](Flyout&) { StatusBarItemsPerPageSlider_Loaded(); });
    onClick(btnStartFATimer, [this] { Start(btnStartFATimer_Click()); });
    onClick(btnStopFATimer, [this] { btnStopFATimer_Click(); });

    // Thumbnail strip.
    onClick(GroupThumbnailsByTypeButton, [this] { btnGroupThumbnailsByType_Click(); });
    onClick(GroupThumbnailsByDateButton, [this] { btnGroupThumbnailsByDate_Click(); });
    onClick(FilterBarUnselectAllButton, [this] { btnFilterBarUnselectAll_Click(); });
    onClick(FilterBarCloseThumbnailsButton, [this] { btnFilterBarCloseThumbnails_Click(); });
    if (GalleryThumbnailGridView) {
        GalleryThumbnailGridView->ItemClick.Add([this](ListViewBase&, const ItemClickEventArgs&) { GalleryThumbnailGridView_ItemClick(); });
        // Selection changes are heard from mThumbnailSelectedItems and not from the grid view, yet
        // they are connected only if the grid view exists.
        mThumbnailSelectedItems->SelectionChanged.Add([this](SelectedItemList&, const SelectionChangedEventArgs& e) {
            Start(GalleryThumbnailGridView_SelectionChanged(e));
        });
        // The strip's thumbnails are dragged from the group grids it holds (MakeThumbnailGroup).
        onEvent(GalleryThumbnailGridView, "DragItemsStarting",
                [this](FrameworkElement& s, std::any& e) { GalleryThumbnailGridView_DragItemsStarting(s, e); });
    }

    // Viewer.
    onClick(btnLargeStartFA, [this] { Start(btnLargeStartFA_Click()); });
    if (GalleryGridView) {
        onLoaded(GalleryGridView, [this] { GalleryGridView_Loaded(); });
        GalleryGridView->AddSizeChanged([this](FrameworkElement&, const SizeChangedEventArgs&) { GalleryGridView_SizeChanged(); });
        // The same selection list feeds GetViewerSyncSelection and the selected-image test in
        // ScrollViewer_ViewChanging, so what this event reports also decides which viewers take
        // part in sync.
        mGallerySelectedItems->SelectionChanged.Add(
            [this](SelectedItemList&, const SelectionChangedEventArgs& e) { GalleryGridView_SelectionChanged(e); });
        // The viewer grid is both source and target of drags: CanDragItems lets its images be
        // picked up, and AllowDrop lets it take a drop.
        GalleryGridView->CanDragItems(true);
        GalleryGridView->AllowDrop(true);
        onEvent(GalleryGridView, "DragItemsStarting", [this](FrameworkElement& s, std::any& e) { GalleryGridView_DragItemsStarting(s, e); });
        // The dropTarget helper is not used here, because it would accept each drag that has data
        // as a move. The grid has its own DragOver handler to decide that.
        onEvent(GalleryGridView, "DragOver", [this](FrameworkElement& s, std::any& e) { GalleryGridView_DragOver(s, e); });
        onEvent(GalleryGridView, "Drop", [this](FrameworkElement& s, std::any& e) {
            // As with the status bar targets, the drop is marked as handled before the task
            // starts, so an outer target does not act on it too.
            if (auto* args = std::any_cast<DragEventArgs>(&e)) args->Handled = true;
            Start(GalleryGridView_Drop(s, e));
        });
    }

    // Action bar.
    if (PatientBar) PatientBar->Tapped.Add([this](FrameworkElement& s, TappedRoutedEventArgs&) { PatientBar_Tapped(s); });
    onClick(btnActionBarMontage, [this] { btnActionBarMontage_Click(); });
    onClick(btnActionBarGlobalUnsaved, [this] { btnActionBarGlobalUnsaved_Click(); });
    onClick(btnActionBarGlobalPatient, [this] { Start(btnActionBarGlobalPatient_Click()); });
    onClick(menuActionBarGlobalMoreLogout, [this] { menuActionBarGlobalMoreLogout_Click(); });
    onClick(menuActionBarGlobalMoreHelp, [this] { menuActionBarGlobalMoreHelp_Click(); });
    onClick(menuActionBarGlobalMoreSettings, [this] { menuActionBarGlobalMoreSettings_Click(); });
    onClick(menuActionBarGlobalMoreExport, [this] { menuActionBarGlobalMoreExport_Click(); });
    onClick(menuActionBarGlobalAddSnapPhoto, [this] { Start(menuActionBarGlobalAddSnapPhoto_Click()); });
    onClick(menuActionBarGlobalAddImport, [this] { Start(menuActionBarGlobalAddImport_Click()); });
    onClick(menuActionBarImgSave, [this] { menuActionBarImgSave_Click(); });
    onClick(menuActionBarImgSaveSelected, [this] { menuActionBarImgSaveSelected_Click(); });
    onClick(menuActionBarImgSaveAll, [this] { menuActionBarImgSaveAll_Click(); });

    // Camera flyout.
    if (flyoutCameraSettings) {
        flyoutCameraSettings->Opened.Add([this](Flyout&) { Start(flyoutCameraSettings_Opened()); });
        flyoutCameraSettings->Closed.Add([this](Flyout&) { flyoutCameraSettings_Closed(); });
    }
    // Checked and Unchecked are separate events, so both are needed to follow the box in each
    // direction.
    if (chkPresetEye) {
        chkPresetEye->Checked.Add([this](ToggleButton&, const RoutedEventArgs&) { chkPresetEye_Checked(); });
        chkPresetEye->Unchecked.Add([this](ToggleButton&, const RoutedEventArgs&) { chkPresetEye_Unchecked(); });
    }
    onClick(btnSnapPhoto, [this] { Start(btnSnapPhoto_Click()); });
    onClick(btnAdvCameraSettings, [this] { btnAdvCameraSettings_Click(); });
    if (txtPixelsToCropY) {
        // The change handler is connected before the load handler, so text written while loading
        // can already reach it. The same order holds for the other crop box below.
        txtPixelsToCropY->TextChanged.Add([this](TextBox&, const TextChangedEventArgs&) { Start(txtPixelsToCropY_TextChanged()); });
        onLoaded(txtPixelsToCropY, [this] { txtPixelsToCropY_Loaded(); });
    }
    if (txtPixelsToCropX) {
        txtPixelsToCropX->TextChanged.Add([this](TextBox&, const TextChangedEventArgs&) { Start(txtPixelsToCropX_TextChanged()); });
        onLoaded(txtPixelsToCropX, [this] { txtPixelsToCropX_Loaded(); });
    }
    if (toggleShowPhotosFullScreen) {
        // Toggled reports both directions in one event and passes no state here, so the handler
        // has to read the switch itself.
        toggleShowPhotosFullScreen->Toggled.Add([this](ToggleSwitch&, const RoutedEventArgs&) { toggleShowPhotosFullScreen_Toggled(); });
        onLoaded(toggleShowPhotosFullScreen, [this] { toggleShowPhotosFullScreen_Loaded(); });
    }
    if (toggleRotatePhotos) {
        toggleRotatePhotos->Toggled.Add([this](ToggleSwitch&, const RoutedEventArgs&) { toggleRotatePhotos_Toggled(); });
        onLoaded(toggleRotatePhotos, [this] { toggleRotatePhotos_Loaded(); });
    }
    // The event arguments are passed on so that the handler can see what was added or removed. The
    // picture style and ISO boxes follow the same pattern.
    if (comboTv) comboTv->SelectionChanged.Add([this](Selector&, const SelectionChangedEventArgs& e) { Start(comboTv_SelectionChanged(e)); });
    if (comboPictureStyle) {
        comboPictureStyle->SelectionChanged.Add(
            [this](Selector&, const SelectionChangedEventArgs& e) { Start(comboPictureStyle_SelectionChanged(e)); });
    }
    if (comboISO) comboISO->SelectionChanged.Add([this](Selector&, const SelectionChangedEventArgs& e) { Start(comboISO_SelectionChanged(e)); });
    if (sliderISO) {
        onLoaded(sliderISO, [this] { sliderISO_Loaded(); });
        sliderISO->ValueChanged.Add([this](Slider&, const RangeBaseValueChangedEventArgs&) { sliderISO_ValueChanged(); });
    }
    // For the three shooting modes only Checked is connected: choosing a mode is what acts, and
    // leaving one triggers nothing here.
    if (radioShootingModesColor) {
        radioShootingModesColor->Checked.Add([this](ToggleButton&, const RoutedEventArgs&) { radioShootingModesColor_Checked(); });
    }
    if (radioShootingModesRedFree) {
        radioShootingModesRedFree->Checked.Add([this](ToggleButton&, const RoutedEventArgs&) { radioShootingModesRedFree_Checked(); });
    }
    if (radioShootingModesFA) {
        radioShootingModesFA->Checked.Add([this](ToggleButton&, const RoutedEventArgs&) { radioShootingModesFA_Checked(); });
    }
    onLoaded(comboCameras, [this] { comboCameras_Loaded(); });
    onClick(btnConnect, [this] { Start(btnConnect_Click()); });

    // Preset eye and header.
    for (const auto& toggle : {btnTogglePresetOD, btnTogglePresetOS}) {
        if (!toggle) continue;
        // The handlers below capture a plain pointer. A copy of the smart pointer, stored in the
        // toggle's own event, could keep the toggle alive through itself.
        auto* raw = toggle.get();
        // Only Checked differs between the two toggles. Loaded and Unchecked share one handler
        // each and receive the toggle, so they know which one is meant.
        if (toggle == btnTogglePresetOD) {
            toggle->Checked.Add([this](ToggleButton&, const RoutedEventArgs&) { btnTogglePresetOD_Checked(); });
        } else {
            toggle->Checked.Add([this](ToggleButton&, const RoutedEventArgs&) { btnTogglePresetOS_Checked(); });
        }
        toggle->AddLoaded([this, raw](FrameworkElement&) { btnTogglePreset_Loaded(*raw); });
        toggle->Unchecked.Add([this, raw](ToggleButton&, const RoutedEventArgs&) { btnTogglePreset_Unchecked(*raw); });
    }
    onClick(backButton, [this] { backButton_Click(); });
}

void GalleryGridPage::InitEdgeGestures() {
    // A right tap and the context menu key are two ways to ask for the menu. The tap comes from
    // the page itself, the key from the window.
    RightTapped.Add([this](FrameworkElement&, RightTappedRoutedEventArgs&) { OnContextMenu(); });
    // The assignment inside the condition is intended: the window is stored and tested in one
    // step. It is kept beside the token because a handler has to be removed from the same window
    // it was added to, and Window::Current() may differ by then. Without a window the key is not
    // connected.
    if ((mContextMenuKeyWindow = Window::Current())) {
        mContextMenuKeyToken = mContextMenuKeyWindow->ContextMenuKeyPressed().Add([this](ContextMenuKeyEventArgs& e) { ContextMenuKey_Pressed(e); });
    }
    // Without an edge gesture object the rest is skipped, so any connection that does not depend
    // on it belongs above this line.
    if (!edgeGesture) return;
    // A weak pointer lets the handlers notice that the page is gone without keeping mAlive from
    // expiring. It is tested before the page is touched, since the gesture object may still raise
    // events after that.
    std::weak_ptr<bool> alive = mAlive;
    // Each entry pairs the address of the event with its token, so one loop can later remove the
    // three handlers without knowing which event each came from. The addresses point into
    // edgeGesture, so the entries are usable only while that object exists.
    mEdgeGestureTokens.emplace_back(&edgeGesture->Canceled, edgeGesture->Canceled.Add([this, alive](EdgeGesture&) {
        if (!alive.expired()) EdgeGesture_Canceled();
    }));
    mEdgeGestureTokens.emplace_back(&edgeGesture->Completed, edgeGesture->Completed.Add([this, alive](EdgeGesture&) {
        if (!alive.expired()) EdgeGesture_Completed();
    }));
    mEdgeGestureTokens.emplace_back(&edgeGesture->Starting, edgeGesture->Starting.Add([this, alive](EdgeGesture&) {
        if (!alive.expired()) EdgeGesture_Starting();
    }));
}

} // namespace TalWinRT
