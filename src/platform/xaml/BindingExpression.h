#pragma once

#include "platform/xaml/Binding.h"
#include "platform/xaml/IBindableSource.h"

#include <any>
#include <memory>

namespace Platform::Xaml {

class DependencyObject;
class DependencyProperty;

// One binding in force: follows its source and writes the target property. Elements own
// their expressions; an expression that was replaced or cleared goes quiet, also when a
// change posted from another thread reaches it later.
class BindingExpression : public std::enable_shared_from_this<BindingExpression> {
public:
    BindingExpression(DependencyObject& target, const DependencyProperty* targetProperty, Binding binding);
    ~BindingExpression();
    BindingExpression(const BindingExpression&) = delete;
    BindingExpression& operator=(const BindingExpression&) = delete;

    const Binding& ParentBinding() const { return mBinding; }
    const DependencyProperty* TargetProperty() const { return mProperty; }
    DependencyObject* Target() const { return mTarget; }

    // Reads the source again and writes the target.
    void UpdateTarget();
    // Writes the target's value back to the source (two-way bindings).
    void UpdateSource();

    // The source: a data object (an element's DataContext) or another element.
    void SetDataSource(const std::any& dataContext);
    void SetElementSource(DependencyObject* element);
    void Detach();

private:
    void ClearSource();
    void OnSourceChanged();

    DependencyObject* mTarget;
    const DependencyProperty* mProperty;
    Binding mBinding;
    std::any mDataContext;
    std::weak_ptr<IBindableSource> mBindable;
    uint64_t mBindableToken = 0;
    DependencyObject* mElement = nullptr;
    uint64_t mElementToken = 0;
    bool mUpdatedOnce = false;
    bool mWritingTarget = false;
};

} // namespace Platform::Xaml
