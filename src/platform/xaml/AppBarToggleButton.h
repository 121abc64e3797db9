#pragma once

#include "platform/xaml/Controls.h"

#include <string>

namespace Platform::Xaml {

// A bar button that keeps a checked state (a toggle button that looks like AppBarButton):
// Checked and Unchecked come inside the set of IsChecked, also from code.
class AppBarToggleButton : public ToggleButton {
public:
    static const DependencyProperty* LabelProperty();
    static const DependencyProperty* IconProperty();
    static const DependencyProperty* IsCompactProperty();

    AppBarToggleButton();

    std::string Label() const { return Get<std::string>(LabelProperty()); }
    void Label(const std::string& value) { SetValue(LabelProperty(), value); }
    std::string Icon() const { return Get<std::string>(IconProperty()); }
    void Icon(const std::string& value) { SetValue(IconProperty(), value); }
    bool IsCompact() const { return Get<bool>(IsCompactProperty()); }
    void IsCompact(bool value) { SetValue(IsCompactProperty(), value); }

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
};

} // namespace Platform::Xaml
