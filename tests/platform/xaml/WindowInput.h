#pragma once

#include "platform/xaml/FrameworkElement.h"

#include <QPoint>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <stdexcept>

namespace XamlTest {

// A click at the middle of the element, given to its window as the display server gives
// one: Qt finds what lies at that point, so an element covered by another gets nothing.
inline void ClickThroughWindow(QWidget* widget, Qt::MouseButton button = Qt::LeftButton) {
    QWindow* window = widget && widget->window() ? widget->window()->windowHandle() : nullptr;
    if (!window || !widget->isVisible()) throw std::logic_error("the element is not on a shown window");
    QTest::mouseClick(window, button, Qt::NoModifier, widget->mapTo(widget->window(), widget->rect().center()));
}
inline void ClickThroughWindow(const Platform::Xaml::FrameworkElement& element, Qt::MouseButton button = Qt::LeftButton) {
    ClickThroughWindow(element.Widget(), button);
}

} // namespace XamlTest
