/*
 * Drives XAML-style controls as a user and as code would, and checks that an element's properties,
 * its events and the Qt widget behind it agree. Tests on the fixture share its Qt application and
 * virtual runtime; where a control may queue work, RunUntilIdle drains it before the checks. Input
 * goes in by the elements' Perform calls, by QTest events sent to a widget, or by events sent to
 * the window, which takes in Qt's own choice of the target widget. Tables of cases run under
 * SCOPED_TRACE, so a failure names its row, and in some of them a row starts from the state the
 * row before it left. The last two tests make no widgets and need no fixture.
 */
#include "platform/xaml/Controls.h"
#include "platform/xaml/Flyout.h"
#include "platform/xaml/Window.h"
#include "platform/xaml/ListViewBase.h"
#include "platform/xaml/ScrollViewer.h"
#include "platform/xaml/Selector.h"
#include "platform/xaml/TextBlock.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBox.h"

#include "XamlTestKit.h"
#include "support/VirtualRuntime.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>

namespace {

using namespace Platform::Xaml;

// googletest builds a new fixture object for each test, so app and rt are constructed anew every
// time and outlive the controls that a test body keeps as locals.
class ControlsTest : public ::testing::Test {
protected:
    // The buttons "More" and "Other" in a panel as the window's content, the window shown.
    static std::pair<std::shared_ptr<Button>, std::shared_ptr<Button>> ShowMoreAndOther(Window& window,
                                                                                        Orientation orientation) {
        auto root = std::make_shared<StackPanel>();
        // Vertical puts "Other" under "More". Horizontal puts it beside, so a flyout placed below
        // "More" leaves "Other" free for the pointer.
        root->Orientation(orientation);
        auto more = std::make_shared<Button>();
        more->Content("More");
        auto other = std::make_shared<Button>();
        other->Content("Other");
        root->Append(more);
        root->Append(other);
        window.Content(root);
        // The size is set before the window is shown, and leaves room around two small buttons for
        // a flyout to open without covering both.
        window.Widget()->resize(400, 300);
        window.Activate();
        return {more, other};
    }

