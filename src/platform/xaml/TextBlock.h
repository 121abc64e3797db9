#pragma once

#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/SolidColorBrush.h"

#include <optional>

#include <string>

namespace Platform::Xaml {

enum class TextAlignment { Left = 0, Center = 1, Right = 2 };
enum class TextWrapping { NoWrap = 0, Wrap = 1 };

// A line (or lines) of read-only text.
class TextBlock : public FrameworkElement {
public:
    static const DependencyProperty* TextProperty();
    static const DependencyProperty* ForegroundProperty();
    // 0: the window's font size.
    static const DependencyProperty* FontSizeProperty();
    // Where the lines sit across the element's width (and, for a taller element, in its middle).
    static const DependencyProperty* TextAlignmentProperty();
    // Wrap breaks the text into lines at word boundaries to fit the element's width.
    static const DependencyProperty* TextWrappingProperty();

    TextBlock();

    std::string Text() const { return Get<std::string>(TextProperty()); }
    void Text(const std::string& value) { SetValue(TextProperty(), value); }
    SolidColorBrush Foreground() const { return Get<SolidColorBrush>(ForegroundProperty()); }
    void Foreground(SolidColorBrush value) { SetValue(ForegroundProperty(), value); }
    double FontSize() const { return Get<double>(FontSizeProperty()); }
    void FontSize(double value) { SetValue(FontSizeProperty(), value); }
    Xaml::TextAlignment TextAlignment() const { return Get<Xaml::TextAlignment>(TextAlignmentProperty()); }
    void TextAlignment(Xaml::TextAlignment value) { SetValue(TextAlignmentProperty(), value); }
    Xaml::TextWrapping TextWrapping() const { return Get<Xaml::TextWrapping>(TextWrappingProperty()); }
    void TextWrapping(Xaml::TextWrapping value) { SetValue(TextWrappingProperty(), value); }

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
};

} // namespace Platform::Xaml
