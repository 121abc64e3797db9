/*
 * A shape that adds only the drawing of an ellipse.
 */
#pragma once

#include "platform/xaml/Shape.h"

namespace Platform::Xaml {

class Ellipse : public Shape {
protected:
    void Draw(QPainter& painter, const QRectF& area) const override;
};

} // namespace Platform::Xaml
