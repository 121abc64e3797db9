#include "platform/xaml/ListViewBase.h"

#include <QEvent>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace Platform::Xaml {

// ---- ListViewItem

class ListViewItem::View : public QWidget {
public:
    explicit View(ListViewItem* owner) : mOwner(owner) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(4, 4, 4, 4);
        setAutoFillBackground(false);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && mOwner->mClicked) {
            mOwner->mClicked();
        }
        QWidget::mouseReleaseEvent(event);
    }

private:
    ListViewItem* mOwner;
};

const DependencyProperty* ListViewItem::IsSelectedProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("IsSelected", "ListViewItem", false);
    return dp;
}

ListViewItem::ListViewItem() : FrameworkElement(std::make_unique<View>(this)) { IsSelectedProperty(); }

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

const DependencyProperty* ListViewBase::SelectionModeProperty() {
    static const auto* dp =
        DependencyProperty::Register<ListViewSelectionMode>("SelectionMode", "ListViewBase", ListViewSelectionMode::Single);
    return dp;
}

ListViewBase::ListViewBase() : Selector(std::make_unique<QScrollArea>()) {
    IsItemClickEnabledProperty();
    SelectionModeProperty();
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
        container->mClicked = nullptr;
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
    return index < mContainers.size() ? mContainers[index].get() : nullptr;
}

ListViewItem* ListViewBase::ContainerFromItem(const std::any& item) const {
    const int index = IndexOf(item);
    return index < 0 ? nullptr : ContainerFromIndex(static_cast<size_t>(index));
}

int ListViewBase::IndexFromContainer(const FrameworkElement& container) const {
    for (size_t i = 0; i < mContainers.size(); ++i) {
        if (mContainers[i].get() == &container) return static_cast<int>(i);
    }
    return -1;
}

void ListViewBase::ScrollIntoView(const std::any& item) {
    if (auto* container = ContainerFromItem(item)) {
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

void ListViewBase::OnItemInserted(size_t index) {
    auto container = std::make_shared<ListViewItem>();
    container->Content(MakeContentFor(ItemAt(index)));
    SetParent(*container, this);
    ListViewItem* raw = container.get();
    container->mClicked = [this, raw] {
        const int at = IndexFromContainer(*raw);
        if (at >= 0) PerformItemClick(static_cast<size_t>(at));
    };
    mContainers.insert(mContainers.begin() + static_cast<std::ptrdiff_t>(index), container);
    PlaceContainer(index, container->Widget());
}

void ListViewBase::OnItemRemoved(size_t index) {
    auto container = mContainers.at(index);
    mContainers.erase(mContainers.begin() + static_cast<std::ptrdiff_t>(index));
    UnplaceContainer(index, container->Widget());
    container->Widget()->setParent(nullptr);
    container->mClicked = nullptr;
    SetParent(*container, nullptr);
}

void ListViewBase::OnItemsCleared() {
    while (!mContainers.empty()) OnItemRemoved(mContainers.size() - 1);
}

void ListViewBase::OnSelectionShown(int oldIndex, int newIndex) {
    // The containers are the list's own: only the selection's look changes here.
    if (auto* old = oldIndex >= 0 ? ContainerFromIndex(static_cast<size_t>(oldIndex)) : nullptr) {
        old->SetValue(ListViewItem::IsSelectedProperty(), false);
    }
    for (const auto& container : mContainers) {
        if (container->IsSelected() && IndexFromContainer(*container) != newIndex) {
            container->SetValue(ListViewItem::IsSelectedProperty(), false);
        }
    }
    if (auto* now = newIndex >= 0 ? ContainerFromIndex(static_cast<size_t>(newIndex)) : nullptr) {
        now->SetValue(ListViewItem::IsSelectedProperty(), true);
    }
}

std::vector<FrameworkElement*> ListViewBase::LogicalChildren() const {
    std::vector<FrameworkElement*> children;
    children.reserve(mContainers.size());
    for (const auto& container : mContainers) children.push_back(container.get());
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
    explicit ResizeWatcher(GridView* owner) : QObject(owner->Widget()), mOwner(owner) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && mOwner->WantedColumns() != mOwner->mColumns) mOwner->Reflow(0);
        return QObject::eventFilter(watched, event);
    }

private:
    GridView* mOwner;
};

const DependencyProperty* GridView::MaximumRowsOrColumnsProperty() {
    static const auto* dp = DependencyProperty::Register<int>("MaximumRowsOrColumns", "GridView", 0);
    return dp;
}

GridView::GridView() {
    MaximumRowsOrColumnsProperty();
    mLayout = new QGridLayout(ItemsHost());
    mLayout->setContentsMargins(0, 0, 0, 0);
    mLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ScrollArea()->viewport()->installEventFilter(new ResizeWatcher(this));
}

int GridView::WantedColumns() const {
    if (MaximumRowsOrColumns() > 0) return MaximumRowsOrColumns();
    if (Containers().empty()) return mColumns;
    const int itemWidth = std::max(1, Containers().front()->Widget()->sizeHint().width() + mLayout->horizontalSpacing());
    return std::max(1, ScrollArea()->viewport()->width() / itemWidth);
}

void GridView::Reflow(size_t from, QWidget* placed) {
    mColumns = WantedColumns();
    const auto& containers = Containers();
    for (size_t i = from; i < containers.size(); ++i) {
        QWidget* widget = containers[i]->Widget();
        // The layout looks a widget up one item after another: the one just placed is not
        // in it yet, which keeps appending linear.
        if (widget != placed) mLayout->removeWidget(widget);
        mLayout->addWidget(widget, static_cast<int>(i) / mColumns, static_cast<int>(i) % mColumns);
    }
}

void GridView::PlaceContainer(size_t index, QWidget* widget) {
    if (Containers().size() == 1) mColumns = WantedColumns();
    Reflow(index, widget);
}

void GridView::UnplaceContainer(size_t index, QWidget* widget) {
    mLayout->removeWidget(widget);
    Reflow(index);
}

void GridView::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == MaximumRowsOrColumnsProperty()) Reflow(0);
    ListViewBase::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
