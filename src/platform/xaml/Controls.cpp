/*
 * Ties Qt widgets to elements whose dependency properties hold the real state. A user's click
 * arrives through Qt's clicked signal, passes PerformClick or PerformToggle and may change a
 * property; OnPropertyChanged then brings the widget in line and raises the event. Sets from code
 * enter at the property and take the same second half. The checked state is written to a widget
 * with its signals blocked, so the write does not come back as input.
 */
#include "platform/xaml/Controls.h"

#include "platform/xaml/Flyout.h"

#include <QCheckBox>
#include <QPainter>
#include <QTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

namespace Platform::Xaml {

// ---- Button

const DependencyProperty* Button::ContentProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("Content", "Button", {});
    return dp;
}

const DependencyProperty* Button::IsEnabledProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("IsEnabled", "Button", true);
    return dp;
}

Button::Button() : Button(std::make_unique<QPushButton>()) {}

// The widget must be a QAbstractButton, as the casts here and in OnPropertyChanged are unchecked.
// The two property calls have the properties registered once a button exists, even if no one has
// asked for them yet.
Button::Button(std::unique_ptr<QWidget> widget) : FrameworkElement(std::move(widget)) {
    ContentProperty();
    IsEnabledProperty();
    auto* button = static_cast<QAbstractButton*>(Widget());
    // Qt toggles checkable buttons itself; the element decides the state, so the widget
    // only reports the click.
    QObject::connect(button, &QAbstractButton::clicked, button, [this] { PerformClick(); });
}

void Button::PerformClick() {
    if (!IsEnabled()) return;
    OnClick();
}

// mFlyout is read after the Click handlers have run, so a handler can still set or clear what this
// click opens.
void Button::OnClick() {
    const std::weak_ptr<bool> alive = AliveToken();
    Click.Raise(*this, RoutedEventArgs{});
    // A handler that navigated away took the page, and this button with it.
    if (alive.expired()) return;
    // Held while it opens: what it shows may let the button drop it.
    if (const auto flyout = mFlyout) flyout->ShowAt(*this);
}

bool Button::AddHandler(const std::string& event, RoutedHandler handler) {
    if (event == "Click") {
        Click.Add([handler](Button& b, const RoutedEventArgs&) { handler(b); });
        return true;
    }
    return FrameworkElement::AddHandler(event, std::move(handler));
}

void Button::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    auto* button = static_cast<QAbstractButton*>(Widget());
    if (args.Property == ContentProperty()) {
        button->setText(QString::fromStdString(Content()));
    } else if (args.Property == IsEnabledProperty()) {
        button->setEnabled(IsEnabled());
    }
    FrameworkElement::OnPropertyChanged(args);
}

// ---- ToggleButton

const DependencyProperty* ToggleButton::IsCheckedProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("IsChecked", "ToggleButton", false);
    return dp;
}

ToggleButton::ToggleButton(std::unique_ptr<QWidget> widget) : Button(std::move(widget)) {
    IsCheckedProperty();
    auto* button = static_cast<QAbstractButton*>(Widget());
    button->setCheckable(true);
    // A user's click reaches the element through clicked(); undo Qt's own toggle first.
    QObject::connect(button, &QAbstractButton::toggled, button, [this, button](bool) {
        // Example: the element is unchecked and the user clicks. Qt checks the widget and emits
        // toggled, this slot unchecks it again, then clicked leads to IsChecked(true), which
        // checks the widget. Without the blocker, setChecked would emit toggled into this slot
        // again.
        const QSignalBlocker block(button);
        button->setChecked(IsChecked());
    });
}

// The state changes before Click is raised, so Click handlers read the new IsChecked, and Checked
// or Unchecked comes ahead of Click.
void ToggleButton::OnClick() {
    IsChecked(!IsChecked());
    Button::OnClick();
}

bool ToggleButton::AddHandler(const std::string& event, RoutedHandler handler) {
    if (event == "Checked" || event == "Unchecked") {
        auto& source = event == "Checked" ? Checked : Unchecked;
        source.Add([handler](ToggleButton& b, const RoutedEventArgs&) { handler(b); });
        return true;
    }
    return Button::AddHandler(event, std::move(handler));
}

void ToggleButton::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    Button::OnPropertyChanged(args);
    if (args.Property == IsCheckedProperty()) {
        auto* button = static_cast<QAbstractButton*>(Widget());
        {
            // The inner scope ends the blocking before the event, so handlers find the widget up
            // to date and its signals on again.
            const QSignalBlocker block(button);
            button->setChecked(IsChecked());
        }
        (IsChecked() ? Checked : Unchecked).Raise(*this, RoutedEventArgs{});
    }
}

CheckBox::CheckBox() : ToggleButton(std::make_unique<QCheckBox>()) {}

// ---- RadioButton

const DependencyProperty* RadioButton::GroupNameProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("GroupName", "RadioButton", {});
    return dp;
}

RadioButton::RadioButton() : ToggleButton(std::make_unique<QRadioButton>()) {
    GroupNameProperty();
    // Qt's own exclusive groups would uncheck behind the element's back.
    static_cast<QAbstractButton*>(Widget())->setAutoExclusive(false);
}

