#pragma once

#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/SolidColorBrush.h"

#include <memory>
#include <vector>

namespace Platform::Xaml {

// An element with children, shown in the order of Children.
class Panel : public FrameworkElement {
public:
    // Painted behind the children; none leaves the panel see-through.
    static const DependencyProperty* BackgroundProperty();

    ~Panel() override;

    std::optional<SolidColorBrush> Background() const;
    void Background(std::optional<SolidColorBrush> value);

    size_t ChildCount() const { return mChildren.size(); }
    const std::shared_ptr<FrameworkElement>& ChildAt(size_t index) const { return mChildren.at(index); }
    void Append(std::shared_ptr<FrameworkElement> child) { Insert(mChildren.size(), std::move(child)); }
    // Throws std::invalid_argument for an element that already has a parent.
    void Insert(size_t index, std::shared_ptr<FrameworkElement> child);
    void RemoveAt(size_t index);
    void Move(size_t oldIndex, size_t newIndex);
    void Clear();

    std::vector<FrameworkElement*> LogicalChildren() const override;
    bool AddLayoutChild(std::shared_ptr<FrameworkElement> child) override;

protected:
    explicit Panel(std::unique_ptr<QWidget> widget);
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;

    // Puts child's widget at index in the panel's widget.
    virtual void PlaceWidget(size_t index, FrameworkElement& child) = 0;
    virtual void UnplaceWidget(FrameworkElement& child);

private:
    std::vector<std::shared_ptr<FrameworkElement>> mChildren;
};

} // namespace Platform::Xaml
