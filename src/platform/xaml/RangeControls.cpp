/*
 * Wraps Qt's slider, date editor and calendar as elements whose values can be set by code or by
 * the user. A Qt signal leads to PerformMove or PerformPick, which use the same setters as code,
 * so both ways share one set of checks and events. Slider and DatePicker hold their values in
 * dependency properties and react in OnPropertyChanged; CalendarView holds an optional date and
 * does the work in its setter. Values are written back to the Qt widgets with signals blocked, so
 * showing a value is not taken for user input.
 */
#include "platform/xaml/RangeControls.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace Platform::Xaml {

namespace {

// The track has whole positions only, so this sets how finely a drag can pick: over a range of 0
// to 100 one position is 0.1.
constexpr int kTrackSteps = 1000;

// Compares only the date part of ClockDateTime, so two times on one date count as equal.
bool SameDay(const Runtime::DateTimeOffset& a, const Runtime::DateTimeOffset& b) {
    return a.ClockDateTime().Date() == b.ClockDateTime().Date();
}

QDate ToQDate(const Runtime::DateTimeOffset& value) { return QDate(value.Year(), value.Month(), value.Day()); }

// The picked day at midnight, in the offset the control already had.
Runtime::DateTimeOffset DayOf(int year, int month, int day, const Runtime::DateTimeOffset& like) {
    return Runtime::DateTimeOffset(Runtime::DateTime(year, month, day), like.Offset());
}

} // namespace

// ---- Slider

const DependencyProperty* Slider::MinimumProperty() {
    // Registered on the first call; later calls return the same pointer, which lets
    // OnPropertyChanged tell properties apart by address.
    static const auto* dp = DependencyProperty::Register<double>("Minimum", "Slider", 0.0);
    return dp;
}
const DependencyProperty* Slider::MaximumProperty() {
    static const auto* dp = DependencyProperty::Register<double>("Maximum", "Slider", 100.0);
    return dp;
}
const DependencyProperty* Slider::ValueProperty() {
    static const auto* dp = DependencyProperty::Register<double>("Value", "Slider", 0.0);
    return dp;
}
const DependencyProperty* Slider::StepFrequencyProperty() {
    static const auto* dp = DependencyProperty::Register<double>("StepFrequency", "Slider", 1.0);
    return dp;
}

Slider::Slider() : FrameworkElement(std::make_unique<QSlider>(Qt::Horizontal)) {
    // Calling the accessors registers the properties no later than the first slider's
    // construction.
    MinimumProperty();
    MaximumProperty();
    ValueProperty();
    StepFrequencyProperty();
    auto* slider = static_cast<QSlider*>(Widget());
    slider->setRange(0, kTrackSteps);
    // Every change of the track the user makes (a drag, a click on the track, the keys);
    // the value code sets is shown with the track's signals blocked.
    QObject::connect(slider, &QSlider::valueChanged, slider, [this](int position) {
        // Maps a position onto the range: with 10 to 20, position 250 gives 10 + 10 * 250 / 1000 =
        // 12.5.
        PerformMove(Minimum() + (Maximum() - Minimum()) * position / kTrackSteps);
    });
}

void Slider::PerformMove(double value) {
    // Steps count from Minimum, not from zero: with Minimum 1 and a step of 2, 6.2 is 2.6 steps
    // away, rounds to 3 and becomes 7. A step of zero or less turns snapping off.
    if (StepFrequency() > 0) value = Minimum() + std::round((value - Minimum()) / StepFrequency()) * StepFrequency();
    {
        // Clears the flag on leaving the block even if a ValueChanged handler throws; while it is
        // set, the event reports ByUser.
        struct Moving {
            bool& flag;
            ~Moving() { flag = false; }
        } moving{mUserMoving = true};
        Value(value);
    }
    // A move that lands on the value held puts the track back on it.
    ShowValue();
}

void Slider::ShowValue() {
    auto* slider = static_cast<QSlider*>(Widget());
    const double span = Maximum() - Minimum();
    // Positions are rounded, so an echoed signal would change the value: over 0 to 100000, 12345
    // shows at 123, which reads back as 12300.
    const QSignalBlocker block(slider);
    // The inverse of the mapping in the constructor: 12.5 in 10 to 20 gives 250. An empty or
    // reversed range shows position 0 instead of dividing by zero.
    slider->setValue(span > 0 ? static_cast<int>(std::lround((Value() - Minimum()) / span * kTrackSteps)) : 0);
}

bool Slider::AddHandler(const std::string& event, RoutedHandler handler) {
    if (event == "ValueChanged") {
        // Adapts a general handler, which receives only the sender, to the typed event.
        ValueChanged.Add([handler](Slider& s, const RangeBaseValueChangedEventArgs&) { handler(s); });
        return true;
    }
    return FrameworkElement::AddHandler(event, std::move(handler));
}