    // Declared before rt, so it is constructed first and destroyed last. Qt allows no widget to be
    // made before its application object exists.
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
};

TEST_F(ControlsTest, AUsersClickOnTheWidgetGoesThroughTheElement) {
    CheckBox box;
    box.Widget()->show();
    std::vector<std::string> log;
    box.Checked.Add([&](ToggleButton&, const RoutedEventArgs&) { log.push_back("Checked"); });
    // Logging the state along with the event shows that IsChecked already gives the new value when
    // Click is raised, and not only when Checked is.
    box.Click.Add([&](Button& b, const RoutedEventArgs&) { log.push_back(std::string("Click ") + (static_cast<ToggleButton&>(b).IsChecked() ? "on" : "off")); });
    // The point is near the left edge, on the box itself. The centre could miss, because a
    // QCheckBox wider than its indicator and label does not react over its whole area.
    QTest::mouseClick(box.Widget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(log, (std::vector<std::string>{"Checked", "Click on"}));
    EXPECT_TRUE(static_cast<QCheckBox*>(box.Widget())->isChecked());
}

TEST_F(ControlsTest, TypingACancelledTextPutsTheOldTextBackInTheBox) {
    TextBox box;
    box.Widget()->show();
    box.BeforeTextChanging.Add([](TextBox&, TextBoxBeforeTextChangingEventArgs& e) {
        // Digits only, as the date-of-birth fields want.
        e.Cancel = e.NewText.find_first_not_of("0123456789") != std::string::npos;
    });
    int changed = 0;
    box.TextChanged.Add([&](TextBox&, const TextChangedEventArgs&) { ++changed; });
    // The keys arrive one at a time: "1" and "12" are accepted, "12x" is cancelled and goes back
    // to "12", and "3" then gives "123". That makes three changes for four keys.
    QTest::keyClicks(box.Widget(), "12x3");
    rt.RunUntilIdle();
    EXPECT_EQ(box.Text(), "123");
    // The line edit had already taken the "x" itself, so the element's text alone would not prove
    // that the box shows the old text again.
    EXPECT_EQ(static_cast<QLineEdit*>(box.Widget())->text(), QString("123"));
    EXPECT_EQ(changed, 3);
}

// A disabled control is greyed, ignores the user (also a real click or typing on its
// widget) and raises nothing; code still sets it, with its events.
TEST_F(ControlsTest, ADisabledControlTakesNoInputFromTheUserButCodeStillSetsIt) {
    // Every function but make gets the base class and casts it down unchecked, so make has to
    // create the very type that the rest of its row casts to.
    struct Case {
        const char* name;
        std::function<void(std::shared_ptr<FrameworkElement>&, std::vector<std::string>&)> make;
        std::function<void(FrameworkElement&, bool)> enable;
        std::function<void(FrameworkElement&)> userInput;
        std::function<void(FrameworkElement&)> codeSet;
    };
    const std::vector<Case> cases = {
        {"ToggleSwitch",
         [](auto& e, auto& log) {
             auto s = std::make_shared<ToggleSwitch>();
             s->Toggled.Add([&log](ToggleSwitch& t, const RoutedEventArgs&) { log.push_back(t.IsOn() ? "on" : "off"); });
             e = s;
         },
         [](FrameworkElement& e, bool on) { static_cast<ToggleSwitch&>(e).IsEnabled(on); },
         [](FrameworkElement& e) {
             // Input is tried by both routes, the element's own entry point and a click on the
             // widget, as either one could get past the disabled state by itself.
             static_cast<ToggleSwitch&>(e).PerformToggle();
             QTest::mouseClick(e.Widget(), Qt::LeftButton, {}, QPoint(5, 5));
         },
         [](FrameworkElement& e) { static_cast<ToggleSwitch&>(e).IsOn(true); }},
        {"TextBox",
         [](auto& e, auto& log) {
             auto b = std::make_shared<TextBox>();
             b->TextChanging.Add([&log](TextBox& t, const TextBoxTextChangingEventArgs&) { log.push_back(t.Text()); });
             // Key events are logged as well as text, so a disabled box that refused the
             // characters but still raised KeyUp would fail.
             b->KeyUp.Add([&log](TextBox&, KeyRoutedEventArgs&) { log.push_back("key"); });
             e = b;
         },
         [](FrameworkElement& e, bool on) { static_cast<TextBox&>(e).IsEnabled(on); },
         [](FrameworkElement& e) {
             auto& b = static_cast<TextBox&>(e);
             b.TypeText("typed");
             b.PerformKey(VirtualKey::Enter);
             b.PerformKeyUp(VirtualKey::Enter);
             QTest::keyClicks(e.Widget(), "qt");
         },
         [](FrameworkElement& e) { static_cast<TextBox&>(e).Text("code"); }},
        {"ComboBox",
         [](auto& e, auto& log) {
             auto c = std::make_shared<ComboBox>();
             c->SetItemsSource(std::make_shared<ObservableCollection<std::string>>(std::vector<std::string>{"a", "b"}));
             c->SelectionChanged.Add([&log](Selector& s, const SelectionChangedEventArgs&) { log.push_back(std::to_string(s.SelectedIndex())); });
             e = c;
         },
         [](FrameworkElement& e, bool on) { static_cast<ComboBox&>(e).IsEnabled(on); },
         [](FrameworkElement& e) {
             // Code sets index 1 before the box is enabled again, so picking 0 is then a real
             // change, and Key_Down has item 1 to move to.
             static_cast<ComboBox&>(e).PerformPick(0);
             QTest::keyClick(e.Widget(), Qt::Key_Down);
         },
         [](FrameworkElement& e) { static_cast<ComboBox&>(e).SelectedIndex(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<FrameworkElement> element;
        std::vector<std::string> log;
        c.make(element, log);
        element->Widget()->show();
        c.enable(*element, false);
        // The widget has to be disabled too, because Qt hands it the real clicks and keys
        // directly.
        EXPECT_FALSE(element->Widget()->isEnabled());
        c.userInput(*element);
        rt.RunUntilIdle();
        // The streamed message is evaluated only when the expectation fails, so front() is not
        // called on an empty log.
        EXPECT_TRUE(log.empty()) << log.front();
        c.codeSet(*element);
        rt.RunUntilIdle();
        // Exactly one event: the set is a real change in each row (off to on, no text to "code", a
        // selection moved to 1), and input refused before it must not turn up late.
        EXPECT_EQ(log.size(), 1u);
        c.enable(*element, true);
        EXPECT_TRUE(element->Widget()->isEnabled());
        // Without this the event raised by codeSet would pass for the user's input in the last
        // check.
        log.clear();
        c.userInput(*element);
        rt.RunUntilIdle();
        // The same input that was ignored above must now have an effect, which shows that the
        // silence came from the disabled state. The number of events differs from row to row, so
        // only their presence is checked.
        EXPECT_FALSE(log.empty());
    }
}

TEST_F(ControlsTest, ListContainersFollowTheSourceAndKeepTheirElements) {
    auto list = std::make_shared<ObservableCollection<std::string>>(std::vector<std::string>{"a", "b"});
    GridView view;
    // Fixes the column count at 2 whatever the width, which the Columns() check below relies on,
    // as this view is never shown or given a size.
    view.MaximumRowsOrColumns(2);
    view.SetItemsSource<std::string>(list, [](const std::string&) {
        auto text = std::make_shared<TextBlock>();
        // A binding without a path takes the item itself as its value. The factory ignores its
        // string argument, so the text read later proves that the container was given its item.
        text->SetBinding(TextBlock::TextProperty(), Binding{});
        return text;
    });
    // The pointer is kept across the edits. Finding the same one at index 1 after the insert at 0
    // shows that the container moved along with "a" and was neither rebuilt nor refilled with
    // another item.
    ListViewItem* first = view.ContainerFromIndex(0);
    list->Insert(0, "new");
    list->Append("c");
    ASSERT_EQ(view.ItemCount(), 4u);
    EXPECT_EQ(view.ContainerFromIndex(1), first);
    EXPECT_EQ(view.ContainerFromItem(std::string("a")), first);
    EXPECT_EQ(view.IndexFromContainer(*first), 1);
    EXPECT_EQ(view.ContainerFromItem(std::string("absent")), nullptr);
    // Looking up an index past the end gives null, whereas selecting one throws, as the last line
    // of this test checks.
    EXPECT_EQ(view.ContainerFromIndex(9), nullptr);
    std::vector<std::string> shown;
    for (size_t i = 0; i < view.ItemCount(); ++i) {
        shown.push_back(static_cast<TextBlock&>(*view.ContainerFromIndex(i)->Content()).Text());
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"new", "a", "b", "c"}));
    EXPECT_EQ(view.Columns(), 2);

    view.SelectedIndex(1);
    EXPECT_TRUE(first->IsSelected());
    // Turning selection off keeps the selection already made: a click on item 3 leaves the index
    // at 1.
    view.SelectionMode(ListViewSelectionMode::None);
    view.PerformItemClick(3);
    EXPECT_EQ(view.SelectedIndex(), 1);
    // With four items 4 is the first index out of range, so this checks the bound itself.
    EXPECT_THROW(view.SelectedIndex(4), std::out_of_range);
}

// A long grid builds containers only near the view: what scrolls in gets one showing its
// own item (selected when it is the selection), what scrolls out loses it, and edits of the
// list keep every container with its item.
TEST_F(ControlsTest, AGridBuildsContainersOnlyForTheItemsNearTheView) {
    auto list = std::make_shared<ObservableCollection<std::string>>();
    for (int i = 0; i < 1000; ++i) list->Append("item " + std::to_string(i));
    // Counts calls of the factory, so it also catches containers that were built and then thrown
    // away, which a count of the existing ones would miss.
    int made = 0;
    GridView view;
    // At 400 by 300, items of 80 by 40 fit at most 5 to a row with 8 rows in sight, about 40 in
    // all. The limit of 120 used below is thus some three screens.
    view.Width(400);
    view.Height(300);
    view.SetItemsSource<std::string>(list, [&made](const std::string&) {
        ++made;
        auto text = std::make_shared<TextBlock>();
        text->Width(80);
        text->Height(40);
        text->SetBinding(TextBlock::TextProperty(), Binding{});
        return text;
    });
    view.Widget()->show();
    QApplication::processEvents(); // the scroll area's own layout shows its bar
    const QWidget* viewport = static_cast<QScrollArea*>(view.Widget())->viewport();

    // Every container shows its own item, every item in view has one, and only a few exist.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        size_t realised = 0;
        // Goes through the whole list and not just the visible part, so a container left behind at
        // a far index is counted and compared as well.
        for (size_t i = 0; i < view.ItemCount(); ++i) {
            ListViewItem* container = view.ContainerFromIndex(i);
            // Null is the normal answer here for an item too far from the view to have a
            // container.
            if (!container) continue;
            ++realised;
            EXPECT_EQ(static_cast<TextBlock&>(*container->Content()).Text(), view.ItemAt<std::string>(i)) << i;
            EXPECT_EQ(container->IsSelected(), view.SelectedIndex() == static_cast<int>(i)) << i;
            EXPECT_EQ(view.IndexFromContainer(*container), static_cast<int>(i));
        }
        EXPECT_GT(realised, 0u);
        EXPECT_LT(realised, 120u) << "a few screens' worth, not the whole list";
        const QRect seen = viewport->rect();
        for (const QPoint at : {QPoint(5, 5), QPoint(seen.width() / 2, seen.height() / 2), QPoint(5, seen.height() - 5)}) {
            QWidget* hit = viewport->childAt(at);
            EXPECT_NE(hit, nullptr) << "nothing shown at " << at.x() << "," << at.y();
        }
    };
    check("at the top");
    // Five cells of 80 would fill 400 exactly. The scroll bar takes some of that width, so the
    // bound is kept loose.
    EXPECT_GE(view.Columns(), 3);
    // The index is valid, yet the answer is null, so callers can't read null as "no such item".
    EXPECT_EQ(view.ContainerFromIndex(999), nullptr);
    EXPECT_EQ(view.ContainerFromItem(std::string("item 999")), nullptr);
    EXPECT_LT(made, 120);

    // The selection is made before the jump so that the selected item's container is dropped while
    // out of view and has to come back selected.
    view.SelectedIndex(2);
    view.ScrollIntoView(std::string("item 999"));
    ASSERT_NE(view.ContainerFromIndex(999), nullptr);
    // The container's corner is mapped into the viewport's coordinates, as its own position is
    // relative to its parent and doesn't show how far the view has scrolled.
    const QRect last(view.ContainerFromIndex(999)->Widget()->mapTo(viewport, QPoint(0, 0)), view.ContainerFromIndex(999)->Widget()->size());
    EXPECT_TRUE(viewport->rect().contains(last)) << "the last item is wholly in view";
    EXPECT_EQ(view.ContainerFromIndex(2), nullptr);
    check("at the end");

    // Edits above, inside and below what is built.
    list->Insert(0, "new first");
    list->RemoveAt(997);
    list->Insert(990, "new near the end");
    // The selected "item 2" went from index 2 to 3 with the insert at 0. The edits at 997 and 990
    // lie after it and change nothing, and this move, which takes "item 993" to the front, brings
    // it to 4.
    list->Move(995, 1);
    check("after edits");
    EXPECT_EQ(view.SelectedIndex(), 4) << "two items came before it";

    // The user's scrolling back to the top brings the selection's container back.
    QScrollBar* bar = static_cast<QScrollArea*>(view.Widget())->verticalScrollBar();
    // No events are processed between this and the next check, so the containers at the top must
    // be built while the bar's value changes.
    bar->setValue(0);
    ASSERT_NE(view.ContainerFromIndex(4), nullptr);
    EXPECT_TRUE(view.ContainerFromIndex(4)->IsSelected());
    check("back at the top");
    // The picture is saved for a person to look at; the test only requires that it can be written.
    const QImage shot = view.Widget()->grab().toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(XamlTest::OutputFile("grid-view-virtual.png").string())));

