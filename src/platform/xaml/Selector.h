#pragma once

#include "platform/xaml/EventSource.h"
#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/IBindableSource.h"
#include "platform/xaml/ObservableCollection.h"

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace Platform::Xaml {

struct SelectionChangedEventArgs {
    std::vector<std::any> AddedItems;
    std::vector<std::any> RemovedItems;
    // The user picked it; false for every selection code makes (a page showing a value).
    bool ByUser = false;
};

// A list of items of which one may be selected. SelectedIndex and SelectedItem move
// together; a change of either, from code or the user, raises SelectionChanged once, inside
// the set, with the item let go and the item taken. Removing the selected item, replacing
// it, emptying the list or binding another list lets the selection go the same way. An
// equal value raises nothing.
class Selector : public FrameworkElement {
public:
    static const DependencyProperty* SelectedIndexProperty();
    static const DependencyProperty* SelectedItemProperty();

    ~Selector() override;

    // Binds the list (null unbinds). Items are compared with ==.
    template <class T>
    void SetItemsSource(std::shared_ptr<ObservableCollection<T>> items) {
        Bind<T>(std::move(items), {});
    }

    size_t ItemCount() const { return mItems.size(); }
    const std::any& ItemAt(size_t index) const { return mItems.at(index); }
    template <class T>
    T ItemAt(size_t index) const { return std::any_cast<T>(mItems.at(index)); }
    // -1 when the item is not in the list.
    int IndexOf(const std::any& item) const;

    int SelectedIndex() const { return Get<int>(SelectedIndexProperty()); }
    // An index outside the list throws std::out_of_range; -1 clears the selection.
    void SelectedIndex(int value);
    std::any SelectedItem() const { return GetValue(SelectedItemProperty()); }
    // An item not in the list clears the selection.
    void SelectedItem(const std::any& item);

    EventSource<Selector&, const SelectionChangedEventArgs&> SelectionChanged;

    bool AddHandler(const std::string& event, RoutedHandler handler) override;

protected:
    explicit Selector(std::unique_ptr<QWidget> widget);

    using AnyEquals = std::function<bool(const std::any&, const std::any&)>;
    using MakeContent = std::function<std::shared_ptr<FrameworkElement>(const std::any&)>;

    template <class T>
    void Bind(std::shared_ptr<ObservableCollection<T>> items, MakeContent makeContent) {
        Unbind();
        mMakeContent = std::move(makeContent);
        mEquals = [](const std::any& a, const std::any& b) {
            const T* pa = std::any_cast<T>(&a);
            const T* pb = std::any_cast<T>(&b);
            return pa && pb && *pa == *pb;
        };
        if (!items) return;
        using Args = NotifyCollectionChangedEventArgs<T>;
        const auto token = items->AddCollectionChanged([this](const ObservableCollection<T>& sender, const Args& e) {
            switch (e.Action) {
            case NotifyCollectionChangedAction::Add:
                for (size_t i = 0; i < e.NewItems.size(); ++i) {
                    InsertItem(static_cast<size_t>(e.NewStartingIndex) + i, std::any(e.NewItems[i]));
                }
                break;
            case NotifyCollectionChangedAction::Remove:
                for (size_t i = 0; i < e.OldItems.size(); ++i) RemoveItem(static_cast<size_t>(e.OldStartingIndex));
                break;
            case NotifyCollectionChangedAction::Replace:
                for (size_t i = 0; i < e.NewItems.size(); ++i) {
                    const size_t at = static_cast<size_t>(e.NewStartingIndex) + i;
                    RemoveItem(at);
                    InsertItem(at, std::any(e.NewItems[i]));
                }
                break;
            case NotifyCollectionChangedAction::Move: {
                const auto item = mItems.at(static_cast<size_t>(e.OldStartingIndex));
                const bool wasSelected = SelectedIndex() == e.OldStartingIndex;
                mMoving = wasSelected;
                RemoveItem(static_cast<size_t>(e.OldStartingIndex));
                InsertItem(static_cast<size_t>(e.NewStartingIndex), item);
                if (wasSelected) StoreSelection(static_cast<int>(e.NewStartingIndex), item, false);
                mMoving = false;
                break;
            }
            case NotifyCollectionChangedAction::Reset:
                ClearItems();
                for (const T& item : sender.Snapshot()) InsertItem(mItems.size(), std::any(item));
                break;
            }
        });
        for (const T& item : items->Snapshot()) InsertItem(mItems.size(), std::any(item));
        mUnbind = [items, token] { items->RemoveCollectionChanged(token); };
    }

    // Hooks for the views: an item came, went, or all went.
    virtual void OnItemInserted(size_t /*index*/) {}
    virtual void OnItemRemoved(size_t /*index*/) {}
    virtual void OnItemsCleared() {}
    virtual void OnSelectionShown(int /*oldIndex*/, int /*newIndex*/) {}

    std::shared_ptr<FrameworkElement> MakeContentFor(const std::any& item) const;
    // Lets the list go: the selection goes with a SelectionChanged.
    void Unbind();
    // Stops following the list, raising nothing (for destructors).
    void DropSource();

private:
    void InsertItem(size_t index, std::any item);
    void RemoveItem(size_t index);
    void ClearItems();
    // Sets both properties; raises SelectionChanged when raise is set and the item changed.
    void StoreSelection(int index, std::any item, bool raise);

protected:
    // Set while a user's pick is being stored: its SelectionChanged says ByUser.
    bool mUserPicking = false;

private:
    std::vector<std::any> mItems;
    AnyEquals mEquals;
    MakeContent mMakeContent;
    std::function<void()> mUnbind;
    bool mMoving = false;
};

// A drop-down of items shown by their text (DisplayMemberPath stands in as a function).
class ComboBox : public Selector {
public:
    static const DependencyProperty* PlaceholderTextProperty();
    // A disabled box is drawn greyed and takes no pick; code may still select.
    static const DependencyProperty* IsEnabledProperty();

    ComboBox();

    template <class T>
    void SetItemsSource(std::shared_ptr<ObservableCollection<T>> items,
                        std::function<std::string(const T&)> display = {}) {
        if (!display) {
            if constexpr (std::is_convertible_v<T, std::string>) {
                display = [](const T& item) { return std::string(item); };
            } else {
                display = [](const T&) { return std::string(); };
            }
        }
        mDisplay = [display](const std::any& item) { return display(std::any_cast<const T&>(item)); };
        Bind<T>(std::move(items), {});
    }

    std::string PlaceholderText() const { return Get<std::string>(PlaceholderTextProperty()); }
    void PlaceholderText(const std::string& value) { SetValue(PlaceholderTextProperty(), value); }
    bool IsEnabled() const { return Get<bool>(IsEnabledProperty()); }
    void IsEnabled(bool value) { SetValue(IsEnabledProperty(), value); }
    // The text shown for the item at index.
    std::string DisplayTextAt(size_t index) const;
    // What the user's pick in the drop-down does.
    void PerformPick(int index);

protected:
    void OnItemInserted(size_t index) override;
    void OnItemRemoved(size_t index) override;
    void OnItemsCleared() override;
    void OnSelectionShown(int oldIndex, int newIndex) override;
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;

private:
    std::function<std::string(const std::any&)> mDisplay;
    bool mShowing = false;
};

} // namespace Platform::Xaml
