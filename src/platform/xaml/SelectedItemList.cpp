/*
 * Keeps a duplicate-free list of selected items and reports its changes. Append and Toggle are
 * built on Insert and Remove, and each change is made before SelectionChanged is raised, so
 * handlers see the new list.
 */
#include "platform/xaml/SelectedItemList.h"

#include <algorithm>

namespace Platform::Xaml {

SelectedItemList::SelectedItemList(Equals equals) : mEquals(std::move(equals)) {}

int SelectedItemList::IndexOf(const std::any& item) const {
    for (size_t i = 0; i < mItems.size(); ++i) {
        if (mEquals(mItems[i], item)) return static_cast<int>(i);
    }
    return -1;
}

void SelectedItemList::Append(const std::any& item) { Insert(mItems.size(), item); }

void SelectedItemList::Insert(size_t index, const std::any& item) {
    // An index past the end is cut to the end: 9 in a list of 3 inserts at 3.
    if (!item.has_value() || Contains(item)) return;
    mItems.insert(mItems.begin() + static_cast<std::ptrdiff_t>(std::min(index, mItems.size())), item);
    SelectionChangedEventArgs e;
    e.AddedItems.push_back(item);
    SelectionChanged.Raise(*this, e);
}

bool SelectedItemList::Remove(const std::any& item) {
    const int at = IndexOf(item);
    if (at < 0) return false;
    SelectionChangedEventArgs e;
    // Copied before the erase destroys it; handlers get the list's own item, not the caller's
    // equal one.
    e.RemovedItems.push_back(mItems[static_cast<size_t>(at)]);
    mItems.erase(mItems.begin() + at);
    SelectionChanged.Raise(*this, e);
    return true;
}

void SelectedItemList::Clear() {
    if (mItems.empty()) return;
    SelectionChangedEventArgs e;
    e.RemovedItems = std::move(mItems);
    // A moved-from vector has no guaranteed content, so this makes it empty before handlers look.
    mItems.clear();
    SelectionChanged.Raise(*this, e);
}

void SelectedItemList::Toggle(const std::any& item) {
    if (!Remove(item)) Append(item);
}

} // namespace Platform::Xaml
