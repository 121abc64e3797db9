#include "platform/xaml/Rectangle.h"

#include "platform/xaml/Painting.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace Platform::Xaml {

void Rectangle::Draw(QPainter& painter, const QRectF& area) const {
    // The outline lies inside the area, so a stroked rectangle keeps its size.
    const double half = IsStroked() ? StrokeThickness() / 2 : 0;
    const QRectF r = area.adjusted(half, half, -half, -half);
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (const auto fill = Fill()) painter.fillRect(IsStroked() ? r : area, ToQColor(fill->Color()));
    if (IsStroked()) {
        ApplyPen(painter);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r);
    }
}

} // namespace Platform::Xaml
