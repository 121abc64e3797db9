#pragma once

#include "platform/xaml/EventSource.h"
#include "platform/xaml/Selector.h"

#include <any>
#include <functional>
#include <memory>
#include <vector>

namespace Platform::Xaml {

// The items selected together in a list that lets several be selected (a list view's
// SelectedItems): kept in the order they were taken. Each change, from code or from the
// user, raises SelectionChanged once inside the call with what was let go and what was
// taken; a change that changes nothing raises nothing. Items are compared by the equality
// the list was made with.
class SelectedItemList {
public:
    using Equals = std::function<bool(const std::any&, const std::any&)>;

    explicit SelectedItemList(Equals equals);
    // A list of T compared with ==.
    template <class T>
    static std::shared_ptr<SelectedItemList> Make() {
        return std::make_shared<SelectedItemList>([](const std::any& a, const std::any& b) {
            const T* pa = std::any_cast<T>(&a);
            const T* pb = std::any_cast<T>(&b);
            return pa && pb && *pa == *pb;
        });
    }

    size_t Size() const { return mItems.size(); }
    bool Empty() const { return mItems.empty(); }
    const std::any& At(size_t index) const { return mItems.at(index); }
    template <class T>
    std::vector<T> SnapshotOf() const {
        std::vector<T> out;
        for (const auto& item : mItems) {
            if (const T* typed = std::any_cast<T>(&item)) out.push_back(*typed);
        }
        return out;
    }
    int IndexOf(const std::any& item) const;
    bool Contains(const std::any& item) const { return IndexOf(item) >= 0; }

    // Taking an item already selected does nothing.
    void Append(const std::any& item);
    void Insert(size_t index, const std::any& item);
    // False when the item was not selected.
    bool Remove(const std::any& item);
    void Clear();
    // The user's click on an item in a multiple-selection list: takes it or lets it go.
    void Toggle(const std::any& item);

    EventSource<SelectedItemList&, const SelectionChangedEventArgs&> SelectionChanged;

private:
    Equals mEquals;
    std::vector<std::any> mItems;
};

} // namespace Platform::Xaml
