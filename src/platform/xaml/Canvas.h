#pragma once

#include "platform/xaml/Panel.h"

namespace Platform::Xaml {

// Children at the positions their Canvas.Left and Canvas.Top give, each at its own size
// (its Width and Height, or what its content needs).
class Canvas : public Panel {
public:
    static const DependencyProperty* LeftProperty();
    static const DependencyProperty* TopProperty();

    Canvas();

    static double GetLeft(const FrameworkElement& element) { return element.Get<double>(LeftProperty()); }
    static void SetLeft(FrameworkElement& element, double value) { element.SetValue(LeftProperty(), value); }
    static double GetTop(const FrameworkElement& element) { return element.Get<double>(TopProperty()); }
    static void SetTop(FrameworkElement& element, double value) { element.SetValue(TopProperty(), value); }

protected:
    void PlaceWidget(size_t index, FrameworkElement& child) override;
};

} // namespace Platform::Xaml
