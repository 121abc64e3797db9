// Which events a set from code raises, for each control: inside the set (before "|") or
// through the UI dispatcher (after it). An equal value raises nothing.
#include "platform/xaml/AppBarButton.h"
#include "platform/xaml/AppBarToggleButton.h"
#include "platform/xaml/CommandBar.h"
#include "platform/xaml/Controls.h"
#include "platform/xaml/MenuFlyout.h"
#include "platform/xaml/Pivot.h"
#include "platform/xaml/ListViewBase.h"
#include "platform/xaml/RangeControls.h"
#include "platform/xaml/ScrollViewer.h"
#include "platform/xaml/Selector.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBox.h"

#include "XamlTestKit.h"
#include "support/VirtualRuntime.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Platform::Xaml;
using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeOffset;
using Log = std::vector<std::string>;
using Strings = ObservableCollection<std::string>;

// Joins the items without a separator, so an empty list gives "" and a first selection reads
// "Selection - +b". Items of another type than std::string throw.
std::string Items(const std::vector<std::any>& items) {
    std::string text;
    for (const auto& item : items) text += std::any_cast<std::string>(item);
    return text;
}

// The handler holds a reference to log, which must outlive the selector.
void Watch(Selector& selector, Log& log) {
    selector.SelectionChanged.Add([&log](Selector&, const SelectionChangedEventArgs& e) {
        log.push_back("Selection -" + Items(e.RemovedItems) + " +" + Items(e.AddedItems));
    });
}

void Watch(TextBox& box, Log& log) {
    // The new text is taken from the arguments because the box still holds the old one at this
    // point. Setting Cancel for "refused" lets a case test a rejected change through the same
    // handlers.
    box.BeforeTextChanging.Add([&log](TextBox&, TextBoxBeforeTextChangingEventArgs& e) {
        log.push_back("BeforeTextChanging " + e.NewText);
        if (e.NewText == "refused") e.Cancel = true;
    });
    box.TextChanging.Add([&log](TextBox& b, const TextBoxTextChangingEventArgs&) { log.push_back("TextChanging " + b.Text()); });
    // The text is read when the event arrives and not when it was caused. After two quick changes,
    // both events report the latest text.
    box.TextChanged.Add([&log](TextBox& b, const TextChangedEventArgs&) { log.push_back("TextChanged " + b.Text()); });
}

// The offset is fixed at zero, so the day does not depend on the machine's time zone. The hour
// lets a case pass another time on the same day.
DateTimeOffset Day(int year, int month, int day, int hour = 0) {
    return DateTimeOffset(DateTime(year, month, day, hour, 0, 0), std::chrono::minutes(0));
}

// What each case leaves alive until the dispatcher has been pumped.
struct Scene {
    // Needed because a set need not hold its control: the GridView case captures just the list,
    // and the grid lives on through this vector.
    std::vector<std::shared_ptr<FrameworkElement>> keep;
    std::shared_ptr<Strings> list;
    template <class E>
    std::shared_ptr<E> Make() {
        // Stored under the base type but returned under its own, so a case can reach the control's
        // events and properties.
        auto element = std::make_shared<E>();
        keep.push_back(element);
        return element;
    }
};

// Preparing and acting are kept apart: arrange builds the controls and returns the set as a
// function, so the loop can drop what the preparation raised before it runs the set.
struct Case {
    const char* what;
    std::function<std::function<void()>(Scene&, Log&)> arrange; // gives the set under test
    // The loop adds the "|" once the set has returned. {"|"} alone therefore means that nothing
    // was raised, neither inside the set nor later.
    Log expected;
};

class ControlEventsTest : public ::testing::Test {
protected:
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
};

