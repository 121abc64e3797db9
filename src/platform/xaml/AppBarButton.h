#pragma once

#include "platform/xaml/Controls.h"

#include <string>

namespace Platform::Xaml {

// A button of an action bar: a glyph (Icon) above its Label, or the glyph alone while
// IsCompact.
class AppBarButton : public Button {
public:
    static const DependencyProperty* LabelProperty();
    static const DependencyProperty* IconProperty();
    static const DependencyProperty* IsCompactProperty();

    AppBarButton();

    std::string Label() const { return Get<std::string>(LabelProperty()); }
    void Label(const std::string& value) { SetValue(LabelProperty(), value); }
    std::string Icon() const { return Get<std::string>(IconProperty()); }
    void Icon(const std::string& value) { SetValue(IconProperty(), value); }
    bool IsCompact() const { return Get<bool>(IsCompactProperty()); }
    void IsCompact(bool value) { SetValue(IsCompactProperty(), value); }

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;

private:
    void ShowFace();
};

} // namespace Platform::Xaml