    // A click on a container made after scrolling reaches its item.
    view.IsItemClickEnabled(true);
    std::string clicked;
    // The item travels as a std::any holding exactly the list's element type. An any_cast to
    // another type would throw.
    view.ItemClick.Add([&clicked](ListViewBase&, const ItemClickEventArgs& e) { clicked = std::any_cast<std::string>(e.ClickedItem); });
    // One click has to do both: raise ItemClick with the item and move the selection from 4 to 7.
    QTest::mouseClick(view.ContainerFromIndex(7)->Widget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicked, view.ItemAt<std::string>(7));
    EXPECT_EQ(view.SelectedIndex(), 7);
    check("after the click");

    // The containers built for the old items must leave the element tree at once, with no layout
    // pass between.
    list->Clear();
    EXPECT_TRUE(view.LogicalChildren().empty());
}

// Cells take the size of a container near the view, so a jump to rows whose items are wider
// changes the columns under the scroll: the item asked for still ends wholly in view, and
// the rows are built once, for the cells they end in.
TEST_F(ControlsTest, AGridScrollsToAnItemWhoseRowsMeasureOtherwise) {
    struct Case {
        const char* name;
        size_t target;
    };
    for (const Case& c : {Case{"the last item", 999}, Case{"one among the wide ones", 700}}) {
        SCOPED_TRACE(c.name);
        auto list = std::make_shared<ObservableCollection<std::string>>();
        for (int i = 0; i < 1000; ++i) list->Append("item " + std::to_string(i));
        int made = 0;
        GridView view;
        view.Width(400);
        view.Height(300);
        view.SetItemsSource<std::string>(list, [&made](const std::string& item) {
            ++made;
            auto text = std::make_shared<TextBlock>();
            // substr(5) drops "item ", so "item 700" gives 700 and a width of 110, while the items
            // at the top are 50 wide. A width of 400 holds at most 8 of the narrow ones and 3 of
            // the wide ones.
            text->Width(std::stoi(item.substr(5)) >= 500 ? 110 : 50);
            text->Height(30);
            text->SetBinding(TextBlock::TextProperty(), Binding{});
            return text;
        });
        view.Widget()->show();
        QApplication::processEvents();
        const int columnsAtTop = view.Columns();
        const QWidget* viewport = static_cast<QScrollArea*>(view.Widget())->viewport();

        // Starts the count again, so that only rows built for the jump are measured against those
        // that remain.
        made = 0;
        view.ScrollIntoView(view.ItemAt<std::string>(c.target));
        EXPECT_LT(view.Columns(), columnsAtTop) << "the wide cells hold fewer a row";
        ListViewItem* container = view.ContainerFromIndex(c.target);
        ASSERT_NE(container, nullptr);
        const QRect at(container->Widget()->mapTo(viewport, QPoint(0, 0)), container->Widget()->size());
        EXPECT_TRUE(viewport->rect().contains(at)) << "the item is wholly in view";
        size_t realised = 0;
        for (size_t i = 0; i < view.ItemCount(); ++i) realised += view.ContainerFromIndex(i) != nullptr;
        // If the rows were built for the old column count and again for the new one, made would be
        // about twice realised. The 4 leaves room for a few built only to learn the cell size.
        EXPECT_LE(static_cast<size_t>(made), realised + 4) << "rows built for cells that went at once";

        QApplication::processEvents();
        // Fetched again because the layout just run may have replaced the container, which would
        // leave the earlier pointer dangling.
        container = view.ContainerFromIndex(c.target);
        ASSERT_NE(container, nullptr) << "still built once the view laid out";
        EXPECT_TRUE(viewport->rect().contains(QRect(container->Widget()->mapTo(viewport, QPoint(0, 0)), container->Widget()->size())));
    }
}

