/*
 * Places child widgets at coordinates stored on the children themselves. PlaceWidget hands each
 * child to CanvasLayout, which pairs the widget with its element so that setGeometry can look up
 * Left and Top. A change to either property invalidates the parent canvas's layout, and Qt then
 * runs setGeometry again.
 */
#include "platform/xaml/Canvas.h"

#include <QLayout>
#include <QWidget>

#include <cmath>

namespace Platform::Xaml {

namespace {

// Holds the element without owning it, so the element must outlive its item in the layout.
class PlacedItem : public QWidgetItem {
public:
    PlacedItem(QWidget* widget, const FrameworkElement* element) : QWidgetItem(widget), mElement(element) {}
    const FrameworkElement* Element() const { return mElement; }

private:
    const FrameworkElement* mElement;
};

class CanvasLayout : public QLayout {
public:
    explicit CanvasLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    // Deleting an item leaves its widget alive, as a QWidgetItem does not own the widget.
    ~CanvasLayout() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }
    // Children must come in this way, because setGeometry casts each item to PlacedItem. An index
    // past the end appends: index 9 among 3 items becomes 3.
    void AddChild(QWidget* widget, size_t index, const FrameworkElement* element) {
        addChildWidget(widget);
        mItems.insert(mItems.begin() + static_cast<ptrdiff_t>(std::min(index, mItems.size())), new PlacedItem(widget, element));
        invalidate();
    }
    void addItem(QLayoutItem* item) override { mItems.push_back(item); }
    int count() const override { return static_cast<int>(mItems.size()); }
    QLayoutItem* itemAt(int index) const override {
        return index >= 0 && index < count() ? mItems[static_cast<size_t>(index)] : nullptr;
    }
    // The caller owns the returned item; null past the end is what stops the destructor's loop.
    QLayoutItem* takeAt(int index) override {
        if (index < 0 || index >= count()) return nullptr;
        QLayoutItem* item = mItems[static_cast<size_t>(index)];
        mItems.erase(mItems.begin() + index);
        return item;
    }
    // A canvas takes the room it is given; its children do not size it.
    QSize sizeHint() const override { return QSize(0, 0); }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        for (QLayoutItem* item : mItems) {
            auto* placed = static_cast<PlacedItem*>(item);
            if (placed->isEmpty()) continue;
            QWidget* w = placed->widget();
            // The maximum is applied last and so wins over the minimum. A hint of 80 by 20 with a
            // minimum width of 100 gives 100 by 20.
            const QSize size = w->sizeHint().expandedTo(w->minimumSize()).boundedTo(w->maximumSize());
            // Offsets count from the layout's rectangle and round to whole pixels: Left 10.5 in a
            // rectangle at x 0 gives 11. Negative offsets are not clamped.
            const QPoint at(rect.x() + static_cast<int>(std::lround(Canvas::GetLeft(*placed->Element()))),
                            rect.y() + static_cast<int>(std::lround(Canvas::GetTop(*placed->Element()))));
            w->setGeometry(QRect(at, size));
        }
    }

private:
    std::vector<QLayoutItem*> mItems;
};

// Left and Top can be set on an element outside a canvas; the value is then stored and no layout
// is touched.
void Relayout(DependencyObject& sender, const DependencyPropertyChangedEventArgs&) {
    auto* element = dynamic_cast<FrameworkElement*>(&sender);
    if (!element) return;
    if (auto* canvas = dynamic_cast<Canvas*>(element->Parent())) canvas->Widget()->layout()->invalidate();
}

} // namespace

const DependencyProperty* Canvas::LeftProperty() {
    static const auto* dp = DependencyProperty::RegisterAttached<double>("Left", "Canvas", 0.0, &Relayout);
    return dp;
}
const DependencyProperty* Canvas::TopProperty() {
    static const auto* dp = DependencyProperty::RegisterAttached<double>("Top", "Canvas", 0.0, &Relayout);
    return dp;
}

Canvas::Canvas() : Panel(std::make_unique<QWidget>()) {
    LeftProperty(), TopProperty();
    // Passing the widget installs the layout on it, and Qt deletes it with the widget.
    // PlaceWidget's cast depends on this type.
    new CanvasLayout(Widget());
}

void Canvas::PlaceWidget(size_t index, FrameworkElement& child) {
    static_cast<CanvasLayout*>(Widget()->layout())->AddChild(child.Widget(), index, &child);
}

} // namespace Platform::Xaml
