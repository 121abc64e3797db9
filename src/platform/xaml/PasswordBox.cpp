/*
 * Wraps a masked QLineEdit and keeps its text and the Password property equal in both directions.
 * Typing sets the property, a set from code writes the line, and both paths meet in
 * OnPropertyChanged, which raises PasswordChanged. Keys seen by the filter and those given to
 * PerformKey raise the same KeyDown and KeyUp events.
 */
#include "platform/xaml/PasswordBox.h"

#include "platform/xaml/KeyEventFilter.h"

#include <QLineEdit>
#include <QSignalBlocker>

namespace Platform::Xaml {

const DependencyProperty* PasswordBox::PasswordProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("Password", "PasswordBox", {});
    return dp;
}

const DependencyProperty* PasswordBox::PlaceholderTextProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("PlaceholderText", "PasswordBox", {});
    return dp;
}

PasswordBox::PasswordBox() : FrameworkElement(std::make_unique<QLineEdit>()) {
    PasswordProperty();
    PlaceholderTextProperty();
    auto* edit = static_cast<QLineEdit*>(Widget());
    edit->setEchoMode(QLineEdit::Password);
    // textEdited fires for the user's edits but not for setText, so a set from code does not come
    // back through here.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [this](const QString& text) { Password(text.toStdString()); });
    new KeyEventFilter(edit, [this](bool down, VirtualKey key) {
        KeyRoutedEventArgs e{key, false};
        (down ? KeyDown : KeyUp).Raise(*this, e);
    });
}

void PasswordBox::PerformKey(VirtualKey key) {
    KeyRoutedEventArgs down{key, false};
    KeyDown.Raise(*this, down);
    KeyRoutedEventArgs up{key, false};
    KeyUp.Raise(*this, up);
}

void PasswordBox::SelectAll() { static_cast<QLineEdit*>(Widget())->selectAll(); }

bool PasswordBox::IsAllSelected() const {
    const auto* edit = static_cast<const QLineEdit*>(Widget());
    // Without the first test an empty line would count as selected, as 0 equals 0.
    return !edit->text().isEmpty() && edit->selectionLength() == edit->text().size();
}

bool PasswordBox::AddHandler(const std::string& event, RoutedHandler handler) {
    if (event == "PasswordChanged") {
        // The adapter drops the event arguments, as the handler is called with just the sender.
        PasswordChanged.Add([handler](PasswordBox& box, const PasswordChangedEventArgs&) { handler(box); });
        return true;
    }
    if (event == "KeyDown" || event == "KeyUp") {
        (event == "KeyDown" ? KeyDown : KeyUp).Add([handler](PasswordBox& box, KeyRoutedEventArgs&) { handler(box); });
        return true;
    }
    return FrameworkElement::AddHandler(event, std::move(handler));
}

void PasswordBox::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    auto* edit = static_cast<QLineEdit*>(Widget());
    if (args.Property == PasswordProperty()) {
        const QString text = QString::fromStdString(Password());
        // After typing, the line already holds this text; writing it again would move the cursor
        // to the end.
        if (edit->text() != text) {
            const QSignalBlocker block(edit);
            edit->setText(text);
        }
        PasswordChanged.Raise(*this, PasswordChangedEventArgs{});
    } else if (args.Property == PlaceholderTextProperty()) {
        edit->setPlaceholderText(QString::fromStdString(PlaceholderText()));
    }
    FrameworkElement::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
