#pragma once

#include "platform/xaml/EventSource.h"
#include "platform/xaml/FrameworkElement.h"

#include <memory>

#include <QPointer>
#include <QWidget>

namespace Platform::Xaml {

enum class FlyoutPlacementMode { Top = 0, Bottom = 1, Left = 2, Right = 3, Full = 4 };

// A light-dismiss popup with one element as content, placed by an element of the window.
// Escape and a press elsewhere in the window close it; a press on the element it was shown
// at closes it and goes no further. Only one is open at a time: ShowAt closes the one that
// is open (raising its Closed) before this one opens. Opened and Closed are raised inside
// ShowAt, Hide and the dismissal.
class Flyout {
public:
    Flyout();
    virtual ~Flyout();
    Flyout(const Flyout&) = delete;
    Flyout& operator=(const Flyout&) = delete;

    const std::shared_ptr<FrameworkElement>& Content() const { return mContent; }
    void Content(std::shared_ptr<FrameworkElement> content);
    FlyoutPlacementMode Placement() const { return mPlacement; }
    void Placement(FlyoutPlacementMode placement) { mPlacement = placement; }

    // Opens next to target (over the window's content when target has no window).
    void ShowAt(FrameworkElement& target);
    void Hide();
    bool IsOpen() const { return mOpen; }
    // The flyout open now, or null.
    static Flyout* Current();

    EventSource<Flyout&> Opened;
    EventSource<Flyout&> Closed;

    QWidget* PopupWidget() const;

private:
    class Popup;
    // Lives in the target's window once shown, which may delete it first.
    QPointer<QWidget> mPopup;
    Popup* PopupView() const;
    std::shared_ptr<FrameworkElement> mContent;
    FlyoutPlacementMode mPlacement = FlyoutPlacementMode::Top;
    bool mOpen = false;
};

} // namespace Platform::Xaml
