/*
 * Keeps a line's end points in four dependency properties and paints from them. A change to one of
 * them resizes the widget's minimum and asks for a repaint, and Draw then reads the current
 * values.
 */
#include "platform/xaml/Line.h"

#include "platform/xaml/Painting.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace Platform::Xaml {

const DependencyProperty* Line::X1Property() {
    // Registered once, on the first call; later calls return the same pointer, which
    // OnPropertyChanged relies on to compare properties.
    static const auto* dp = DependencyProperty::Register<double>("X1", "Line", 0.0);
    return dp;
}
const DependencyProperty* Line::Y1Property() {
    static const auto* dp = DependencyProperty::Register<double>("Y1", "Line", 0.0);
    return dp;
}
const DependencyProperty* Line::X2Property() {
    static const auto* dp = DependencyProperty::Register<double>("X2", "Line", 0.0);
    return dp;
}
const DependencyProperty* Line::Y2Property() {
    static const auto* dp = DependencyProperty::Register<double>("Y2", "Line", 0.0);
    return dp;
}

Line::Line() {
    // Run for their registration alone, so the names exist once a Line does.
    X1Property(), Y1Property(), X2Property(), Y2Property();
    Widget()->setMinimumSize(1, 1);
}

void Line::Draw(QPainter& painter, const QRectF& /*area*/) const {
    ApplyPen(painter);
    painter.drawLine(QPointF(X1(), Y1()), QPointF(X2(), Y2()));
}

void Line::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    // Ends (30.2, 5) and (10, 0) give a minimum of 31 by 5; negative coordinates add no room, and
    // 1.0 is the floor.
    if (args.Property == X1Property() || args.Property == Y1Property() || args.Property == X2Property() ||
        args.Property == Y2Property()) {
        // A line needs the room up to its far end, so a canvas shows all of it.
        Widget()->setMinimumSize(static_cast<int>(std::ceil(std::max({X1(), X2(), 1.0}))),
                                 static_cast<int>(std::ceil(std::max({Y1(), Y2(), 1.0}))));
        Widget()->update();
    }
    Shape::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
