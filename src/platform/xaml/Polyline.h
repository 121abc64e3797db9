/*
 * Declares two shapes that each keep their points in a dependency property of their own, so that a
 * change arrives in OnPropertyChanged and Draw reads the current list back.
 */
#pragma once

#include "platform/xaml/Shape.h"

#include <vector>

namespace Platform::Xaml {

struct Point {
    double X = 0;
    double Y = 0;
    // Coordinates are compared exactly, without a tolerance, and so are whole point lists.
    friend bool operator==(const Point&, const Point&) = default;
};

using PointCollection = std::vector<Point>;

// Lines through Points, in the element's own coordinates (not scaled to its size).
class Polyline : public Shape {
public:
    static const DependencyProperty* PointsProperty();

    Polyline();

    // Returns a copy; changing it has no effect until it is passed to the setter.
    PointCollection Points() const { return Get<PointCollection>(PointsProperty()); }
    void Points(PointCollection value) { SetValue(PointsProperty(), std::move(value)); }

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
    void Draw(QPainter& painter, const QRectF& area) const override;
};

// The area Points close, filled with Fill.
class Polygon : public Shape {
public:
    static const DependencyProperty* PointsProperty();

    Polygon();

    PointCollection Points() const { return Get<PointCollection>(PointsProperty()); }
    void Points(PointCollection value) { SetValue(PointsProperty(), std::move(value)); }

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
    void Draw(QPainter& painter, const QRectF& area) const override;
};

} // namespace Platform::Xaml
