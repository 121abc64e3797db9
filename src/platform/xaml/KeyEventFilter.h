#pragma once

#include "platform/xaml/InputEvents.h"

#include <QObject>

#include <functional>

namespace Platform::Xaml {

// Hands the key presses and releases of one widget to its element as virtual keys (keys
// without a virtual-key number of ours come as None). The widget still gets every key.
// Letters and digits come as their upper-case character code only where the element may
// tell them (a text box; never a password box).
class KeyEventFilter : public QObject {
public:
    using Handler = std::function<void(bool down, VirtualKey key)>;
    KeyEventFilter(QObject* watched, Handler handler, bool withCharacters = false);

    static VirtualKey FromQtKey(int qtKey);
    static VirtualKey FromQtKeyWithCharacters(int qtKey);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Handler mHandler;
    bool mWithCharacters;
};

} // namespace Platform::Xaml