TEST_F(ControlsTest, ChangeViewClampsZoomThenOffsetsToTheZoomedContent) {
    ScrollViewer viewer;
    viewer.Width(200);
    viewer.Height(100);
    viewer.MaxZoomFactor(4.0f);
    auto content = std::make_shared<TextBlock>();
    content->Width(400);
    content->Height(300);
    viewer.Content(content);
    viewer.Widget()->show();
    viewer.UpdateLayout();
    // Read after the layout instead of assumed to be 200 by 100, since scroll bars or a frame may
    // take part of the viewer.
    const double vw = viewer.ViewportWidth();
    const double vh = viewer.ViewportHeight();
    struct Case {
        std::optional<double> h, v;
        std::optional<float> zoom;
        double wantH, wantV;
        float wantZoom;
    };
    // The viewer is not reset between rows. The third row expects 300 - vh because the second
    // scrolled there, and the fourth gets its extent of 400 x 4 = 1600 by 300 x 4 = 1200 from the
    // zoom the third set. At 0.1 the content is only 40 by 30, smaller than the viewport, so both
    // offsets end at 0.
    const std::vector<Case> cases = {
        {50.0, 40.0, std::nullopt, 50, 40, 1.0f},
        {-10.0, 1e6, std::nullopt, 0, 300 - vh, 1.0f},
        {std::nullopt, std::nullopt, 9.0f, 0, 300 - vh, 4.0f},      // zoom clamped, offset kept
        {1e6, 1e6, std::nullopt, 1600 - vw, 1200 - vh, 4.0f},      // the zoomed extent
        {std::nullopt, std::nullopt, 0.01f, 0, 0, 0.1f},           // zoom out pulls offsets in
    };
    for (const auto& c : cases) {
        // An empty optional leaves that value to the viewer, which keeps it if it still fits. The
        // results are read straight after the call, so the change must already be complete.
        EXPECT_TRUE(viewer.ChangeView(c.h, c.v, c.zoom, true));
        // An offset is never below 0, even if the viewport were larger than the content and the
        // wanted difference came out negative.
        EXPECT_DOUBLE_EQ(viewer.HorizontalOffset(), std::max(0.0, c.wantH));
        EXPECT_DOUBLE_EQ(viewer.VerticalOffset(), std::max(0.0, c.wantV));
        EXPECT_FLOAT_EQ(viewer.ZoomFactor(), c.wantZoom);
    }
}

