#include "pages/gallery/GalleryGridPage.h"

// Image actions, deleting images and the patient, leaving with unsaved images, drag and
// drop, printing, the camera flyout, the FA timer and the preset eye.

namespace TalWinRT {

using namespace Platform::Xaml;

GalleryGridPage::UiTask<> GalleryGridPage::NavigateAwayWithUnsaved() { co_return; }
GalleryGridPage::UiTask<> GalleryGridPage::DeletePatientFlowAsync() { co_return; }
void GalleryGridPage::ImageActionsCompareWithMenuChoice_Click() {}
GalleryGridPage::UiTask<> GalleryGridPage::ImageActionsSave_Click() { co_return; }
GalleryGridPage::UiTask<> GalleryGridPage::ImageActionsExport_Click() { co_return; }
void GalleryGridPage::ImageActionsClose_Click() {}
GalleryGridPage::UiTask<> GalleryGridPage::ImageActionsPrintMenuChoice_Click() { co_return; }
GalleryGridPage::UiTask<> GalleryGridPage::ImageActionsPrintAllMenuChoice_Click() { co_return; }
void GalleryGridPage::ImageActionsDockMenuChoice_Click() {}
void GalleryGridPage::ImageActionsDockMenuChoice_Loaded() {}
void GalleryGridPage::ImageActionsTransfer_Click() {}
void GalleryGridPage::ImageActionsDelete_Click() {}
GalleryGridPage::UiTask<> GalleryGridPage::btnImageDeleteConfirmed_Click(Button&) { co_return; }
void GalleryGridPage::ImageActionsSplitPages_Click() {}
GalleryGridPage::UiTask<> GalleryGridPage::menuStatusBarSaveAll_Click() { co_return; }
void GalleryGridPage::menuStatusBarCloseAll_Click() { CloseAll(); }
void GalleryGridPage::StatusBarSelectAllMenuChoice_Click() {}
void GalleryGridPage::menuStatusBarPrintAll_Click() {}
void GalleryGridPage::GalleryImgScv_RightTapped(FrameworkElement&, RightTappedRoutedEventArgs&) {}
void GalleryGridPage::GalleryImg_RightTapped(FrameworkElement&, RightTappedRoutedEventArgs&) {}
void GalleryGridPage::GalleryThumbnailGridView_DragItemsStarting(FrameworkElement&) {}
void GalleryGridPage::GalleryGridView_DragItemsStarting(FrameworkElement&) {}
void GalleryGridPage::GalleryGridView_DragOver(FrameworkElement&) {}
GalleryGridPage::UiTask<> GalleryGridPage::GalleryGridView_Drop(FrameworkElement&) { co_return; }
void GalleryGridPage::GalleryImg_DragOver(FrameworkElement&) {}
void GalleryGridPage::GalleryImg_DragLeave(FrameworkElement&) {}
GalleryGridPage::UiTask<> GalleryGridPage::GalleryImg_Drop(FrameworkElement&) { co_return; }
void GalleryGridPage::GalleryPaneDragHandle_DragStarting(FrameworkElement&) {}
void GalleryGridPage::GalleryPaneDragHandle_PointerPressed(FrameworkElement&) {}
GalleryGridPage::UiTask<> GalleryGridPage::StatusBarGrid_Drop(FrameworkElement&) { co_return; }
GalleryGridPage::UiTask<> GalleryGridPage::canvasStatusBarDropZone_Drop(FrameworkElement&) { co_return; }
GalleryGridPage::UiTask<> GalleryGridPage::canvasLiveTower_Drop(FrameworkElement&) { co_return; }
GalleryGridPage::UiTask<> GalleryGridPage::stackStatusBarButtons_Drop(FrameworkElement&) { co_return; }
GalleryGridPage::UiTask<> GalleryGridPage::btnStartFATimer_Click() { co_return; }
void GalleryGridPage::btnStopFATimer_Click() {}
GalleryGridPage::UiTask<> GalleryGridPage::btnLargeStartFA_Click() { co_return; }
void GalleryGridPage::FATimerLap() {}
void GalleryGridPage::InitShotOverlay() {}
GalleryGridPage::UiTask<> GalleryGridPage::flyoutCameraSettings_Opened() { co_return; }
void GalleryGridPage::flyoutCameraSettings_Closed() {}
void GalleryGridPage::chkPresetEye_Checked() {}
void GalleryGridPage::chkPresetEye_Unchecked() {}
GalleryGridPage::UiTask<> GalleryGridPage::btnSnapPhoto_Click() { co_return; }
void GalleryGridPage::btnAdvCameraSettings_Click() {}
GalleryGridPage::UiTask<> GalleryGridPage::txtPixelsToCropY_TextChanged() { co_return; }
void GalleryGridPage::txtPixelsToCropY_Loaded() {}
GalleryGridPage::UiTask<> GalleryGridPage::txtPixelsToCropX_TextChanged() { co_return; }
void GalleryGridPage::txtPixelsToCropX_Loaded() {}
void GalleryGridPage::toggleShowPhotosFullScreen_Toggled() {}
void GalleryGridPage::toggleShowPhotosFullScreen_Loaded() {}
void GalleryGridPage::toggleRotatePhotos_Toggled() {}
void GalleryGridPage::toggleRotatePhotos_Loaded() {}
GalleryGridPage::UiTask<> GalleryGridPage::comboTv_SelectionChanged(const SelectionChangedEventArgs&) { co_return; }
GalleryGridPage::UiTask<> GalleryGridPage::comboPictureStyle_SelectionChanged(const SelectionChangedEventArgs&) { co_return; }
GalleryGridPage::UiTask<> GalleryGridPage::comboISO_SelectionChanged(const SelectionChangedEventArgs&) { co_return; }
void GalleryGridPage::sliderISO_Loaded() {}
void GalleryGridPage::sliderISO_ValueChanged() {}
void GalleryGridPage::radioShootingModesColor_Checked() {}
void GalleryGridPage::radioShootingModesRedFree_Checked() {}
void GalleryGridPage::radioShootingModesFA_Checked() {}
void GalleryGridPage::comboCameras_Loaded() {}
GalleryGridPage::UiTask<> GalleryGridPage::btnConnect_Click() { co_return; }
void GalleryGridPage::btnTogglePresetOD_Checked() {}
void GalleryGridPage::btnTogglePresetOS_Checked() {}
void GalleryGridPage::btnTogglePreset_Loaded(AppBarToggleButton&) {}
void GalleryGridPage::btnTogglePreset_Unchecked(AppBarToggleButton&) {}
void GalleryGridPage::ClearPageCollection() {}

void GalleryGridPage::PrintTaskRequested(PrintManager&, PrintTaskRequest&) {}
void GalleryGridPage::CreatePrintPreviewPages(PrintDocument&, PrintTaskOptions&) {}
void GalleryGridPage::GetPrintPreviewPage(PrintDocument&, int) {}
void GalleryGridPage::AddPrintPages(PrintDocument&, PrintTaskOptions&) {}

} // namespace TalWinRT
