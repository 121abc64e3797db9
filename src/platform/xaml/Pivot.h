#pragma once

#include "platform/xaml/EventSource.h"
#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/PivotItem.h"
#include "platform/xaml/Selector.h"

#include <memory>
#include <vector>

namespace Platform::Xaml {

// Pages under tabs, one shown at a time. The first item added is selected without an
// event; after that a change of SelectedIndex, from code or a tab the user picks, raises
// SelectionChanged once inside the set, with the item let go and the item taken (each a
// std::shared_ptr<PivotItem> in the std::any). An equal index raises nothing.
class Pivot : public FrameworkElement {
public:
    static const DependencyProperty* SelectedIndexProperty();

    Pivot();
    ~Pivot() override;

    size_t ItemCount() const { return mItems.size(); }
    const std::shared_ptr<PivotItem>& ItemAt(size_t index) const { return mItems.at(index); }
    // Throws std::invalid_argument for an item that already has a parent.
    void Append(std::shared_ptr<PivotItem> item);

    int SelectedIndex() const { return Get<int>(SelectedIndexProperty()); }
    // An index outside the items throws std::out_of_range.
    void SelectedIndex(int value);
    std::shared_ptr<PivotItem> SelectedItem() const;

    EventSource<Pivot&, const SelectionChangedEventArgs&> SelectionChanged;
    // What the user's pick of a tab does.
    void PerformPick(int index) { SelectedIndex(index); }

    std::vector<FrameworkElement*> LogicalChildren() const override;
    bool AddLayoutChild(std::shared_ptr<FrameworkElement> child) override;
    bool AddHandler(const std::string& event, RoutedHandler handler) override;

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;

private:
    std::vector<std::shared_ptr<PivotItem>> mItems;
    bool mQuiet = false;
};

} // namespace Platform::Xaml
