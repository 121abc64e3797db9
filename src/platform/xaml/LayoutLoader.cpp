#include "platform/xaml/LayoutLoader.h"

#include "platform/xaml/ItemsControl.h"
#include "platform/xaml/Panel.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBlock.h"

#include <pugixml.hpp>

#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <typeindex>

namespace Platform::Xaml {

namespace {

std::mutex gTypesLock;

struct ElementType {
    LayoutLoader::Factory factory;
    LayoutLoader::TypeTest isOfType;
};

template <class E>
ElementType Builtin() {
    return {[] { return std::make_shared<E>(); }, [](const FrameworkElement& e) { return dynamic_cast<const E*>(&e) != nullptr; }};
}

std::map<std::string, ElementType>& Types() {
    static std::map<std::string, ElementType> types = {
        {"FrameworkElement", {nullptr, [](const FrameworkElement&) { return true; }}},
        {"Panel", {nullptr, [](const FrameworkElement& e) { return dynamic_cast<const Panel*>(&e) != nullptr; }}},
        {"StackPanel", Builtin<StackPanel>()},
        {"TextBlock", Builtin<TextBlock>()},
        {"ItemsControl", Builtin<ItemsControl>()},
    };
    return types;
}

// Whether dp is a property of element: attached ones go on any element.
bool Applies(const DependencyProperty& dp, const FrameworkElement& element) {
    if (dp.IsAttached()) return true;
    std::lock_guard guard(gTypesLock);
    const auto it = Types().find(dp.OwnerType());
    return it != Types().end() && it->second.isOfType(element);
}

std::string Trim(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

class Reader {
public:
    Reader(std::filesystem::path file, std::string text, const LayoutTable& table)
        : mFile(std::move(file)), mText(std::move(text)), mTable(table) {}

    std::shared_ptr<FrameworkElement> Run() {
        pugi::xml_document doc;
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

    std::shared_ptr<FrameworkElement> Build(const pugi::xml_node& node) {
        const std::string type = node.name();
        LayoutLoader::Factory factory;
        {
            std::lock_guard guard(gTypesLock);
            const auto it = Types().find(type);
            if (it != Types().end()) factory = it->second.factory;
        }
        if (!factory) Fail(node.offset_debug(), "unknown element '" + type + "'");
        auto element = factory();
        for (const pugi::xml_attribute& attr : node.attributes()) Apply(node, *element, attr);
        if (const auto name = node.attribute("x:Name")) NameField(node, element, name.value());

        auto* panel = dynamic_cast<Panel*>(element.get());
        for (const pugi::xml_node& child : node.children()) {
            if (child.type() == pugi::node_comment) continue;
            if (child.type() != pugi::node_element) Fail(child.offset_debug(), "'" + type + "' holds no text");
            if (!panel) Fail(child.offset_debug(), "'" + type + "' holds no child elements");
            panel->Append(Build(child));
        }
        return element;
    }

    void NameField(const pugi::xml_node& node, const std::shared_ptr<FrameworkElement>& element, const std::string& name) {
        const auto it = mTable.Fields.find(name);
        if (it == mTable.Fields.end()) Fail(node.offset_debug(), "the page has no field '" + name + "'");
        if (!it->second(element)) {
            Fail(node.offset_debug(), "the field '" + name + "' does not hold a " + std::string(node.name()));
        }
    }

    void Apply(const pugi::xml_node& node, FrameworkElement& element, const pugi::xml_attribute& attr) {
        const std::string name = attr.name();
        const std::string value = attr.value();
        if (name == "x:Name") {
            element.Name(value);
            return;
        }
        if (name.starts_with("xmlns")) return;
        const DependencyProperty* dp = nullptr;
        for (const DependencyProperty* candidate : DependencyProperty::FindAll(name)) {
            if (Applies(*candidate, element)) {
                dp = candidate;
                break;
            }
        }
        if (!dp) {
            // Not a property: an event, connected to the page's method of that name.
            const auto handler = mTable.Handlers.find(value);
            if (handler != mTable.Handlers.end() && element.AddHandler(name, handler->second)) return;
            if (handler == mTable.Handlers.end() && element.AddHandler(name, [](FrameworkElement&) {})) {
                Fail(node.offset_debug(), "the page has no handler '" + value + "' for " + name);
            }
            Fail(node.offset_debug(), "'" + std::string(node.name()) + "' has no property or event '" + name + "'");
        }
        if (value.starts_with("{Binding")) {
            if (value.back() != '}') Fail(node.offset_debug(), "unfinished binding in '" + name + "'");
            Binding binding = ParseBinding(node, value.substr(8, value.size() - 9));
            if (binding.ElementName.empty()) {
                element.SetBinding(dp, binding);
            } else {
                mElementBindings.emplace_back(&element, dp, binding);
            }
            return;
        }
        try {
            element.SetValue(dp, Parse(node, *dp, value));
        } catch (const LayoutException&) {
            throw;
        } catch (const std::exception& e) {
            Fail(node.offset_debug(), "'" + name + "': " + e.what());
        }
    }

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

    std::any Parse(const pugi::xml_node& node, const DependencyProperty& dp, const std::string& text) {
        const std::type_index type(dp.ValueType());
        if (type == typeid(std::string) || type == typeid(std::any)) return text;
        if (type == typeid(double)) {
            if (text == "Auto") return std::numeric_limits<double>::quiet_NaN();
            double v = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (ec != std::errc() || end != text.data() + text.size()) Fail(node.offset_debug(), "'" + text + "' is not a number");
            return v;
        }
        if (type == typeid(int)) {
            int v = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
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
        if (type == typeid(Orientation)) {
            if (text == "Vertical") return Orientation::Vertical;
            if (text == "Horizontal") return Orientation::Horizontal;
        }
        Fail(node.offset_debug(), "'" + text + "' is not a value of " + dp.Name());
    }

    std::filesystem::path mFile;
    std::string mText;
    const LayoutTable& mTable;
    std::vector<std::tuple<FrameworkElement*, const DependencyProperty*, Binding>> mElementBindings;
};

} // namespace

void LayoutLoader::RegisterElementType(const std::string& name, Factory factory, TypeTest isOfType) {
    std::lock_guard guard(gTypesLock);
    Types()[name] = ElementType{std::move(factory), std::move(isOfType)};
}

std::shared_ptr<FrameworkElement> LayoutLoader::Load(const std::filesystem::path& file, const LayoutTable& table) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw LayoutException(file.string() + ": the layout cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    // Properties of the built-in types are registered before attributes are looked up.
    StackPanel::OrientationProperty();
    TextBlock::TextProperty();
    FrameworkElement::NameProperty();
    return Reader(file, text.str(), table).Run();
}

} // namespace Platform::Xaml
