/*
 * Paints a frame around a single child and keeps the child clear of it. View paints from the
 * owner's current properties, while the widget's layout holds the child inside margins made of
 * line and padding. OnPropertyChanged decides which of the two a change touches: margins, a
 * repaint, or both.
 */
#include "platform/xaml/Border.h"

#include "platform/xaml/Painting.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

namespace Platform::Xaml {

namespace {
// A stored value of another type, an empty one included, reads as no brush.
std::optional<SolidColorBrush> BrushOf(const std::any& value) {
    if (const auto* brush = std::any_cast<SolidColorBrush>(&value)) return *brush;
    return std::nullopt;
}
} // namespace

class Border::View : public QWidget {
public:
    explicit View(Border& owner) : mOwner(owner) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, mOwner.CornerRadius() > 0);
        const double t = mOwner.BorderThickness();
        const QRectF outer = QRectF(rect());
        const double r = mOwner.CornerRadius();
        QPainterPath outerPath;
        outerPath.addRoundedRect(outer, r, r);
        const auto line = mOwner.BorderBrush();
        // A fully transparent brush or a zero thickness counts as no line, and the background then
        // fills the whole outer shape.
        const bool lined = line && line->Color().A != 0 && t > 0;
        QPainterPath inner;
        const QRectF in = outer.adjusted(t, t, -t, -t);
        // The inner radius shrinks by the thickness so both curves stay parallel. A 100 by 50
        // widget with thickness 2 and radius 8 gets a 96 by 46 inner shape with radius 6; at
        // thickness 10 the radius stops at 0 and the inner corners are square.
        inner.addRoundedRect(in, std::max(0.0, r - t), std::max(0.0, r - t));
        // The line is a ring: a see-through background must not show the line's colour
        // through it, and a see-through line leaves the background under it whole.
        if (const auto fill = mOwner.Background()) painter.fillPath(lined ? inner : outerPath, ToQColor(fill->Color()));
        if (lined) painter.fillPath(outerPath.subtracted(inner), ToQColor(line->Color()));
    }

private:
    Border& mOwner;
};

const DependencyProperty* Border::BackgroundProperty() {
    static const auto* dp = DependencyProperty::Register<SolidColorBrush>("Background", "Border", SolidColorBrush(Colors::Transparent));
    return dp;
}
const DependencyProperty* Border::BorderBrushProperty() {
    static const auto* dp = DependencyProperty::Register<SolidColorBrush>("BorderBrush", "Border", SolidColorBrush(Colors::Transparent));
    return dp;
}
const DependencyProperty* Border::BorderThicknessProperty() {
    static const auto* dp = DependencyProperty::Register<double>("BorderThickness", "Border", 0.0);
    return dp;
}
const DependencyProperty* Border::PaddingProperty() {
    static const auto* dp = DependencyProperty::Register<double>("Padding", "Border", 0.0);
    return dp;
}
const DependencyProperty* Border::CornerRadiusProperty() {
    static const auto* dp = DependencyProperty::Register<double>("CornerRadius", "Border", 0.0);
    return dp;
}

// View only stores the reference here; it reads properties when painting, after construction is
// over.
Border::Border() : FrameworkElement(std::make_unique<View>(*this)) {
    BackgroundProperty(), BorderBrushProperty(), BorderThicknessProperty(), PaddingProperty(), CornerRadiusProperty();
    auto* layout = new QVBoxLayout(Widget());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

// Qt deletes child widgets together with their parent, so the child's widget is taken out first. A
// child still held elsewhere keeps a working widget.
Border::~Border() { Child(nullptr); }

std::optional<SolidColorBrush> Border::Background() const { return BrushOf(GetValue(BackgroundProperty())); }
std::optional<SolidColorBrush> Border::BorderBrush() const { return BrushOf(GetValue(BorderBrushProperty())); }

void Border::Child(std::shared_ptr<FrameworkElement> child) {
    // The old child is let go before the parent check below, so setting the current child again
    // passes it.
    if (mChild) {
        mChild->Widget()->setParent(nullptr);
        SetParent(*mChild, nullptr);
    }
    mChild = std::move(child);
    if (mChild) {
        if (mChild->Parent()) throw std::invalid_argument("Border: the child already has a parent");
        Widget()->layout()->addWidget(mChild->Widget());
        SetParent(*mChild, this);
    }
}

bool Border::AddLayoutChild(std::shared_ptr<FrameworkElement> child) {
    // A second child is refused and the first stays, unlike Child, which replaces it.
    if (mChild) return false;
    Child(std::move(child));
    return true;
}

std::vector<FrameworkElement*> Border::LogicalChildren() const {
    if (!mChild) return {};
    return {mChild.get()};
}

void Border::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    // Both go into one margin, rounded after adding: thickness 1.5 and padding 6 give 7.5, so 8 on
    // each side. The thickness counts even when the brush is transparent.
    if (args.Property == BorderThicknessProperty() || args.Property == PaddingProperty()) {
        const int m = static_cast<int>(std::lround(BorderThickness() + Padding()));
        Widget()->layout()->setContentsMargins(m, m, m, m);
    }
    // Padding is absent because the painting does not use it. The radius changes only the
    // painting, so the child is not moved in from rounded corners.
    if (args.Property == BackgroundProperty() || args.Property == BorderBrushProperty() ||
        args.Property == BorderThicknessProperty() || args.Property == CornerRadiusProperty()) {
        Widget()->update();
    }
    FrameworkElement::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
