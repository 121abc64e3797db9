#pragma once

#include "platform/xaml/DependencyProperty.h"

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Platform::Xaml {

class FrameworkElement;

struct Setter {
    const DependencyProperty* Property = nullptr;
    std::any Value;
};

// Values for the elements of one type that take the style. A setter's value stays the
// style's, below the element's own: a local value wins over it, clearing the local value
// brings it back, and the next style replaces it.
class Style {
public:
    Style() = default;
    // isOfType tells whether an element is of TargetType (layouts resolve it by name).
    Style(std::string targetType, std::function<bool(const FrameworkElement&)> isOfType)
        : mTargetType(std::move(targetType)), mIsOfType(std::move(isOfType)) {}

    const std::string& TargetType() const { return mTargetType; }
    const std::vector<Setter>& Setters() const { return mSetters; }
    // Throws std::invalid_argument for a value of the wrong type.
    void AddSetter(const DependencyProperty* property, std::any value);
    // Gives the setters' values to element, taking back those of previous (the style it
    // had) that this one does not set. Throws std::invalid_argument, changing nothing, for
    // an element that is not of the target type.
    void Apply(FrameworkElement& element, const Style* previous = nullptr) const;
    // Takes this style's values back from element.
    void Remove(FrameworkElement& element) const;

private:
    std::string mTargetType;
    std::function<bool(const FrameworkElement&)> mIsOfType;
    std::vector<Setter> mSetters;
};

} // namespace Platform::Xaml
