// The status line beside the logo, the live-status text and the two location switches.
#include "pages/common/LiveTower.h"
#include "pages/common/PageResources.h"
#include "pages/selectpatient/SelectPatientPage.h"

#include "appcore/App.h"
#include "model/Location.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/storage/ApplicationDataContainer.h"
#include "platform/xaml/Image.h"

#include <fstream>
#include <iterator>

namespace TalWinRT {

using namespace Platform::Xaml;

void SelectPatientPage::InitLiveTower() {
    if (!canvasLiveTower) return;
    if (aLiveTowerProgressRing) {
        Canvas::SetTop(*aLiveTowerProgressRing, 6);
        Canvas::SetLeft(*aLiveTowerProgressRing, 19);
        canvasLiveTower->Append(aLiveTowerProgressRing);
    }
    // "ms-appx:///Assets/Cor-Logo-PNG-v3-51h.png": the packaged assets folder.
    auto logo = std::make_shared<Image>();
    logo->Source(PageResources::Asset("Cor-Logo-PNG-v3-51h.png"));
    logo->Width(85);
    logo->Height(51);
    logo->Stretch(Stretch::Uniform);
    Canvas::SetTop(*logo, 12);
    Canvas::SetLeft(*logo, 20);
    canvasLiveTower->Append(logo);
    if (aLiveTowerProgressTextGrid) {
        aLiveTowerProgressTextGrid->Width(LiveTower::kTextGridWidth);
        Canvas::SetTop(*aLiveTowerProgressTextGrid, 62);
        Canvas::SetLeft(*aLiveTowerProgressTextGrid, 5);
        canvasLiveTower->Append(aLiveTowerProgressTextGrid);
        if (aLiveTowerProgressText) {
            aLiveTowerProgressText->FontSize(12);
            aLiveTowerProgressText->TextAlignment(TextAlignment::Center);
            aLiveTowerProgressTextGrid->Append(aLiveTowerProgressText);
        }
    }
    // The ring is drawn over the logo.
    if (aLiveTowerProgressRing && aLiveTowerProgressRing->Widget()) aLiveTowerProgressRing->Widget()->raise();
}

void SelectPatientPage::StartLiveRefreshTimer() {
    if (txtLiveStatus) txtLiveStatus->Visibility(Visibility::Collapsed);
}

Platform::Runtime::UiTask<> SelectPatientPage::searchAllLocationsMessage_Tapped() {
    App::aSearchAllLocations = true;
    App::mAppSettings().Insert("searchalllocations", "true");
    searchAllLocationsMessage->Visibility(Visibility::Collapsed);
    co_await btnSearch_Click();
}

void SelectPatientPage::comboLocations_SelectionChanged(const SelectionChangedEventArgs& e) {
    if (e.AddedItems.empty()) return;
    const auto* location = std::any_cast<std::shared_ptr<Location>>(&e.AddedItems.front());
    if (!location || !*location) return;
    const std::string id = (*location)->Id.ToString();
    App::aLocationId = id;
    App::mAppSettings().Insert("locationid", id);
}

} // namespace TalWinRT
