#pragma once

#include "platform/xaml/Selector.h"

#include <QRect>
#include <QSize>

#include <type_traits>

class QBoxLayout;
class QObject;
class QScrollArea;

namespace Platform::Xaml {

// The container a list view makes for each item: it holds the template's element and shows
// whether the item is selected.
class ListViewItem : public FrameworkElement {
public:
    static const DependencyProperty* IsSelectedProperty();
    // The room the container keeps around its content on each side.
    static constexpr int kPadding = 4;

    // host: the widget the container's widget is made in (none: it is made alone).
    explicit ListViewItem(QWidget* host = nullptr);
    ~ListViewItem() override;

    const std::shared_ptr<FrameworkElement>& Content() const { return mContent; }
    void Content(std::shared_ptr<FrameworkElement> content);
    bool IsSelected() const { return Get<bool>(IsSelectedProperty()); }

    std::vector<FrameworkElement*> LogicalChildren() const override;

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;

private:
    friend class ListViewBase;
    class View;
    std::shared_ptr<FrameworkElement> mContent;
    std::function<void()> mClicked;
    std::function<bool()> mCanDrag;
    std::function<void()> mStartDrag;
};

enum class ListViewSelectionMode { None = 0, Single = 1 };

struct ItemClickEventArgs {
    std::any ClickedItem;
};

// A scrolling list of items, each in a ListViewItem holding what the item template made
// (with the item as its DataContext). The list follows each change of its source item by
// item. A click on an item raises ItemClick when IsItemClickEnabled and selects the item
// unless SelectionMode is None. With CanDragItems, pressing an item and moving past the
// drag distance drags it (DragItemsStarting, DragItemsCompleted; DragDrop.h) instead.
class ListViewBase : public Selector {
public:
    template <class T>
    using ItemTemplate = std::function<std::shared_ptr<FrameworkElement>(const T& item)>;

    static const DependencyProperty* IsItemClickEnabledProperty();
    static const DependencyProperty* SelectionModeProperty();
    static const DependencyProperty* CanDragItemsProperty();

    ~ListViewBase() override;

    template <class T>
    void SetItemsSource(std::shared_ptr<ObservableCollection<T>> items, ItemTemplate<T> itemTemplate) {
        Bind<T>(std::move(items), [itemTemplate](const std::any& value) {
            const T& item = std::any_cast<const T&>(value);
            auto element = itemTemplate(item);
            if constexpr (std::is_convertible_v<T, std::shared_ptr<IBindableSource>>) {
                element->DataContext(std::any(std::shared_ptr<IBindableSource>(item)));
            } else {
                element->DataContext(value);
            }
            return element;
        });
    }

    bool IsItemClickEnabled() const { return Get<bool>(IsItemClickEnabledProperty()); }
    void IsItemClickEnabled(bool value) { SetValue(IsItemClickEnabledProperty(), value); }
    ListViewSelectionMode SelectionMode() const { return Get<ListViewSelectionMode>(SelectionModeProperty()); }
    void SelectionMode(ListViewSelectionMode value) { SetValue(SelectionModeProperty(), value); }
    bool CanDragItems() const { return Get<bool>(CanDragItemsProperty()); }
    void CanDragItems(bool value) { SetValue(CanDragItemsProperty(), value); }

    // The container of the item at index, of the item, or null when there is none (in a
    // view that builds containers only for what is in view, also for an item out of it).
    ListViewItem* ContainerFromIndex(size_t index) const;
    ListViewItem* ContainerFromItem(const std::any& item) const;
    // -1 for an element that is no container of this list.
    int IndexFromContainer(const FrameworkElement& container) const;

    // Scrolls until the item's container is in view.
    void ScrollIntoView(const std::any& item);
    // What the user's click or tap on the item at index does.
    void PerformItemClick(size_t index);

    EventSource<ListViewBase&, const ItemClickEventArgs&> ItemClick;

    std::vector<FrameworkElement*> LogicalChildren() const override;
    bool AddHandler(const std::string& event, RoutedHandler handler) override;

protected:
    ListViewBase();

    void OnItemInserted(size_t index) override;
    void OnItemRemoved(size_t index) override;
    void OnItemsCleared() override;
    void OnSelectionShown(int oldIndex, int newIndex) override;

