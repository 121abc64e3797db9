/*
 * Turns an optional brush into a widget's automatic background fill, then sends a custom event
 * synchronously to report it.
 */
#include "platform/xaml/Painting.h"

#include <QCoreApplication>
#include <QPalette>
#include <QWidget>

namespace Platform::Xaml {

void ApplyBackground(QWidget& widget, const std::optional<SolidColorBrush>& brush) {
    // A brush with alpha 0 counts as no fill; the palette then keeps its earlier colour.
    const bool fill = brush && brush->Color().A != 0;
    widget.setAutoFillBackground(fill);
    if (fill) {
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Window, ToQColor(brush->Color()));
        widget.setPalette(palette);
    }
    QEvent changed(BackgroundChangedEventType());
    QCoreApplication::sendEvent(&widget, &changed);
}

QEvent::Type BackgroundChangedEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

} // namespace Platform::Xaml
