#pragma once

#include "platform/xaml/Panel.h"

namespace Platform::Xaml {

enum class Orientation { Vertical = 0, Horizontal = 1 };

// Children one after another, top to bottom or left to right, each at its own size.
class StackPanel : public Panel {
public:
    static const DependencyProperty* OrientationProperty();

    StackPanel();

    Xaml::Orientation Orientation() const { return Get<Xaml::Orientation>(OrientationProperty()); }
    void Orientation(Xaml::Orientation value) { SetValue(OrientationProperty(), value); }

protected:
    void PlaceWidget(size_t index, FrameworkElement& child) override;
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
};

} // namespace Platform::Xaml
