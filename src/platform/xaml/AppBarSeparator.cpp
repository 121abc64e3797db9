/*
 * Shows a sunken vertical QFrame line whose fixed height follows IsCompact.
 */
#include "platform/xaml/AppBarSeparator.h"

#include <QFrame>

namespace Platform::Xaml {

const DependencyProperty* AppBarSeparator::IsCompactProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("IsCompact", "AppBarSeparator", false);
    return dp;
}

AppBarSeparator::AppBarSeparator() : FrameworkElement(std::make_unique<QFrame>()) {
    IsCompactProperty();
    auto* line = static_cast<QFrame*>(Widget());
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    // The full size, matching the registered default of false for IsCompact.
    line->setFixedSize(12, 48);
}

void AppBarSeparator::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    // The width stays 12, so turning compact on takes the separator from 12 by 48 to 12 by 32.
    if (args.Property == IsCompactProperty()) Widget()->setFixedSize(12, IsCompact() ? 32 : 48);
    FrameworkElement::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
