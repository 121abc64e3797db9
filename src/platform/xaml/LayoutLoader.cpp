/*
 * Turns an XML layout file into a tree of elements wired to the fields and handlers of a page.
 * Load reads the whole file, gets the built-in properties registered and hands the text to a
 * Reader that serves for one run. The Reader works depth first: it makes an element, reads its
 * resources, applies its attributes, then adds its children, keeping a stack of the open resource
 * scopes. Bindings to named elements wait until the tree is complete. Type names are looked up in
 * two process-wide tables behind one lock, and layout errors are thrown with file and line.
 */
#include "platform/xaml/LayoutLoader.h"

#include "platform/xaml/Application.h"
#include "platform/xaml/AppBar.h"
#include "platform/xaml/AppBarButton.h"
#include "platform/xaml/AppBarSeparator.h"
#include "platform/xaml/AppBarToggleButton.h"
#include "platform/xaml/CommandBar.h"
#include "platform/xaml/FlyoutBase.h"
#include "platform/xaml/MenuFlyout.h"
#include "platform/xaml/Pivot.h"
#include "platform/xaml/Border.h"
#include "platform/xaml/Canvas.h"
#include "platform/xaml/Grid.h"
#include "platform/xaml/ItemsControl.h"
#include "platform/xaml/ItemsWrapGrid.h"
#include "platform/xaml/Panel.h"
#include "platform/xaml/Ellipse.h"
#include "platform/xaml/Line.h"
#include "platform/xaml/Rectangle.h"
#include "platform/xaml/SolidColorBrush.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/Style.h"
#include "platform/xaml/TextBlock.h"
#include "platform/xaml/Controls.h"
#include "platform/xaml/Image.h"
#include "platform/xaml/ListViewBase.h"
#include "platform/xaml/PasswordBox.h"
#include "platform/xaml/RangeControls.h"
#include "platform/xaml/ScrollViewer.h"
#include "platform/xaml/TextBox.h"
#include "platform/xaml/UserControl.h"

#include <pugixml.hpp>

#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <typeindex>

