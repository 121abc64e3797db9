#include "platform/xaml/TextBlock.h"

#include <QLabel>

namespace Platform::Xaml {

const DependencyProperty* TextBlock::TextProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("Text", "TextBlock", {});
    return dp;
}

TextBlock::TextBlock() : FrameworkElement(std::make_unique<QLabel>()) {
    TextProperty();
    // Text comes from records and the user: never read it as markup.
    static_cast<QLabel*>(Widget())->setTextFormat(Qt::PlainText);
}

void TextBlock::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == TextProperty()) {
        static_cast<QLabel*>(Widget())->setText(QString::fromStdString(Text()));
    }
    FrameworkElement::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
