#pragma once

#include "platform/xaml/EventSource.h"
#include "platform/xaml/FrameworkElement.h"

#include <any>
#include <map>
#include <memory>
#include <string>

namespace Platform::Xaml {

// Input events of an element that its own class does not carry yet (pointer moves and
// wheel, double taps, manipulations, drags and drops, a data context's change), by the
// names layouts give them. Each element's table is made on first use and goes with the
// element. Handlers get the element and the event's arguments (the Raise caller's type);
// they run inside Raise, in the order they were added. UI thread only.
class ElementEvents {
public:
    using Handler = std::function<void(FrameworkElement& sender, std::any& args)>;

    // The table of element (made on first use).
    static ElementEvents& For(FrameworkElement& element);
    // Null when the element has none yet.
    static ElementEvents* Find(const FrameworkElement& element);

    uint64_t Add(const std::string& event, Handler handler);
    void Remove(const std::string& event, uint64_t token);
    bool HasHandlers(const std::string& event) const;
    // Raises event on the element with args (handlers may change them); false when none listens.
    static bool Raise(FrameworkElement& element, const std::string& event, std::any& args);
    static bool Raise(FrameworkElement& element, const std::string& event);

    ~ElementEvents();

private:
    ElementEvents() = default;
    std::map<std::string, std::shared_ptr<EventSource<FrameworkElement&, std::any&>>> mEvents;
};

} // namespace Platform::Xaml
