#include "platform/xaml/ElementEvents.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <unordered_map>

namespace Platform::Xaml {

namespace {

// The tables, by element; an element's goes when its widget does.
std::unordered_map<const FrameworkElement*, std::unique_ptr<ElementEvents>>& Tables() {
    static std::unordered_map<const FrameworkElement*, std::unique_ptr<ElementEvents>> tables;
    return tables;
}

} // namespace

ElementEvents::~ElementEvents() = default;

ElementEvents& ElementEvents::For(FrameworkElement& element) {
    auto& tables = Tables();
    auto it = tables.find(&element);
    if (it != tables.end()) return *it->second;
    auto table = std::unique_ptr<ElementEvents>(new ElementEvents());
    auto* raw = table.get();
    tables.emplace(&element, std::move(table));
    if (QWidget* widget = element.Widget()) {
        const FrameworkElement* key = &element;
        QObject::connect(widget, &QObject::destroyed, [key] { Tables().erase(key); });
    }
    return *raw;
}

ElementEvents* ElementEvents::Find(const FrameworkElement& element) {
    auto& tables = Tables();
    const auto it = tables.find(&element);
    return it == tables.end() ? nullptr : it->second.get();
}

uint64_t ElementEvents::Add(const std::string& event, Handler handler) {
    auto& source = mEvents[event];
    if (!source) source = std::make_shared<EventSource<FrameworkElement&, std::any&>>();
    return source->Add(std::move(handler));
}

void ElementEvents::Remove(const std::string& event, uint64_t token) {
    const auto it = mEvents.find(event);
    if (it != mEvents.end()) it->second->Remove(token);
}

bool ElementEvents::HasHandlers(const std::string& event) const {
    const auto it = mEvents.find(event);
    return it != mEvents.end() && it->second->HasSubscribers();
}

bool ElementEvents::Raise(FrameworkElement& element, const std::string& event, std::any& args) {
    auto* table = Find(element);
    if (!table) return false;
    const auto it = table->mEvents.find(event);
    if (it == table->mEvents.end() || !it->second->HasSubscribers()) return false;
    // The source is kept while it runs: a handler may add to the table.
    auto source = it->second;
    source->Raise(element, args);
    return true;
}

bool ElementEvents::Raise(FrameworkElement& element, const std::string& event) {
    std::any none;
    return Raise(element, event, none);
}

} // namespace Platform::Xaml
