/*
 * Paints an ellipse that fills the given area, outline included, with the shape's own pen and
 * fill.
 */
#include "platform/xaml/Ellipse.h"

#include "platform/xaml/Painting.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace Platform::Xaml {

void Ellipse::Draw(QPainter& painter, const QRectF& area) const {
    // The pen straddles the outline, so half of it is kept inside the area: thickness 4 insets
    // each side by 2.
    const double half = IsStroked() ? StrokeThickness() / 2 : 0;
    ApplyPen(painter);
    const auto fill = Fill();
    painter.setBrush(fill ? QBrush(ToQColor(fill->Color())) : QBrush(Qt::NoBrush));
    painter.drawEllipse(area.adjusted(half, half, -half, -half));
}

} // namespace Platform::Xaml
