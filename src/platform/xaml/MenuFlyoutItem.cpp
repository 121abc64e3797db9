/*
 * Builds menu entries on Qt widgets: a flat push button for clickable ones, a sunken line for the
 * separator. State lives in dependency properties, and OnPropertyChanged carries each change to
 * the button, taking the label from the virtual ShownText. A click goes through PerformClick to
 * the virtual OnClick, which the toggle entry extends to flip its state before Click is raised.
 */
#include "platform/xaml/MenuFlyoutItem.h"

#include "platform/xaml/MenuFlyout.h"

#include <QFrame>
#include <QPushButton>

namespace Platform::Xaml {

MenuFlyoutItemBase::~MenuFlyoutItemBase() = default;

// ---- MenuFlyoutItem

const DependencyProperty* MenuFlyoutItem::TextProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("Text", "MenuFlyoutItem", {});
    return dp;
}

const DependencyProperty* MenuFlyoutItem::IsEnabledProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("IsEnabled", "MenuFlyoutItem", true);
    return dp;
}

MenuFlyoutItem::MenuFlyoutItem() : MenuFlyoutItemBase(std::make_unique<QPushButton>()) {
    // Each accessor registers its property on its first call, so both are registered once an entry
    // exists.
    TextProperty();
    IsEnabledProperty();
    auto* button = static_cast<QPushButton*>(Widget());
    button->setFlat(true);
    button->setStyleSheet("text-align: left; padding: 6px 16px;");
    QObject::connect(button, &QPushButton::clicked, button, [this] { PerformClick(); });
}

void MenuFlyoutItem::PerformClick() {
    if (!IsEnabled()) return;
    // The menu is told to hide before any Click handler runs; an entry in no menu still raises
    // Click.
    if (Menu()) Menu()->Hide();
    OnClick();
}

void MenuFlyoutItem::OnClick() { Click.Raise(*this, RoutedEventArgs{}); }

bool MenuFlyoutItem::AddHandler(const std::string& event, RoutedHandler handler) {
    if (event == "Click") {
        Click.Add([handler](MenuFlyoutItem& item, const RoutedEventArgs&) { handler(item); });
        return true;
    }
    return MenuFlyoutItemBase::AddHandler(event, std::move(handler));
}

void MenuFlyoutItem::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == TextProperty()) {
        static_cast<QPushButton*>(Widget())->setText(QString::fromStdString(ShownText()));
    } else if (args.Property == IsEnabledProperty()) {
        Widget()->setEnabled(IsEnabled());
    }
    MenuFlyoutItemBase::OnPropertyChanged(args);
}

// ---- ToggleMenuFlyoutItem

const DependencyProperty* ToggleMenuFlyoutItem::IsCheckedProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("IsChecked", "ToggleMenuFlyoutItem", false);
    return dp;
}

ToggleMenuFlyoutItem::ToggleMenuFlyoutItem() {
    IsCheckedProperty();
    // No property change has set a label yet, so the unchecked one is put on the button here.
    static_cast<QPushButton*>(Widget())->setText(QString::fromStdString(ShownText()));
}

std::string ToggleMenuFlyoutItem::ShownText() const {
    // The mark keeps its room unchecked, so the texts of a menu stay aligned.
    return (IsChecked() ? "\u2713  " : "     ") + Text();
}

void ToggleMenuFlyoutItem::OnClick() {
    // Flipped first, so Click handlers read the new state: an unchecked entry reports true on its
    // first click. OnPropertyChanged relabels the button.
    IsChecked(!IsChecked());
    MenuFlyoutItem::OnClick();
}

void ToggleMenuFlyoutItem::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    MenuFlyoutItem::OnPropertyChanged(args);
    // A changed Text was already shown by the base through the ShownText override; the mark
    // remains.
    if (args.Property == IsCheckedProperty()) static_cast<QPushButton*>(Widget())->setText(QString::fromStdString(ShownText()));
}

// ---- MenuFlyoutSeparator

MenuFlyoutSeparator::MenuFlyoutSeparator() : MenuFlyoutItemBase(std::make_unique<QFrame>()) {
    auto* line = static_cast<QFrame*>(Widget());
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setMinimumWidth(120);
}

} // namespace Platform::Xaml
