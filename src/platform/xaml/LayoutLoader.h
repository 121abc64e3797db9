#pragma once

#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/LayoutException.h"
#include "platform/xaml/LayoutTable.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace Platform::Xaml {

// Builds an element tree from one of our layout files: an element per XML element (by its
// type name), attributes set dependency properties by name ("Grid.Row" for an attached
// one), "{Binding Path, ElementName=..., Mode=...}" binds, "x:Name" names the element and
// fills the page's field, and an attribute named after an event connects the page's method.
// "<Type.Resources>" fills the element's resources (brushes, styles, texts, registered
// resource types, each with x:Key); "{StaticResource key}" takes the nearest one, the
// application's last, also as a binding's Converter. "<Type.Flyout>" gives a button a
// Flyout (one child element) or a MenuFlyout (menu entries), which x:Name can name and
// whose Opened and Closed connect to page methods (the flyout's content is the sender);
// "<FlyoutBase.AttachedFlyout>" attaches one the same way to any element; another "<Type.Property>" hands its elements to the element by property name (a command
// bar's SecondaryCommands, for one).
// Anything the file names that the elements or the page do not have throws
// LayoutException with the file and line.
class LayoutLoader {
public:
    using Factory = std::function<std::shared_ptr<FrameworkElement>()>;
    using TypeTest = std::function<bool(const FrameworkElement&)>;

    // Makes the element type known to layouts under name; the properties registered with
    // name as their owner apply to it and to the types derived from it.
    template <class E>
    static void RegisterElementType(const std::string& name) {
        RegisterElementType(name, [] { return std::make_shared<E>(); },
                            [](const FrameworkElement& e) { return dynamic_cast<const E*>(&e) != nullptr; });
    }
    static void RegisterElementType(const std::string& name, Factory factory, TypeTest isOfType);

    // Makes a resource type known to the Resources sections of layouts (converters, made
    // without arguments): <Name x:Key="key"/> stores what factory returns under key.
    using ResourceFactory = std::function<std::any()>;
    static void RegisterResourceType(const std::string& name, ResourceFactory factory);

    static std::shared_ptr<FrameworkElement> Load(const std::filesystem::path& file, const LayoutTable& table);
};

} // namespace Platform::Xaml