namespace Platform::Xaml {

namespace {

// Guards both tables below, Types() and ResourceTypes(). It is not recursive, so it is held for no
// more than a lookup, an insert or a type test; a factory run under it would deadlock as soon as
// it loaded a layout or registered a type.
std::mutex gTypesLock;

// What is known of an element name. An empty factory marks a type that a layout cannot create,
// such as Panel or Shape; its type test still serves for the properties it owns.
struct ElementType {
    LayoutLoader::Factory factory;
    LayoutLoader::TypeTest isOfType;
};

// The dynamic_cast accepts derived classes too, so a property owned by E also applies to elements
// of its subclasses.
template <class E>
ElementType Builtin() {
    return {[] { return std::make_shared<E>(); }, [](const FrameworkElement& e) { return dynamic_cast<const E*>(&e) != nullptr; }};
}

// Callers must hold gTypesLock, since the reference leads straight into the shared table. The keys
// are the element names used in XML and also the owner names that Applies looks up, so a property
// whose owner is missing here applies to no element unless it is attached.
std::map<std::string, ElementType>& Types() {
    static std::map<std::string, ElementType> types = {
        {"FrameworkElement", {nullptr, [](const FrameworkElement&) { return true; }}},
        {"Panel", {nullptr, [](const FrameworkElement& e) { return dynamic_cast<const Panel*>(&e) != nullptr; }}},
        {"StackPanel", Builtin<StackPanel>()},
        {"TextBlock", Builtin<TextBlock>()},
        {"ItemsControl", Builtin<ItemsControl>()},
        {"ItemsWrapGrid", Builtin<ItemsWrapGrid>()},
        {"Grid", Builtin<Grid>()},
        {"Canvas", Builtin<Canvas>()},
        {"Border", Builtin<Border>()},
        {"UserControl", Builtin<UserControl>()},
        {"Shape", {nullptr, [](const FrameworkElement& e) { return dynamic_cast<const Shape*>(&e) != nullptr; }}},
        {"Rectangle", Builtin<Rectangle>()},
        {"Ellipse", Builtin<Ellipse>()},
        {"Line", Builtin<Line>()},
        {"Button", Builtin<Button>()},
        {"ToggleButton", {nullptr, [](const FrameworkElement& e) { return dynamic_cast<const ToggleButton*>(&e) != nullptr; }}},
        {"CheckBox", Builtin<CheckBox>()},
        {"RadioButton", Builtin<RadioButton>()},
        {"ToggleSwitch", Builtin<ToggleSwitch>()},
        {"ProgressRing", Builtin<ProgressRing>()},
        {"TextBox", Builtin<TextBox>()},
        {"PasswordBox", Builtin<PasswordBox>()},
        {"Selector", {nullptr, [](const FrameworkElement& e) { return dynamic_cast<const Selector*>(&e) != nullptr; }}},
        {"ComboBox", Builtin<ComboBox>()},
        {"ListViewBase", {nullptr, [](const FrameworkElement& e) { return dynamic_cast<const ListViewBase*>(&e) != nullptr; }}},
        {"ListView", Builtin<ListView>()},
        {"GridView", Builtin<GridView>()},
        {"Slider", Builtin<Slider>()},
        {"DatePicker", Builtin<DatePicker>()},
        {"CalendarView", Builtin<CalendarView>()},
        {"ScrollViewer", Builtin<ScrollViewer>()},
        {"Image", Builtin<Image>()},
        {"AppBarButton", Builtin<AppBarButton>()},
        {"AppBarToggleButton", Builtin<AppBarToggleButton>()},
        {"AppBarSeparator", Builtin<AppBarSeparator>()},
        {"AppBar", Builtin<AppBar>()},
        {"CommandBar", Builtin<CommandBar>()},
        {"Pivot", Builtin<Pivot>()},
        {"PivotItem", Builtin<PivotItem>()},
        {"MenuFlyoutItem", Builtin<MenuFlyoutItem>()},
        {"ToggleMenuFlyoutItem", Builtin<ToggleMenuFlyoutItem>()},
        {"MenuFlyoutSeparator", Builtin<MenuFlyoutSeparator>()},
    };
    return types;
}

// Starts empty and is filled by RegisterResourceType. The caller must hold gTypesLock, as with
// Types().
std::map<std::string, LayoutLoader::ResourceFactory>& ResourceTypes() {
    static std::map<std::string, LayoutLoader::ResourceFactory> types;
    return types;
}

// Whether dp is a property of element: attached ones go on any element.
bool Applies(const DependencyProperty& dp, const FrameworkElement& element) {
    if (dp.IsAttached()) return true;
    std::lock_guard guard(gTypesLock);
    const auto it = Types().find(dp.OwnerType());
    // An owner without an entry counts as no match, not as an error. The type test runs under the
    // lock, so it must not call back into the loader.
    return it != Types().end() && it->second.isOfType(element);
}

// Text of nothing but blanks, tabs and line ends gives an empty string; " 8 " gives "8".
std::string Trim(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// One load of one file. It keeps a reference to the page's table, so the table must live until Run
// is done. The scopes and the waiting bindings are not reset, so a Reader is good for one Run;
// after a failure it is left half done and goes away with the exception.
class Reader {
public:
    Reader(std::filesystem::path file, std::string text, const LayoutTable& table)
        : mFile(std::move(file)), mText(std::move(text)), mTable(table) {}

    std::shared_ptr<FrameworkElement> Run() {
        pugi::xml_document doc;
        // load_buffer parses a copy, so mText stays as it was read and the offsets pugixml reports
        // can be counted in it. parse_default drops text that is only white space, so the
        // indentation between elements does not trip the "holds no text" checks.
        const auto result = doc.load_buffer(mText.data(), mText.size(), pugi::parse_default, pugi::encoding_utf8);
        if (!result) Fail(result.offset, std::string("not well-formed XML: ") + result.description());
        const pugi::xml_node root = doc.document_element();
        if (!root) Fail(0, "no root element");
        auto element = Build(root);
        // Element names are resolved once the whole tree stands.
        for (const auto& [target, dp, binding] : mElementBindings) target->SetBinding(dp, binding);
        return element;
    }

private:
    [[noreturn]] void Fail(ptrdiff_t offset, const std::string& what) const {
        const size_t end = offset < 0 ? 0 : std::min(static_cast<size_t>(offset), mText.size());
        const auto line = 1 + std::count(mText.begin(), mText.begin() + static_cast<ptrdiff_t>(end), '\n');
        throw LayoutException(mFile.string() + ":" + std::to_string(line) + ": " + what);
    }

    // Makes the element for node with everything below it. It calls itself for the children, so a
    // child is complete before its parent takes it. The order is fixed: own resources, attributes,
    // the page's field, then children and property elements.
    std::shared_ptr<FrameworkElement> Build(const pugi::xml_node& node) {
        const std::string type = node.name();
        LayoutLoader::Factory factory;
        {
            std::lock_guard guard(gTypesLock);
            const auto it = Types().find(type);
            // Copied out so that the factory runs after the lock is released; a factory that
            // itself loads a layout needs the lock again.
            if (it != Types().end()) factory = it->second.factory;
        }
        // An unknown name and a known type without a factory, such as Shape, both end here.
        if (!factory) Fail(node.offset_debug(), "unknown element '" + type + "'");
        auto element = factory();
        // The element's own resources come first, so its attributes and its children see them
        // (and later resources of the section the earlier ones).
        mScopes.push_back(&element->Resources());
        // This pass picks out just the resource section, wherever it stands among the children.
        // The second pass below skips it and handles the rest.
        for (const pugi::xml_node& child : node.children()) {
            const std::string childName = child.name();
            if (child.type() != pugi::node_element || childName.find('.') == std::string::npos) continue;
            if (childName != type + ".Resources") continue;
            ReadResources(child, element->Resources());
        }
        // Attributes take effect in document order. x:Name is among them: Apply gives the element
        // its name, and NameField then fills the page's field.
        for (const pugi::xml_attribute& attr : node.attributes()) Apply(node, *element, attr);
        if (const auto name = node.attribute("x:Name")) NameField(node, element, name.value());

        for (const pugi::xml_node& child : node.children()) {
            if (child.type() == pugi::node_comment) continue;
            if (child.type() != pugi::node_element) Fail(child.offset_debug(), "'" + type + "' holds no text");
            const std::string childName = child.name();
            if (childName == type + ".Resources") continue;
            if (childName.find('.') != std::string::npos) {
                ReadPropertyElement(child, type, *element);
                continue;
            }
            // When the element refuses the child, the count tells why: with no child taken so far
            // the type is reported as holding none, otherwise its one place is already filled.
            if (!element->AddLayoutChild(Build(child))) {
                Fail(child.offset_debug(), element->LogicalChildren().empty() ? "'" + type + "' holds no child elements"
                                                                              : "'" + type + "' holds one child element");
            }
        }
        // Not reached when something below fails, which does not matter because the whole Reader
        // is then dropped.
        mScopes.pop_back();
        return element;
    }

    // <Type.Property> children: a button's flyout, or elements the property holds.
    void ReadPropertyElement(const pugi::xml_node& node, const std::string& type, FrameworkElement& element) {
        const std::string name = node.name();
        const bool attachedFlyout = name == "FlyoutBase.AttachedFlyout";
        // The prefix must be the element's own XML name, not a base type's: inside a StackPanel,
        // names that begin with "StackPanel." pass and those with "Panel." do not.
        // FlyoutBase.AttachedFlyout is the exception and may stand in an element of any type.
        if (!attachedFlyout && !name.starts_with(type + ".")) Fail(node.offset_debug(), "unknown property element '" + name + "'");
        // For "Button.Flyout" in a Button this drops 7 characters and leaves "Flyout".
        const std::string property = attachedFlyout ? std::string() : name.substr(type.size() + 1);
        std::vector<pugi::xml_node> children;
        for (const pugi::xml_node& child : node.children()) {
            if (child.type() == pugi::node_comment) continue;
            if (child.type() != pugi::node_element) Fail(child.offset_debug(), "'" + name + "' holds no text");
            children.push_back(child);
        }
        if (attachedFlyout) {
            if (children.size() != 1) Fail(node.offset_debug(), "'" + name + "' holds one flyout");
            FlyoutBase::SetAttachedFlyout(element, BuildFlyout(children.front()));
            return;
        }
        if (property == "Flyout") {
            // Testing the object and not the name lets registered subclasses of Button carry a
            // flyout too.
            auto* button = dynamic_cast<Button*>(&element);
            if (!button) Fail(node.offset_debug(), "'" + type + "' has no flyout");
            if (children.size() != 1) Fail(node.offset_debug(), "'" + name + "' holds one flyout");
            button->Flyout(BuildFlyout(children.front()));
            return;
        }
        // Taken by value, since an xml_node is a light handle: a template's handle is swapped
        // below for the panel inside it, and later errors then point at that panel.
        for (pugi::xml_node child : children) {
            // A template of a panel stands for the panel it would make.
            if (std::string(child.name()) == "ItemsPanelTemplate") {
                std::vector<pugi::xml_node> inner;
                for (const pugi::xml_node& n : child.children()) {
                    if (n.type() == pugi::node_element) inner.push_back(n);
                }
                if (inner.size() != 1) Fail(child.offset_debug(), "'ItemsPanelTemplate' holds one panel");
                child = inner.front();
            }
            if (!element.AddLayoutPropertyChild(property, Build(child))) {
                Fail(child.offset_debug(), "'" + type + "' has no property '" + property + "' that holds this element");
            }
        }
    }

    // A flyout is no element, so it is read here and not by Build. Its children come before its
    // attributes, the reverse of Build, because the Opened and Closed handlers capture the
    // finished content. What it holds still goes through Build and sees the resources of the
    // elements around it.
    std::shared_ptr<Flyout> BuildFlyout(const pugi::xml_node& node) {
        const std::string type = node.name();
        std::shared_ptr<Flyout> flyout;
        std::shared_ptr<MenuFlyout> menu;
        if (type == "MenuFlyout") {
            menu = std::make_shared<MenuFlyout>();
            // Both pointers share one object. A non-null menu tells the loop below to append
            // entries instead of setting a single content.
            flyout = menu;
        } else if (type == "Flyout") {
            flyout = std::make_shared<Flyout>();
        } else {
            Fail(node.offset_debug(), "'" + type + "' is no flyout");
        }
        for (const pugi::xml_node& child : node.children()) {
            if (child.type() == pugi::node_comment) continue;
            if (child.type() != pugi::node_element) Fail(child.offset_debug(), "'" + type + "' holds no text");
            auto built = Build(child);
            if (menu) {
                auto item = std::dynamic_pointer_cast<MenuFlyoutItemBase>(built);
                if (!item) Fail(child.offset_debug(), "a MenuFlyout holds only menu entries");
                menu->Append(std::move(item));
            } else {
                if (flyout->Content()) Fail(child.offset_debug(), "'Flyout' holds one child element");
                flyout->Content(std::move(built));
            }
        }
        for (const pugi::xml_attribute& attr : node.attributes()) {
            const std::string name = attr.name();
            const std::string value = attr.value();
            if (name.starts_with("xmlns")) continue;
            if (name == "x:Name") {
                const auto it = mTable.Fields.find(value);
                if (it == mTable.Fields.end()) Fail(node.offset_debug(), "the page has no field '" + value + "'");
                // Named carries either an element or a flyout, here the flyout. A false answer
                // from the field's function is reported as a type that does not fit.
                if (!it->second(LayoutTable::Named{nullptr, flyout})) {
                    Fail(node.offset_debug(), "the field '" + value + "' does not hold a " + type);
                }
            } else if (name == "Placement") {
                static const std::map<std::string, FlyoutPlacementMode> modes = {
                    {"Top", FlyoutPlacementMode::Top},   {"Bottom", FlyoutPlacementMode::Bottom},
                    {"Left", FlyoutPlacementMode::Left}, {"Right", FlyoutPlacementMode::Right},
                    {"Full", FlyoutPlacementMode::Full}};
                const auto mode = modes.find(value);
                if (mode == modes.end()) Fail(node.offset_debug(), "'" + value + "' is not a value of Placement");
                flyout->Placement(mode->second);
            } else if (name == "Opened" || name == "Closed") {
                // The handler's sender is the flyout's content, the flyout being no element.
                const auto handler = mTable.Handlers.find(value);
                if (handler == mTable.Handlers.end()) Fail(node.offset_debug(), "the page has no handler '" + value + "' for " + name);
                // Held weakly, so the handler does not keep the content alive; once the content is
                // gone, the event no longer reaches the page.
                std::weak_ptr<FrameworkElement> content = flyout->Content();
                auto call = [content, h = handler->second](Flyout&) {
                    if (auto element = content.lock()) h(*element);
                };
                (name == "Opened" ? flyout->Opened : flyout->Closed).Add(call);
            } else {
                Fail(node.offset_debug(), "'" + type + "' has no property or event '" + name + "'");
            }
        }
        return flyout;
    }

    // The nearest resource under key: the elements being built, innermost first, then the
    // application's.
    std::any FindResource(const pugi::xml_node& node, const std::string& key) const {
        // A scope holds just what has been read into it so far, so within one section a resource
        // must stand before the style that uses it. The first scope with the key wins and hides
        // the same key further out.
        for (auto it = mScopes.rbegin(); it != mScopes.rend(); ++it) {
            if ((*it)->ContainsKey(key)) return (*it)->Lookup(key);
        }
        if (Application::Current().Resources().ContainsKey(key)) return Application::Current().Resources().Lookup(key);
        Fail(node.offset_debug(), "no resource '" + key + "'");
    }

    // "{StaticResource key}" gives key; anything else nothing.
    static std::optional<std::string> StaticResourceKey(const std::string& value) {
        const std::string prefix = "{StaticResource";
        if (!value.starts_with(prefix) || value.back() != '}') return std::nullopt;
        // For "{StaticResource Accent}" the prefix takes 15 of the 23 characters and the closing
        // brace one, which leaves " Accent", trimmed to "Accent". The brace tested above makes the
        // text at least 16 long, so the length computed here cannot fall below zero.
        const std::string key = Trim(value.substr(prefix.size(), value.size() - prefix.size() - 1));
        if (key.empty()) return std::nullopt;
        return key;
    }

    // Fills one dictionary from one resource section. Build has already pushed that same
    // dictionary as the innermost scope, so a style's setters find the entries inserted just
    // before it. A missing x:Key reads as empty text in pugixml, so it fails in the same way as an
    // empty one.
    void ReadResources(const pugi::xml_node& section, ResourceDictionary& into) {
        for (const pugi::xml_node& item : section.children()) {
            if (item.type() == pugi::node_comment) continue;
            if (item.type() != pugi::node_element) Fail(item.offset_debug(), "resources hold no text");
            const std::string kind = item.name();
            const std::string key = item.attribute("x:Key").value();
            if (key.empty()) Fail(item.offset_debug(), "the resource '" + kind + "' has no x:Key");
            if (kind == "SolidColorBrush") {
                const auto color = Color::Parse(item.attribute("Color").value());
                if (!color) Fail(item.offset_debug(), "'" + std::string(item.attribute("Color").value()) + "' is not a colour");
                into.Insert(key, SolidColorBrush(*color));
            } else if (kind == "x:String") {
                // Copied into a string, because the characters belong to the XML document, which
                // is gone once Run returns.
                into.Insert(key, std::string(item.text().get()));
            } else if (kind == "Style") {
                // Stored as a pointer to a const Style, so elements can share one style and none
                // can change it through this pointer.
                into.Insert(key, ReadStyle(item));
            } else {
                // Registered kinds are tried after the three built-in ones, so registering one of
                // those names has no effect on layouts. The factory takes no arguments; apart from
                // x:Key, nothing inside the entry is read.
                LayoutLoader::ResourceFactory factory;
                {
                    std::lock_guard guard(gTypesLock);
                    const auto it = ResourceTypes().find(kind);
                    if (it != ResourceTypes().end()) factory = it->second;
                }
                if (!factory) Fail(item.offset_debug(), "unknown resource type '" + kind + "'");
                into.Insert(key, factory());
            }
        }
    }

    // Resolves and checks each setter while the layout loads, so a wrong property or value is
    // reported with its own line and not when the style is put on an element.
    std::shared_ptr<const Style> ReadStyle(const pugi::xml_node& node) {
        const std::string target = node.attribute("TargetType").value();
        ElementType type;
        {
            std::lock_guard guard(gTypesLock);
            const auto it = Types().find(target);
            if (it == Types().end()) Fail(node.offset_debug(), "the style's TargetType '" + target + "' is no element type");
            // Copied whole, because the factory and PropertyOf run after this block, and
            // PropertyOf takes the lock again through Applies.
            type = it->second;
        }
        if (!type.factory) Fail(node.offset_debug(), "the style's TargetType '" + target + "' cannot be made");
        // An element made just to find out which properties the target type has. It never joins
        // the tree and is dropped on return.
        const auto probe = type.factory();
        auto style = std::make_shared<Style>(target, type.isOfType);
        for (const pugi::xml_node& setter : node.children()) {
            if (setter.type() == pugi::node_comment) continue;
            if (std::string(setter.name()) != "Setter") Fail(setter.offset_debug(), "a style holds only setters");
            const std::string property = setter.attribute("Property").value();
            const DependencyProperty* dp = PropertyOf(*probe, property);
            if (!dp) Fail(setter.offset_debug(), "'" + target + "' has no property '" + property + "'");
            const std::string value = setter.attribute("Value").value();
            if (const auto key = StaticResourceKey(value)) {
                std::any resource = FindResource(setter, *key);
                try {
                    // Checked here because the resource's type is known only now; the exception is
                    // turned into a message with the line and the key.
                    dp->CheckType(resource);
                } catch (const std::exception&) {
                    Fail(setter.offset_debug(), "the resource '" + *key + "' is not a value of " + property);
                }
                style->AddSetter(dp, std::move(resource));
            } else {
                style->AddSetter(dp, Parse(setter, *dp, value));
            }
        }
        return style;
    }

    // Different types may own properties of the same name, as TextBlock and TextBox both have a
    // Text, so each candidate's owner is tested against the element and the first that applies is
    // taken. Null means no such property; Apply then tries the name as an event, while ReadStyle
    // fails.
    static const DependencyProperty* PropertyOf(const FrameworkElement& element, const std::string& name) {
        for (const DependencyProperty* candidate : DependencyProperty::FindAll(name)) {
            if (Applies(*candidate, element)) return candidate;
        }
        return nullptr;
    }

    // Hands the element to the page's field of that name. The field is required, so a name that is
    // used only by a binding's ElementName needs one in the table too.
    void NameField(const pugi::xml_node& node, const std::shared_ptr<FrameworkElement>& element, const std::string& name) {
        const auto it = mTable.Fields.find(name);
        if (it == mTable.Fields.end()) Fail(node.offset_debug(), "the page has no field '" + name + "'");
        if (!it->second(LayoutTable::Named{element, nullptr})) {
            Fail(node.offset_debug(), "the field '" + name + "' does not hold a " + std::string(node.name()));
        }
    }

    // Sorts an attribute by its form, in this order: name, namespace, event, then for a property a
    // resource, a binding or plain text. The two brace forms must be tested before Parse, which
    // would store "{Binding X}" as ordinary text in a string property.
    void Apply(const pugi::xml_node& node, FrameworkElement& element, const pugi::xml_attribute& attr) {
        const std::string name = attr.name();
        const std::string value = attr.value();
        if (name == "x:Name") {
            element.Name(value);
            return;
        }
        if (name.starts_with("xmlns")) return;
        const DependencyProperty* dp = PropertyOf(element, name);
        if (!dp) {
            // Not a property: an event, connected to the page's method of that name.
            const auto handler = mTable.Handlers.find(value);
            // AddHandler connects the method and at the same time answers whether the element has
            // such an event.
            if (handler != mTable.Handlers.end() && element.AddHandler(name, handler->second)) return;
            // The empty handler only asks whether the event exists, so that the message can tell a
            // missing page method from an unknown attribute. It is connected to an element that is
            // then given up, as Fail throws at once.
            if (handler == mTable.Handlers.end() && element.AddHandler(name, [](FrameworkElement&) {})) {
                Fail(node.offset_debug(), "the page has no handler '" + value + "' for " + name);
            }
            Fail(node.offset_debug(), "'" + std::string(node.name()) + "' has no property or event '" + name + "'");
        }
        if (const auto key = StaticResourceKey(value)) {
            std::any resource = FindResource(node, *key);
            try {
                element.SetValue(dp, std::move(resource));
            } catch (const std::invalid_argument&) {
                Fail(node.offset_debug(), "the resource '" + *key + "' is not a value of " + name);
            }
            return;
        }
        if (value.starts_with("{Binding")) {
            if (value.back() != '}') Fail(node.offset_debug(), "unfinished binding in '" + name + "'");
            // Cuts off the 8 characters of "{Binding" and the closing brace, 9 in all: "{Binding
            // Name}" has 14 characters and leaves the 5 of " Name".
            Binding binding = ParseBinding(node, value.substr(8, value.size() - 9));
            if (binding.ElementName.empty()) {
                element.SetBinding(dp, binding);
            } else {
                // The named element may stand later in the file, so the binding waits until Run
                // has the whole tree.
                mElementBindings.emplace_back(&element, dp, binding);
            }
            return;
        }
        try {
            element.SetValue(dp, Parse(node, *dp, value));
        } catch (const LayoutException&) {
            // Parse has already put the file and line into this message. LayoutException is a
            // std::exception as well, so without this earlier catch the next one would add them a
            // second time.
            throw;
        } catch (const std::exception& e) {
            Fail(node.offset_debug(), "'" + name + "': " + e.what());
        }
    }

    // Reads the settings of a binding, separated by commas. Only the first may go without a name
    // and is then the path: " Name, Mode=TwoWay" gives Path "Name" and Mode TwoWay. The commas are
    // split first, so no value can contain one, while a second '=' stays in the value. A repeated
    // setting overwrites the earlier one, and an empty body gives a default Binding.
    Binding ParseBinding(const pugi::xml_node& node, const std::string& body) {
        Binding binding;
        std::stringstream parts(body);
        std::string part;
        bool first = true;
        while (std::getline(parts, part, ',')) {
            part = Trim(part);
            const auto eq = part.find('=');
            if (eq == std::string::npos) {
                if (!first) Fail(node.offset_debug(), "binding part '" + part + "' without a name");
                binding.Path = part;
            } else {
                const std::string key = Trim(part.substr(0, eq));
                const std::string val = Trim(part.substr(eq + 1));
                if (key == "Path") {
                    binding.Path = val;
                } else if (key == "ElementName") {
                    binding.ElementName = val;
                } else if (key == "Converter") {
                    const auto resourceKey = StaticResourceKey(val);
                    if (!resourceKey) Fail(node.offset_debug(), "a binding's Converter is a {StaticResource key}");
                    const std::any resource = FindResource(node, *resourceKey);
                    // any_cast matches the exact type, so a converter's resource must hold a
                    // shared_ptr<IValueConverter>; one holding a shared_ptr to the concrete class
                    // is refused, although the pointer would convert.
                    const auto* converter = std::any_cast<std::shared_ptr<IValueConverter>>(&resource);
                    if (!converter || !*converter) Fail(node.offset_debug(), "the resource '" + *resourceKey + "' is no converter");
                    binding.Converter = *converter;
                } else if (key == "ConverterParameter") {
                    binding.ConverterParameter = val;
                } else if (key == "Mode") {
                    if (val == "OneWay") binding.Mode = BindingMode::OneWay;
                    else if (val == "OneTime") binding.Mode = BindingMode::OneTime;
                    else if (val == "TwoWay") binding.Mode = BindingMode::TwoWay;
                    else Fail(node.offset_debug(), "unknown binding mode '" + val + "'");
                } else {
                    Fail(node.offset_debug(), "unknown binding setting '" + key + "'");
                }
            }
            first = false;
        }
        return binding;
    }

    // Turns attribute or setter text into an any that holds the property's value type. Text that
    // fits none of its type's words falls through to the Fail at the end. A type without a branch
    // lands there too, so its properties can be given by resource or binding but not as text.
    std::any Parse(const pugi::xml_node& node, const DependencyProperty& dp, const std::string& text) {
        const std::type_index type(dp.ValueType());
        // A property that takes any value gets the text as a std::string.
        if (type == typeid(std::string) || type == typeid(std::any)) return text;
        if (type == typeid(double)) {
            // Auto is stored as NaN, which is unequal even to itself, so code that reads the
            // property must test with isnan and not with ==.
            if (text == "Auto") return std::numeric_limits<double>::quiet_NaN();
            double v = 0;
            // from_chars ignores the locale, so the decimal sign is a point on every system. It
            // stops at the first character that does not fit, and the end test then refuses
            // leftovers: "12px" stops after 12.
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (ec != std::errc() || end != text.data() + text.size()) Fail(node.offset_debug(), "'" + text + "' is not a number");
            return v;
        }
        if (type == typeid(int)) {
            int v = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            // The same test refuses "1.5", where reading stops at the point; a number too large
            // for int sets ec.
            if (ec != std::errc() || end != text.data() + text.size()) Fail(node.offset_debug(), "'" + text + "' is not a whole number");
            return v;
        }
        if (type == typeid(bool)) {
            if (text == "True") return true;
            if (text == "False") return false;
            Fail(node.offset_debug(), "'" + text + "' is neither True nor False");
        }
        if (type == typeid(Visibility)) {
            if (text == "Visible") return Visibility::Visible;
            if (text == "Collapsed") return Visibility::Collapsed;
        }
        if (type == typeid(SolidColorBrush)) {
            if (const auto color = Color::Parse(text)) return SolidColorBrush(*color);
        }
        if (type == typeid(std::vector<RowDefinition>)) {
            if (const auto lengths = GridLength::ParseList(text)) {
                std::vector<RowDefinition> rows;
                for (const auto& l : *lengths) rows.push_back(RowDefinition{l});
                return rows;
            }
        }
        if (type == typeid(std::vector<ColumnDefinition>)) {
            if (const auto lengths = GridLength::ParseList(text)) {
                std::vector<ColumnDefinition> columns;
                for (const auto& l : *lengths) columns.push_back(ColumnDefinition{l});
                return columns;
            }
        }
        if (type == typeid(Thickness)) {
            // "8" all round, "8,4" left-right and top-bottom, or "left,top,right,bottom".
            std::vector<double> parts;
            size_t from = 0;
            // With <= the text after a last comma still gets its turn. "8,4" gives 8 and 4 and
            // ends with from at 4, past the size of 3. "8," comes round again with from at 2,
            // equal to its size, finds an empty part and fails. Empty text fails in the same way.
            while (from <= text.size()) {
                const size_t comma = std::min(text.find(',', from), text.size());
                const std::string part = Trim(text.substr(from, comma - from));
                double v = 0;
                const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
                if (part.empty() || ec != std::errc() || end != part.data() + part.size()) {
                    Fail(node.offset_debug(), "'" + text + "' is not a thickness");
                }
                parts.push_back(v);
                from = comma + 1;
            }
            if (parts.size() == 1) return Thickness{parts[0], parts[0], parts[0], parts[0]};
            if (parts.size() == 2) return Thickness{parts[0], parts[1], parts[0], parts[1]};
            // Three parts, or more than four, match none of these cases and reach the Fail at the
            // end.
            if (parts.size() == 4) return Thickness{parts[0], parts[1], parts[2], parts[3]};
        }
        if (type == typeid(TextAlignment)) {
            if (text == "Left") return TextAlignment::Left;
            if (text == "Center") return TextAlignment::Center;
            if (text == "Right") return TextAlignment::Right;
        }
        if (type == typeid(TextWrapping)) {
            if (text == "NoWrap") return TextWrapping::NoWrap;
            if (text == "Wrap") return TextWrapping::Wrap;
        }
        if (type == typeid(Orientation)) {
            if (text == "Vertical") return Orientation::Vertical;
            if (text == "Horizontal") return Orientation::Horizontal;
        }
        Fail(node.offset_debug(), "'" + text + "' is not a value of " + dp.Name());
    }

    std::filesystem::path mFile;
    // The file's text as read, kept for the whole run because Fail counts lines in it.
    std::string mText;
    const LayoutTable& mTable;
    // Bindings by ElementName in the order they were read. The plain pointers do not keep the
    // elements alive; they are used in Run, while it still holds the root.
    std::vector<std::tuple<FrameworkElement*, const DependencyProperty*, Binding>> mElementBindings;
    // Resources of the elements under construction, outermost first. The pointers lead into
    // elements that the open Build calls still hold.
    std::vector<const ResourceDictionary*> mScopes;
};

} // namespace

// A name registered twice keeps the later factory. The type must be registered before a layout
// that uses it is loaded.
void LayoutLoader::RegisterResourceType(const std::string& name, ResourceFactory factory) {
    std::lock_guard guard(gTypesLock);
    ResourceTypes()[name] = std::move(factory);
}

// A known name is replaced, built-in ones included. With an empty factory the type can own
// properties but cannot appear as an element or as a style's target. The type test must not be
// empty, since Applies calls it unchecked.
void LayoutLoader::RegisterElementType(const std::string& name, Factory factory, TypeTest isOfType) {
    std::lock_guard guard(gTypesLock);
    Types()[name] = ElementType{std::move(factory), std::move(isOfType)};
}

std::shared_ptr<FrameworkElement> LayoutLoader::Load(const std::filesystem::path& file, const LayoutTable& table) {
    // Opened as binary so that line ends are not converted and the byte offsets in errors fit the
    // file.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw LayoutException(file.string() + ": the layout cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    // Properties of the built-in types are registered before attributes are looked up.
    StackPanel::OrientationProperty();
    // These calls are made for the registration alone and their results are dropped. Apply would
    // take a property that is not registered yet for an event and refuse it, so a property added
    // to a built-in type belongs in this list.
    TextBlock::TextAlignmentProperty();
    TextBlock::TextWrappingProperty();
    TextBlock::TextProperty();
    FrameworkElement::NameProperty();
    Panel::BackgroundProperty();
    Grid::RowDefinitionsProperty(), Grid::ColumnDefinitionsProperty(), Grid::RowProperty(), Grid::ColumnProperty();
    Grid::RowSpanProperty(), Grid::ColumnSpanProperty();
    Canvas::LeftProperty(), Canvas::TopProperty();
    Border::BackgroundProperty(), Border::BorderBrushProperty(), Border::BorderThicknessProperty();
    Border::PaddingProperty(), Border::CornerRadiusProperty();
    Shape::FillProperty(), Shape::StrokeProperty(), Shape::StrokeThicknessProperty();
    Line::X1Property(), Line::Y1Property(), Line::X2Property(), Line::Y2Property();
    Button::ContentProperty(), Button::IsEnabledProperty(), ToggleButton::IsCheckedProperty();
    RadioButton::GroupNameProperty(), ToggleSwitch::IsOnProperty(), ToggleSwitch::HeaderProperty();
    ToggleSwitch::IsEnabledProperty();
    TextBox::TextProperty(), TextBox::PlaceholderTextProperty(), TextBox::MaxLengthProperty(), TextBox::IsEnabledProperty();
    Selector::SelectedIndexProperty(), ComboBox::PlaceholderTextProperty(), ComboBox::IsEnabledProperty();
    ListViewBase::IsItemClickEnabledProperty(), GridView::MaximumRowsOrColumnsProperty();
    Slider::MinimumProperty(), Slider::MaximumProperty(), Slider::ValueProperty(), Slider::StepFrequencyProperty();
    AppBarButton::LabelProperty(), AppBarButton::IconProperty(), AppBarButton::IsCompactProperty();
    AppBarToggleButton::LabelProperty(), AppBarToggleButton::IconProperty(), AppBarToggleButton::IsCompactProperty();
    AppBarSeparator::IsCompactProperty(), AppBar::IsOpenProperty(), Pivot::SelectedIndexProperty(), PivotItem::HeaderProperty();
    MenuFlyoutItem::TextProperty(), MenuFlyoutItem::IsEnabledProperty(), ToggleMenuFlyoutItem::IsCheckedProperty();
    FlyoutBase::AttachedFlyoutProperty();
    // The Reader is a temporary that lives until Run returns, so its reference to the table does
    // not outlast this call.
    return Reader(file, text.str(), table).Run();
}

} // namespace Platform::Xaml
