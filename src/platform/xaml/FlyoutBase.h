#pragma once

#include "platform/xaml/DependencyProperty.h"
#include "platform/xaml/Flyout.h"

#include <memory>

namespace Platform::Xaml {

class FrameworkElement;

// A flyout kept on any element (a border, a grid, a text), not only on a button, and
// opened by code, typically from the element's Tapped handler. In a layout:
// <Border><FlyoutBase.AttachedFlyout><MenuFlyout>...</MenuFlyout></FlyoutBase.AttachedFlyout></Border>.
class FlyoutBase {
public:
    static const DependencyProperty* AttachedFlyoutProperty();
    static std::shared_ptr<Flyout> GetAttachedFlyout(const FrameworkElement& element);
    static void SetAttachedFlyout(FrameworkElement& element, std::shared_ptr<Flyout> flyout);
    // Opens the element's attached flyout next to it; an element without one opens nothing.
    static void ShowAttachedFlyout(FrameworkElement& element);
};

} // namespace Platform::Xaml
