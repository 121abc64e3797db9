/*
 * Arranges a grid's child widgets in rows and columns through a custom Qt layout installed on the
 * grid's widget. Definitions live in dependency properties; when they change, OnPropertyChanged
 * copies their lengths into the layout and invalidates it. A child's cell is not stored in the
 * layout but read from its attached values during a pass, and changing such a value invalidates
 * the layout of the parent grid. In a pass, Sizes works out the lengths along one axis, Edges
 * turns them into pixel positions, and setGeometry places the widgets between those.
 */
#include "platform/xaml/Grid.h"

#include <QLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace Platform::Xaml {

namespace {

// Where a child sits, read from its attached values when the grid lays out.
class CellItem : public QWidgetItem {
public:
    CellItem(QWidget* widget, const FrameworkElement* element) : QWidgetItem(widget), mElement(element) {}
    const FrameworkElement* Element() const { return mElement; }

private:
    // Borrowed, not owned: the element must still exist whenever the layout measures or places
    // this item.
    const FrameworkElement* mElement;
};

struct Span {
    int first = 0;
    int count = 1;
};

// Forces a cell range into n definitions, where n must be at least 1. The start is clamped first
// because the room left for count depends on it: first 5, count 2 with n 3 gives first 2, count 1.
Span Clamp(int first, int count, int n) {
    first = std::clamp(first, 0, n - 1);
    count = std::clamp(count, 1, n - first);
    return {first, count};
}

// Equal minimum and maximum is the state Qt's setFixedWidth leaves; such a widget keeps its width
// and is centred instead of stretched.
bool FixedWidth(const QWidget* w) { return w->minimumWidth() == w->maximumWidth(); }
bool FixedHeight(const QWidget* w) { return w->minimumHeight() == w->maximumHeight(); }

class GridLayout : public QLayout {
public:
    explicit GridLayout(QWidget* parent) : QLayout(parent) {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(0);
    }
    // QLayout leaves deleting the items to its subclass. takeAt returns null once the list is
    // empty, which ends the loop; deleting an item does not delete its widget.
    ~GridLayout() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }

    // addChildWidget only reparents the widget, so the item is inserted separately. An index past
    // the end appends. The position in the list has no influence on the cell.
    void AddChild(QWidget* widget, size_t index, const FrameworkElement* element) {
        addChildWidget(widget);
        mItems.insert(mItems.begin() + static_cast<ptrdiff_t>(std::min(index, mItems.size())), new CellItem(widget, element));
        invalidate();
    }
    // Must never be empty, since the span clamping needs at least one definition; the same holds
    // for columns.
    std::vector<GridLength> rows{GridLength::Star()};
    std::vector<GridLength> columns{GridLength::Star()};

