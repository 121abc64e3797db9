/*
 * Gives a toggle button the shared bar look by passing its label, symbol and compactness to
 * ShowAppBarLook whenever one of them changes. The checked state is left to ToggleButton.
 */
#include "platform/xaml/AppBarToggleButton.h"

#include "platform/xaml/AppBarLook.h"

#include <QToolButton>

namespace Platform::Xaml {

// Registered under this class's own name, so it is a separate property from the one AppBarButton
// registers as "Label".
const DependencyProperty* AppBarToggleButton::LabelProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("Label", "AppBarToggleButton", {});
    return dp;
}

const DependencyProperty* AppBarToggleButton::IconProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("Icon", "AppBarToggleButton", {});
    return dp;
}

const DependencyProperty* AppBarToggleButton::IsCompactProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("IsCompact", "AppBarToggleButton", false);
    return dp;
}

// The QToolButton made here is what the casts below depend on.
AppBarToggleButton::AppBarToggleButton() : ToggleButton(std::make_unique<QToolButton>()) {
    LabelProperty();
    IconProperty();
    IsCompactProperty();
    ShowAppBarLook(*static_cast<QToolButton*>(Widget()), {}, {}, false);
}

void AppBarToggleButton::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    ToggleButton::OnPropertyChanged(args);
    if (args.Property == LabelProperty() || args.Property == IconProperty() || args.Property == IsCompactProperty()) {
        // No colour is passed, so symbol and label take the theme's.
        ShowAppBarLook(*static_cast<QToolButton*>(Widget()), Label(), Icon(), IsCompact());
    }
}

} // namespace Platform::Xaml
