/*
 * Ties a page to its frame's history, saving and restoring page state per back-stack depth and
 * running back and forward from keys and mouse buttons. OnNavigatedTo picks the key for the
 * current depth and raises LoadState; OnNavigatedFrom stores what SaveState filled in under that
 * same key, so it has to come second. Loaded and Unloaded decide when the window's input events
 * are subscribed, and input goes through the same two commands that the page can bind to.
 */
#include "shell/NavigationHelper.h"

#include <stdexcept>

namespace TalWinRT {

using namespace Platform::Xaml;

namespace {
// Depth 2 gives "Page-2".
std::string PageKey(size_t depth) { return "Page-" + std::to_string(depth); }
} // namespace

NavigationHelper::NavigationHelper(Platform::Xaml::Page& page) : mPage(page) {
    // The page keeps these handlers and may outlive the helper. The weak pointer expires with
    // mAlive, so a late event returns before touching this.
    std::weak_ptr<bool> alive = mAlive;
    mPage.AddLoaded([this, alive](FrameworkElement&) {
        if (!alive.expired()) OnLoaded();
    });
    mPage.AddUnloaded([this, alive](FrameworkElement&) {
        if (!alive.expired()) OnUnloaded();
    });
}

// Removes the window handlers too, since they capture this and would otherwise be called on a
// destroyed helper.
NavigationHelper::~NavigationHelper() {
    mAlive.reset();
    OnUnloaded();
}

bool NavigationHelper::CanGoBack() const {
    auto* frame = Frame();
    return frame && frame->CanGoBack();
}

bool NavigationHelper::CanGoForward() const {
    auto* frame = Frame();
    return frame && frame->CanGoForward();
}

// Checks the history again because RelayCommand::Execute does not ask CanExecute first.
void NavigationHelper::GoBack() {
    if (auto* frame = Frame(); frame && frame->CanGoBack()) frame->GoBack();
}

void NavigationHelper::GoForward() {
    if (auto* frame = Frame(); frame && frame->CanGoForward()) frame->GoForward();
}

// Created on first use unless the setter has already supplied one, which is then kept. The command
// holds a plain this, so it may be run only while the helper lives.
std::shared_ptr<RelayCommand> NavigationHelper::GoBackCommand() {
    if (!_goBackCommand) {
        _goBackCommand = std::make_shared<RelayCommand>([this] { GoBack(); }, [this] { return CanGoBack(); });
    }
    return _goBackCommand;
}

std::shared_ptr<RelayCommand> NavigationHelper::GoForwardCommand() {
    if (!_goForwardCommand) {
        _goForwardCommand = std::make_shared<RelayCommand>([this] { GoForward(); }, [this] { return CanGoForward(); });
    }
    return _goForwardCommand;
}

void NavigationHelper::OnLoaded() {
    Window* window = Window::Current();
    // A set mWindow means the events are already subscribed, so a second Loaded adds no second
    // pair of handlers. The size is compared at Loaded and not again on a later resize.
    if (!window || mWindow) return;
    const Rect bounds = window->Bounds();
    // Only a page that fills the whole window answers the keys and the buttons.
    if (mPage.ActualHeight() != bounds.Height) return;
    if (mPage.ActualWidth() != bounds.Width) return;
    mWindow = window;
    mKeyToken = window->AcceleratorKeyActivated().Add([this](AcceleratorKeyEventArgs& e) { CoreDispatcher_AcceleratorKeyActivated(e); });
    mPointerToken = window->PointerPressed().Add([this](PointerEventArgs& e) { CoreWindow_PointerPressed(e); });
}

void NavigationHelper::OnUnloaded() {
    // The window may have gone first; only the current one is still ours to touch.
    if (mWindow && mWindow == Window::Current()) {
        mWindow->AcceleratorKeyActivated().Remove(mKeyToken);
        mWindow->PointerPressed().Remove(mPointerToken);
    }
    // Makes a repeated call harmless, as when the destructor follows an Unloaded.
    mWindow = nullptr;
}

void NavigationHelper::CoreDispatcher_AcceleratorKeyActivated(AcceleratorKeyEventArgs& e) {
    // With Alt held Windows reports a key as a system key, so Alt+Left needs the second event
    // type.
    if (e.EventType != CoreAcceleratorKeyEventType::KeyDown && e.EventType != CoreAcceleratorKeyEventType::SystemKeyDown) return;
    const VirtualKey key = e.VirtualKey;
    if (key != VirtualKey::Left && key != VirtualKey::Right && key != VirtualKey::GoBack && key != VirtualKey::GoForward) return;
    const bool alt = Window::IsKeyDown(VirtualKey::Menu);
    const bool control = Window::IsKeyDown(VirtualKey::Control);
    const bool shift = Window::IsKeyDown(VirtualKey::Shift);
    const bool noModifiers = !alt && !control && !shift;
    const bool onlyAlt = alt && !control && !shift;
    // Modifiers must match exactly: Alt+Left goes back, while Left alone or Ctrl+Alt+Left falls
    // through and stays unhandled for others.
    if ((key == VirtualKey::GoBack && noModifiers) || (key == VirtualKey::Left && onlyAlt)) {
        // Marked handled even when there is no page to go back to.
        e.Handled = true;
        GoBackCommand()->Execute({});
    } else if ((key == VirtualKey::GoForward && noModifiers) || (key == VirtualKey::Right && onlyAlt)) {
        e.Handled = true;
        GoForwardCommand()->Execute({});
    }
}

void NavigationHelper::CoreWindow_PointerPressed(PointerEventArgs& e) {
    const auto& p = e.Properties;
    if (p.IsLeftButtonPressed || p.IsRightButtonPressed || p.IsMiddleButtonPressed) return;
    const bool back = p.IsXButton1Pressed;
    const bool forward = p.IsXButton2Pressed;
    // Equal means neither or both extra buttons are down, which gives no direction.
    if (back == forward) return;
    e.Handled = true;
    if (back) {
        GoBackCommand()->Execute({});
    } else {
        GoForwardCommand()->Execute({});
    }
}

void NavigationHelper::OnNavigatedTo(const NavigationEventArgs& e) {
    auto* frame = Frame();
    if (!frame) throw std::logic_error("NavigationHelper: the page is not in a frame");
    const SessionDictionaryPtr frameState = SuspensionManager::SessionStateForFrame(*frame);
    const size_t depth = frame->BackStackDepth();
    // Remembered for OnNavigatedFrom, which does not work the key out from the depth again.
    _pageKey = PageKey(depth);
    if (e.NavigationMode == NavigationMode::New) {
        // A new page at this depth starts a new future: the states of the pages that were
        // ahead of it go, up to the first gap.
        std::string key = _pageKey;
        // At depth 1 with states for 1, 2, 3 and 5, this erases "Page-1" to "Page-3" and stops at
        // the missing "Page-4"; "Page-5" stays.
        size_t index = depth;
        while (frameState->erase(key) > 0) key = PageKey(++index);
        if (LoadState.HasSubscribers()) {
            LoadStateEventArgs args{e.Parameter, nullptr};
            LoadState.Raise(*this, args);
        }
    } else if (LoadState.HasSubscribers()) {
        // A state replaced between leaving and coming back leaves the page with none,
        // as on a new navigation, rather than failing the navigation.
        SessionDictionaryPtr pageState;
        if (const auto it = frameState->find(_pageKey); it != frameState->end()) {
            // The pointer form of any_cast gives null for another type instead of throwing.
            if (const auto* dict = std::any_cast<SessionDictionaryPtr>(&it->second)) pageState = *dict;
        }
        LoadStateEventArgs args{e.Parameter, pageState};
        LoadState.Raise(*this, args);
    }
}

void NavigationHelper::OnNavigatedFrom(const NavigationEventArgs& /*e*/) {
    auto* frame = Frame();
    if (!frame) throw std::logic_error("NavigationHelper: the page is not in a frame");
    const SessionDictionaryPtr frameState = SuspensionManager::SessionStateForFrame(*frame);
    // Stored even without subscribers, so the depth has an entry and leaves no gap for the erasing
    // loop in OnNavigatedTo.
    auto pageState = std::make_shared<SessionDictionary>();
    if (SaveState.HasSubscribers()) {
        SaveStateEventArgs args{pageState};
        SaveState.Raise(*this, args);
    }
    (*frameState)[_pageKey] = pageState;
}

} // namespace TalWinRT
