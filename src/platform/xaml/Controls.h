#pragma once

#include "platform/xaml/EventSource.h"
#include "platform/xaml/FrameworkElement.h"

#include <memory>
#include <string>

namespace Platform::Xaml {

struct RoutedEventArgs {};

class Flyout;

// A push button. Click comes only from the user (or PerformClick, which stands for one);
// setting properties from code never clicks.
class Button : public FrameworkElement {
public:
    static const DependencyProperty* ContentProperty();
    static const DependencyProperty* IsEnabledProperty();

    Button();

    std::string Content() const { return Get<std::string>(ContentProperty()); }
    void Content(const std::string& value) { SetValue(ContentProperty(), value); }
    bool IsEnabled() const { return Get<bool>(IsEnabledProperty()); }
    void IsEnabled(bool value) { SetValue(IsEnabledProperty(), value); }

    EventSource<Button&, const RoutedEventArgs&> Click;
    // What a user's click does; nothing while the button is disabled.
    void PerformClick();

    // Opened next to the button by each click, after Click; none: nothing opens.
    const std::shared_ptr<Xaml::Flyout>& Flyout() const { return mFlyout; }
    void Flyout(std::shared_ptr<Xaml::Flyout> flyout) { mFlyout = std::move(flyout); }

    bool AddHandler(const std::string& event, RoutedHandler handler) override;

protected:
    explicit Button(std::unique_ptr<QWidget> widget);
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
    virtual void OnClick();

private:
    std::shared_ptr<Xaml::Flyout> mFlyout;
};

// A button that keeps a checked state. Checked and Unchecked are raised inside the set,
// also a set from code; an equal value raises nothing.
class ToggleButton : public Button {
public:
    static const DependencyProperty* IsCheckedProperty();

    bool IsChecked() const { return Get<bool>(IsCheckedProperty()); }
    void IsChecked(bool value) { SetValue(IsCheckedProperty(), value); }

    EventSource<ToggleButton&, const RoutedEventArgs&> Checked;
    EventSource<ToggleButton&, const RoutedEventArgs&> Unchecked;

    bool AddHandler(const std::string& event, RoutedHandler handler) override;

protected:
    explicit ToggleButton(std::unique_ptr<QWidget> widget);
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
    void OnClick() override;
};

class CheckBox : public ToggleButton {
public:
    CheckBox();
};

// Checking one radio button unchecks the others of its GroupName under the same parent
// (or, without a group name, its siblings without one). A click never unchecks.
class RadioButton : public ToggleButton {
public:
    static const DependencyProperty* GroupNameProperty();

    RadioButton();

    std::string GroupName() const { return Get<std::string>(GroupNameProperty()); }
    void GroupName(const std::string& value) { SetValue(GroupNameProperty(), value); }

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
    void OnClick() override;
};

// An on/off switch. Toggled is raised inside the set of IsOn, also from code. A disabled
// switch is drawn greyed and the user cannot flick it.
class ToggleSwitch : public FrameworkElement {
public:
    static const DependencyProperty* IsOnProperty();
    static const DependencyProperty* HeaderProperty();
    static const DependencyProperty* IsEnabledProperty();

    ToggleSwitch();

    bool IsOn() const { return Get<bool>(IsOnProperty()); }
    void IsOn(bool value) { SetValue(IsOnProperty(), value); }
    std::string Header() const { return Get<std::string>(HeaderProperty()); }
    void Header(const std::string& value) { SetValue(HeaderProperty(), value); }
    bool IsEnabled() const { return Get<bool>(IsEnabledProperty()); }
    void IsEnabled(bool value) { SetValue(IsEnabledProperty(), value); }

    EventSource<ToggleSwitch&, const RoutedEventArgs&> Toggled;
    // What the user's flick does.
    void PerformToggle() {
        if (IsEnabled()) IsOn(!IsOn());
    }

    bool AddHandler(const std::string& event, RoutedHandler handler) override;

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
};

// Spins while IsActive; hidden otherwise.
class ProgressRing : public FrameworkElement {
public:
    static const DependencyProperty* IsActiveProperty();

    ProgressRing();

    bool IsActive() const { return Get<bool>(IsActiveProperty()); }
    void IsActive(bool value) { SetValue(IsActiveProperty(), value); }

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
};

} // namespace Platform::Xaml
