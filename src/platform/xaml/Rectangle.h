/*
 * Adds to Shape only the drawing of an upright rectangle.
 */
#pragma once

#include "platform/xaml/Shape.h"

namespace Platform::Xaml {

class Rectangle : public Shape {
protected:
    void Draw(QPainter& painter, const QRectF& area) const override;
};

} // namespace Platform::Xaml