TEST_F(ControlsTest, OnlyOneFlyoutIsOpenAtATime) {
    Window window;
    auto root = std::make_shared<Button>();
    window.Content(root);
    window.Activate();
    // Declared before the flyouts and so destroyed after them, which keeps the handlers' reference
    // to it valid as long as they can run.
    std::vector<std::string> log;
    Flyout first;
    Flyout second;
    for (auto [flyout, name] : {std::pair{&first, "first"}, std::pair{&second, "second"}}) {
        // A separate string for each turn, captured by value, because the handlers run after the
        // loop and its variables are gone.
        const std::string n = name;
        flyout->Content(std::make_shared<TextBlock>());
        flyout->Opened.Add([&log, n](Flyout&) { log.push_back(n + " opened"); });
        flyout->Closed.Add([&log, n](Flyout&) { log.push_back(n + " closed"); });
    }
    first.ShowAt(*root);
    first.ShowAt(*root); // already open: moved, not opened again
    // Opening the second closes the first, and the log below fixes the order: "first closed" comes
    // before "second opened".
    second.ShowAt(*root);
    EXPECT_EQ(Flyout::Current(), &second);
    EXPECT_FALSE(first.PopupWidget()->isVisible());
    EXPECT_TRUE(second.PopupWidget()->isVisible());
    second.Hide();
    // Hiding a closed flyout does nothing; a second "second closed" in the log would fail the
    // test.
    second.Hide();
    EXPECT_EQ(Flyout::Current(), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"first opened", "first closed",
                                             "second opened", "second closed"}));
}

