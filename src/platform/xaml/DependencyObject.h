#pragma once

#include "platform/xaml/DependencyProperty.h"

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace Platform::Xaml {

class BindingExpression;

// The property table of an element. Touched only on the UI thread.
//
// The value of a property is its binding's last value or the local value, else its
// style's value, else the registered default. Setting a value equal to the current one raises nothing. A local
// SetValue replaces a one-way binding (as it does in the layouts the pages were written
// for); with a two-way binding it is written through to the source instead.
class DependencyObject {
public:
    using Token = uint64_t;
    // Called after a property changed; with null when the object goes away.
    using ChangedHandler = std::function<void(const DependencyProperty* property)>;

    DependencyObject() = default;
    DependencyObject(const DependencyObject&) = delete;
    DependencyObject& operator=(const DependencyObject&) = delete;
    virtual ~DependencyObject();

    std::any GetValue(const DependencyProperty* dp) const;
    template <class T>
    T Get(const DependencyProperty* dp) const {
        return std::any_cast<T>(GetValue(dp));
    }
    void SetValue(const DependencyProperty* dp, std::any value);
    // Drops the local value and any binding; the property falls back to its style's value
    // or its default.
    void ClearValue(const DependencyProperty* dp);
    // Whether a local or bound value is set (a style's value is not the object's own).
    bool HasLocalValue(const DependencyProperty* dp) const;

    std::shared_ptr<BindingExpression> GetBindingExpression(const DependencyProperty* dp) const;

    Token AddPropertyChangedHandler(ChangedHandler handler);
    void RemovePropertyChangedHandler(Token token);

protected:
    virtual void OnPropertyChanged(const DependencyPropertyChangedEventArgs& /*args*/) {}

private:
    friend class BindingExpression;
    friend class FrameworkElement;
    friend class Style;

    struct Entry {
        std::optional<std::any> value;
        std::optional<std::any> styleValue;
        std::shared_ptr<BindingExpression> binding;
    };

    // The value a style gives, below the local one.
    void SetStyleValue(const DependencyProperty* dp, std::any value);
    void ClearStyleValue(const DependencyProperty* dp);

    // Stores value as the property's effective value and raises the change when it differs.
    void StoreValue(const DependencyProperty* dp, std::any value);
    void AttachBinding(const DependencyProperty* dp, std::shared_ptr<BindingExpression> expression);
    void RaiseChanged(const DependencyProperty* dp, const std::any& oldValue, const std::any& newValue);

    std::map<const DependencyProperty*, Entry> mEntries;
    std::vector<std::pair<Token, ChangedHandler>> mHandlers;
    Token mLastToken = 0;
};

} // namespace Platform::Xaml
