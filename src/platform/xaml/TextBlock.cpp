#include "platform/xaml/TextBlock.h"

#include "platform/xaml/Painting.h"

#include <QLabel>

namespace Platform::Xaml {

const DependencyProperty* TextBlock::TextProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("Text", "TextBlock", {});
    return dp;
}

const DependencyProperty* TextBlock::ForegroundProperty() {
    static const auto* dp = DependencyProperty::Register<SolidColorBrush>("Foreground", "TextBlock", SolidColorBrush(Colors::Black));
    return dp;
}

const DependencyProperty* TextBlock::FontSizeProperty() {
    static const auto* dp = DependencyProperty::Register<double>("FontSize", "TextBlock", 0.0);
    return dp;
}

const DependencyProperty* TextBlock::TextAlignmentProperty() {
    static const auto* dp =
        DependencyProperty::Register<Xaml::TextAlignment>("TextAlignment", "TextBlock", Xaml::TextAlignment::Left);
    return dp;
}

const DependencyProperty* TextBlock::TextWrappingProperty() {
    static const auto* dp =
        DependencyProperty::Register<Xaml::TextWrapping>("TextWrapping", "TextBlock", Xaml::TextWrapping::NoWrap);
    return dp;
}

TextBlock::TextBlock() : FrameworkElement(std::make_unique<QLabel>()) {
    TextProperty();
    TextWrappingProperty();
    ForegroundProperty();
    FontSizeProperty();
    TextAlignmentProperty();
    // Text comes from records and the user: never read it as markup.
    static_cast<QLabel*>(Widget())->setTextFormat(Qt::PlainText);
}

void TextBlock::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == TextProperty()) {
        static_cast<QLabel*>(Widget())->setText(QString::fromStdString(Text()));
    } else if (args.Property == ForegroundProperty()) {
        auto* label = static_cast<QLabel*>(Widget());
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, ToQColor(Foreground().Color()));
        label->setPalette(palette);
    } else if (args.Property == TextAlignmentProperty()) {
        const Qt::Alignment across = TextAlignment() == Xaml::TextAlignment::Center ? Qt::AlignHCenter
                                     : TextAlignment() == Xaml::TextAlignment::Right ? Qt::AlignRight
                                                                                      : Qt::AlignLeft;
        static_cast<QLabel*>(Widget())->setAlignment(across | Qt::AlignVCenter);
    } else if (args.Property == TextWrappingProperty()) {
        static_cast<QLabel*>(Widget())->setWordWrap(TextWrapping() == Xaml::TextWrapping::Wrap);
    } else if (args.Property == FontSizeProperty()) {
        auto* label = static_cast<QLabel*>(Widget());
        QFont font = label->font();
        if (FontSize() > 0) {
            font.setPixelSize(static_cast<int>(FontSize()));
        } else {
            font = QFont();
        }
        label->setFont(font);
    }
    FrameworkElement::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
