// A user's double click, as Qt delivers it, raised as DoubleTapped.
#include "platform/xaml/Grid.h"
#include "platform/xaml/MultiSelectGridView.h"
#include "platform/xaml/TextBlock.h"

#include "XamlTestKit.h"
#include "support/VirtualRuntime.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Platform::Xaml;
using Log = std::vector<std::string>;

class DoubleTapTest : public ::testing::Test {
protected:
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    quint64 clock = 1000;

    void Send(QWidget* widget, QEvent::Type type, Qt::MouseButton button, QPoint at) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, held, Qt::NoModifier);
        event.setTimestamp(clock++);
        QApplication::sendEvent(widget, &event);
    }
    void Click(QWidget* widget, Qt::MouseButton button = Qt::LeftButton, QPoint at = {10, 10}) {
        Send(widget, QEvent::MouseButtonPress, button, at);
        Send(widget, QEvent::MouseButtonRelease, button, at);
    }
    // What Qt gives a widget for a double click: the second press comes before the double click.
    void DoubleClick(QWidget* widget, QPoint at = {10, 10}) {
        Click(widget, Qt::LeftButton, at);
        Send(widget, QEvent::MouseButtonPress, Qt::LeftButton, at);
        Send(widget, QEvent::MouseButtonDblClick, Qt::LeftButton, at);
        Send(widget, QEvent::MouseButtonRelease, Qt::LeftButton, at);
    }
};

// The double tap goes from the element under the pointer up through its ancestors until a
// handler ends it; its second click is no tap of its own.
TEST_F(DoubleTapTest, ADoubleClickRoutesDoubleTappedInPlaceOfItsSecondTap) {
    Grid outer;
    outer.Name("outer");
    auto inner = std::make_shared<TextBlock>();
    inner->Name("inner");
    inner->Text("a tile");
    inner->Width(120);
    inner->Height(60);
    outer.Append(inner);
    outer.Widget()->resize(200, 100);
    outer.Widget()->show();
    rt.RunUntilIdle();

    Log log;
    bool innerHandles = false;
    for (FrameworkElement* e : std::vector<FrameworkElement*>{&outer, inner.get()}) {
        e->Tapped.Add([&log](FrameworkElement& s, TappedRoutedEventArgs&) { log.push_back("tap " + s.Name()); });
        e->RightTapped.Add([&log](FrameworkElement& s, RightTappedRoutedEventArgs&) { log.push_back("right " + s.Name()); });
        e->DoubleTapped.Add([&log, &innerHandles](FrameworkElement& s, DoubleTappedRoutedEventArgs& args) {
            log.push_back("double " + s.Name() + " from " + args.OriginalSource->Name());
            if (s.Name() == "inner" && innerHandles) args.Handled = true;
        });
    }

    DoubleClick(inner->Widget());
    EXPECT_EQ(log, (Log{"tap inner", "tap outer", "double inner from inner", "double outer from inner"}));

    log.clear();
    innerHandles = true;
    DoubleClick(inner->Widget());
    // A click after it is a tap again; a right click has no double.
    Click(inner->Widget());
    Click(inner->Widget(), Qt::RightButton);
    inner->PerformDoubleTap();
    EXPECT_EQ(log, (Log{"tap inner", "tap outer", "double inner from inner", "tap inner", "tap outer", "right inner",
                        "right outer", "double inner from inner"}));

    // Outside the inner element only the outer one is under the pointer.
    log.clear();
    DoubleClick(outer.Widget(), QPoint(180, 80));
    EXPECT_EQ(log, (Log{"tap outer", "double outer from outer"}));
}

// A double click on an item of a multi-select grid chooses it once: the second click does not
// let it go again.
TEST_F(DoubleTapTest, ADoubleClickOnAGridItemSelectsItOnce) {
    auto items = std::make_shared<ObservableCollection<std::string>>(std::vector<std::string>{"a", "b"});
    MultiSelectGridView grid;
    grid.SetItemsSource<std::string>(items, [](const std::string& s) {
        auto t = std::make_shared<TextBlock>();
        t->Text(s);
        t->Width(80);
        t->Height(40);
        return t;
    });
    grid.Widget()->resize(300, 200);
    grid.Widget()->show();
    rt.RunUntilIdle();
    ASSERT_NE(grid.ContainerFromIndex(1), nullptr);
    DoubleClick(grid.ContainerFromIndex(1)->Content()->Widget());
    ASSERT_EQ(grid.SelectedItems().size(), 1u);
    EXPECT_EQ(std::any_cast<std::string>(grid.SelectedItems()[0]), "b");
    Click(grid.ContainerFromIndex(1)->Content()->Widget());
    EXPECT_TRUE(grid.SelectedItems().empty());
}

} // namespace
