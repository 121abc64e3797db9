#include "platform/xaml/ListViewBase.h"

#include "platform/xaml/DragDrop.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace Platform::Xaml {

// ---- ListViewItem

class ListViewItem::View : public QWidget {
public:
    View(ListViewItem* owner, QWidget* host) : QWidget(host), mOwner(owner) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
        setAutoFillBackground(false);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        mDragged = false;
        mPressed = event->button() == Qt::LeftButton && mOwner->mCanDrag && mOwner->mCanDrag();
        if (mPressed) {
            mPressAt = event->position();
            // Taken here, so that a list this one sits in does not drag it as its own item.
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (mPressed && (event->buttons() & Qt::LeftButton) &&
            (event->position() - mPressAt).manhattanLength() >= QApplication::startDragDistance() && mOwner->mStartDrag) {
            mPressed = false;
            mDragged = true;
            mOwner->mStartDrag();
            event->accept();
            return;
        }
        QWidget::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        mPressed = false;
        // The release that ends a drag is no click.
        if (std::exchange(mDragged, false)) {
            event->accept();
            return;
        }
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && mOwner->mClicked) {
            mOwner->mClicked();
        }
        QWidget::mouseReleaseEvent(event);
    }

private:
    ListViewItem* mOwner;
    QPointF mPressAt;
    bool mPressed = false;
    bool mDragged = false;
};

const DependencyProperty* ListViewItem::IsSelectedProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("IsSelected", "ListViewItem", false);
    return dp;
}

namespace {

// The second click of a double click is a double tap, not a second click on the item: the
// release that ends it goes no further than the item.
class DoubleClickReleaseFilter : public QObject {
public:
    explicit DoubleClickReleaseFilter(QObject* watched) : QObject(watched) { watched->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease) {
            return false;
        }
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        if (type == QEvent::MouseButtonPress) mDoubleClicked = false;
        if (type == QEvent::MouseButtonDblClick) mDoubleClicked = true;
        if (type == QEvent::MouseButtonRelease && mDoubleClicked) {
            mDoubleClicked = false;
            event->accept();
            return true;
        }
        return false;
    }

private:
    bool mDoubleClicked = false;
};

} // namespace

ListViewItem::ListViewItem(QWidget* host) : FrameworkElement(std::make_unique<View>(this, host)) {
    IsSelectedProperty();
    new DoubleClickReleaseFilter(Widget());
}

ListViewItem::~ListViewItem() {
    if (mContent && mContent.use_count() == 1) {
        // Nobody else keeps the content: it goes with its widget still in place, which is
        // cheaper than taking the widget out of the window first.
        SetParent(*mContent, nullptr);
        mContent.reset();
        return;
    }
    Content(nullptr);
}

void ListViewItem::Content(std::shared_ptr<FrameworkElement> content) {
    if (mContent) {
        Widget()->layout()->removeWidget(mContent->Widget());
        mContent->Widget()->setParent(nullptr);
        SetParent(*mContent, nullptr);
    }
    mContent = std::move(content);
    if (mContent) {
        SetParent(*mContent, this);
        Widget()->layout()->addWidget(mContent->Widget());
    }
}

std::vector<FrameworkElement*> ListViewItem::LogicalChildren() const {
    return mContent ? std::vector<FrameworkElement*>{mContent.get()} : std::vector<FrameworkElement*>{};
}

void ListViewItem::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == IsSelectedProperty()) {
        auto* widget = Widget();
        widget->setAutoFillBackground(IsSelected());
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, palette.color(QPalette::Highlight));
        widget->setPalette(palette);
    }
    FrameworkElement::OnPropertyChanged(args);
}

// ---- ListViewBase

const DependencyProperty* ListViewBase::IsItemClickEnabledProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("IsItemClickEnabled", "ListViewBase", false);
    return dp;
}

const DependencyProperty* ListViewBase::CanDragItemsProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("CanDragItems", "ListViewBase", false);
    return dp;
}

