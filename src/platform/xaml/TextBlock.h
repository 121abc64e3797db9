#pragma once

#include "platform/xaml/FrameworkElement.h"

#include <string>

namespace Platform::Xaml {

// A line (or lines) of read-only text.
class TextBlock : public FrameworkElement {
public:
    static const DependencyProperty* TextProperty();

    TextBlock();

    std::string Text() const { return Get<std::string>(TextProperty()); }
    void Text(const std::string& value) { SetValue(TextProperty(), value); }

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
};

} // namespace Platform::Xaml
