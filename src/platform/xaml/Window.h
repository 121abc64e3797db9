#pragma once

#include "platform/xaml/EventSource.h"
#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/InputEvents.h"

#include <memory>
#include <string>

class QWidget;

namespace Platform::Xaml {

struct Rect {
    double X = 0;
    double Y = 0;
    double Width = 0;
    double Height = 0;
};

// The keyboard's ask for a context menu.
struct ContextMenuKeyEventArgs {
    bool Handled = false;
};

// The application's top-level window: its content fills it. Keys and mouse presses that
// reach the window are offered to AcceleratorKeyActivated and PointerPressed first (on the
// UI thread); a handler that marks one handled keeps it from the elements.
class Window {
public:
    Window();
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // The window made last that still exists; null when there is none.
    static Window* Current();

    const std::shared_ptr<FrameworkElement>& Content() const { return mContent; }
    void Content(std::shared_ptr<FrameworkElement> content);
    QWidget* Widget() const { return mWidget.get(); }
    // The area the content gets, in window coordinates.
    Rect Bounds() const;
    // Shows the window.
    void Activate();
    // The launcher's ids of a later start handed over to this process: the next Activate
    // gives them to the display server, so that focus-stealing prevention lets the window
    // come to the front and the launcher's busy feedback ends.
    void UseLaunchIds(std::string startupId, std::string activationToken);

    EventSource<AcceleratorKeyEventArgs&>& AcceleratorKeyActivated() { return mKeys; }
    EventSource<PointerEventArgs&>& PointerPressed() { return mPointer; }
    // The Menu key or Shift+F10, pressed while no text entry has the focus (a text entry
    // keeps the keys for its own menu); raised before AcceleratorKeyActivated, and a handler
    // that marks it handled keeps the key from the rest.
    EventSource<ContextMenuKeyEventArgs&>& ContextMenuKeyPressed() { return mContextMenuKeys; }

    // Whether the modifier (Shift, Control or Menu for Alt) is held now.
    static bool IsKeyDown(VirtualKey key);

private:
    class Filter;
    void HookWindow();

    std::unique_ptr<QWidget> mWidget;
    std::shared_ptr<FrameworkElement> mContent;
    EventSource<AcceleratorKeyEventArgs&> mKeys;
    EventSource<PointerEventArgs&> mPointer;
    EventSource<ContextMenuKeyEventArgs&> mContextMenuKeys;
    Filter* mFilter = nullptr;
    std::string mStartupId;
    std::string mActivationToken;
    Window* mPrevious = nullptr;
};

} // namespace Platform::Xaml
