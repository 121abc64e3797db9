/*
 * Watches one Qt object for key events and passes them, translated to virtual keys, to a callback.
 * The filter is a child of the watched object, so it is deleted with it, and the event still goes
 * on to its receiver.
 */
#include "platform/xaml/KeyEventFilter.h"

#include <QEvent>
#include <QKeyEvent>

namespace Platform::Xaml {

KeyEventFilter::KeyEventFilter(QObject* watched, Handler handler, bool withCharacters)
    : QObject(watched), mHandler(std::move(handler)), mWithCharacters(withCharacters) {
    watched->installEventFilter(this);
}

VirtualKey KeyEventFilter::FromQtKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VirtualKey::Enter;
    case Qt::Key_Tab: return VirtualKey::Tab;
    case Qt::Key_Escape: return VirtualKey::Escape;
    case Qt::Key_Space: return VirtualKey::Space;
    case Qt::Key_Left: return VirtualKey::Left;
    case Qt::Key_Right: return VirtualKey::Right;
    case Qt::Key_Up: return VirtualKey::Up;
    case Qt::Key_Down: return VirtualKey::Down;
    case Qt::Key_Shift: return VirtualKey::Shift;
    case Qt::Key_Control: return VirtualKey::Control;
    case Qt::Key_Alt: return VirtualKey::Menu;
    default: return VirtualKey::None;
    }
}

VirtualKey KeyEventFilter::FromQtKeyWithCharacters(int qtKey) {
    if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)) {
        // Qt's codes for these keys equal their ASCII codes, so A gives 65 whether or not Shift is
        // held.
        return static_cast<VirtualKey>(qtKey);
    }
    return FromQtKey(qtKey);
}

bool KeyEventFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Repeats pass as presses but their releases are dropped: a held key gives down, down,
        // down and a single up.
        if (!key->isAutoRepeat() || event->type() == QEvent::KeyPress) {
            mHandler(event->type() == QEvent::KeyPress,
                     mWithCharacters ? FromQtKeyWithCharacters(key->key()) : FromQtKey(key->key()));
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Platform::Xaml