const DependencyProperty* ListViewBase::SelectionModeProperty() {
    static const auto* dp =
        DependencyProperty::Register<ListViewSelectionMode>("SelectionMode", "ListViewBase", ListViewSelectionMode::Single);
    return dp;
}

ListViewBase::ListViewBase() : Selector(std::make_unique<QScrollArea>()) {
    IsItemClickEnabledProperty();
    SelectionModeProperty();
    CanDragItemsProperty();
    auto* area = ScrollArea();
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    mHost = new QWidget;
    area->setWidget(mHost);
}

ListViewBase::~ListViewBase() {
    DropSource();
    // The views below are gone: take the containers' widgets back from the host, which
    // would otherwise delete what the containers own.
    // A container nobody else keeps goes with its widget in place (see ~ListViewItem).
    for (auto& container : mContainers) {
        if (!container) continue;
        container->mClicked = nullptr;
        container->mCanDrag = nullptr;
        container->mStartDrag = nullptr;
        SetParent(*container, nullptr);
        if (container.use_count() == 1) {
            container.reset();
        } else {
            container->Widget()->setParent(nullptr);
        }
    }
    mContainers.clear();
}

QScrollArea* ListViewBase::ScrollArea() const { return static_cast<QScrollArea*>(Widget()); }

ListViewItem* ListViewBase::ContainerFromIndex(size_t index) const {
    if (index >= mContainers.size()) return nullptr;
    BuildDue(index);
    return mContainers[index].get();
}

void ListViewBase::BuildDue(size_t index) const {
    if (index >= mFirst && index < mLast && !mContainers[index]) const_cast<ListViewBase*>(this)->Realize(index);
}

ListViewItem* ListViewBase::ContainerFromItem(const std::any& item) const {
    const int index = IndexOf(item);
    return index < 0 ? nullptr : ContainerFromIndex(static_cast<size_t>(index));
}

int ListViewBase::IndexFromContainer(const FrameworkElement& container) const {
    for (size_t i = mFirst; i < mLast && i < mContainers.size(); ++i) {
        if (mContainers[i].get() == &container) return static_cast<int>(i);
    }
    return -1;
}

void ListViewBase::ScrollIntoView(const std::any& item) {
    const int index = IndexOf(item);
    if (index >= 0) ScrollIndexIntoView(static_cast<size_t>(index));
}

void ListViewBase::ScrollIndexIntoView(size_t index) {
    if (auto* container = ContainerFromIndex(index)) {
        mHost->adjustSize();
        ScrollArea()->ensureWidgetVisible(container->Widget(), 0, 0);
    }
}

void ListViewBase::PerformItemClick(size_t index) {
    if (index >= ItemCount()) return;
    const std::any item = ItemAt(index);
    if (IsItemClickEnabled()) ItemClick.Raise(*this, ItemClickEventArgs{item});
    // The handler may have changed the list.
    if (SelectionMode() != ListViewSelectionMode::None && index < ItemCount()) SelectedIndex(static_cast<int>(index));
}

void ListViewBase::Realize(size_t index) {
    // Made in the host: a widget made alone is a window, and turning it into a child costs
    // more than the rest of the container.
    auto container = std::make_shared<ListViewItem>(mHost);
    container->Content(MakeContentFor(ItemAt(index)));
    SetParent(*container, this);
    ListViewItem* raw = container.get();
    container->mClicked = [this, raw] {
        const int at = IndexFromContainer(*raw);
        if (at >= 0) PerformItemClick(static_cast<size_t>(at));
    };
    container->mCanDrag = [this] { return CanDragItems(); };
    container->mStartDrag = [this, raw] {
        const int at = IndexFromContainer(*raw);
        if (at >= 0 && CanDragItems()) DragDrop::DragItems(*this, {ItemAt(static_cast<size_t>(at))});
    };
    if (SelectedIndex() == static_cast<int>(index)) container->SetValue(ListViewItem::IsSelectedProperty(), true);
    mContainers[index] = container;
    PlaceContainer(index, container->Widget());
}

