#pragma once

#include "platform/xaml/EventSource.h"
#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/InputEvents.h"

#include <memory>
#include <string>

namespace Platform::Xaml {

struct TextBoxBeforeTextChangingEventArgs {
    std::string NewText;
    // Set by a handler to keep the old text.
    bool Cancel = false;
};
struct TextBoxTextChangingEventArgs {};
struct TextChangedEventArgs {};

// A line of text the user edits. A change of Text, typed or set from code, raises
// BeforeTextChanging (a handler may cancel: the old text stays and nothing else is raised)
// and TextChanging inside the set, then TextChanged once through the UI dispatcher after
// the set has returned. Setting the text it already has raises nothing. A disabled box is
// drawn greyed and takes no typing or keys; its text may still be set from code.
class TextBox : public FrameworkElement {
public:
    static const DependencyProperty* TextProperty();
    static const DependencyProperty* PlaceholderTextProperty();
    static const DependencyProperty* MaxLengthProperty();
    static const DependencyProperty* IsEnabledProperty();

    TextBox();
    ~TextBox() override;

    std::string Text() const { return Get<std::string>(TextProperty()); }
    void Text(const std::string& value);
    std::string PlaceholderText() const { return Get<std::string>(PlaceholderTextProperty()); }
    void PlaceholderText(const std::string& value) { SetValue(PlaceholderTextProperty(), value); }
    // 0: no limit.
    int MaxLength() const { return Get<int>(MaxLengthProperty()); }
    void MaxLength(int value) { SetValue(MaxLengthProperty(), value); }
    bool IsEnabled() const { return Get<bool>(IsEnabledProperty()); }
    void IsEnabled(bool value) { SetValue(IsEnabledProperty(), value); }

    EventSource<TextBox&, TextBoxBeforeTextChangingEventArgs&> BeforeTextChanging;
    EventSource<TextBox&, const TextBoxTextChangingEventArgs&> TextChanging;
    EventSource<TextBox&, const TextChangedEventArgs&> TextChanged;
    // Raised for the user's keys while the box has the focus.
    EventSource<TextBox&, KeyRoutedEventArgs&> KeyDown;
    EventSource<TextBox&, KeyRoutedEventArgs&> KeyUp;
    // What pressing and releasing key does.
    void PerformKey(VirtualKey key);
    void SelectAll();
    // The selected part of the text (all of it after SelectAll).
    std::string SelectedText() const;

    // What typing does: the whole new text of the box.
    void TypeText(const std::string& text) {
        if (IsEnabled()) Text(text);
    }

    // What letting go of the key alone does.
    void PerformKeyUp(VirtualKey key) {
        if (!IsEnabled()) return;
        KeyRoutedEventArgs args{key, false};
        KeyUp.Raise(*this, args);
    }

    bool AddHandler(const std::string& event, RoutedHandler handler) override;

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;

private:
    void ShowText();

    bool mApproved = false;
    bool mReverting = false;
    std::shared_ptr<bool> mAliveFlag = std::make_shared<bool>(true);
};

} // namespace Platform::Xaml
