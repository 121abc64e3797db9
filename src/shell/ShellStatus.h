#pragma once

#include "platform/runtime/UiTask.h"

#include "appcore/App.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/xaml/Flyout.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/Controls.h"
#include "platform/xaml/Grid.h"
#include "platform/xaml/Image.h"
#include "platform/xaml/TextBlock.h"

#include <memory>

namespace TalWinRT {

// The application-wide status line (ring and text) and the shot overlay, which pages place
// in their own layouts. Made once on the UI thread at start-up (the application shell owns
// it); while it lives, it shows what App::UpdateLiveTower applies, each
// App::DisplayActivityMessage as a flyout at the top of the window and each
// App::ShowShotOverlayImage in the overlay container.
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
    // The bitmap the overlay starts with, also App::aShotOverlayImageSource until the capture
    // pipeline puts a shot's own bitmap there.
    const std::shared_ptr<Platform::Imaging::BitmapImage> aShotOverlayImageSource;

    // What every launch does before the folders: the ring still, the text empty, the
    // overlay's elements named, the image grid black and holding only the image, which
    // shows App::aShotOverlayImageSource. Never throws.
    void PrepareForLaunch();

    // Shows (or hides) the last shot's image (App::aShotOverlayImageSource) in the
    // container; on the UI thread. Showing it again leaves one image grid; hiding what is
    // hidden changes nothing; never throws.
    void ShowShotOverlayImage(bool isVisible);

    // The activity flyout last built (null before the first message).
    Platform::Xaml::Flyout* ActivityFlyout() const { return mActivityFlyout.get(); }
    // What a tap on the activity flyout does: the web gallery's unsaved images without a
    // patient, else the patient's gallery (the image too, when one is given). A patient
    // that cannot be found, a failed look-up, navigation or launch only closes the flyout
    // (failures go to the support log). The flyout closes at once; the patient's look-up,
    // which may ask the cloud, runs on the pool.
    Platform::Runtime::UiTask<> TapActivityMessage();
    // Closes the activity flyout, if one is open. The flyout also closes by itself as the
    // status line's timed text clears (App::kLiveTowerTimeOut after it was shown), when the
    // root frame shows another page, and as any light-dismiss flyout does.
    void HideActivityMessage();

private:
    void ShowActivityMessage(const App::ActivityMessage& message);

    std::unique_ptr<Platform::Xaml::Flyout> mActivityFlyout;
    // The root frame whose navigations close the flyout (subscribed once).
    std::weak_ptr<Platform::Xaml::Frame> mWatchedFrame;
    std::optional<App::ActivityMessage> mShownMessage;
};

} // namespace TalWinRT
