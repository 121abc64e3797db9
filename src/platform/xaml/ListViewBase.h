#pragma once

#include "platform/xaml/Selector.h"

#include <type_traits>

class QBoxLayout;
class QGridLayout;
class QScrollArea;

namespace Platform::Xaml {

// The container a list view makes for each item: it holds the template's element and shows
// whether the item is selected.
class ListViewItem : public FrameworkElement {
public:
    static const DependencyProperty* IsSelectedProperty();

    ListViewItem();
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
};

enum class ListViewSelectionMode { None = 0, Single = 1 };

struct ItemClickEventArgs {
    std::any ClickedItem;
};

// A scrolling list of items, each in a ListViewItem holding what the item template made
// (with the item as its DataContext). The list follows each change of its source item by
// item. A click on an item raises ItemClick when IsItemClickEnabled and selects the item
// unless SelectionMode is None.
class ListViewBase : public Selector {
public:
    template <class T>
    using ItemTemplate = std::function<std::shared_ptr<FrameworkElement>(const T& item)>;

    static const DependencyProperty* IsItemClickEnabledProperty();
    static const DependencyProperty* SelectionModeProperty();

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

    // The container of the item at index, of the item, or null when there is none.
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

    QScrollArea* ScrollArea() const;
    QWidget* ItemsHost() const { return mHost; }
    const std::vector<std::shared_ptr<ListViewItem>>& Containers() const { return mContainers; }

private:
    QWidget* mHost = nullptr;
    std::vector<std::shared_ptr<ListViewItem>> mContainers;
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
// view's width holds when it is 0 or less.
class GridView : public ListViewBase {
public:
    static const DependencyProperty* MaximumRowsOrColumnsProperty();

    GridView();

    int MaximumRowsOrColumns() const { return Get<int>(MaximumRowsOrColumnsProperty()); }
    void MaximumRowsOrColumns(int value) { SetValue(MaximumRowsOrColumnsProperty(), value); }
    // How many items a row holds now.
    int Columns() const { return mColumns; }

protected:
    void PlaceContainer(size_t index, QWidget* widget) override;
    void UnplaceContainer(size_t index, QWidget* widget) override;
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;

private:
    class ResizeWatcher;
    int WantedColumns() const;
    void Reflow(size_t from, QWidget* placed = nullptr);

    QGridLayout* mLayout = nullptr;
    int mColumns = 1;
};

} // namespace Platform::Xaml