    // Measuring and placing cast items to CellItem, so nothing else may be added here.
    void addItem(QLayoutItem* item) override { mItems.push_back(item); }
    int count() const override { return static_cast<int>(mItems.size()); }
    QLayoutItem* itemAt(int index) const override {
        return index >= 0 && index < count() ? mItems[static_cast<size_t>(index)] : nullptr;
    }
    // Hands ownership of the item to the caller.
    QLayoutItem* takeAt(int index) override {
        if (index < 0 || index >= count()) return nullptr;
        QLayoutItem* item = mItems[static_cast<size_t>(index)];
        mItems.erase(mItems.begin() + index);
        return item;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }
    // A total of -1 asks for natural sizes, in which a star counts as its content. Rounding up
    // keeps a fractional sum from cutting content off.
    QSize sizeHint() const override {
        const auto w = Sizes(columns, -1, true);
        const auto h = Sizes(rows, -1, false);
        return QSize(static_cast<int>(std::ceil(Sum(w))), static_cast<int>(std::ceil(Sum(h))));
    }
    // Lets a parent shrink the grid below the size of its content.
    QSize minimumSize() const override { return QSize(0, 0); }

    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        const auto widths = Sizes(columns, rect.width(), true);
        const auto heights = Sizes(rows, rect.height(), false);
        const auto xs = Edges(widths, rect.x());
        const auto ys = Edges(heights, rect.y());
        for (QLayoutItem* item : mItems) {
            auto* cell = static_cast<CellItem*>(item);
            // Hidden widgets take no part in the layout.
            if (cell->isEmpty()) continue;
            const Span r = RowSpan(*cell->Element());
            const Span c = ColumnSpan(*cell->Element());
            // The edge lists hold one entry more than the definitions, so first + count is valid
            // for the last cell too. QRect's second corner is inclusive, hence the -1: edges 100
            // and 300 cover pixels 100 to 299.
            QRect area(QPoint(xs[c.first], ys[r.first]), QPoint(xs[c.first + c.count] - 1, ys[r.first + r.count] - 1));
            QWidget* w = cell->widget();
            QRect placed = area;
            if (FixedWidth(w)) {
                placed.setWidth(w->minimumWidth());
                // In a 200 pixel area starting at 100, a widget 50 wide lands at 175. One wider
                // than the area gets a negative offset and overhangs on both sides.
                placed.moveLeft(area.left() + (area.width() - w->minimumWidth()) / 2);
            }
            if (FixedHeight(w)) {
                placed.setHeight(w->minimumHeight());
                placed.moveTop(area.top() + (area.height() - w->minimumHeight()) / 2);
            }
            w->setGeometry(placed);
        }
    }

private:
    Span RowSpan(const FrameworkElement& e) const {
        return Clamp(Grid::GetRow(e), Grid::GetRowSpan(e), static_cast<int>(rows.size()));
    }
    Span ColumnSpan(const FrameworkElement& e) const {
        return Clamp(Grid::GetColumn(e), Grid::GetColumnSpan(e), static_cast<int>(columns.size()));
    }

    // The size of each definition along one axis; total < 0 asks for the natural sizes.
    std::vector<double> Sizes(const std::vector<GridLength>& defs, int total, bool horizontal) const {
        std::vector<double> sizes(defs.size(), 0.0);
        std::vector<double> content(defs.size(), 0.0);
        for (QLayoutItem* item : mItems) {
            auto* cell = static_cast<CellItem*>(item);
            if (cell->isEmpty()) continue;
            const Span s = horizontal ? ColumnSpan(*cell->Element()) : RowSpan(*cell->Element());
            // A child spanning several definitions adds nothing to the content size of any of
            // them.
            if (s.count != 1) continue;
            const QSize hint = cell->widget()->sizeHint().expandedTo(cell->widget()->minimumSize());
            const double want = horizontal ? (FixedWidth(cell->widget()) ? cell->widget()->minimumWidth() : hint.width())
                                           : (FixedHeight(cell->widget()) ? cell->widget()->minimumHeight() : hint.height());
            content[static_cast<size_t>(s.first)] = std::max(content[static_cast<size_t>(s.first)], want);
        }
        double used = 0, stars = 0;
        for (size_t i = 0; i < defs.size(); ++i) {
            if (defs[i].IsAbsolute()) sizes[i] = defs[i].Value;
            else if (defs[i].IsAuto() || total < 0) sizes[i] = content[i];
            if (defs[i].IsStar()) stars += defs[i].Value;
            if (!defs[i].IsStar() || total < 0) used += sizes[i];
        }
        // With total 300, a fixed 100, an Auto of content 50 and stars 1 and 2, 150 is left and
        // the stars get 50 and 100. When the others already exceed the total, stars shrink to 0.
        if (total >= 0 && stars > 0) {
            const double left = std::max(0.0, total - used);
            for (size_t i = 0; i < defs.size(); ++i) {
                if (defs[i].IsStar()) sizes[i] = left * defs[i].Value / stars;
            }
        }
        return sizes;
    }
    static double Sum(const std::vector<double>& v) {
        double s = 0;
        for (double d : v) s += d;
        return s;
    }
    // The pixel edges of the cells, rounded so that neighbours share an edge.
    static std::vector<int> Edges(const std::vector<double>& sizes, int origin) {
        std::vector<int> edges{origin};
        // The running sum stays unrounded so that errors don't add up: three equal shares of 100
        // give edges 0, 33, 67, 100.
        double at = origin;
        for (double s : sizes) {
            at += s;
            edges.push_back(static_cast<int>(std::lround(at)));
        }
        return edges;
    }

    std::vector<QLayoutItem*> mItems;
};

