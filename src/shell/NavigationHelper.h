#pragma once

#include "platform/xaml/DependencyObject.h"
#include "platform/xaml/EventSource.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/InputEvents.h"
#include "platform/xaml/Page.h"
#include "platform/xaml/Window.h"
#include "shell/RelayCommand.h"
#include "shell/SuspensionManager.h"

#include <any>
#include <memory>
#include <string>

namespace TalWinRT {

class NavigationHelper;

struct LoadStateEventArgs {
    std::any NavigationParameter;
    // None on a new navigation.
    SessionDictionaryPtr PageState;
};

struct SaveStateEventArgs {
    SessionDictionaryPtr PageState;
};

using LoadStateEventHandler = Platform::Xaml::EventSource<NavigationHelper&, LoadStateEventArgs&>;
using SaveStateEventHandler = Platform::Xaml::EventSource<NavigationHelper&, SaveStateEventArgs&>;

// A page's share of the frame's history: turns the page's navigations into LoadState and
// SaveState with a page state kept per back-stack position in the frame's session state,
// and gives the page back and forward commands, which the keyboard (Alt+Left/Right, the
// back and forward keys) and the mouse's extra buttons run while the page fills the window.
class NavigationHelper : public Platform::Xaml::DependencyObject {
public:
    explicit NavigationHelper(Platform::Xaml::Page& page);
    ~NavigationHelper() override;

    Platform::Xaml::Page& Page() const { return mPage; }
    // The page's frame now; null when it has none.
    Platform::Xaml::Frame* Frame() const { return mPage.Frame(); }

    bool CanGoBack() const;
    bool CanGoForward() const;
    void GoBack();
    void GoForward();

    std::shared_ptr<RelayCommand> GoBackCommand();
    void GoBackCommand(std::shared_ptr<RelayCommand> command) { _goBackCommand = std::move(command); }
    std::shared_ptr<RelayCommand> GoForwardCommand();

    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e);
    void OnNavigatedFrom(const Platform::Xaml::NavigationEventArgs& e);

    void CoreDispatcher_AcceleratorKeyActivated(Platform::Xaml::AcceleratorKeyEventArgs& e);
    void CoreWindow_PointerPressed(Platform::Xaml::PointerEventArgs& e);

    LoadStateEventHandler LoadState;
    SaveStateEventHandler SaveState;

private:
    void OnLoaded();
    void OnUnloaded();

    Platform::Xaml::Page& mPage;
    std::shared_ptr<RelayCommand> _goBackCommand;
    std::shared_ptr<RelayCommand> _goForwardCommand;
    std::string _pageKey;
    // The window events are subscribed while the page that fills the window is loaded.
    Platform::Xaml::Window* mWindow = nullptr;
    uint64_t mKeyToken = 0;
    uint64_t mPointerToken = 0;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

} // namespace TalWinRT
