#include "pages/gallery/GalleryGridPage.h"

// OCT frames and stepping, the reference-line overlay, navigation from a reference image,
// the thumbnail pair button and pair opening, metadata-linked families, DICOM identity.

namespace TalWinRT {

using namespace Platform::Xaml;

GalleryGridPage::UiTask<> GalleryGridPage::UpdateOctReferenceLineOverlayAsync(std::string) { co_return; }
GalleryGridPage::UiTask<bool> GalleryGridPage::EnsureOctFrameDataAsync(ImgPtr) { co_return false; }
GalleryGridPage::UiTask<> GalleryGridPage::WarmOctFramesAsync(ImgPtr) { co_return; }
GalleryGridPage::UiTask<> GalleryGridPage::RefreshOctThumbnailAsync(ImgPtr) { co_return; }
GalleryGridPage::UiTask<bool> GalleryGridPage::CanUseOctFrameWheelNavigationAsync(ImgPtr) { co_return false; }
GalleryGridPage::UiTask<bool> GalleryGridPage::TryStepFrameAsync(ImgPtr, int, ImageElement*) { co_return false; }
GalleryGridPage::UiTask<> GalleryGridPage::TryNavigateOctFromReferenceImageAsync(ImageElement*, Point) { co_return; }
GalleryGridPage::UiTask<> GalleryGridPage::UpdateThumbnailPairButtonVisibilityAsync(Button*) { co_return; }
void GalleryGridPage::btnThumbnailOpenPair_Loaded(Button& sender) { Start(UpdateThumbnailPairButtonVisibilityAsync(&sender)); }
void GalleryGridPage::btnThumbnailOpenPair_DataContextChanged(Button& sender) {
    Start(UpdateThumbnailPairButtonVisibilityAsync(&sender));
}
void GalleryGridPage::btnThumbnailOpenPair_PointerPressed(Button&) {}
GalleryGridPage::UiTask<> GalleryGridPage::btnThumbnailOpenPair_Click(Button&) { co_return; }
void GalleryGridPage::OctFrameSlider_ValueChanged(Slider&, double) {}
GalleryGridPage::UiTask<> GalleryGridPage::GalleryImgScv_KeyDown(ScrollViewer&, KeyRoutedEventArgs&) { co_return; }
GalleryGridPage::UiTask<> GalleryGridPage::btnNextFrame_Click(Button&) { co_return; }
GalleryGridPage::UiTask<> GalleryGridPage::btnPreviousFrame_Click(Button&) { co_return; }

} // namespace TalWinRT
