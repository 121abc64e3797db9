#pragma once

#include "platform/runtime/DateTimeOffset.h"
#include "platform/xaml/EventSource.h"
#include "platform/xaml/FrameworkElement.h"

#include <optional>
#include <vector>

namespace Platform::Xaml {

struct RangeBaseValueChangedEventArgs {
    double OldValue = 0;
    double NewValue = 0;
    // The user moved it (the track, a click, the keys); false for every value code sets.
    bool ByUser = false;
};

// A value between Minimum and Maximum picked along a track. Value is kept inside the range
// (a set outside it, or a range moved past it, lands on the nearer end); every change of
// Value, from code or the user, raises ValueChanged inside the set.
class Slider : public FrameworkElement {
public:
    static const DependencyProperty* MinimumProperty();
    static const DependencyProperty* MaximumProperty();
    static const DependencyProperty* ValueProperty();
    static const DependencyProperty* StepFrequencyProperty();

    Slider();

    double Minimum() const { return Get<double>(MinimumProperty()); }
    void Minimum(double value) { SetValue(MinimumProperty(), value); }
    double Maximum() const { return Get<double>(MaximumProperty()); }
    void Maximum(double value) { SetValue(MaximumProperty(), value); }
    double Value() const { return Get<double>(ValueProperty()); }
    void Value(double value) { SetValue(ValueProperty(), value); }
    double StepFrequency() const { return Get<double>(StepFrequencyProperty()); }
    void StepFrequency(double value) { SetValue(StepFrequencyProperty(), value); }

    EventSource<Slider&, const RangeBaseValueChangedEventArgs&> ValueChanged;

    // What the user's move of the track to value does.
    void PerformMove(double value);

    bool AddHandler(const std::string& event, RoutedHandler handler) override;

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;

private:
    void ShowValue();
    bool mCoercing = false;
    bool mUserMoving = false;
};

struct DatePickerValueChangedEventArgs {
    Runtime::DateTimeOffset OldDate;
    Runtime::DateTimeOffset NewDate;
};

// A date picked from day, month and year fields. Only the day counts: a set that changes
// only the time of day raises nothing. DateChanged is raised inside the set, also from code.
class DatePicker : public FrameworkElement {
public:
    static const DependencyProperty* DateProperty();

    DatePicker();

    Runtime::DateTimeOffset Date() const { return Get<Runtime::DateTimeOffset>(DateProperty()); }
    void Date(const Runtime::DateTimeOffset& value);

    EventSource<DatePicker&, const DatePickerValueChangedEventArgs&> DateChanged;
    // What the user's pick does.
    void PerformPick(int year, int month, int day);

    bool AddHandler(const std::string& event, RoutedHandler handler) override;

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
};

struct CalendarViewSelectedDatesChangedEventArgs {
    std::vector<Runtime::DateTimeOffset> AddedDates;
    std::vector<Runtime::DateTimeOffset> RemovedDates;
};

// A month calendar with at most one selected day. SelectedDatesChanged is raised inside the
// set with the day let go and the day taken.
class CalendarView : public FrameworkElement {
public:
    CalendarView();

    const std::optional<Runtime::DateTimeOffset>& SelectedDate() const { return mSelected; }
    // None clears the selection.
    void SelectedDate(const std::optional<Runtime::DateTimeOffset>& value);
    // What the user's click on a day does.
    void PerformPick(int year, int month, int day);

    EventSource<CalendarView&, const CalendarViewSelectedDatesChangedEventArgs&> SelectedDatesChanged;
    bool AddHandler(const std::string& event, RoutedHandler handler) override;

private:
    std::optional<Runtime::DateTimeOffset> mSelected;
};

} // namespace Platform::Xaml
