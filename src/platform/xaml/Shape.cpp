/*
 * Connects the brush and thickness properties of a figure to Qt painting. A private widget
 * receives the paint event and passes a painter and its own rectangle to the owner's Draw, which
 * derived classes supply. They can use ApplyPen to set up the outline. A change to one of the
 * three properties asks the widget for a repaint, so Draw works from the current values and
 * nothing drawn is cached here.
 */
#include "platform/xaml/Shape.h"

#include "platform/xaml/Painting.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace Platform::Xaml {

namespace {
std::optional<SolidColorBrush> BrushOf(const std::any& value) {
    // The pointer form of any_cast yields null for an empty value or another type, so such a value
    // becomes nullopt instead of an exception.
    if (const auto* brush = std::any_cast<SolidColorBrush>(&value)) return *brush;
    return std::nullopt;
}

} // namespace

class Shape::View : public QWidget {
public:
    explicit View(const Shape& owner) : mOwner(owner) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        mOwner.Draw(painter, QRectF(rect()));
    }

private:
    const Shape& mOwner;
};

const DependencyProperty* Shape::FillProperty() {
    static const auto* dp = DependencyProperty::Register<SolidColorBrush>("Fill", "Shape", SolidColorBrush(Colors::Transparent));
    return dp;
}
const DependencyProperty* Shape::StrokeProperty() {
    static const auto* dp = DependencyProperty::Register<SolidColorBrush>("Stroke", "Shape", SolidColorBrush(Colors::Transparent));
    return dp;
}
const DependencyProperty* Shape::StrokeThicknessProperty() {
    static const auto* dp = DependencyProperty::Register<double>("StrokeThickness", "Shape", 1.0);
    return dp;
}

// The view receives *this before the Shape is built, which works because it merely stores the
// reference; Draw may not run until construction has ended. The calls in the body register the
// properties.
Shape::Shape() : FrameworkElement(std::make_unique<View>(*this)) { FillProperty(), StrokeProperty(), StrokeThicknessProperty(); }

bool Shape::IsStroked() const {
    const auto stroke = Stroke();
    // The default stroke is transparent, with alpha 0, so a new shape has no outline even though
    // its default thickness is 1.
    return stroke && stroke->Color().A != 0 && StrokeThickness() > 0;
}

void Shape::ApplyPen(QPainter& painter) const {
    if (!IsStroked()) {
        painter.setPen(Qt::NoPen);
        return;
    }
    // IsStroked has already established that Stroke holds a value, so it can be dereferenced here.
    QPen pen(ToQColor(Stroke()->Color()));
    pen.setWidthF(StrokeThickness());
    painter.setPen(pen);
}

std::optional<SolidColorBrush> Shape::Fill() const { return BrushOf(GetValue(FillProperty())); }
std::optional<SolidColorBrush> Shape::Stroke() const { return BrushOf(GetValue(StrokeProperty())); }

void Shape::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == FillProperty() || args.Property == StrokeProperty() || args.Property == StrokeThicknessProperty()) {
        // update() queues a paint event rather than painting at once, so Qt can merge several
        // changes into one repaint.
        Widget()->update();
    }
    FrameworkElement::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
