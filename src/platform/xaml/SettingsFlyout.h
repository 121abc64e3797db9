#pragma once

#include "platform/xaml/Controls.h"
#include "platform/xaml/EventSource.h"
#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/TextBlock.h"

#include <memory>
#include <string>

namespace Platform::Xaml {

struct BackClickEventArgs {
    bool Handled = false;
};

// A panel at the right edge of the window with a title, a back button and one element as
// content. Shown with Show, it belongs to the settings pane: back returns to the pane.
// Shown with ShowIndependent, back returns to the application. A handler of BackClick
// that marks it handled decides itself; otherwise back hides the flyout. One settings
// flyout is open at a time.
class SettingsFlyout : public FrameworkElement {
public:
    SettingsFlyout();
    ~SettingsFlyout() override;

    std::string Title() const { return mTitle; }
    void Title(const std::string& title);
    const std::shared_ptr<FrameworkElement>& Content() const { return mContent; }
    void Content(std::shared_ptr<FrameworkElement> content);

    void Show();
    void ShowIndependent();
    void Hide();
    bool IsOpen() const { return mOpen; }
    // Whether the last Show made the flyout part of the settings pane.
    bool IsInPane() const { return mInPane; }
    // What the back button does.
    void PerformBackClick();

    EventSource<SettingsFlyout&, BackClickEventArgs&> BackClick;

    // The settings flyout open now, or null.
    static SettingsFlyout* Current();
    // Whether the settings pane is on screen (back from a pane flyout returns to it; it
    // closes when a flyout opens over it or the user leaves it).
    static bool IsSettingsPaneOpen();
    static void CloseSettingsPane();

    std::vector<FrameworkElement*> LogicalChildren() const override;

private:
    void Open(bool inPane);

    std::shared_ptr<TextBlock> mTitleBlock;
    std::shared_ptr<Button> mBack;
    std::shared_ptr<FrameworkElement> mContent;
    std::string mTitle;
    bool mOpen = false;
    bool mInPane = false;
};

} // namespace Platform::Xaml
