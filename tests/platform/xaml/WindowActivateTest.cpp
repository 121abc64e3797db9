#include "platform/xaml/Window.h"

#include "platform/xaml/XamlTestKit.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A second start activates the running window: whatever state the person left it in, it
// comes back shown, not minimised, and asked to be the active window.
TEST(WindowActivate, AMinimisedOrHiddenWindowIsRestoredAndShown) {
    XamlTest::QtApp app;
    struct Case {
        const char* what;
        void (*leave)(QWidget&);
    };
    const Case cases[] = {
        {"minimised", [](QWidget& w) { w.showMinimized(); }},
        {"hidden", [](QWidget& w) { w.hide(); }},
        {"minimised, then hidden", [](QWidget& w) {
             w.showMinimized();
             w.hide();
         }},
        {"already shown", [](QWidget&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Platform::Xaml::Window window;
        window.Activate();
        QApplication::processEvents();
        c.leave(*window.Widget());
        QApplication::processEvents();

        window.Activate();
        QApplication::processEvents();
        EXPECT_TRUE(window.Widget()->isVisible());
        EXPECT_FALSE(window.Widget()->isMinimized());
        EXPECT_TRUE(window.Widget()->windowState().testFlag(Qt::WindowActive) || window.Widget()->isActiveWindow());
    }
}

} // namespace
