#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace Platform::Xaml {

// What a binding needs of a data object: its properties by name, and word when one changes.
// View models implement it (the application's observable records through their change
// event). A change may be raised on any thread; bindings move it to the UI thread.
class IBindableSource {
public:
    using Token = uint64_t;
    using ChangedHandler = std::function<void(const std::string& propertyName)>;

    virtual ~IBindableSource() = default;

    // The property's value, or an empty any when there is no property of that name.
    virtual std::any GetPropertyValue(const std::string& name) const = 0;
    // For two-way bindings; a source that takes no writes throws std::logic_error.
    virtual void SetPropertyValue(const std::string& name, const std::any& /*value*/) {
        throw std::logic_error("the property " + name + " cannot be written through a binding");
    }
    virtual Token AddPropertyChangedHandler(ChangedHandler handler) = 0;
    virtual void RemovePropertyChangedHandler(Token token) = 0;
};

} // namespace Platform::Xaml