TEST_F(ControlEventsTest, EachSetFromCodeRaisesItsEventsInsideTheSetOrPosted) {
    const std::vector<Case> cases = {
        // ---- Button, CheckBox, RadioButton, ToggleSwitch
        {"Button content from code", [](Scene& s, Log& log) {
             auto b = s.Make<Button>();
             b->Click.Add([&log](Button&, const RoutedEventArgs&) { log.push_back("Click"); });
             // Neither a new content nor disabling the button counts as a click.
             return std::function<void()>([b] { b->Content("Save"); b->IsEnabled(false); });
         }, {"|"}},
        {"Button click (user)", [](Scene& s, Log& log) {
             auto b = s.Make<Button>();
             b->Click.Add([&log](Button&, const RoutedEventArgs&) { log.push_back("Click"); });
             // The second click meets a disabled button, so one "Click" is expected for two calls.
             return std::function<void()>([b] { b->PerformClick(); b->IsEnabled(false); b->PerformClick(); });
         }, {"Click", "|"}},
        {"CheckBox checked, unchecked", [](Scene& s, Log& log) {
             auto c = s.Make<CheckBox>();
             c->Checked.Add([&log](ToggleButton&, const RoutedEventArgs&) { log.push_back("Checked"); });
             c->Unchecked.Add([&log](ToggleButton&, const RoutedEventArgs&) { log.push_back("Unchecked"); });
             c->Click.Add([&log](Button&, const RoutedEventArgs&) { log.push_back("Click"); });
             // The second true is equal to the current value and raises nothing. Click is watched
             // as well, to show that a set from code changes the state without counting as a
             // click.
             return std::function<void()>([c] { c->IsChecked(true); c->IsChecked(true); c->IsChecked(false); });
         }, {"Checked", "Unchecked", "|"}},
        {"CheckBox equal value", [](Scene& s, Log& log) {
             auto c = s.Make<CheckBox>();
             c->Unchecked.Add([&log](ToggleButton&, const RoutedEventArgs&) { log.push_back("Unchecked"); });
             // A new check box is unchecked, so false is already its value.
             return std::function<void()>([c] { c->IsChecked(false); });
         }, {"|"}},
        {"RadioButton takes the group's check", [](Scene& s, Log& log) {
             auto panel = s.Make<StackPanel>();
             auto a = std::make_shared<RadioButton>();
             auto b = std::make_shared<RadioButton>();
             auto other = std::make_shared<RadioButton>();
             // a and b keep the default group and exclude each other in their shared panel. This
             // one has its own group name and must not react when b is checked.
             other->GroupName("other");
             for (auto [r, n] : {std::pair{a, "a"}, std::pair{b, "b"}, std::pair{other, "other"}}) {
                 panel->Append(r);
                 // A copy for the handlers, which outlive this pass of the loop.
                 const std::string name = n;
                 r->Checked.Add([&log, name](ToggleButton&, const RoutedEventArgs&) { log.push_back(name + " Checked"); });
                 r->Unchecked.Add([&log, name](ToggleButton&, const RoutedEventArgs&) { log.push_back(name + " Unchecked"); });
             }
             a->IsChecked(true);
             other->IsChecked(true);
             log.clear();
             // b reports its check before a reports losing it. The click that follows finds b
             // already checked and changes nothing; the third button stays checked and silent.
             return std::function<void()>([b] { b->IsChecked(true); b->PerformClick(); });
         }, {"b Checked", "a Unchecked", "|"}},
        {"ToggleSwitch on, on, off", [](Scene& s, Log& log) {
             auto t = s.Make<ToggleSwitch>();
             t->Toggled.Add([&log](ToggleSwitch& sw, const RoutedEventArgs&) { log.push_back(sw.IsOn() ? "Toggled on" : "Toggled off"); });
             // The handler reads IsOn itself, so the switch must hold its new state before the
             // event is raised. The repeated true adds no entry.
             return std::function<void()>([t] { t->IsOn(true); t->IsOn(true); t->IsOn(false); });
         }, {"Toggled on", "Toggled off", "|"}},
        // ---- Bar buttons, command bar, menu entries, pivot
        {"AppBarButton label, symbol, compact", [](Scene& s, Log& log) {
             auto b = s.Make<AppBarButton>();
             b->Click.Add([&log](Button&, const RoutedEventArgs&) { log.push_back("Click"); });
             return std::function<void()>([b] { b->Label("More"); b->Icon("More"); b->IsCompact(true); });
         }, {"|"}},
        {"AppBarToggleButton checked, checked, unchecked", [](Scene& s, Log& log) {
             auto t = s.Make<AppBarToggleButton>();
             t->Checked.Add([&log](ToggleButton&, const RoutedEventArgs&) { log.push_back("Checked"); });
             t->Unchecked.Add([&log](ToggleButton&, const RoutedEventArgs&) { log.push_back("Unchecked"); });
             t->Click.Add([&log](Button&, const RoutedEventArgs&) { log.push_back("Click"); });
             return std::function<void()>([t] { t->IsChecked(true); t->IsChecked(true); t->IsChecked(false); });
         }, {"Checked", "Unchecked", "|"}},
        {"CommandBar open, open, closed", [](Scene& s, Log& log) {
             auto c = s.Make<CommandBar>();
             c->Opened.Add([&log](AppBar&) { log.push_back("Opened"); });
             c->Closed.Add([&log](AppBar&) { log.push_back("Closed"); });
             // Opening an open bar raises nothing, so Opened is logged once before Closed. Both
             // come inside the set.
             return std::function<void()>([c] { c->IsOpen(true); c->IsOpen(true); c->IsOpen(false); });
         }, {"Opened", "Closed", "|"}},
        {"ToggleMenuFlyoutItem checked from code", [](Scene& s, Log& log) {
             auto t = s.Make<ToggleMenuFlyoutItem>();
             t->Click.Add([&log](MenuFlyoutItem&, const RoutedEventArgs&) { log.push_back("Click"); });
             // Unlike a user's click, setting the check from code does not raise Click.
             return std::function<void()>([t] { t->IsChecked(true); t->Text("Sync"); });
         }, {"|"}},
        {"Pivot index, equal index", [](Scene& s, Log& log) {
             auto p = s.Make<Pivot>();
             std::vector<std::shared_ptr<PivotItem>> items;
             for (const char* header : {"a", "b"}) {
                 auto item = std::make_shared<PivotItem>();
                 item->Header(header);
                 p->Append(item);
             }
             p->SelectionChanged.Add([&log](Pivot&, const SelectionChangedEventArgs& e) {
                 auto header = [](const std::vector<std::any>& list) {
                     // One of the two lists may be empty, when there is no old or no new item, and
                     // then gives an empty header. Otherwise the first entry is the page.
                     return list.empty() ? std::string() : std::any_cast<std::shared_ptr<PivotItem>>(list[0])->Header();
                 };
                 log.push_back("Selection -" + header(e.RemovedItems) + " +" + header(e.AddedItems));
             });
             // Starting on a, the first set moves to b and the second repeats it without an event.
             // The pick takes the user's way back to a and must raise the same event as a set from
             // code.
             return std::function<void()>([p] { p->SelectedIndex(1); p->SelectedIndex(1); p->PerformPick(0); });
         }, {"Selection -a +b", "Selection -b +a", "|"}},
        // ---- TextBox
        {"TextBox text from code", [](Scene& s, Log& log) {
             auto t = s.Make<TextBox>();
             Watch(*t, log);
             // The two real changes raise their first two events at once and post the last one.
             // Both posted events say "ab" because the box holds that text by the time they
             // arrive; the repeated "ab" adds none.
             return std::function<void()>([t] { t->Text("a"); t->Text("ab"); t->Text("ab"); });
         }, {"BeforeTextChanging a", "TextChanging a", "BeforeTextChanging ab", "TextChanging ab", "|", "TextChanged ab",
             "TextChanged ab"}},
        {"TextBox cancelled change keeps the old text", [](Scene& s, Log& log) {
             auto t = s.Make<TextBox>();
             t->Text("kept");
             Watch(*t, log);
             // The text is logged inside the set, right after the refusal. A cancelled change
             // stops after its first event, so neither TextChanging nor a posted TextChanged
             // follows.
             return std::function<void()>([t, &log] { t->Text("refused"); log.push_back("text " + t->Text()); });
         }, {"BeforeTextChanging refused", "text kept", "|"}},
        // ---- ComboBox
        {"ComboBox index, equal index, item", [](Scene& s, Log& log) {
             auto c = s.Make<ComboBox>();
             s.list = std::make_shared<Strings>(std::vector<std::string>{"a", "b", "c"});
             c->SetItemsSource(s.list);
             Watch(*c, log);
             // Index 1 selects b, the same index again is silent, and the last set finds c by its
             // value.
             return std::function<void()>([c] { c->SelectedIndex(1); c->SelectedIndex(1); c->SelectedItem(std::string("c")); });
         }, {"Selection - +b", "Selection -b +c", "|"}},
        {"ComboBox: removing the selected item", [](Scene& s, Log& log) {
             auto c = s.Make<ComboBox>();
             s.list = std::make_shared<Strings>(std::vector<std::string>{"a", "b", "c"});
             c->SetItemsSource(s.list);
             c->SelectedIndex(2);
             Watch(*c, log);
             return std::function<void()>([c, list = s.list, &log] {
                 list->RemoveAt(0); // before the selection: it only moves up
                 log.push_back("index " + std::to_string(c->SelectedIndex()));
                 // With a gone the list is b, c and the selected c stands at 1. Removing it
                 // empties the selection, giving index -1, and does not move on to a neighbour.
                 list->RemoveAt(1);
                 log.push_back("index " + std::to_string(c->SelectedIndex()));
             });
         }, {"index 1", "Selection -c +", "index -1", "|"}},
        {"ComboBox: another list", [](Scene& s, Log& log) {
             auto c = s.Make<ComboBox>();
             s.list = std::make_shared<Strings>(std::vector<std::string>{"a", "b"});
             c->SetItemsSource(s.list);
             c->SelectedIndex(0);
             Watch(*c, log);
             // The old selection is reported as removed, and nothing in the new list is selected
             // in its place.
             return std::function<void()>([c] { c->SetItemsSource(std::make_shared<Strings>(std::vector<std::string>{"x"})); });
         }, {"Selection -a +", "|"}},
        // ---- ListView, GridView
        {"ListView: select, click, empty the list", [](Scene& s, Log& log) {
             auto l = s.Make<ListView>();
             s.list = std::make_shared<Strings>(std::vector<std::string>{"a", "b"});
             // The list needs a function that makes an element per item. Its look plays no part
             // here, so a bare button will do.
             l->SetItemsSource<std::string>(s.list, [](const std::string&) { return std::make_shared<Button>(); });
             l->IsItemClickEnabled(true);
             Watch(*l, log);
             l->ItemClick.Add([&log](ListViewBase&, const ItemClickEventArgs& e) {
                 log.push_back("ItemClick " + std::any_cast<std::string>(e.ClickedItem));
             });
             return std::function<void()>([l, list = s.list] {
                 l->SelectedItem(std::string("a"));
                 // The click is reported before the selection it causes, so an ItemClick handler
                 // runs ahead of the selection handler.
                 l->PerformItemClick(1);
                 list->Clear();
             });
         }, {"Selection - +a", "ItemClick b", "Selection -a +b", "Selection -b +", "|"}},
        {"GridView: replacing the selected item", [](Scene& s, Log& log) {
             auto g = s.Make<GridView>();
             s.list = std::make_shared<Strings>(std::vector<std::string>{"a", "b"});
             g->SetItemsSource<std::string>(s.list, [](const std::string&) { return std::make_shared<Button>(); });
             g->SelectedIndex(1);
             Watch(*g, log);
             // Replacing the selected b drops the selection and does not pass it on to z. The move
             // then finds nothing selected and stays silent.
             return std::function<void()>([list = s.list] { list->SetAt(1, "z"); list->Move(0, 1); });
         }, {"Selection -b +", "|"}},
        // ---- Slider, DatePicker, CalendarView
        {"Slider value, clamped value, narrowed range", [](Scene& s, Log& log) {
             auto sl = s.Make<Slider>();
             sl->ValueChanged.Add([&log](Slider&, const RangeBaseValueChangedEventArgs& e) {
                 log.push_back("ValueChanged " + std::to_string(int(e.OldValue)) + ">" + std::to_string(int(e.NewValue)));
             });
             // The range ends at 100, so 500 becomes 100, and the second 500 is equal after
             // clamping. Lowering the maximum to 30 pulls the value down and raises the event as a
             // set would.
             return std::function<void()>([sl] { sl->Value(5); sl->Value(5); sl->Value(500); sl->Value(500); sl->Maximum(30); });
         }, {"ValueChanged 0>5", "ValueChanged 5>100", "ValueChanged 100>30", "|"}},
        {"DatePicker day, same day later", [](Scene& s, Log& log) {
             auto d = s.Make<DatePicker>();
             d->DateChanged.Add([&log](DatePicker&, const DatePickerValueChangedEventArgs& e) {
                 // The entry pairs the old date's year with the new date's day: "2000>9" is a
                 // picker that started in 2000 and went to the 9th.
                 log.push_back("DateChanged " + std::to_string(e.OldDate.Year()) + ">" + std::to_string(e.NewDate.Day()));
             });
             // The second date is the same day at 15:00. The picker compares days, so the later
             // hour is no change.
             return std::function<void()>([d] { d->Date(Day(2024, 3, 9)); d->Date(Day(2024, 3, 9, 15)); });
         }, {"DateChanged 2000>9", "|"}},
        {"CalendarView day, other day, none", [](Scene& s, Log& log) {
             auto c = s.Make<CalendarView>();
             c->SelectedDatesChanged.Add([&log](CalendarView&, const CalendarViewSelectedDatesChangedEventArgs& e) {
                 log.push_back("SelectedDatesChanged -" + std::to_string(e.RemovedDates.size()) + " +" +
                               std::to_string(e.AddedDates.size()));
             });
             return std::function<void()>([c] {
                 c->SelectedDate(Day(2024, 3, 9));
                 // The same day at another hour leaves the selection as it is. The pick of the
                 // 10th then swaps one date for another, and nullopt removes it without adding
                 // one.
                 c->SelectedDate(Day(2024, 3, 9, 8));
                 c->PerformPick(2024, 3, 10);
                 c->SelectedDate(std::nullopt);
             });
         }, {"SelectedDatesChanged -0 +1", "SelectedDatesChanged -1 +1", "SelectedDatesChanged -1 +0", "|"}},
        // ---- ScrollViewer
        {"ScrollViewer: two changes, one ViewChanged after layout", [](Scene& s, Log& log) {
             auto v = s.Make<ScrollViewer>();
             v->Width(200);
             v->Height(100);
             v->Widget()->show();
             auto content = std::make_shared<Button>();
             content->Width(400);
             // The content is higher than the viewer's 100, which leaves room to scroll to 20.
             content->Height(400);
             v->Content(content);
             v->ViewChanged.Add([&log](ScrollViewer& sv, const ScrollViewerViewChangedEventArgs&) {
                 log.push_back("ViewChanged " + std::to_string(int(sv.VerticalOffset())));
             });
             // Both changes are made before the dispatcher runs, so they end in one event. It
             // reads the offset on arrival and reports 20, not 10.
             return std::function<void()>([v] { v->ChangeView(std::nullopt, 10.0, std::nullopt, true); v->ChangeView(std::nullopt, 20.0, std::nullopt, true); });
         }, {"|", "ViewChanged 20"}},
        {"ScrollViewer: the same view", [](Scene& s, Log& log) {
             auto v = s.Make<ScrollViewer>();
             v->ViewChanged.Add([&log](ScrollViewer&, const ScrollViewerViewChangedEventArgs&) { log.push_back("ViewChanged"); });
             // The offset of -5 is held at 0, and a zoom of 1 is the current one, so the view
             // stays the same and nothing is posted.
             return std::function<void()>([v] { v->ChangeView(0.0, -5.0, 1.0f, true); });
         }, {"|"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before scene and set, and so destroyed after them, since handlers on the
        // scene's controls refer to it.
        Log log;
        Scene scene;
        auto set = c.arrange(scene, log);
        // Preparation may itself post events: the cancelled TextBox case sets "kept" before it
        // watches the box. They are delivered here and cleared, so they cannot appear after the
        // "|" as if the set had caused them.
        rt.RunUntilIdle();
        log.clear();
        set();
        log.push_back("|");
        // Delivers what the set posted, while scene still keeps the controls alive.
        rt.RunUntilIdle();
        EXPECT_EQ(log, c.expected);
    }
}

} // namespace
