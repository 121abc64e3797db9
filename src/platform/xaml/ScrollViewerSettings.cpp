/*
 * Registers the scroll, zoom and tab stop settings as attached properties and passes some of them
 * on to Qt widgets. A change of either scroll bar visibility runs ApplyBars, which sets both bar
 * policies on the scroll area, and a change of the tab stop runs ApplyTabStop. The scroll modes,
 * zoom mode and inertia have no callback, so setting them only stores a value for others to read.
 */
#include "platform/xaml/ScrollViewerSettings.h"

#include "platform/xaml/ScrollViewer.h"

#include <QScrollArea>

namespace Platform::Xaml {

namespace {

// Disabled and Hidden both end as ScrollBarAlwaysOff, so the Qt policy can't tell them apart; code
// that needs the difference has to read the property.
Qt::ScrollBarPolicy PolicyOf(ScrollBarVisibility v) {
    switch (v) {
    case ScrollBarVisibility::Visible:
        return Qt::ScrollBarAlwaysOn;
    case ScrollBarVisibility::Auto:
        return Qt::ScrollBarAsNeeded;
    case ScrollBarVisibility::Disabled:
    case ScrollBarVisibility::Hidden:
        break;
    }
    return Qt::ScrollBarAlwaysOff;
}

// Serves both visibility properties, so it rereads the two values from the element instead of
// using the event's arguments. On an element that is no ScrollViewer, or whose widget is no
// QScrollArea, the value is stored and nothing is shown.
void ApplyBars(DependencyObject& sender, const DependencyPropertyChangedEventArgs&) {
    auto* scv = dynamic_cast<ScrollViewer*>(&sender);
    if (!scv) return;
    auto* area = qobject_cast<QScrollArea*>(scv->Widget());
    if (!area) return;
    area->setHorizontalScrollBarPolicy(PolicyOf(ScrollViewerSettings::GetHorizontalScrollBarVisibility(*scv)));
    area->setVerticalScrollBarPolicy(PolicyOf(ScrollViewerSettings::GetVerticalScrollBarVisibility(*scv)));
}

// Works for any element with a widget, not just scroll viewers. False still leaves focus by mouse
// click; only the Tab key passes the element by.
void ApplyTabStop(DependencyObject& sender, const DependencyPropertyChangedEventArgs&) {
    auto* element = dynamic_cast<FrameworkElement*>(&sender);
    if (!element || !element->Widget()) return;
    element->Widget()->setFocusPolicy(ScrollViewerSettings::GetIsTabStop(*element) ? Qt::StrongFocus : Qt::ClickFocus);
}

} // namespace

const DependencyProperty* ScrollViewerSettings::HorizontalScrollBarVisibilityProperty() {
    static const auto* dp = DependencyProperty::RegisterAttached<ScrollBarVisibility>(
        "HorizontalScrollBarVisibility", "ScrollViewer", ScrollBarVisibility::Auto, &ApplyBars);
    return dp;
}
const DependencyProperty* ScrollViewerSettings::VerticalScrollBarVisibilityProperty() {
    static const auto* dp = DependencyProperty::RegisterAttached<ScrollBarVisibility>(
        "VerticalScrollBarVisibility", "ScrollViewer", ScrollBarVisibility::Auto, &ApplyBars);
    return dp;
}
const DependencyProperty* ScrollViewerSettings::HorizontalScrollModeProperty() {
    static const auto* dp = DependencyProperty::RegisterAttached<ScrollMode>("HorizontalScrollMode", "ScrollViewer", ScrollMode::Enabled);
    return dp;
}
const DependencyProperty* ScrollViewerSettings::VerticalScrollModeProperty() {
    static const auto* dp = DependencyProperty::RegisterAttached<ScrollMode>("VerticalScrollMode", "ScrollViewer", ScrollMode::Enabled);
    return dp;
}
const DependencyProperty* ScrollViewerSettings::ZoomModeProperty() {
    static const auto* dp = DependencyProperty::RegisterAttached<Xaml::ZoomMode>("ZoomMode", "ScrollViewer", Xaml::ZoomMode::Enabled);
    return dp;
}
const DependencyProperty* ScrollViewerSettings::IsScrollInertiaEnabledProperty() {
    static const auto* dp = DependencyProperty::RegisterAttached<bool>("IsScrollInertiaEnabled", "ScrollViewer", true);
    return dp;
}
// Registered under the owner name "Control", unlike the other properties here, which use
// "ScrollViewer".
const DependencyProperty* ScrollViewerSettings::IsTabStopProperty() {
    static const auto* dp = DependencyProperty::RegisterAttached<bool>("IsTabStop", "Control", true, &ApplyTabStop);
    return dp;
}

} // namespace Platform::Xaml
