/*
 * Draws open lines and closed areas from a list of points, with the pen that ApplyPen sets up. A
 * new Points value schedules a repaint, and Draw then converts the points to Qt's polygon form on
 * each paint. Neither Draw uses the area it is given, so points keep their coordinates whatever
 * the size.
 */
#include "platform/xaml/Polyline.h"

#include "platform/xaml/Painting.h"

#include <QPainter>
#include <QPolygonF>
#include <QWidget>

namespace Platform::Xaml {

namespace {
QPolygonF ToPolygon(const PointCollection& points) {
    QPolygonF polygon;
    polygon.reserve(static_cast<qsizetype>(points.size()));
    for (const auto& p : points) polygon.append(QPointF(p.X, p.Y));
    return polygon;
}
} // namespace

const DependencyProperty* Polyline::PointsProperty() {
    static const auto* dp = DependencyProperty::Register<PointCollection>("Points", "Polyline", {});
    return dp;
}

Polyline::Polyline() { PointsProperty(); }

void Polyline::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == PointsProperty()) Widget()->update();
    Shape::OnPropertyChanged(args);
}

void Polyline::Draw(QPainter& painter, const QRectF&) const {
    if (!IsStroked()) return;
    ApplyPen(painter);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(ToPolygon(Points()));
}

const DependencyProperty* Polygon::PointsProperty() {
    static const auto* dp = DependencyProperty::Register<PointCollection>("Points", "Polygon", {});
    return dp;
}

Polygon::Polygon() { PointsProperty(); }

void Polygon::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == PointsProperty()) Widget()->update();
    Shape::OnPropertyChanged(args);
}

void Polygon::Draw(QPainter& painter, const QRectF&) const {
    const auto fill = Fill();
    if (IsStroked()) {
        ApplyPen(painter);
    } else {
        // Without this the painter's current pen would still outline the fill.
        painter.setPen(Qt::NoPen);
    }
    painter.setBrush(fill ? QBrush(ToQColor(fill->Color())) : QBrush(Qt::NoBrush));
    // drawPolygon joins the last point to the first: three points give three edges here, but two
    // in Polyline.
    painter.drawPolygon(ToPolygon(Points()));
}

} // namespace Platform::Xaml
