/*
 * Stores property values per object and reports changes of the effective value. A write takes the
 * old effective value, alters the entry and passes old and new to RaiseChanged, which drops equal
 * pairs. Bindings sit in the same entries: SetValue either detaches one or writes through it, and
 * AttachBinding detaches the one it replaces.
 */
#include "platform/xaml/DependencyObject.h"

#include "platform/xaml/BindingExpression.h"

namespace Platform::Xaml {

DependencyObject::~DependencyObject() {
    for (auto& [dp, entry] : mEntries) {
        if (entry.binding) entry.binding->Detach();
    }
    // Moved out first, so a handler that removes itself during the call does not change the vector
    // being walked.
    auto handlers = std::move(mHandlers);
    for (auto& entry : handlers) entry.second(nullptr);
}

std::any DependencyObject::GetValue(const DependencyProperty* dp) const {
    const auto it = mEntries.find(dp);
    if (it != mEntries.end()) {
        if (it->second.value) return *it->second.value;
        if (it->second.styleValue) return *it->second.styleValue;
    }
    return dp->Metadata().DefaultValue;
}

bool DependencyObject::HasLocalValue(const DependencyProperty* dp) const {
    const auto it = mEntries.find(dp);
    return it != mEntries.end() && it->second.value.has_value();
}

void DependencyObject::SetValue(const DependencyProperty* dp, std::any value) {
    dp->CheckType(value);
    auto it = mEntries.find(dp);
    std::shared_ptr<BindingExpression> binding = it == mEntries.end() ? nullptr : it->second.binding;
    if (binding && binding->ParentBinding().Mode != BindingMode::TwoWay) {
        binding->Detach();
        it->second.binding.reset();
        binding.reset();
    }
    StoreValue(dp, std::move(value));
    // The value is stored before it goes to the source. The local shared_ptr keeps the expression
    // alive if a change handler drops the binding meanwhile.
    if (binding) binding->UpdateSource();
}

void DependencyObject::ClearValue(const DependencyProperty* dp) {
    const auto it = mEntries.find(dp);
    if (it == mEntries.end()) return;
    if (it->second.binding) it->second.binding->Detach();
    const std::any oldValue = GetValue(dp);
    it->second.binding.reset();
    it->second.value.reset();
    // An entry with a style value stays, so the property falls back to it. With default 0, style 5
    // and local 7, clearing reports a change from 7 to 5.
    if (!it->second.styleValue) mEntries.erase(it);
    RaiseChanged(dp, oldValue, GetValue(dp));
}

void DependencyObject::SetStyleValue(const DependencyProperty* dp, std::any value) {
    const std::any oldValue = GetValue(dp);
    mEntries[dp].styleValue = std::move(value);
    // Under a local value GetValue gives the same result before and after, so nothing is raised.
    RaiseChanged(dp, oldValue, GetValue(dp));
}

void DependencyObject::ClearStyleValue(const DependencyProperty* dp) {
    const auto it = mEntries.find(dp);
    if (it == mEntries.end() || !it->second.styleValue) return;
    const std::any oldValue = GetValue(dp);
    it->second.styleValue.reset();
    if (!it->second.value && !it->second.binding) mEntries.erase(it);
    RaiseChanged(dp, oldValue, GetValue(dp));
}

std::shared_ptr<BindingExpression> DependencyObject::GetBindingExpression(const DependencyProperty* dp) const {
    const auto it = mEntries.find(dp);
    return it == mEntries.end() ? nullptr : it->second.binding;
}

void DependencyObject::AttachBinding(const DependencyProperty* dp, std::shared_ptr<BindingExpression> expression) {
    auto& entry = mEntries[dp];
    if (entry.binding) entry.binding->Detach();
    entry.binding = std::move(expression);
}

void DependencyObject::StoreValue(const DependencyProperty* dp, std::any value) {
    const std::any oldValue = GetValue(dp);
    mEntries[dp].value = value;
    RaiseChanged(dp, oldValue, value);
}

void DependencyObject::RaiseChanged(const DependencyProperty* dp, const std::any& oldValue, const std::any& newValue) {
    if (dp->ValuesEqual(oldValue, newValue)) return;
    const DependencyPropertyChangedEventArgs args{dp, oldValue, newValue};
    OnPropertyChanged(args);
    if (dp->Metadata().Changed) dp->Metadata().Changed(*this, args);
    // Handlers come last, after the object's own hook and the property's callback. They are called
    // from a copy, so one may add or remove handlers; a handler removed meanwhile still gets this
    // call.
    const auto handlers = mHandlers;
    for (const auto& entry : handlers) entry.second(dp);
}

DependencyObject::Token DependencyObject::AddPropertyChangedHandler(ChangedHandler handler) {
    // Tokens start at 1, so a holder can use 0 for no handler.
    mHandlers.emplace_back(++mLastToken, std::move(handler));
    return mLastToken;
}

void DependencyObject::RemovePropertyChangedHandler(Token token) {
    std::erase_if(mHandlers, [token](const auto& entry) { return entry.first == token; });
}

} // namespace Platform::Xaml
