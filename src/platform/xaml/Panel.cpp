/*
 * Keeps an ordered list of child elements and mirrors each change into the panel's widget through
 * PlaceWidget and UnplaceWidget. Adding goes through Insert and removal through RemoveAt, so list,
 * widget parent and element parent change together. A new background value reaches the widget
 * through OnPropertyChanged.
 */
#include "platform/xaml/Panel.h"

#include "platform/xaml/Painting.h"

#include <QPalette>
#include <QWidget>

#include <stdexcept>

namespace Platform::Xaml {

const DependencyProperty* Panel::BackgroundProperty() {
    static const auto* dp = DependencyProperty::Register<SolidColorBrush>("Background", "Panel", SolidColorBrush(Colors::Transparent));
    return dp;
}

Panel::Panel(std::unique_ptr<QWidget> widget) : FrameworkElement(std::move(widget)) { BackgroundProperty(); }

// During destruction the virtual call in RemoveAt resolves to Panel::UnplaceWidget, since any
// derived part is already gone.
Panel::~Panel() { Clear(); }

std::optional<SolidColorBrush> Panel::Background() const {
    const std::any value = GetValue(BackgroundProperty());
    if (const auto* brush = std::any_cast<SolidColorBrush>(&value)) return *brush;
    return std::nullopt;
}

void Panel::Background(std::optional<SolidColorBrush> value) {
    if (value) {
        SetValue(BackgroundProperty(), *value);
    } else {
        SetValue(BackgroundProperty(), std::any());
    }
}

bool Panel::AddLayoutChild(std::shared_ptr<FrameworkElement> child) {
    Append(std::move(child));
    return true;
}

void Panel::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == BackgroundProperty()) ApplyBackground(*Widget(), Background());
    FrameworkElement::OnPropertyChanged(args);
}

void Panel::Insert(size_t index, std::shared_ptr<FrameworkElement> child) {
    // The checks come before the first change, so a refused element leaves the list as it was. An
    // index equal to the size appends.
    if (!child) throw std::invalid_argument("Panel: no element to add");
    if (child->Parent()) throw std::invalid_argument("Panel: the element already has a parent");
    if (index > mChildren.size()) throw std::out_of_range("Panel: index past the end");
    mChildren.insert(mChildren.begin() + static_cast<std::ptrdiff_t>(index), child);
    PlaceWidget(index, *child);
    SetParent(*child, this);
    // Hidden after placing, so a collapsed child ends hidden even if PlaceWidget showed it.
    if (child->Visibility() == Xaml::Visibility::Collapsed) child->Widget()->hide();
}

void Panel::RemoveAt(size_t index) {
    if (index >= mChildren.size()) throw std::out_of_range("Panel: no such child");
    // This copy keeps the child alive after the erase, for the two calls below.
    auto child = mChildren[index];
    mChildren.erase(mChildren.begin() + static_cast<std::ptrdiff_t>(index));
    UnplaceWidget(*child);
    SetParent(*child, nullptr);
}

void Panel::Move(size_t oldIndex, size_t newIndex) {
    if (oldIndex >= mChildren.size() || newIndex >= mChildren.size()) throw std::out_of_range("Panel: no such child");
    auto child = mChildren[oldIndex];
    // newIndex counts in the list after the removal: moving 0 to 2 in A, B, C gives B, C, A. The
    // element's parent stays the same throughout.
    mChildren.erase(mChildren.begin() + static_cast<std::ptrdiff_t>(oldIndex));
    mChildren.insert(mChildren.begin() + static_cast<std::ptrdiff_t>(newIndex), child);
    UnplaceWidget(*child);
    PlaceWidget(newIndex, *child);
    if (child->Visibility() == Xaml::Visibility::Collapsed) child->Widget()->hide();
}

void Panel::Clear() {
    while (!mChildren.empty()) RemoveAt(mChildren.size() - 1);
}

std::vector<FrameworkElement*> Panel::LogicalChildren() const {
    std::vector<FrameworkElement*> result;
    result.reserve(mChildren.size());
    for (const auto& child : mChildren) result.push_back(child.get());
    return result;
}

void Panel::UnplaceWidget(FrameworkElement& child) {
    // The element was given its widget as a unique_ptr, so the widget must leave its Qt parent,
    // which deletes its children.
    if (child.Widget()) child.Widget()->setParent(nullptr);
}

} // namespace Platform::Xaml
