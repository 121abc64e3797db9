#pragma once

#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/IBindableSource.h"
#include "platform/xaml/ObservableCollection.h"
#include "platform/xaml/StackPanel.h"

#include <functional>
#include <memory>
#include <type_traits>

namespace Platform::Xaml {

// Shows one element per item of a bound list, made by the item template, and follows each
// change of the list item by item: elements of items that stay are kept as they are (with
// their state), never rebuilt. Each item's element has the item as its DataContext.
// The items stand in a stack panel, one under the other unless it is horizontal, or in
// another panel (from code, or a layout's <ItemsControl.ItemsPanel><ItemsPanelTemplate>
// holding a StackPanel or an ItemsWrapGrid).
class ItemsControl : public FrameworkElement {
public:
    template <class T>
    using ItemTemplate = std::function<std::shared_ptr<FrameworkElement>(const T& item)>;

    ItemsControl();
    ~ItemsControl() override;

    // Binds the list (null unbinds); the template makes the element of one item.
    template <class T>
    void SetItemsSource(std::shared_ptr<ObservableCollection<T>> items, ItemTemplate<T> itemTemplate) {
        Unbind();
        if (!items) return;
        auto make = [itemTemplate](const T& item) {
            auto element = itemTemplate(item);
            if constexpr (std::is_convertible_v<T, std::shared_ptr<IBindableSource>>) {
                element->DataContext(std::any(std::shared_ptr<IBindableSource>(item)));
            } else {
                element->DataContext(std::any(item));
            }
            return element;
        };
        using Args = NotifyCollectionChangedEventArgs<T>;
        const auto token = items->AddCollectionChanged([this, make](const ObservableCollection<T>& sender, const Args& e) {
            switch (e.Action) {
            case NotifyCollectionChangedAction::Add:
                for (size_t i = 0; i < e.NewItems.size(); ++i) {
                    mPanel->Insert(static_cast<size_t>(e.NewStartingIndex) + i, make(e.NewItems[i]));
                }
                break;
            case NotifyCollectionChangedAction::Remove:
                for (size_t i = 0; i < e.OldItems.size(); ++i) mPanel->RemoveAt(static_cast<size_t>(e.OldStartingIndex));
                break;
            case NotifyCollectionChangedAction::Replace:
                for (size_t i = 0; i < e.NewItems.size(); ++i) {
                    const size_t at = static_cast<size_t>(e.NewStartingIndex) + i;
                    mPanel->RemoveAt(at);
                    mPanel->Insert(at, make(e.NewItems[i]));
                }
                break;
            case NotifyCollectionChangedAction::Move:
                mPanel->Move(static_cast<size_t>(e.OldStartingIndex), static_cast<size_t>(e.NewStartingIndex));
                break;
            case NotifyCollectionChangedAction::Reset:
                mPanel->Clear();
                for (const T& item : sender.Snapshot()) mPanel->Append(make(item));
                break;
            }
        });
        for (const T& item : items->Snapshot()) mPanel->Append(make(item));
        mUnbind = [items, token] { items->RemoveCollectionChanged(token); };
    }

    size_t ItemCount() const { return mPanel->ChildCount(); }
    // The element shown for the item at index.
    FrameworkElement& ContainerAt(size_t index) const { return *mPanel->ChildAt(index); }

    // The stack panel's orientation (Horizontal for a panel that is none).
    Xaml::Orientation ItemsPanelOrientation() const;
    void ItemsPanelOrientation(Xaml::Orientation value);
    // The panel the items stand in; a new one, without children or parent, takes them over.
    // Throws std::invalid_argument for one that has either.
    const std::shared_ptr<Panel>& ItemsPanel() const { return mPanel; }
    void ItemsPanel(std::shared_ptr<Panel> panel);

    std::vector<FrameworkElement*> LogicalChildren() const override { return {mPanel.get()}; }
    // "ItemsPanel": the panel the items stand in.
    bool AddLayoutPropertyChild(const std::string& property, std::shared_ptr<FrameworkElement> child) override;

private:
    void Unbind();

    std::shared_ptr<Panel> mPanel;
    std::function<void()> mUnbind;
};

} // namespace Platform::Xaml
