#pragma once

#include "platform/xaml/InputEvents.h"

#include <QObject>

#include <functional>

namespace Platform::Xaml {

// Hands the key presses and releases of one widget to its element as virtual keys (keys
// without a virtual-key number of ours come as None). The widget still gets every key.
class KeyEventFilter : public QObject {
public:
    using Handler = std::function<void(bool down, VirtualKey key)>;
    KeyEventFilter(QObject* watched, Handler handler);

    static VirtualKey FromQtKey(int qtKey);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Handler mHandler;
};

} // namespace Platform::Xaml
