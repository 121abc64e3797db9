/*
 * Keeps a QLineEdit in step with the Text, PlaceholderText, MaxLength and IsEnabled dependency
 * properties. Typing goes from the widget's textEdited signal to Text(value), which offers the
 * change to BeforeTextChanging and then sets the property; OnPropertyChanged then shows the value
 * and raises the later events. A value that reaches the property without Text(value), such as one
 * from a binding, is offered inside OnPropertyChanged instead. mApproved and mReverting are set
 * just around a SetValue call, to tell OnPropertyChanged which of these paths it is on.
 */
#include "platform/xaml/TextBox.h"

#include "platform/runtime/Dispatcher.h"
#include "platform/xaml/KeyEventFilter.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>

namespace Platform::Xaml {

const DependencyProperty* TextBox::TextProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("Text", "TextBox", {});
    return dp;
}

const DependencyProperty* TextBox::PlaceholderTextProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("PlaceholderText", "TextBox", {});
    return dp;
}

const DependencyProperty* TextBox::MaxLengthProperty() {
    static const auto* dp = DependencyProperty::Register<int>("MaxLength", "TextBox", 0);
    return dp;
}

const DependencyProperty* TextBox::IsEnabledProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("IsEnabled", "TextBox", true);
    return dp;
}

TextBox::TextBox() : FrameworkElement(std::make_unique<QLineEdit>()) {
    // Each accessor registers its property on its first call, so these calls make sure all four
    // are registered once a box has been made.
    TextProperty();
    PlaceholderTextProperty();
    MaxLengthProperty();
    IsEnabledProperty();
    auto* edit = static_cast<QLineEdit*>(Widget());
    // QLineEdit emits textEdited for the user's edits and not for setText, so text shown by
    // ShowText does not come back here as typing.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [this](const QString& text) {
        Text(text.toStdString());
        // A cancelled edit puts the old text back in the box.
        ShowText();
    });
    new KeyEventFilter(edit, [this](bool down, VirtualKey key) {
        // The filter sees keys before the widget would refuse them for being disabled.
        if (!IsEnabled()) return;
        KeyRoutedEventArgs e{key, false};
        (down ? KeyDown : KeyUp).Raise(*this, e);
    }, true);
}

// Raises the events directly and never touches the QLineEdit, so no character is inserted. The
// enabled state is checked once: a KeyDown handler that disables the box still gets the KeyUp.
void TextBox::PerformKey(VirtualKey key) {
    if (!IsEnabled()) return;
    KeyRoutedEventArgs down{key, false};
    KeyDown.Raise(*this, down);
    KeyRoutedEventArgs up{key, false};
    KeyUp.Raise(*this, up);
}

void TextBox::SelectAll() { static_cast<QLineEdit*>(Widget())->selectAll(); }

std::string TextBox::SelectedText() const { return static_cast<QLineEdit*>(Widget())->selectedText().toStdString(); }

TextBox::~TextBox() = default;

void TextBox::Text(const std::string& value) {
    if (value == Text()) return;
    // Only Cancel is read back. A handler that alters NewText changes nothing, because value is
    // what gets stored.
    TextBoxBeforeTextChangingEventArgs before{value, false};
    BeforeTextChanging.Raise(*this, before);
    if (before.Cancel) return;
    // Tells OnPropertyChanged, which runs inside SetValue, that the handlers have already been
    // asked; without it BeforeTextChanging would be raised twice for one change.
    mApproved = true;
    SetValue(TextProperty(), value);
    mApproved = false;
}

bool TextBox::AddHandler(const std::string& event, RoutedHandler handler) {
    if (event == "TextChanged") {
        TextChanged.Add([handler](TextBox& box, const TextChangedEventArgs&) { handler(box); });
        return true;
    }
    if (event == "KeyDown" || event == "KeyUp") {
        (event == "KeyDown" ? KeyDown : KeyUp).Add([handler](TextBox& box, KeyRoutedEventArgs&) { handler(box); });
        return true;
    }
    if (event == "TextChanging") {
        TextChanging.Add([handler](TextBox& box, const TextBoxTextChangingEventArgs&) { handler(box); });
        return true;
    }
    // Names not matched above, BeforeTextChanging among them, are left to the base class.
    return FrameworkElement::AddHandler(event, std::move(handler));
}

void TextBox::ShowText() {
    auto* edit = static_cast<QLineEdit*>(Widget());
    const QString text = QString::fromStdString(Text());
    // setText would move the cursor and drop the selection even for equal text, so a box that
    // already shows the value is left alone.
    if (edit->text() == text) return;
    const QSignalBlocker block(edit);
    const int cursor = edit->cursorPosition();
    edit->setText(text);
    // setText puts the cursor at the end, so the earlier position is restored, cut to the new
    // length: cursor 5 with a new text of 3 characters gives 3.
    edit->setCursorPosition(std::min<int>(cursor, static_cast<int>(text.size())));
}

void TextBox::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    auto* edit = static_cast<QLineEdit*>(Widget());
    if (args.Property == TextProperty()) {
        // This is the nested call made by the cancel below. It shows the old text and informs the
        // base class, but raises no text events.
        if (mReverting) {
            ShowText();
            FrameworkElement::OnPropertyChanged(args);
            return;
        }
        if (!mApproved) {
            // A binding's new value did not pass through Text(): it is offered here, and a
            // cancel puts the old text back.
            TextBoxBeforeTextChangingEventArgs before{Text(), false};
            BeforeTextChanging.Raise(*this, before);
            if (before.Cancel) {
                mReverting = true;
                SetValue(TextProperty(), args.OldValue);
                mReverting = false;
                // The nested call has already told the base class about the restored value, so the
                // refused one is not passed on.
                return;
            }
        }
        ShowText();
        TextChanging.Raise(*this, TextBoxTextChangingEventArgs{});
        const auto ui = Runtime::Dispatcher::Ui();
        if (ui) {
            // The box may be destroyed before the queued call runs; the weak pointer then no
            // longer locks and self is not touched. Two changes made before the queue runs give
            // two TextChanged events, and both handlers read the latest text.
            ui->RunAsync([self = this, alive = std::weak_ptr<bool>(mAliveFlag)] {
                if (alive.lock()) self->TextChanged.Raise(*self, TextChangedEventArgs{});
            });
        } else {
            TextChanged.Raise(*this, TextChangedEventArgs{});
        }
    } else if (args.Property == PlaceholderTextProperty()) {
        edit->setPlaceholderText(QString::fromStdString(PlaceholderText()));
    } else if (args.Property == MaxLengthProperty()) {
        // 32767 is QLineEdit's own default limit. A MaxLength of 10 is passed on as 10, while 0 or
        // a negative value gives 32767.
        edit->setMaxLength(MaxLength() > 0 ? MaxLength() : 32767);
    } else if (args.Property == IsEnabledProperty()) {
        edit->setEnabled(IsEnabled());
    }
    FrameworkElement::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
