/*
 * Declares a shape whose four coordinates are stored as dependency properties, not as fields, so
 * that setting one through its accessor or by property name reaches the same value.
 */
#pragma once

#include "platform/xaml/Shape.h"

namespace Platform::Xaml {

// From (X1, Y1) to (X2, Y2) in the line's own area, drawn with Stroke.
class Line : public Shape {
public:
    static const DependencyProperty* X1Property();
    static const DependencyProperty* Y1Property();
    static const DependencyProperty* X2Property();
    static const DependencyProperty* Y2Property();

    Line();

    // The type asked for here matches the double each property is registered with; change both
    // together.
    double X1() const { return Get<double>(X1Property()); }
    void X1(double v) { SetValue(X1Property(), v); }
    double Y1() const { return Get<double>(Y1Property()); }
    void Y1(double v) { SetValue(Y1Property(), v); }
    double X2() const { return Get<double>(X2Property()); }
    void X2(double v) { SetValue(X2Property(), v); }
    double Y2() const { return Get<double>(Y2Property()); }
    void Y2(double v) { SetValue(Y2Property(), v); }

protected:
    // Uses the coordinates as they stand, without scaling them to area.
    void Draw(QPainter& painter, const QRectF& area) const override;
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
};

} // namespace Platform::Xaml
