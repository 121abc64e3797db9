/*
 * Turns four properties into the look of a tool button. A change to one of them reaches
 * OnPropertyChanged, which reads all four again and hands them to ShowAppBarLook, so no partial
 * look is kept.
 */
#include "platform/xaml/AppBarButton.h"

#include "platform/xaml/AppBarLook.h"

#include <QToolButton>

namespace Platform::Xaml {

const DependencyProperty* AppBarButton::LabelProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("Label", "AppBarButton", {});
    return dp;
}

const DependencyProperty* AppBarButton::IconProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("Icon", "AppBarButton", {});
    return dp;
}

const DependencyProperty* AppBarButton::IsCompactProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("IsCompact", "AppBarButton", false);
    return dp;
}

const DependencyProperty* AppBarButton::ForegroundProperty() {
    static const auto* dp = DependencyProperty::Register<SolidColorBrush>("Foreground", "AppBarButton", SolidColorBrush());
    return dp;
}

// The casts of Widget() to QToolButton in this class rely on the widget passed to the base here.
AppBarButton::AppBarButton() : Button(std::make_unique<QToolButton>()) {
    // Runs the registrations no later than the first button, rather than at each property's first
    // use.
    LabelProperty();
    IconProperty();
    IsCompactProperty();
    ForegroundProperty();
    // Defaults raise no change here, so the first look is drawn by hand: no label, no symbol, not
    // compact.
    ShowAppBarLook(*static_cast<QToolButton*>(Widget()), {}, {}, false);
}

void AppBarButton::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    Button::OnPropertyChanged(args);
    if (args.Property == LabelProperty() || args.Property == IconProperty() || args.Property == IsCompactProperty() ||
        args.Property == ForegroundProperty()) {
        const SolidColorBrush brush = Foreground();
        // An empty brush becomes nullopt, which asks for the theme's colour.
        ShowAppBarLook(*static_cast<QToolButton*>(Widget()), Label(), Icon(), IsCompact(),
                       brush == SolidColorBrush() ? std::nullopt : std::optional<Color>(brush.Color()));
    }
}

} // namespace Platform::Xaml
