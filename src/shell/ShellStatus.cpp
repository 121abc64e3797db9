#include "shell/ShellStatus.h"

#include "appcore/App.h"

namespace TalWinRT {

using namespace Platform::Xaml;

namespace {
ShellStatus* gCurrent = nullptr;

bool Holds(const Panel& panel, const FrameworkElement& child) {
    for (size_t i = 0; i < panel.ChildCount(); ++i) {
        if (panel.ChildAt(i).get() == &child) return true;
    }
    return false;
}

void RemoveChild(Panel& panel, const FrameworkElement& child) {
    for (size_t i = 0; i < panel.ChildCount(); ++i) {
        if (panel.ChildAt(i).get() == &child) {
            panel.RemoveAt(i);
            return;
        }
    }
}
} // namespace

ShellStatus::ShellStatus()
    : aLiveTowerProgressRing(std::make_shared<ProgressRing>()),
      aLiveTowerProgressText(std::make_shared<TextBlock>()),
      aLiveTowerProgressTextGrid(std::make_shared<Grid>()),
      aShotOverlayContainerGrid(std::make_shared<Grid>()),
      aShotOverlayImageGrid(std::make_shared<Grid>()),
      aShotOverlayImage(std::make_shared<Image>()),
      aShotOverlayImageSource(std::make_shared<Platform::Imaging::BitmapImage>()) {
    aShotOverlayContainerGrid->Name("ShotOverlayContainerGrid");
    aShotOverlayImageGrid->Name("ShotOverlayImageGrid");
    aShotOverlayImage->Name("ShotOverlayImage");
    aShotOverlayImage->Source(aShotOverlayImageSource);
    gCurrent = this;
    const App::LiveTowerState shown = App::LiveTower();
    aLiveTowerProgressRing->IsActive(shown.IsActive);
    aLiveTowerProgressText->Text(shown.Text);
    App::SetLiveTowerPresenter([this](const App::LiveTowerState& state) {
        aLiveTowerProgressRing->IsActive(state.IsActive);
        aLiveTowerProgressText->Text(state.Text);
    });
}

ShellStatus::~ShellStatus() {
    App::SetLiveTowerPresenter(nullptr);
    if (gCurrent == this) gCurrent = nullptr;
}

ShellStatus* ShellStatus::Current() { return gCurrent; }

void ShellStatus::ShowShotOverlayImage(bool isVisible) {
    try {
        RemoveChild(*aShotOverlayContainerGrid, *aShotOverlayImageGrid);
        if (isVisible) {
            if (!Holds(*aShotOverlayImageGrid, *aShotOverlayImage)) aShotOverlayImageGrid->Append(aShotOverlayImage);
            aShotOverlayContainerGrid->Append(aShotOverlayImageGrid);
        }
    } catch (...) {
        // An overlay that cannot be shown leaves the page as it is.
    }
}

} // namespace TalWinRT
