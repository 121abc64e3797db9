/*
 * Holds a list of typed property values and writes them to elements as style values. Apply and
 * Remove leave the style itself unchanged, so one style can serve many elements.
 */
#include "platform/xaml/Style.h"

#include "platform/xaml/FrameworkElement.h"

#include <algorithm>
#include <stdexcept>

namespace Platform::Xaml {

void Style::AddSetter(const DependencyProperty* property, std::any value) {
    if (!property) throw std::invalid_argument("Style: a setter needs a property");
    // Checked before the value is stored, so a rejected one does not enter the list.
    property->CheckType(value);
    mSetters.push_back(Setter{property, std::move(value)});
}

void Style::Apply(FrameworkElement& element, const Style* previous) const {
    if (mIsOfType && !mIsOfType(element)) {
        throw std::invalid_argument("Style: the style for " + mTargetType + " does not apply to this element");
    }
    // New values go in before old ones are taken back, so a property set by both styles is not
    // cleared in between. If the previous style sets A and B and this one B and C, then B and C
    // are written and just A is cleared.
    for (const Setter& setter : mSetters) element.SetStyleValue(setter.Property, setter.Value);
    if (!previous || previous == this) return;
    for (const Setter& setter : previous->mSetters) {
        const bool kept = std::any_of(mSetters.begin(), mSetters.end(),
                                      [&](const Setter& own) { return own.Property == setter.Property; });
        if (!kept) element.ClearStyleValue(setter.Property);
    }
}

void Style::Remove(FrameworkElement& element) const {
    for (const Setter& setter : mSetters) element.ClearStyleValue(setter.Property);
}

} // namespace Platform::Xaml
