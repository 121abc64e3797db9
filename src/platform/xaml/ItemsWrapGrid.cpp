/*
 * Arranges a panel's child widgets in wrapping lines through a custom Qt layout that the panel's
 * constructor installs on its own widget. Children enter by index and leave through that layout,
 * and both changes make Qt measure again. A single pass over the items serves both for measuring
 * and for placing, so the height reported for a width matches the lines laid out at that width.
 */
#include "platform/xaml/ItemsWrapGrid.h"

#include <QLayout>
#include <QList>
#include <QWidget>

#include <algorithm>

namespace Platform::Xaml {

namespace {

class WrapLayout : public QLayout {
public:
    explicit WrapLayout(QWidget* parent) : QLayout(parent) {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(0);
    }
    // QLayout leaves its items to the subclass; deleting a QWidgetItem does not delete its widget.
    ~WrapLayout() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }

    void InsertWidget(int index, QWidget* widget) {
        addChildWidget(widget);
        // An index past the end appends: index 7 with 3 items becomes 3.
        mItems.insert(std::clamp<qsizetype>(index, 0, mItems.size()), new QWidgetItem(widget));
        invalidate();
    }

    void addItem(QLayoutItem* item) override { mItems.append(item); }
    int count() const override { return static_cast<int>(mItems.size()); }
    QLayoutItem* itemAt(int index) const override { return index >= 0 && index < mItems.size() ? mItems[index] : nullptr; }
    QLayoutItem* takeAt(int index) override { return index >= 0 && index < mItems.size() ? mItems.takeAt(index) : nullptr; }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return Arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        Arrange(rect, true);
    }
    QSize sizeHint() const override {
        // One line, as wide as all the children, unless a width is given.
        int width = 0, height = 0;
        for (const QLayoutItem* item : mItems) {
            if (item->isEmpty()) continue;
            width += item->sizeHint().width();
            height = std::max(height, item->sizeHint().height());
        }
        return {width, height};
    }
    QSize minimumSize() const override {
        QSize size;
        for (const QLayoutItem* item : mItems) size = size.expandedTo(item->sizeHint());
        return size;
    }

private:
    // Lays the children out in rect's width; the height the lines take.
    int Arrange(const QRect& rect, bool place) const {
        int x = rect.x(), y = rect.y(), line = 0;
        for (QLayoutItem* item : mItems) {
            if (item->isEmpty()) continue;
            const QSize size = item->sizeHint();
            // right() is x + width - 1, hence the + 1. The first child of a line stays there even
            // when it is too wide, so no line is left empty. In width 100, with children 40, 40
            // and 30 wide and 20 high, the third would end at 110, so it starts a line at y 20 and
            // the result is 40.
            if (x > rect.x() && x + size.width() > rect.right() + 1) {
                x = rect.x();
                y += line;
                line = 0;
            }
            if (place) item->setGeometry(QRect(QPoint(x, y), size));
            x += size.width();
            line = std::max(line, size.height());
        }
        return y + line - rect.y();
    }

    QList<QLayoutItem*> mItems;
};

} // namespace

ItemsWrapGrid::ItemsWrapGrid() : Panel(std::make_unique<QWidget>()) {
    new WrapLayout(Widget());
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    Widget()->setSizePolicy(policy);
}

void ItemsWrapGrid::PlaceWidget(size_t index, FrameworkElement& child) {
    // The cast holds because the constructor installed a WrapLayout and nothing here replaces it.
    static_cast<WrapLayout*>(Widget()->layout())->InsertWidget(static_cast<int>(index), child.Widget());
}

} // namespace Platform::Xaml

namespace Platform::Xaml {

// Taken out through the layout, so that the lines are counted again.
void ItemsWrapGrid::UnplaceWidget(FrameworkElement& child) {
    if (child.Widget()) Widget()->layout()->removeWidget(child.Widget());
    Panel::UnplaceWidget(child);
}

} // namespace Platform::Xaml
