#pragma once

#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/SolidColorBrush.h"

#include <optional>
#include <string>
#include <vector>

class QFont;
class QSize;
class QString;

namespace Platform::Xaml {

enum class TextAlignment { Left = 0, Center = 1, Right = 2 };
enum class TextWrapping { NoWrap = 0, Wrap = 1 };

// A line (or lines) of read-only text. Text that does not fit the room the element is given
// is never cut through a glyph: it shows up to the last line that fits, and that line ends
// with an ellipsis where the rest is left out. Text keeps the whole value.
class TextBlock : public FrameworkElement {
public:
    // The lines drawn for text in a room of that size in that font: none when the text fits
    // as it is. Otherwise whole lines, broken at word boundaries (or inside a word longer
    // than the room) when wrapping, as many as the room's height holds (at least one), the
    // last one ending with an ellipsis unless everything that follows it is shown.
    static std::vector<QString> FittedLines(const QString& text, const QFont& font, const QSize& room, bool wrap);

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
