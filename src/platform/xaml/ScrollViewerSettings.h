#pragma once

#include "platform/xaml/DependencyProperty.h"
#include "platform/xaml/FrameworkElement.h"

namespace Platform::Xaml {

enum class ScrollBarVisibility { Disabled = 0, Auto = 1, Hidden = 2, Visible = 3 };
enum class ScrollMode { Disabled = 0, Enabled = 1, Auto = 2 };
enum class ZoomMode { Disabled = 0, Enabled = 1 };

// How a scroll viewer lets itself be scrolled and zoomed, as attached properties (layouts
// name them "ScrollViewer.HorizontalScrollBarVisibility" and so on). On a ScrollViewer the
// scroll bar visibilities show or hide its bars; the modes, inertia and tab stop are kept
// for the code that scrolls and zooms it (the platform's own scrolling has no inertia).
class ScrollViewerSettings {
public:
    static const DependencyProperty* HorizontalScrollBarVisibilityProperty();
    static const DependencyProperty* VerticalScrollBarVisibilityProperty();
    static const DependencyProperty* HorizontalScrollModeProperty();
    static const DependencyProperty* VerticalScrollModeProperty();
    static const DependencyProperty* ZoomModeProperty();
    static const DependencyProperty* IsScrollInertiaEnabledProperty();
    static const DependencyProperty* IsTabStopProperty();

    static ScrollBarVisibility GetHorizontalScrollBarVisibility(const FrameworkElement& e) {
        return e.Get<ScrollBarVisibility>(HorizontalScrollBarVisibilityProperty());
    }
    static void SetHorizontalScrollBarVisibility(FrameworkElement& e, ScrollBarVisibility v) {
        e.SetValue(HorizontalScrollBarVisibilityProperty(), v);
    }
    static ScrollBarVisibility GetVerticalScrollBarVisibility(const FrameworkElement& e) {
        return e.Get<ScrollBarVisibility>(VerticalScrollBarVisibilityProperty());
    }
    static void SetVerticalScrollBarVisibility(FrameworkElement& e, ScrollBarVisibility v) {
        e.SetValue(VerticalScrollBarVisibilityProperty(), v);
    }
    static ScrollMode GetHorizontalScrollMode(const FrameworkElement& e) { return e.Get<ScrollMode>(HorizontalScrollModeProperty()); }
    static void SetHorizontalScrollMode(FrameworkElement& e, ScrollMode v) { e.SetValue(HorizontalScrollModeProperty(), v); }
    static ScrollMode GetVerticalScrollMode(const FrameworkElement& e) { return e.Get<ScrollMode>(VerticalScrollModeProperty()); }
    static void SetVerticalScrollMode(FrameworkElement& e, ScrollMode v) { e.SetValue(VerticalScrollModeProperty(), v); }
    static Xaml::ZoomMode GetZoomMode(const FrameworkElement& e) { return e.Get<Xaml::ZoomMode>(ZoomModeProperty()); }
    static void SetZoomMode(FrameworkElement& e, Xaml::ZoomMode v) { e.SetValue(ZoomModeProperty(), v); }
    static bool GetIsScrollInertiaEnabled(const FrameworkElement& e) { return e.Get<bool>(IsScrollInertiaEnabledProperty()); }
    static void SetIsScrollInertiaEnabled(FrameworkElement& e, bool v) { e.SetValue(IsScrollInertiaEnabledProperty(), v); }
    static bool GetIsTabStop(const FrameworkElement& e) { return e.Get<bool>(IsTabStopProperty()); }
    static void SetIsTabStop(FrameworkElement& e, bool v) { e.SetValue(IsTabStopProperty(), v); }
};

} // namespace Platform::Xaml
