#pragma once

#include "platform/xaml/Controls.h"
#include "platform/xaml/EventSource.h"
#include "platform/xaml/FrameworkElement.h"

#include <string>

namespace Platform::Xaml {

class MenuFlyout;

// An entry of a MenuFlyout.
class MenuFlyoutItemBase : public FrameworkElement {
public:
    ~MenuFlyoutItemBase() override;
    // The menu the entry is in, or null.
    MenuFlyout* Menu() const { return mMenu; }

protected:
    using FrameworkElement::FrameworkElement;

private:
    friend class MenuFlyout;
    MenuFlyout* mMenu = nullptr;
};

// A menu entry with a text. A user's click (PerformClick stands for one) closes the menu,
// then raises Click; nothing while disabled.
class MenuFlyoutItem : public MenuFlyoutItemBase {
public:
    static const DependencyProperty* TextProperty();
    static const DependencyProperty* IsEnabledProperty();

    MenuFlyoutItem();

    std::string Text() const { return Get<std::string>(TextProperty()); }
    void Text(const std::string& value) { SetValue(TextProperty(), value); }
    bool IsEnabled() const { return Get<bool>(IsEnabledProperty()); }
    void IsEnabled(bool value) { SetValue(IsEnabledProperty(), value); }

    EventSource<MenuFlyoutItem&, const RoutedEventArgs&> Click;
    void PerformClick();

    bool AddHandler(const std::string& event, RoutedHandler handler) override;

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
    virtual void OnClick();
    virtual std::string ShownText() const { return Text(); }
};

// A menu entry with a check mark. A click flips IsChecked, then raises Click; a set from
// code raises nothing (the entry has no Checked event).
class ToggleMenuFlyoutItem : public MenuFlyoutItem {
public:
    static const DependencyProperty* IsCheckedProperty();

    ToggleMenuFlyoutItem();

    bool IsChecked() const { return Get<bool>(IsCheckedProperty()); }
    void IsChecked(bool value) { SetValue(IsCheckedProperty(), value); }

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
    void OnClick() override;
    std::string ShownText() const override;
};

// A line between groups of entries.
class MenuFlyoutSeparator : public MenuFlyoutItemBase {
public:
    MenuFlyoutSeparator();
};

} // namespace Platform::Xaml
