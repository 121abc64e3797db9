#pragma once

#include "platform/xaml/SolidColorBrush.h"

#include <QColor>

#include <optional>

class QWidget;

namespace Platform::Xaml {

inline QColor ToQColor(const Color& c) { return QColor(c.R, c.G, c.B, c.A); }

// Fills the widget's background with the brush, or leaves it see-through without one.
void ApplyBackground(QWidget& widget, const std::optional<SolidColorBrush>& brush);

} // namespace Platform::Xaml