void ListViewBase::Drop(size_t index) {
    auto container = std::move(mContainers.at(index));
    if (!container) return;
    UnplaceContainer(index, container->Widget());
    container->mClicked = nullptr;
    container->mCanDrag = nullptr;
    container->mStartDrag = nullptr;
    SetParent(*container, nullptr);
    // A container nobody else keeps goes with its widget in place (see ~ListViewItem).
    if (container.use_count() > 1) container->Widget()->setParent(nullptr);
}

void ListViewBase::SetRealizedRange(size_t first, size_t last, bool buildNow) {
    last = std::min(last, mContainers.size());
    first = std::min(first, last);
    for (size_t i = mFirst; i < mLast; ++i) {
        if (i < first || i >= last) Drop(i);
    }
    mFirst = first;
    mLast = last;
    if (buildNow) BuildRealizedRange();
}

void ListViewBase::BuildRealizedRange() {
    for (size_t i = mFirst; i < mLast; ++i) {
        if (!mContainers[i]) Realize(i);
    }
}

void ListViewBase::OnItemInserted(size_t index) {
    mContainers.insert(mContainers.begin() + static_cast<std::ptrdiff_t>(index), nullptr);
    if (!Virtualizes()) {
        mFirst = 0;
        mLast = mContainers.size();
        Realize(index);
        return;
    }
    if (index < mFirst) {
        ++mFirst;
        ++mLast;
    } else if (index < mLast) {
        ++mLast;
    }
    OnItemsChanged();
}

void ListViewBase::OnItemRemoved(size_t index) {
    Drop(index);
    mContainers.erase(mContainers.begin() + static_cast<std::ptrdiff_t>(index));
    if (index < mFirst) {
        --mFirst;
        --mLast;
    } else if (index < mLast) {
        --mLast;
    }
    if (Virtualizes()) OnItemsChanged();
}

void ListViewBase::OnItemsCleared() {
    for (size_t i = mContainers.size(); i-- > 0;) Drop(i);
    mContainers.clear();
    mFirst = mLast = 0;
    if (Virtualizes()) OnItemsChanged();
}

void ListViewBase::OnSelectionShown(int oldIndex, int newIndex) {
    // The containers are the list's own: only the selection's look changes here.
    if (auto* old = oldIndex >= 0 ? ContainerFromIndex(static_cast<size_t>(oldIndex)) : nullptr) {
        old->SetValue(ListViewItem::IsSelectedProperty(), false);
    }
    for (size_t i = mFirst; i < mLast; ++i) {
        const auto& container = mContainers[i];
        if (container && container->IsSelected() && static_cast<int>(i) != newIndex) {
            container->SetValue(ListViewItem::IsSelectedProperty(), false);
        }
    }
    if (auto* now = newIndex >= 0 ? ContainerFromIndex(static_cast<size_t>(newIndex)) : nullptr) {
        now->SetValue(ListViewItem::IsSelectedProperty(), true);
    }
}

std::vector<FrameworkElement*> ListViewBase::LogicalChildren() const {
    for (size_t i = mFirst; i < mLast; ++i) BuildDue(i);
    std::vector<FrameworkElement*> children;
    children.reserve(mLast - mFirst);
    for (size_t i = mFirst; i < mLast; ++i) {
        if (mContainers[i]) children.push_back(mContainers[i].get());
    }
    return children;
}

bool ListViewBase::AddHandler(const std::string& event, RoutedHandler handler) {
    if (event == "ItemClick") {
        ItemClick.Add([handler](ListViewBase& list, const ItemClickEventArgs&) { handler(list); });
        return true;
    }
    return Selector::AddHandler(event, std::move(handler));
}

// ---- ListView

ListView::ListView() {
    mLayout = new QVBoxLayout(ItemsHost());
    mLayout->setContentsMargins(0, 0, 0, 0);
    mLayout->setSpacing(0);
    mLayout->addStretch(1);
}

void ListView::PlaceContainer(size_t index, QWidget* widget) { mLayout->insertWidget(static_cast<int>(index), widget); }

void ListView::UnplaceContainer(size_t, QWidget* widget) { mLayout->removeWidget(widget); }

