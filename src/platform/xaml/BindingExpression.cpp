/*
 * Carries values between a source and one target property. Setting a source drops the old one,
 * subscribes to changes unless the mode is OneTime, and writes the target at once; later changes
 * come through OnSourceChanged. UpdateSource goes the other way, and mWritingTarget keeps the two
 * directions from feeding each other. Handlers hold only weak references, so the expression must
 * be owned by a shared_ptr before a source is set.
 */
#include "platform/xaml/BindingExpression.h"

#include "platform/runtime/Dispatcher.h"
#include "platform/runtime/UnhandledExceptions.h"
#include "platform/xaml/DependencyObject.h"

namespace Platform::Xaml {

BindingExpression::BindingExpression(DependencyObject& target, const DependencyProperty* targetProperty,
                                     Binding binding)
    : mTarget(&target), mProperty(targetProperty), mBinding(std::move(binding)) {}

BindingExpression::~BindingExpression() { ClearSource(); }

// Clearing mTarget makes an update already queued on the dispatcher return without writing.
void BindingExpression::Detach() {
    ClearSource();
    mTarget = nullptr;
}

// A token of 0 means no handler is registered. Handlers are removed before mDataContext is reset,
// as that may be the last owner of the source.
void BindingExpression::ClearSource() {
    if (auto bindable = mBindable.lock(); bindable && mBindableToken) bindable->RemovePropertyChangedHandler(mBindableToken);
    mBindable.reset();
    mBindableToken = 0;
    if (mElement && mElementToken) mElement->RemovePropertyChangedHandler(mElementToken);
    mElement = nullptr;
    mElementToken = 0;
    mDataContext.reset();
}

void BindingExpression::SetDataSource(const std::any& dataContext) {
    ClearSource();
    mDataContext = dataContext;
    // any_cast needs the exact type: a shared_ptr to a derived class does not match and is treated
    // as a plain value, without notifications.
    if (const auto* bindable = std::any_cast<std::shared_ptr<IBindableSource>>(&mDataContext); bindable && *bindable) {
        mBindable = *bindable;
        if (mBinding.Mode != BindingMode::OneTime) {
            std::weak_ptr<BindingExpression> weak = weak_from_this();
            auto ui = Runtime::Dispatcher::Ui();
            std::weak_ptr<Runtime::Dispatcher> weakUi = ui;
            const std::string path = mBinding.Path;
            mBindableToken = (*bindable)->AddPropertyChangedHandler([weak, weakUi, path](const std::string& name) {
                // An empty name means everything changed, and an empty path follows every change.
                // With path "Title", the names "Title" and "" pass and "Size" is dropped. The path
                // is captured by copy, so this test needs no access to the expression.
                if (!path.empty() && !name.empty() && name != path) return;
                auto dispatcher = weakUi.lock();
                if (dispatcher && !dispatcher->HasThreadAccess()) {
                    // The view may only be touched on its own thread.
                    dispatcher->RunAsync([weak] {
                        // Locked again here because the expression may have been destroyed while
                        // the call waited.
                        if (auto self = weak.lock()) self->OnSourceChanged();
                    });
                    return;
                }
                if (auto self = weak.lock()) self->OnSourceChanged();
            });
        }
    }
    UpdateTarget();
}

void BindingExpression::SetElementSource(DependencyObject* element) {
    ClearSource();
    mElement = element;
    if (mElement && mBinding.Mode != BindingMode::OneTime) {
        std::weak_ptr<BindingExpression> weak = weak_from_this();
        const DependencyProperty* watched = DependencyProperty::Find(mBinding.Path);
        mElementToken = mElement->AddPropertyChangedHandler([weak, watched](const DependencyProperty* dp) {
            auto self = weak.lock();
            if (!self) return;
            if (!dp) {
                // The source element is going away: it can no longer be read.
                self->mElement = nullptr;
                // Zeroing the token keeps ClearSource from calling into the vanished element. The
                // target keeps its last value.
                self->mElementToken = 0;
                return;
            }
            if (dp == watched) self->OnSourceChanged();
        });
    }
    UpdateTarget();
}

void BindingExpression::OnSourceChanged() {
    if (!mTarget) return;
    UpdateTarget();
}

void BindingExpression::UpdateTarget() {
    if (!mTarget) return;
    // Only a value that came from a source uses up a OneTime binding; a default written while
    // there was no source does not.
    if (mBinding.Mode == BindingMode::OneTime && mUpdatedOnce) return;
    std::any value;
    bool haveSource = false;
    try {
        if (mElement) {
            const DependencyProperty* dp = DependencyProperty::Find(mBinding.Path);
            if (dp) {
                value = mElement->GetValue(dp);
                haveSource = true;
            }
        } else if (auto bindable = mBindable.lock()) {
            // An empty path yields the source object itself. An empty any from GetPropertyValue
            // counts as having no source.
            value = mBinding.Path.empty() ? mDataContext : bindable->GetPropertyValue(mBinding.Path);
            haveSource = value.has_value();
        } else if (mDataContext.has_value() && mBinding.Path.empty()) {
            value = mDataContext;
            haveSource = true;
        }
        if (!haveSource) {
            // The default value skips the converter, as it already has the target's type.
            value = mProperty->Metadata().DefaultValue;
        } else if (mBinding.Converter) {
            value = mBinding.Converter->Convert(value, mProperty->ValueType(), mBinding.ConverterParameter,
                                                mBinding.ConverterLanguage);
        }
        // Checked inside the try, so a misfit is reported before the target is touched.
        mProperty->CheckType(value);
    } catch (...) {
        // A converter or a value that does not fit leaves the target as it was.
        Runtime::UnhandledExceptions::Report(std::current_exception(), "Binding");
        return;
    }
    mUpdatedOnce = haveSource;
    // Storing the value can lead back to UpdateSource, which returns while this flag is set.
    mWritingTarget = true;
    mTarget->StoreValue(mProperty, std::move(value));
    mWritingTarget = false;
}

void BindingExpression::UpdateSource() {
    // The source may announce the value written below, which runs UpdateTarget; the flag then
    // stops that write from starting another round.
    if (!mTarget || mWritingTarget || mBinding.Mode != BindingMode::TwoWay) return;
    try {
        std::any value = mTarget->GetValue(mProperty);
        if (mBinding.Converter) {
            value = mBinding.Converter->ConvertBack(value, mProperty->ValueType(), mBinding.ConverterParameter,
                                                    mBinding.ConverterLanguage);
        }
        if (mElement) {
            if (const DependencyProperty* dp = DependencyProperty::Find(mBinding.Path)) mElement->SetValue(dp, value);
        } else if (auto bindable = mBindable.lock(); bindable && !mBinding.Path.empty()) {
            bindable->SetPropertyValue(mBinding.Path, value);
        }
    } catch (...) {
        Runtime::UnhandledExceptions::Report(std::current_exception(), "Binding");
    }
}

} // namespace Platform::Xaml
