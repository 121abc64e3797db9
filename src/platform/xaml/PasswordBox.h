#pragma once

#include "platform/xaml/EventSource.h"
#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/InputEvents.h"

#include <string>

namespace Platform::Xaml {

struct PasswordChangedEventArgs {};

// A line whose text is shown as dots. PasswordChanged is raised inside the set, typed or
// from code; an equal value raises nothing.
class PasswordBox : public FrameworkElement {
public:
    static const DependencyProperty* PasswordProperty();
    static const DependencyProperty* PlaceholderTextProperty();

    PasswordBox();

    std::string Password() const { return Get<std::string>(PasswordProperty()); }
    void Password(const std::string& value) { SetValue(PasswordProperty(), value); }
    std::string PlaceholderText() const { return Get<std::string>(PlaceholderTextProperty()); }
    void PlaceholderText(const std::string& value) { SetValue(PlaceholderTextProperty(), value); }

    EventSource<PasswordBox&, const PasswordChangedEventArgs&> PasswordChanged;
    // Raised for the user's keys while the box has the focus.
    EventSource<PasswordBox&, KeyRoutedEventArgs&> KeyDown;
    EventSource<PasswordBox&, KeyRoutedEventArgs&> KeyUp;

    // What typing does: the whole new password.
    void TypeText(const std::string& text) { Password(text); }
    // What pressing and releasing key does.
    void PerformKey(VirtualKey key);
    void SelectAll();
    // Whether the whole password is selected (empty counts as not).
    bool IsAllSelected() const;

    bool AddHandler(const std::string& event, RoutedHandler handler) override;

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
};

} // namespace Platform::Xaml
