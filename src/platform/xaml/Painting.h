#pragma once

#include "platform/xaml/SolidColorBrush.h"

#include <QColor>
#include <QEvent>

#include <optional>

class QWidget;

namespace Platform::Xaml {

inline QColor ToQColor(const Color& c) { return QColor(c.R, c.G, c.B, c.A); }

// Fills the widget's background with the brush, or leaves it see-through without one, and
// tells the widget's watchers (BackgroundChangedEventType), since Qt sends nothing when a
// fill is turned off.
void ApplyBackground(QWidget& widget, const std::optional<SolidColorBrush>& brush);
QEvent::Type BackgroundChangedEventType();

} // namespace Platform::Xaml