    // Where the containers' widgets go: a view puts widget at index, or takes it out.
    virtual void PlaceContainer(size_t index, QWidget* widget) = 0;
    virtual void UnplaceContainer(size_t index, QWidget* widget) = 0;

    // A view that builds containers only for the items in view says so; it then chooses
    // which ones exist (SetRealizedRange) after each change of the list (OnItemsChanged).
    virtual bool Virtualizes() const { return false; }
    virtual void OnItemsChanged() {}
    // Drops the containers outside [first, last) and makes the missing ones inside it: now,
    // or, with buildNow false (a view nobody sees yet), when one is asked for or the view
    // is shown (BuildRealizedRange).
    void SetRealizedRange(size_t first, size_t last, bool buildNow = true);
    void BuildRealizedRange();
    size_t RealizedFirst() const { return mFirst; }
    size_t RealizedLast() const { return mLast; }
    virtual void ScrollIndexIntoView(size_t index);

    QScrollArea* ScrollArea() const;
    QWidget* ItemsHost() const { return mHost; }
    // One slot per item; null for an item without a container.
    const std::vector<std::shared_ptr<ListViewItem>>& Containers() const { return mContainers; }

private:
    void Realize(size_t index);
    void Drop(size_t index);
    // Asking for what is due but not made yet makes it.
    void BuildDue(size_t index) const;

    QWidget* mHost = nullptr;
    std::vector<std::shared_ptr<ListViewItem>> mContainers;
    // Every container is in [mFirst, mLast).
    size_t mFirst = 0;
    size_t mLast = 0;
};

// Items one below the other.
class ListView : public ListViewBase {
public:
    ListView();

protected:
    void PlaceContainer(size_t index, QWidget* widget) override;
    void UnplaceContainer(size_t index, QWidget* widget) override;

private:
    QBoxLayout* mLayout = nullptr;
};

// Items in rows, filled left to right; MaximumRowsOrColumns items a row, or as many as the
// view's width holds when it is 0 or less. Every item takes the size of the first one's
// container. Containers exist only for the rows in view and one row above and below:
// an item scrolling in gets one, an item scrolling out loses it (and its state).
class GridView : public ListViewBase {
public:
    static const DependencyProperty* MaximumRowsOrColumnsProperty();

    GridView();

    int MaximumRowsOrColumns() const { return Get<int>(MaximumRowsOrColumnsProperty()); }
    void MaximumRowsOrColumns(int value) { SetValue(MaximumRowsOrColumnsProperty(), value); }
    // How many items a row holds now.
    int Columns() const { return mColumns; }
    // What a cell takes beyond its content: the container's padding and the spacing to the
    // next cell. A content sized to its share of the view less this leaves no cell cut.
    static constexpr int CellChrome() { return 2 * ListViewItem::kPadding + kSpacing; }

protected:
    void PlaceContainer(size_t index, QWidget* widget) override;
    void UnplaceContainer(size_t index, QWidget* widget) override;
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
    bool Virtualizes() const override { return true; }
    void OnItemInserted(size_t index) override;
    void OnItemRemoved(size_t index) override;
    void OnItemsChanged() override { UpdateRealized(); }
    void ScrollIndexIntoView(size_t index) override;

private:
    class ResizeWatcher;
    static constexpr int kSpacing = 6;
    // Watches the viewport's size and each container's wish for another size.
    QObject* mWatcher = nullptr;
    int WantedColumns() const;
    QSize ViewportSize() const;
    QRect CellRect(size_t index) const;
    // Sizes the host to every row, makes the containers of the rows near the view and
    // puts each in its cell.
    void UpdateRealized();
    bool HasContainerIn(size_t first, size_t last) const;

    int mColumns = 1;
    QSize mCell;
    // Set when the containers built may stand in other cells than the ones they were put in.
    bool mMoved = false;
    mutable QSize mHiddenSize{-1, -1};
    mutable QSize mHiddenViewport;
    bool mUpdating = false;
    bool mAgain = false;
    // Set while a scroll only measures the cells where it lands: the rows are built after.
    bool mMeasureOnly = false;
};

} // namespace Platform::Xaml