// ---- GridView

class GridView::ResizeWatcher : public QObject {
public:
    explicit ResizeWatcher(GridView* owner) : QObject(owner->Widget()), mOwner(owner), mViewport(owner->ScrollArea()->viewport()) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A container asking for another size (its content resized) re-measures the cells.
        // Asked of no widget: the events come also while the view's widgets are taken down.
        const bool viewport = watched == mViewport;
        if ((viewport && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) ||
            (!viewport && event->type() == QEvent::LayoutRequest)) {
            mOwner->UpdateRealized();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    GridView* mOwner;
    QObject* mViewport;
};

const DependencyProperty* GridView::MaximumRowsOrColumnsProperty() {
    static const auto* dp = DependencyProperty::Register<int>("MaximumRowsOrColumns", "GridView", 0);
    return dp;
}

GridView::GridView() {
    MaximumRowsOrColumnsProperty();
    mWatcher = new ResizeWatcher(this);
    ScrollArea()->viewport()->installEventFilter(mWatcher);
    QObject::connect(ScrollArea()->verticalScrollBar(), &QScrollBar::valueChanged, ScrollArea(),
                     [this](int) { UpdateRealized(); });
}

QSize GridView::ViewportSize() const {
    if (Widget()->isVisible()) return ScrollArea()->viewport()->size();
    // A view not shown yet has no laid-out viewport: its own size (less the frame) stands in,
    // worked out once per size as it asks the style.
    if (Widget()->size() != mHiddenSize) {
        mHiddenSize = Widget()->size();
        mHiddenViewport = ScrollArea()->maximumViewportSize();
    }
    return mHiddenViewport;
}

int GridView::WantedColumns() const {
    if (MaximumRowsOrColumns() > 0) return MaximumRowsOrColumns();
    if (mCell.isEmpty()) return mColumns;
    return std::max(1, (ViewportSize().width() + kSpacing) / mCell.width());
}

QRect GridView::CellRect(size_t index) const {
    const int row = static_cast<int>(index) / mColumns;
    const int column = static_cast<int>(index) % mColumns;
    return {column * mCell.width(), row * mCell.height(), mCell.width() - kSpacing, mCell.height() - kSpacing};
}

void GridView::UpdateRealized() {
    // Sizing the host and scrolling report back here; those turns are taken in this one.
    if (mUpdating) {
        mAgain = true;
        return;
    }
    mUpdating = true;
    bool measured = false;
    do {
        mAgain = false;
        const size_t count = ItemCount();
        if (count == 0) {
            mCell = QSize();
            SetRealizedRange(0, 0);
            ItemsHost()->setMinimumSize(0, 0);
            continue;
        }
        // Containers are made for a view someone sees; one nobody sees yet makes them when
        // asked for one.
        const bool seen = Widget()->isVisible();
        // Every cell takes the size of the first container there is (made for the purpose
        // when there is none and no size is known yet).
        const ListViewItem* sample = nullptr;
        for (size_t i = RealizedFirst(); i < RealizedLast() && !sample; ++i) sample = Containers()[i].get();
        if (!sample && mCell.isEmpty()) {
            SetRealizedRange(0, 1);
            sample = Containers()[0].get();
        }
        const int columnsBefore = mColumns;
        if (sample) {
            const QSize hint = sample->Widget()->sizeHint().expandedTo(QSize(1, 1));
            const QSize cell(hint.width() + kSpacing, hint.height() + kSpacing);
            if (cell != mCell) mMoved = true;
            mCell = cell;
        }
        mColumns = WantedColumns();
        if (mColumns != columnsBefore) mMoved = true;
        const int rows = static_cast<int>((count + static_cast<size_t>(mColumns) - 1) / static_cast<size_t>(mColumns));
        const QSize content(mColumns * mCell.width() - kSpacing, rows * mCell.height() - kSpacing);
        if (ItemsHost()->minimumSize() != content) ItemsHost()->setMinimumSize(content);

        const QSize viewport = ViewportSize();
        const int offset = std::clamp(ScrollArea()->verticalScrollBar()->value(), 0, std::max(0, content.height() - viewport.height()));
        // One row either side, so that a step of the wheel or the keys finds its row built.
        const int firstRow = std::max(0, offset / mCell.height() - 1);
        const int lastRow = std::min(rows, (offset + viewport.height()) / mCell.height() + 2);
        const size_t first = static_cast<size_t>(firstRow) * static_cast<size_t>(mColumns);
        const size_t last = std::min(count, static_cast<size_t>(lastRow) * static_cast<size_t>(mColumns));
        // Rows far from the ones built (a jump of the scroll bar) may measure otherwise: their
        // first container is made alone and measured before the rows are built, else the
        // rows would be built for cells that are gone a turn later.
        if (seen && !measured && first < last && !HasContainerIn(first, last)) {
            measured = true;
            SetRealizedRange(first, first + 1);
            mAgain = true;
            continue;
        }
        if (mMeasureOnly) break;
        SetRealizedRange(first, last, seen);
        // Containers made now were put in their cells; the others moved only when items came
        // or went before them or the cells changed.
        if (mMoved) {
            mMoved = false;
            for (size_t i = RealizedFirst(); i < RealizedLast(); ++i) {
                if (!Containers()[i]) continue;
                QWidget* widget = Containers()[i]->Widget();
                const QRect cell = CellRect(i);
                if (widget->geometry() != cell) widget->setGeometry(cell);
            }
        }
    } while (mAgain);
    mUpdating = false;
}

bool GridView::HasContainerIn(size_t first, size_t last) const {
    last = std::min(last, RealizedLast());
    for (size_t i = std::max(first, RealizedFirst()); i < last; ++i) {
        if (Containers()[i]) return true;
    }
    return false;
}

void GridView::ScrollIndexIntoView(size_t index) {
    if (index >= ItemCount() || mCell.isEmpty()) return;
    QScrollBar* bar = ScrollArea()->verticalScrollBar();
    // The rows scrolled to may measure otherwise than the ones left, which moves the item:
    // the offset is worked out again for the cells measured there (only their first
    // container is made meanwhile) until they hold still.
    for (int round = 0; round < 4; ++round) {
        const QSize cellBefore = mCell;
        const int columnsBefore = mColumns;
        const QRect cell = CellRect(index);
        const int viewport = ViewportSize().height();
        int offset = bar->value();
        if (cell.top() < offset) {
            offset = cell.top();
        } else if (cell.top() + mCell.height() > offset + viewport) {
            offset = cell.top() + mCell.height() - viewport;
        }
        // The scroll area catches its range up with the host's size only when it next lays out.
        const int maximum = std::max(0, ItemsHost()->minimumHeight() - viewport);
        if (bar->maximum() < maximum) bar->setRange(0, maximum);
        mMeasureOnly = true;
        if (bar->value() != offset) {
            bar->setValue(offset); // valueChanged updates: once is enough
        } else {
            UpdateRealized();
        }
        mMeasureOnly = false;
        if (mCell == cellBefore && mColumns == columnsBefore) break;
    }
    UpdateRealized();
}

void GridView::OnItemInserted(size_t index) {
    if (index < RealizedLast()) mMoved = true;
    ListViewBase::OnItemInserted(index);
}

void GridView::OnItemRemoved(size_t index) {
    if (index < RealizedLast()) mMoved = true;
    ListViewBase::OnItemRemoved(index);
}

void GridView::PlaceContainer(size_t index, QWidget* widget) {
    widget->setParent(ItemsHost());
    widget->removeEventFilter(mWatcher);
    widget->installEventFilter(mWatcher);
    if (mCell.isEmpty()) {
        mMoved = true;
    } else {
        widget->setGeometry(CellRect(index));
    }
    widget->show();
}

// A container let go is deleted with its widget, or taken out of the host by the caller.
void GridView::UnplaceContainer(size_t, QWidget* widget) { widget->removeEventFilter(mWatcher); }

void GridView::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == MaximumRowsOrColumnsProperty()) UpdateRealized();
    ListViewBase::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
