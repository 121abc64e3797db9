#include "platform/xaml/AppBarButton.h"

#include <QPushButton>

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

AppBarButton::AppBarButton() {
    LabelProperty();
    IconProperty();
    IsCompactProperty();
    static_cast<QPushButton*>(Widget())->setFlat(true);
}

void AppBarButton::ShowFace() {
    const std::string icon = Icon();
    std::string face = icon;
    if (!IsCompact() && !Label().empty()) face = icon.empty() ? Label() : icon + "\n" + Label();
    if (face.empty()) face = Label();
    Content(face);
    Widget()->setToolTip(QString::fromStdString(Label()));
}

void AppBarButton::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == LabelProperty() || args.Property == IconProperty() || args.Property == IsCompactProperty()) {
        ShowFace();
    }
    Button::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