// A flyout is dismissed as a popup is: Escape, a press elsewhere in its window (which goes on
// to what it was aimed at) and a second press on the button that opened it (which only
// closes it) each close it; a press inside it or in another window leaves it open.
TEST_F(ControlsTest, AFlyoutClosesOnEscapeOnAPressElsewhereAndOnASecondPressOnItsButton) {
    Window window;
    const auto [more, other] = ShowMoreAndOther(window, Orientation::Vertical);
    Flyout flyout;
    auto item = std::make_shared<Button>();
    item->Content("Item");
    auto menu = std::make_shared<StackPanel>();
    menu->Append(item);
    flyout.Content(menu);
    std::map<std::string, int> clicks;
    // The handler opens the flyout on every click it gets. If the press that closes it also went
    // through as a click, the flyout would open again and the count would go up.
    more->Click.Add([&](Button& b, const RoutedEventArgs&) {
        ++clicks["More"];
        flyout.ShowAt(b);
    });
    other->Click.Add([&](Button&, const RoutedEventArgs&) { ++clicks["Other"]; });
    item->Click.Add([&](Button&, const RoutedEventArgs&) { ++clicks["Item"]; });
    QWidget elsewhere;
    elsewhere.resize(100, 100);
    elsewhere.show();
    const auto click = [](FrameworkElement& e) { QTest::mouseClick(e.Widget(), Qt::LeftButton, {}, QPoint(5, 5)); };
    // open and clicks are what must hold after the step, with clicks as totals since the start.
    // The maps are compared whole, so a button not yet clicked must be missing from the expected
    // one.
    struct Step {
        const char* what;
        std::function<void()> act;
        bool open;
        std::map<std::string, int> clicks;
    };
    const Step steps[] = {
        {"More", [&] { click(*more); }, true, {{"More", 1}}},
        {"Escape", [&] { QTest::keyClick(more->Widget(), Qt::Key_Escape); }, false, {{"More", 1}}},
        {"More again", [&] { click(*more); }, true, {{"More", 2}}},
        {"an item inside", [&] { click(*item); }, true, {{"More", 2}, {"Item", 1}}},
        {"another window", [&] { QTest::mouseClick(&elsewhere, Qt::LeftButton, {}, QPoint(5, 5)); }, true,
         {{"More", 2}, {"Item", 1}}},
        {"More a second time", [&] { click(*more); }, false, {{"More", 2}, {"Item", 1}}},
        {"More a third time", [&] { click(*more); }, true, {{"More", 3}, {"Item", 1}}},
        {"another button", [&] { click(*other); }, false, {{"More", 3}, {"Item", 1}, {"Other", 1}}},
        {"More after that", [&] { click(*more); }, true, {{"More", 4}, {"Item", 1}, {"Other", 1}}},
    };
    // The steps share one flyout and have to run in order. "More a second time" closes it only
    // because the two steps before left it open, so its count stays at 2 and the next click makes
    // it 3.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(flyout.IsOpen(), step.open);
        EXPECT_EQ(flyout.PopupWidget()->isVisible(), step.open);
        EXPECT_EQ(clicks, step.clicks);
    }
}