void RadioButton::OnClick() {
    // On a button already checked this set raises nothing and does not rewrite the widget; the
    // toggled slot of ToggleButton has by then put back the check that Qt took away. Click is
    // still raised.
    IsChecked(true);
    Button::OnClick();
}

// With A checked and B clicked in one group, B raises Checked first, then A is unchecked and
// raises Unchecked, then B raises Click. A's own change stops at the IsChecked test, so the calls
// do not go back and forth. A change of GroupName alone unchecks nothing.
void RadioButton::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    ToggleButton::OnPropertyChanged(args);
    if (args.Property != IsCheckedProperty() || !IsChecked() || !Parent()) return;
    for (FrameworkElement* sibling : Parent()->LogicalChildren()) {
        auto* radio = dynamic_cast<RadioButton*>(sibling);
        if (radio && radio != this && radio->GroupName() == GroupName()) radio->IsChecked(false);
    }
}

// ---- ToggleSwitch

const DependencyProperty* ToggleSwitch::IsOnProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("IsOn", "ToggleSwitch", false);
    return dp;
}

const DependencyProperty* ToggleSwitch::HeaderProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("Header", "ToggleSwitch", {});
    return dp;
}

const DependencyProperty* ToggleSwitch::IsEnabledProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("IsEnabled", "ToggleSwitch", true);
    return dp;
}

ToggleSwitch::ToggleSwitch() : FrameworkElement(std::make_unique<QCheckBox>()) {
    IsOnProperty();
    HeaderProperty();
    IsEnabledProperty();
    auto* box = static_cast<QCheckBox*>(Widget());
    // Qt has already flipped the box when clicked arrives. It is set back to IsOn first, so box
    // and property still agree if PerformToggle changes nothing.
    QObject::connect(box, &QCheckBox::clicked, box, [this, box] {
        {
            const QSignalBlocker block(box);
            box->setChecked(IsOn());
        }
        PerformToggle();
    });
}

bool ToggleSwitch::AddHandler(const std::string& event, RoutedHandler handler) {
    if (event == "Toggled") {
        Toggled.Add([handler](ToggleSwitch& s, const RoutedEventArgs&) { handler(s); });
        return true;
    }
    return FrameworkElement::AddHandler(event, std::move(handler));
}

void ToggleSwitch::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    auto* box = static_cast<QCheckBox*>(Widget());
    if (args.Property == IsOnProperty()) {
        {
            const QSignalBlocker block(box);
            box->setChecked(IsOn());
        }
        Toggled.Raise(*this, RoutedEventArgs{});
    } else if (args.Property == HeaderProperty()) {
        box->setText(QString::fromStdString(Header()));
    } else if (args.Property == IsEnabledProperty()) {
        box->setEnabled(IsEnabled());
    }
    FrameworkElement::OnPropertyChanged(args);
}

// ---- ProgressRing

const DependencyProperty* ProgressRing::IsActiveProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("IsActive", "ProgressRing", false);
    return dp;
}

namespace {

// A spinning arc on a transparent ground, so that it can sit over a logo or a dark bar.
class RingView : public QWidget {
public:
    static constexpr int kSize = 24;

    RingView() : mTimer(this) {
        setFixedSize(kSize, kSize);
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        mTimer.setInterval(40);
        QObject::connect(&mTimer, &QTimer::timeout, this, [this] {
            // 12 degrees every 40 ms makes 30 steps, or 1.2 seconds, per turn; the remainder keeps
            // the angle below 360.
            mAngle = (mAngle + 12) % 360;
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal width = 3;
        // The pen is centred on the ellipse's line and reaches 1.5 pixels outside the box. The
        // inset of 3 leaves an 18 pixel box in the 24 pixel widget, so the stroke is not cut off.
        const QRectF box = QRectF(rect()).adjusted(width, width, -width, -width);
        QPen track(QColor(255, 255, 255, 60), width);
        painter.setPen(track);
        painter.drawEllipse(box);
        QPen arc(QColor(0x4F, 0xA3, 0xE0), width, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(arc);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The minus sign makes a growing mAngle turn clockwise; the span is 100 degrees.
        painter.drawArc(box, -mAngle * 16, 100 * 16);
    }
    // Turns only while someone can see it.
    void showEvent(QShowEvent*) override { mTimer.start(); }
    void hideEvent(QHideEvent*) override { mTimer.stop(); }

private:
    QTimer mTimer;
    int mAngle = 90;
};

} // namespace

ProgressRing::ProgressRing() : FrameworkElement(std::make_unique<RingView>()) {
    IsActiveProperty();
    auto* ring = Widget();
    // An inactive ring keeps its room, so the status text beside it does not jump.
    auto policy = ring->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    ring->setSizePolicy(policy);
    // IsActive starts as false and a default value raises no change, so the ring is hidden by
    // hand.
    ring->setVisible(false);
}

void ProgressRing::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    // Activating a ring whose Visibility is not Visible must not bring its widget up.
    if (args.Property == IsActiveProperty()) Widget()->setVisible(IsActive() && Visibility() == Xaml::Visibility::Visible);
    FrameworkElement::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
