#include "platform/xaml/Style.h"

#include "platform/xaml/FrameworkElement.h"

#include <stdexcept>

namespace Platform::Xaml {

void Style::AddSetter(const DependencyProperty* property, std::any value) {
    if (!property) throw std::invalid_argument("Style: a setter needs a property");
    property->CheckType(value);
    mSetters.push_back(Setter{property, std::move(value)});
}

void Style::Apply(FrameworkElement& element) const {
    if (mIsOfType && !mIsOfType(element)) {
        throw std::invalid_argument("Style: the style for " + mTargetType + " does not apply to this element");
    }
    for (const Setter& setter : mSetters) {
        if (!element.HasLocalValue(setter.Property)) element.SetValue(setter.Property, setter.Value);
    }
}

} // namespace Platform::Xaml
