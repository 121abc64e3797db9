#include "platform/xaml/Painting.h"

#include <QPalette>
#include <QWidget>

namespace Platform::Xaml {

void ApplyBackground(QWidget& widget, const std::optional<SolidColorBrush>& brush) {
    const bool fill = brush && brush->Color().A != 0;
    widget.setAutoFillBackground(fill);
    if (fill) {
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Window, ToQColor(brush->Color()));
        widget.setPalette(palette);
    }
}

} // namespace Platform::Xaml