// A real click reaches the window first and goes from there to the widget under the pointer,
// which holds the pointer until the release comes through the window. The press that closes
// a flyout on its button only closes it, and afterwards the pointer is free: moves and hover
// go to whatever it is over.
TEST_F(ControlsTest, AFlyoutClosedOnItsButtonLetsThePointerGoAsTheWindowDeliversTheClick) {
    Window window;
    const auto [more, other] = ShowMoreAndOther(window, Orientation::Horizontal);
    // Below its button, clear of both.
    Flyout flyout;
    flyout.Placement(FlyoutPlacementMode::Bottom);
    flyout.Content(std::make_shared<TextBlock>());
    int clicks = 0;
    more->Click.Add([&](Button& b, const RoutedEventArgs&) {
        ++clicks;
        flyout.ShowAt(b);
    });
    // What each button is told of the pointer.
    struct Pointer : QObject {
        std::vector<QEvent::Type> seen;
        // A filter sees events before the button does, and returning false lets them go on to it,
        // so watching changes nothing.
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Enter || e->type() == QEvent::MouseMove) seen.push_back(e->type());
            return false;
        }
    } atMore, atOther;
    // Without tracking, Qt sends a widget MouseMove only while a button is held, and the moves
    // below are made with none.
    more->Widget()->setMouseTracking(true);
    other->Widget()->setMouseTracking(true);
    more->Widget()->installEventFilter(&atMore);
    other->Widget()->installEventFilter(&atOther);
    // A widget has no window handle until its native window is created, which showing the window
    // has done.
    QWindow* handle = window.Widget()->windowHandle();
    ASSERT_NE(handle, nullptr);
    // Events sent to the window reach the right widget only once it is on screen and laid out.
    // This waits in real time, apart from the virtual runtime.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(handle));
    const auto centre = [&](FrameworkElement& e) { return e.Widget()->mapTo(window.Widget(), e.Widget()->rect().center()); };

    QTest::mouseClick(handle, Qt::LeftButton, {}, centre(*more));
    ASSERT_TRUE(flyout.IsOpen());
    QTest::mouseClick(handle, Qt::LeftButton, {}, centre(*more));
    EXPECT_FALSE(flyout.IsOpen());
    EXPECT_EQ(clicks, 1) << "the closing click opens nothing";

    // Drops what the two clicks caused, so that only the moves that follow are judged.
    atMore.seen.clear();
    atOther.seen.clear();
    QTest::mouseMove(handle, centre(*other));
    // The first move brings the pointer onto "Other" and gives the Enter. This one stays inside
    // the button, a little off its centre, and so is a plain move.
    QTest::mouseMove(handle, centre(*other) + QPoint(2, 1));
    EXPECT_NE(std::find(atOther.seen.begin(), atOther.seen.end(), QEvent::Enter), atOther.seen.end());
    EXPECT_NE(std::find(atOther.seen.begin(), atOther.seen.end(), QEvent::MouseMove), atOther.seen.end());
    // Had "More" kept hold of the pointer, Qt would go on sending it the moves even while the
    // pointer is over "Other".
    EXPECT_EQ(std::find(atMore.seen.begin(), atMore.seen.end(), QEvent::MouseMove), atMore.seen.end())
        << "the button that closed the flyout no longer has the pointer";
    // And the next click on the button opens the flyout again.
    QTest::mouseClick(handle, Qt::LeftButton, {}, centre(*more));
    EXPECT_TRUE(flyout.IsOpen());
    EXPECT_EQ(clicks, 2);
}

