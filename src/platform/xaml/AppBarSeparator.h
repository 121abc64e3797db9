#pragma once

#include "platform/xaml/FrameworkElement.h"

namespace Platform::Xaml {

// A thin upright line between groups of bar buttons; shorter while IsCompact.
class AppBarSeparator : public FrameworkElement {
public:
    static const DependencyProperty* IsCompactProperty();

    AppBarSeparator();

    bool IsCompact() const { return Get<bool>(IsCompactProperty()); }
    void IsCompact(bool value) { SetValue(IsCompactProperty(), value); }

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
};

} // namespace Platform::Xaml
