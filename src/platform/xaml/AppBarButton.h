#pragma once

#include "platform/xaml/Controls.h"
#include "platform/xaml/SolidColorBrush.h"

#include <string>

namespace Platform::Xaml {

// A button of an action bar or status bar: a symbol with its label under it, or only the
// symbol while IsCompact. Icon names a symbol ("Add", "More", "Camera", ...). A Flyout set
// on it opens when it is clicked, after Click. Foreground colours the symbol and the label;
// without one (the default, an empty brush) they take the theme's text colour.
class AppBarButton : public Button {
public:
    static const DependencyProperty* LabelProperty();
    static const DependencyProperty* IconProperty();
    static const DependencyProperty* IsCompactProperty();
    static const DependencyProperty* ForegroundProperty();

    AppBarButton();

    std::string Label() const { return Get<std::string>(LabelProperty()); }
    void Label(const std::string& value) { SetValue(LabelProperty(), value); }
    std::string Icon() const { return Get<std::string>(IconProperty()); }
    void Icon(const std::string& value) { SetValue(IconProperty(), value); }
    bool IsCompact() const { return Get<bool>(IsCompactProperty()); }
    void IsCompact(bool value) { SetValue(IsCompactProperty(), value); }
    SolidColorBrush Foreground() const { return Get<SolidColorBrush>(ForegroundProperty()); }
    void Foreground(SolidColorBrush value) { SetValue(ForegroundProperty(), value); }

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
};

} // namespace Platform::Xaml
