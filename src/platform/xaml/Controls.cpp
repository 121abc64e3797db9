#include "platform/xaml/Controls.h"

#include "platform/xaml/Flyout.h"

#include <QCheckBox>
#include <QProgressBar>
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

void Button::OnClick() {
    if (mFlyout) mFlyout->ShowAt(*this);
    Click.Raise(*this, RoutedEventArgs{});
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
        const QSignalBlocker block(button);
        button->setChecked(IsChecked());
    });
}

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
    IsChecked(true);
    Button::OnClick();
}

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

ToggleSwitch::ToggleSwitch() : FrameworkElement(std::make_unique<QCheckBox>()) {
    IsOnProperty();
    HeaderProperty();
    auto* box = static_cast<QCheckBox*>(Widget());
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
    }
    FrameworkElement::OnPropertyChanged(args);
}

// ---- ProgressRing

const DependencyProperty* ProgressRing::IsActiveProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("IsActive", "ProgressRing", false);
    return dp;
}

ProgressRing::ProgressRing() : FrameworkElement(std::make_unique<QProgressBar>()) {
    IsActiveProperty();
    auto* bar = static_cast<QProgressBar*>(Widget());
    bar->setRange(0, 0); // busy, without a measure of how far
    bar->setTextVisible(false);
    bar->setMaximumWidth(40);
    // An inactive ring keeps its room, so the status text beside it does not jump.
    auto policy = bar->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    bar->setSizePolicy(policy);
    bar->setVisible(false);
}

void ProgressRing::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == IsActiveProperty()) Widget()->setVisible(IsActive() && Visibility() == Xaml::Visibility::Visible);
    FrameworkElement::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