// The cast holds because the constructor installs a GridLayout on the widget.
GridLayout* LayoutOf(const Grid& grid) { return static_cast<GridLayout*>(grid.Widget()->layout()); }

// Runs on the child whose attached value changed. Without a Grid as parent there is nothing to do,
// as the value is read at layout time.
void Relayout(DependencyObject& sender, const DependencyPropertyChangedEventArgs&) {
    auto* element = dynamic_cast<FrameworkElement*>(&sender);
    if (!element) return;
    if (auto* grid = dynamic_cast<Grid*>(element->Parent())) grid->Widget()->layout()->invalidate();
}

} // namespace

const DependencyProperty* Grid::RowDefinitionsProperty() {
    static const auto* dp = DependencyProperty::Register<std::vector<RowDefinition>>("RowDefinitions", "Grid", {});
    return dp;
}
const DependencyProperty* Grid::ColumnDefinitionsProperty() {
    static const auto* dp = DependencyProperty::Register<std::vector<ColumnDefinition>>("ColumnDefinitions", "Grid", {});
    return dp;
}
const DependencyProperty* Grid::RowProperty() {
    static const auto* dp = DependencyProperty::RegisterAttached<int>("Row", "Grid", 0, &Relayout);
    return dp;
}
const DependencyProperty* Grid::ColumnProperty() {
    static const auto* dp = DependencyProperty::RegisterAttached<int>("Column", "Grid", 0, &Relayout);
    return dp;
}
const DependencyProperty* Grid::RowSpanProperty() {
    static const auto* dp = DependencyProperty::RegisterAttached<int>("RowSpan", "Grid", 1, &Relayout);
    return dp;
}
const DependencyProperty* Grid::ColumnSpanProperty() {
    static const auto* dp = DependencyProperty::RegisterAttached<int>("ColumnSpan", "Grid", 1, &Relayout);
    return dp;
}

Grid::Grid() : Panel(std::make_unique<QWidget>()) {
    // Calling the accessors runs their one-time registration, so the properties exist once the
    // first Grid does.
    RowDefinitionsProperty(), ColumnDefinitionsProperty(), RowProperty(), ColumnProperty(), RowSpanProperty(),
        ColumnSpanProperty();
    // Constructing the layout with the widget as parent installs it there, and the widget then
    // owns it.
    new GridLayout(Widget());
}

void Grid::AddRowDefinition(RowDefinition row) {
    // The getter returns a copy, so the extended list has to be set back to take effect and reach
    // the layout.
    auto rows = RowDefinitions();
    rows.push_back(row);
    RowDefinitions(std::move(rows));
}

void Grid::AddColumnDefinition(ColumnDefinition column) {
    auto columns = ColumnDefinitions();
    columns.push_back(column);
    ColumnDefinitions(std::move(columns));
}

void Grid::PlaceWidget(size_t index, FrameworkElement& child) { LayoutOf(*this)->AddChild(child.Widget(), index, &child); }

void Grid::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == RowDefinitionsProperty()) {
        std::vector<GridLength> rows;
        for (const auto& r : RowDefinitions()) rows.push_back(r.Height);
        // Keeps the layout's list non-empty: clearing the definitions brings back the single star
        // row.
        if (rows.empty()) rows.push_back(GridLength::Star());
        LayoutOf(*this)->rows = rows;
        LayoutOf(*this)->invalidate();
    } else if (args.Property == ColumnDefinitionsProperty()) {
        std::vector<GridLength> columns;
        for (const auto& c : ColumnDefinitions()) columns.push_back(c.Width);
        if (columns.empty()) columns.push_back(GridLength::Star());
        LayoutOf(*this)->columns = columns;
        LayoutOf(*this)->invalidate();
    }
    Panel::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
