/*
 * Handles the gallery page's bar buttons and the choice of how many images a page shows. The
 * layout travels as an index from 0 to 4, held in App::aImgsPerPage and mirrored in
 * print_ImgsPerPage, the slider and the button's label. A change from code enters through
 * ApplyLayout, one from the user through the slider's handler, and both end by rebuilding the
 * scroll viewer and then the image grid. The remaining handlers mostly pass the click on to the
 * global handlers or to the page's own delete, save and leave flows.
 */
#include "pages/gallery/GalleryGridPage.h"

#include "appcore/App.h"
#include "platform/xaml/Frame.h"
#include "shell/GlobalHandlers.h"
#include "shell/flyouts/SettingsFlyouts.h"

namespace TalWinRT {

using namespace Platform::Xaml;

// The index is a power of two: 3 gives "Layout: 8x". An index outside 0 to 4 gives an empty label.
std::string GalleryGridPage::LayoutLabel(int index) {
    static const char* labels[] = {"Layout: 1x", "Layout: 2x", "Layout: 4x", "Layout: 8x", "Layout: 16x"};
    return index >= 0 && index <= 4 ? labels[index] : std::string();
}

// Picks the smallest layout with room for n images: 3 images give index 2 (4x), and 9 or more stay
// at index 4 (16x).
int GalleryGridPage::AutomaticLayout(size_t n) { return n <= 1 ? 0 : n == 2 ? 1 : n <= 4 ? 2 : n <= 8 ? 3 : 4; }

void GalleryGridPage::ApplyLayout(int index) {
    if (index < 0 || index > 4) return;
    App::aImgsPerPage = static_cast<uint8_t>(index);
    print_ImgsPerPage = static_cast<uint8_t>(index);
    if (StatusBarLayoutButton) StatusBarLayoutButton->Label(LayoutLabel(index));
    if (StatusBarItemsPerPageSlider && StatusBarItemsPerPageSlider->Value() != index) {
        // Its change handler lays the grid out.
        StatusBarItemsPerPageSlider->Value(index);
        return;
    }
    // Reached when there is no slider or it already stands at this index, since no value change
    // would then come to lay the grid out.
    InitGalleryScrollViewer();
    InitImgGrid();
}

void GalleryGridPage::StatusBarItemsPerPageSlider_Loaded() {
    const int index = App::aImgsPerPage.load();
    if (index < 0 || index > 4) return;
    if (StatusBarItemsPerPageSlider) StatusBarItemsPerPageSlider->Value(index);
    if (StatusBarLayoutButton) StatusBarLayoutButton->Label(LayoutLabel(index));
}

void GalleryGridPage::StatusBarItemsPerPageSlider_ValueChanged(double newValue) {
    // Only the exact values 0 to 4 are taken over. A value in between, such as 2.5, matches none
    // and leaves the stored layout as it was.
    for (int index = 0; index <= 4; ++index) {
        if (newValue == index) App::aImgsPerPage = static_cast<uint8_t>(index);
    }
    print_ImgsPerPage = App::aImgsPerPage.load();
    // The label follows the slider, whoever moved it.
    if (StatusBarLayoutButton) StatusBarLayoutButton->Label(LayoutLabel(App::aImgsPerPage.load()));
    InitGalleryScrollViewer();
    InitImgGrid();
}

void GalleryGridPage::backButton_Click() {}

// Leaving the patient goes through the check for unsaved images, which may keep the user on this
// page.
GalleryGridPage::UiTask<> GalleryGridPage::btnActionBarGlobalPatient_Click() { co_await NavigateAwayWithUnsaved(); }

void GalleryGridPage::btnActionBarGlobalUnsaved_Click() {
    if (auto* f = PageFrame()) GlobalHandlers::NavToManageImgsPage(*f, PageTypes::ManageImgsPage, false, false);
}

GalleryGridPage::UiTask<> GalleryGridPage::menuActionBarGlobalAddSnapPhoto_Click() {
    co_await GlobalHandlers::GlobalCameraButtonHandler();
}

GalleryGridPage::UiTask<> GalleryGridPage::menuActionBarGlobalAddImport_Click() {
    co_await GlobalHandlers::GlobalGetFileButtonHandler();
}

void GalleryGridPage::PatientBar_Tapped(FrameworkElement& sender) {
    if (PatientMenuFlyout) PatientMenuFlyout->ShowAt(sender);
}

GalleryGridPage::UiTask<> GalleryGridPage::patientBarDelete_Click() { co_await DeletePatientFlowAsync(); }

void GalleryGridPage::menuActionBarGlobalMoreLogout_Click() {
    if (auto* f = PageFrame()) GlobalHandlers::GlobalLogoutButtonHandler(*f);
}

void GalleryGridPage::menuActionBarGlobalMoreHelp_Click() { SettingsEntries::GlobalSettingsButtonHandler(); }
void GalleryGridPage::menuActionBarGlobalMoreSettings_Click() { SettingsEntries::GlobalSettingsButtonHandler(); }

void GalleryGridPage::menuActionBarGlobalMoreExport_Click() {
    if (auto* f = PageFrame()) GlobalHandlers::GlobalNavToPage(*f, PageTypes::ExportPage, false);
}

void GalleryGridPage::btnActionBarMontage_Click() {}
// The action bar's Save menu offers what the image and status-bar menus offer: Save and
// Save selected hand on the selected images, Save all every image of the gallery.
void GalleryGridPage::menuActionBarImgSave_Click() { SaveSelected(); }
void GalleryGridPage::menuActionBarImgSaveSelected_Click() { SaveSelected(); }
void GalleryGridPage::menuActionBarImgSaveAll_Click() { SaveAll(); }
void GalleryGridPage::menuActionBarGlobalViewsSideBySide_Click() {}
void GalleryGridPage::menuActionBarGlobalViewsGallery_Click() {}
void GalleryGridPage::patientBarMerge_Click() {}
void GalleryGridPage::patientBarEdit_Click() {}
void GalleryGridPage::ZoomThrough() {}

} // namespace TalWinRT
