#pragma once

#include "platform/imaging/BitmapImage.h"
#include "platform/xaml/Controls.h"
#include "platform/xaml/Grid.h"
#include "platform/xaml/Image.h"
#include "platform/xaml/TextBlock.h"

#include <memory>

namespace TalWinRT {

// The application-wide status line (ring and text) and the shot overlay, which pages place
// in their own layouts. Made once on the UI thread at start-up; while it lives, it shows
// what App::UpdateLiveTower applies.
class ShellStatus {
public:
    ShellStatus();
    ~ShellStatus();
    ShellStatus(const ShellStatus&) = delete;
    ShellStatus& operator=(const ShellStatus&) = delete;

    // The one made last that still lives; null before start-up.
    static ShellStatus* Current();

    const std::shared_ptr<Platform::Xaml::ProgressRing> aLiveTowerProgressRing;
    const std::shared_ptr<Platform::Xaml::TextBlock> aLiveTowerProgressText;
    const std::shared_ptr<Platform::Xaml::Grid> aLiveTowerProgressTextGrid;
    const std::shared_ptr<Platform::Xaml::Grid> aShotOverlayContainerGrid;
    const std::shared_ptr<Platform::Xaml::Grid> aShotOverlayImageGrid;
    const std::shared_ptr<Platform::Xaml::Image> aShotOverlayImage;
    const std::shared_ptr<Platform::Imaging::BitmapImage> aShotOverlayImageSource;

    // Shows (or hides) the last shot's image in the container; on the UI thread. Showing it
    // again leaves one image grid; hiding what is hidden changes nothing; never throws.
    void ShowShotOverlayImage(bool isVisible);
};

} // namespace TalWinRT
