#pragma once

#include "platform/xaml/Flyout.h"
#include "platform/xaml/FrameworkElement.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

namespace Platform::Xaml {

// What a page lets its layout reach: the fields that x:Name fills and the methods that
// event attributes name. Each page declares its own table.
struct LayoutTable {
    // What x:Name names: an element, or a flyout (which is no element).
    struct Named {
        std::shared_ptr<FrameworkElement> Element;
        std::shared_ptr<Xaml::Flyout> FlyoutPart;
    };
    // Stores what was named; false when it is not of the field's type.
    using FieldSetter = std::function<bool(const Named& named)>;

    std::map<std::string, FieldSetter> Fields;
    std::map<std::string, FrameworkElement::RoutedHandler> Handlers;

    template <class E>
    static FieldSetter Field(std::shared_ptr<E>& member) {
        return [&member](const Named& named) {
            std::shared_ptr<E> typed;
            if constexpr (std::is_base_of_v<Xaml::Flyout, E>) {
                typed = std::dynamic_pointer_cast<E>(named.FlyoutPart);
            } else {
                typed = std::dynamic_pointer_cast<E>(named.Element);
            }
            if (!typed) return false;
            member = std::move(typed);
            return true;
        };
    }
};

} // namespace Platform::Xaml
