#pragma once

#include "platform/xaml/ListViewBase.h"

#include <any>
#include <vector>

namespace Platform::Xaml {

// A grid view of which several items may be selected: a click (or PerformItemClick) on an
// item adds it to SelectedItems or takes it out again. SelectedItems keeps the order the
// items were chosen in; an item that leaves the list leaves the selection. Every change
// raises SelectionChanged once, with the item taken or let go. SelectedIndex stays -1.
class MultiSelectGridView : public GridView {
public:
    MultiSelectGridView();

    const std::vector<std::any>& SelectedItems() const { return mSelected; }
    bool IsItemSelected(const std::any& item) const;
    // An item not in the list, or already selected, changes nothing.
    void SelectItem(const std::any& item);
    void DeselectItem(const std::any& item);
    void ClearSelection();

protected:
    void OnItemInserted(size_t index) override;
    void OnItemRemoved(size_t index) override;
    void OnItemsCleared() override;

private:
    int SelectedPosition(const std::any& item) const;
    void ShowSelected(const std::any& item, bool selected);
    void DropUnlisted();

    std::vector<std::any> mSelected;
};

} // namespace Platform::Xaml
