/*
 * Keeps a selection of several items beside the single one of the base classes, which it switches
 * off. Clicks arrive through ItemClick and toggle the item. Each change updates mSelected first,
 * then the container's look, and raises SelectionChanged last, so handlers see the finished state.
 * Items that leave the list are swept out by DropUnlisted.
 */
#include "platform/xaml/MultiSelectGridView.h"

namespace Platform::Xaml {

MultiSelectGridView::MultiSelectGridView() {
    // With None a click leaves the base's own selection alone; ItemClick, which does the toggling,
    // is raised only when enabled.
    SelectionMode(ListViewSelectionMode::None);
    IsItemClickEnabled(true);
    ItemClick.Add([this](ListViewBase&, const ItemClickEventArgs& e) {
        if (IsItemSelected(e.ClickedItem)) {
            DeselectItem(e.ClickedItem);
        } else {
            SelectItem(e.ClickedItem);
        }
    });
}

// Items count as the same when IndexOf places them at the same index. With the list A, B, C and
// mSelected holding C, A, asking for A compares 2, then 0, with 0 and gives 1. An unlisted item
// gives -1 even while mSelected still holds it.
int MultiSelectGridView::SelectedPosition(const std::any& item) const {
    const int listed = IndexOf(item);
    if (listed < 0) return -1;
    for (size_t i = 0; i < mSelected.size(); ++i) {
        if (IndexOf(mSelected[i]) == listed) return static_cast<int>(i);
    }
    return -1;
}

bool MultiSelectGridView::IsItemSelected(const std::any& item) const { return SelectedPosition(item) >= 0; }

void MultiSelectGridView::ShowSelected(const std::any& item, bool selected) {
    const int at = IndexOf(item);
    if (auto* container = at >= 0 ? ContainerFromIndex(static_cast<size_t>(at)) : nullptr) {
        container->SetValue(ListViewItem::IsSelectedProperty(), selected);
    }
}

void MultiSelectGridView::SelectItem(const std::any& item) {
    if (IndexOf(item) < 0 || IsItemSelected(item)) return;
    mSelected.push_back(item);
    ShowSelected(item, true);
    SelectionChanged.Raise(*this, SelectionChangedEventArgs{{item}, {}});
}

void MultiSelectGridView::DeselectItem(const std::any& item) {
    const int at = SelectedPosition(item);
    if (at < 0) return;
    // Copied before the erase, because item may refer to an element of mSelected itself.
    const std::any removed = mSelected[static_cast<size_t>(at)];
    mSelected.erase(mSelected.begin() + at);
    ShowSelected(removed, false);
    SelectionChanged.Raise(*this, SelectionChangedEventArgs{{}, {removed}});
}

void MultiSelectGridView::ClearSelection() {
    if (mSelected.empty()) return;
    auto removed = std::move(mSelected);
    mSelected.clear();
    for (const auto& item : removed) ShowSelected(item, false);
    SelectionChanged.Raise(*this, SelectionChangedEventArgs{{}, std::move(removed)});
}

void MultiSelectGridView::OnItemInserted(size_t index) {
    GridView::OnItemInserted(index);
    // A list that comes back with an item already chosen (a replace) shows it chosen.
    if (IsItemSelected(ItemAt(index))) ShowSelected(ItemAt(index), true);
}

void MultiSelectGridView::OnItemRemoved(size_t index) {
    GridView::OnItemRemoved(index);
    // Runs after the base.
    DropUnlisted();
}

void MultiSelectGridView::OnItemsCleared() {
    GridView::OnItemsCleared();
    DropUnlisted();
}

// Raises one event after the loop, so a handler that changes the selection cannot upset the
// iteration.
void MultiSelectGridView::DropUnlisted() {
    std::vector<std::any> removed;
    for (auto it = mSelected.begin(); it != mSelected.end();) {
        if (IndexOf(*it) < 0) {
            removed.push_back(*it);
            it = mSelected.erase(it);
        } else {
            ++it;
        }
    }
    if (!removed.empty()) SelectionChanged.Raise(*this, SelectionChangedEventArgs{{}, std::move(removed)});
}

} // namespace Platform::Xaml
