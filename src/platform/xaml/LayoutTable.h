#pragma once

#include "platform/xaml/FrameworkElement.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Platform::Xaml {

// What a page lets its layout reach: the fields that x:Name fills and the methods that
// event attributes name. Each page declares its own table.
struct LayoutTable {
    // Stores the element; false when it is not of the field's type.
    using FieldSetter = std::function<bool(const std::shared_ptr<FrameworkElement>& element)>;

    std::map<std::string, FieldSetter> Fields;
    std::map<std::string, FrameworkElement::RoutedHandler> Handlers;

    template <class E>
    static FieldSetter Field(std::shared_ptr<E>& member) {
        return [&member](const std::shared_ptr<FrameworkElement>& element) {
            auto typed = std::dynamic_pointer_cast<E>(element);
            if (!typed) return false;
            member = std::move(typed);
            return true;
        };
    }
};

} // namespace Platform::Xaml
