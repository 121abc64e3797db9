/*
 * Keeps a flyout on an element as the value of an attached property, null by default, and opens it
 * at that same element on request.
 */
#include "platform/xaml/FlyoutBase.h"

#include "platform/xaml/FrameworkElement.h"

namespace Platform::Xaml {

const DependencyProperty* FlyoutBase::AttachedFlyoutProperty() {
    static const auto* dp =
        DependencyProperty::RegisterAttached<std::shared_ptr<Flyout>>("AttachedFlyout", "FlyoutBase", nullptr);
    return dp;
}

std::shared_ptr<Flyout> FlyoutBase::GetAttachedFlyout(const FrameworkElement& element) {
    return element.Get<std::shared_ptr<Flyout>>(AttachedFlyoutProperty());
}

void FlyoutBase::SetAttachedFlyout(FrameworkElement& element, std::shared_ptr<Flyout> flyout) {
    element.SetValue(AttachedFlyoutProperty(), std::move(flyout));
}

void FlyoutBase::ShowAttachedFlyout(FrameworkElement& element) {
    // The local shared_ptr holds the flyout while ShowAt raises Opened, even if a handler attaches
    // another one meanwhile.
    if (const auto flyout = GetAttachedFlyout(element)) flyout->ShowAt(element);
}

} // namespace Platform::Xaml