void Slider::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    FrameworkElement::OnPropertyChanged(args);
    // The corrected value set below comes back through here; returning leaves the outer call to
    // raise one event with the final value.
    if (mCoercing) return;
    if (args.Property == ValueProperty()) {
        const double wanted = std::any_cast<double>(args.NewValue);
        // The inner max keeps clamp's bounds in order when Maximum is below Minimum: with 50 and
        // 20, the value becomes 50.
        const double kept = std::clamp(wanted, Minimum(), std::max(Minimum(), Maximum()));
        if (kept != wanted) {
            mCoercing = true;
            SetValue(ValueProperty(), kept);
            mCoercing = false;
        }
        const double old = std::any_cast<double>(args.OldValue);
        ShowValue();
        // Compares the value kept, not the one asked for: at 100 in a range of 0 to 100, setting
        // 150 ends at 100 again and raises nothing.
        if (kept != old) ValueChanged.Raise(*this, RangeBaseValueChangedEventArgs{old, kept, mUserMoving});
    } else if (args.Property == MinimumProperty() || args.Property == MaximumProperty()) {
        const double old = Value();
        const double kept = std::clamp(old, Minimum(), std::max(Minimum(), Maximum()));
        if (kept != old) {
            // Passes through the Value branch above, which moves the track and raises
            // ValueChanged.
            Value(kept);
        } else {
            // The value stands but its place moves: 50 sits at position 500 of 0 to 100 and at 250
            // once Maximum is 200.
            ShowValue();
        }
    }
}

// ---- DatePicker

const DependencyProperty* DatePicker::DateProperty() {
    static const auto* dp = DependencyProperty::Register<Runtime::DateTimeOffset>(
        "Date", "DatePicker", Runtime::DateTimeOffset(Runtime::DateTime(2000, 1, 1), std::chrono::minutes(0)));
    return dp;
}

DatePicker::DatePicker() : FrameworkElement(std::make_unique<QDateEdit>()) {
    DateProperty();
    auto* edit = static_cast<QDateEdit*>(Widget());
    edit->setCalendarPopup(true);
    {
        const QSignalBlocker block(edit);
        edit->setDate(ToQDate(Date()));
    }
    QObject::connect(edit, &QDateEdit::userDateChanged, edit,
                     [this](QDate date) { PerformPick(date.year(), date.month(), date.day()); });
}

void DatePicker::Date(const Runtime::DateTimeOffset& value) {
    // The held time of day stays as well: with 08:00 held, setting 17:00 on the same day leaves
    // 08:00.
    if (SameDay(value, Date())) return;
    SetValue(DateProperty(), value);
}

void DatePicker::PerformPick(int year, int month, int day) { Date(DayOf(year, month, day, Date())); }

bool DatePicker::AddHandler(const std::string& event, RoutedHandler handler) {
    if (event == "DateChanged") {
        DateChanged.Add([handler](DatePicker& p, const DatePickerValueChangedEventArgs&) { handler(p); });
        return true;
    }
    return FrameworkElement::AddHandler(event, std::move(handler));
}

void DatePicker::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    FrameworkElement::OnPropertyChanged(args);
    if (args.Property != DateProperty()) return;
    auto* edit = static_cast<QDateEdit*>(Widget());
    {
        // Keeps the date written here from coming back as a pick through userDateChanged.
        const QSignalBlocker block(edit);
        edit->setDate(ToQDate(Date()));
    }
    const auto old = std::any_cast<Runtime::DateTimeOffset>(args.OldValue);
    // Tested again because a set through the property itself does not pass the setter's check; a
    // change of time alone updates the editor without an event.
    if (!SameDay(old, Date())) DateChanged.Raise(*this, DatePickerValueChangedEventArgs{old, Date()});
}

// ---- CalendarView

CalendarView::CalendarView() : FrameworkElement(std::make_unique<QCalendarWidget>()) {
    auto* calendar = static_cast<QCalendarWidget*>(Widget());
    QObject::connect(calendar, &QCalendarWidget::clicked, calendar,
                     [this](QDate date) { PerformPick(date.year(), date.month(), date.day()); });
}

void CalendarView::SelectedDate(const std::optional<Runtime::DateTimeOffset>& value) {
    // Nothing to do when both are empty or both fall on one day; the dates are compared only when
    // both exist.
    if (value.has_value() == mSelected.has_value() && (!value || SameDay(*value, *mSelected))) return;
    CalendarViewSelectedDatesChangedEventArgs args;
    // Read before mSelected is overwritten. Going from the 3rd to the 5th reports the 3rd removed
    // and the 5th added; a first pick only adds, and clearing only removes.
    if (mSelected) args.RemovedDates.push_back(*mSelected);
    if (value) args.AddedDates.push_back(*value);
    mSelected = value;
    if (mSelected) {
        auto* calendar = static_cast<QCalendarWidget*>(Widget());
        const QSignalBlocker block(calendar);
        calendar->setSelectedDate(ToQDate(*mSelected));
    }
    // Raised last, so a handler that reads SelectedDate gets the new selection.
    SelectedDatesChanged.Raise(*this, args);
}

bool CalendarView::AddHandler(const std::string& event, RoutedHandler handler) {
    if (event == "SelectedDatesChanged") {
        SelectedDatesChanged.Add(
            [handler](CalendarView& c, const CalendarViewSelectedDatesChangedEventArgs&) { handler(c); });
        return true;
    }
    return FrameworkElement::AddHandler(event, std::move(handler));
}

void CalendarView::PerformPick(int year, int month, int day) {
    // Takes the offset of the current selection, or zero when there is none. Picking the selected
    // day again ends in the setter without an event.
    SelectedDate(DayOf(year, month, day, mSelected.value_or(Runtime::DateTimeOffset(Runtime::DateTime(2000, 1, 1),
                                                                                    std::chrono::minutes(0)))));
}

} // namespace Platform::Xaml