// A click that navigates away destroys the page and the button in its handler: the button
// touches nothing of itself afterwards (its own flyout stays shut).
TEST_F(ControlsTest, AButtonWhoseClickDestroysItTouchesNothingOfItselfAfter) {
    Window window;
    auto root = std::make_shared<StackPanel>();
    auto page = std::make_shared<StackPanel>();
    auto button = std::make_shared<Button>();
    button->Content("Connections");
    // The test holds the flyout itself, so it can still ask whether it is open when the button is
    // gone.
    auto flyout = std::make_shared<Flyout>();
    flyout->Content(std::make_shared<TextBlock>());
    button->Flyout(flyout);
    page->Append(button);
    root->Append(page);
    window.Content(root);
    window.Activate();
    bool clicked = false;
    // Captures by reference, so that the resets drop the test's own pointers. Together with the
    // panel's removal from the tree this lets go of the page and the button while the click is
    // still being handled.
    button->Click.Add([&](Button&, const RoutedEventArgs&) {
        clicked = true;
        root->RemoveAt(0);
        page.reset();
        // Has to come last: it can destroy the button and with it the handler now running, so
        // nothing after it may use a capture.
        button.reset();
    });
    // Taken before the click, because page is null afterwards. The pointer must not be used once
    // click() returns, as the widget may have gone with its button.
    auto* widget = static_cast<QAbstractButton*>(page->ChildAt(0)->Widget());
    widget->click();
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(flyout->IsOpen());
}

// A page's menu panel lies collapsed in its layout until its button moves it into a
// flyout: there it shows with its buttons, not as an empty popup.
TEST_F(ControlsTest, AFlyoutShowsContentThatWasCollapsedWhereItCameFrom) {
    Window window;
    auto root = std::make_shared<StackPanel>();
    auto anchor = std::make_shared<Button>();
    anchor->Content("More");
    root->Append(anchor);
    auto menu = std::make_shared<StackPanel>();
    auto logout = std::make_shared<Button>();
    logout->Content("Logout");
    menu->Append(logout);
    menu->Visibility(Visibility::Collapsed);
    root->Append(menu);
    window.Content(root);
    window.Activate();
    ASSERT_FALSE(menu->Widget()->isVisible());

    // Index 1 is the menu, appended after the anchor. It leaves the page first, as an element has
    // one parent at a time.
    root->RemoveAt(1);
    // The panel belongs to neither the page nor the flyout at this moment, so the flyout has to
    // show it properly from that state.
    menu->Visibility(Visibility::Visible);
    Flyout flyout;
    flyout.Content(menu);
    flyout.ShowAt(*anchor);
    EXPECT_TRUE(menu->Widget()->isVisible());
    EXPECT_TRUE(logout->Widget()->isVisible());
    // A popup that is visible but never made room for its content would pass the two checks above,
    // so its height is checked as well.
    EXPECT_GE(flyout.PopupWidget()->height(), logout->Widget()->sizeHint().height());
    flyout.Hide();
}

} // namespace

#include "platform/xaml/DataPackage.h"

#include <QMimeData>

namespace {

using namespace Platform::Xaml;

TEST(DataPackageTest, CustomFormatsTravelAsOurMimeTypesAndAnAbsentOneThrows) {
    DataPackage sent;
    sent.SetData("GalleryViewerTag", "0f8fad5b-d9cb-469f-a165-70867728950e");
    // What a drop receives: the MIME data only.
    DataPackage received(std::shared_ptr<QMimeData>(sent.Mime()));
    // The name given to SetData becomes the end of a MIME type under the application's own prefix.
    // GetData is asked for the plain name again, so callers don't handle the prefix.
    EXPECT_TRUE(received.Mime()->hasFormat("application/x-talvane-GalleryViewerTag"));
    EXPECT_EQ(received.GetData("GalleryViewerTag"), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_FALSE(received.Contains("Other"));
    // An absent format throws and does not give an empty string, so a receiver that isn't sure of
    // it has to ask Contains first.
    EXPECT_THROW(received.GetData("Other"), std::out_of_range);
    EXPECT_THROW(received.GetText(), std::out_of_range);
}

TEST(InputCapabilitiesTest, TouchOnlyMeansTouchModeElseMouse) {
    struct Case {
        bool touch, mouse;
        UserInteractionMode mode;
    };
    // The row with neither device shows that Mouse is the fallback: touch must be present and the
    // mouse absent to get Touch.
    for (const auto& c : std::vector<Case>{{true, false, UserInteractionMode::Touch},
                                           {true, true, UserInteractionMode::Mouse},
                                           {false, false, UserInteractionMode::Mouse}}) {
        InputCapabilities caps;
        // Both fields are set in each row, so the result doesn't depend on the devices of the
        // machine that runs the test.
        caps.TouchPresent = c.touch;
        caps.MousePresent = c.mouse;
        EXPECT_EQ(caps.InteractionMode(), c.mode);
    }
}

} // namespace
