#include "platform/xaml/Window.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

namespace Platform::Xaml {

namespace {

Window* gCurrent = nullptr;

VirtualKey KeyOf(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Left: return VirtualKey::Left;
    case Qt::Key_Right: return VirtualKey::Right;
    case Qt::Key_Up: return VirtualKey::Up;
    case Qt::Key_Down: return VirtualKey::Down;
    case Qt::Key_Back: return VirtualKey::GoBack;
    case Qt::Key_Forward: return VirtualKey::GoForward;
    case Qt::Key_Shift: return VirtualKey::Shift;
    case Qt::Key_Control: return VirtualKey::Control;
    case Qt::Key_Alt: return VirtualKey::Menu;
    default: return VirtualKey::None;
    }
}

} // namespace

// Sits on the native window, so every key and press is seen once, before any widget.
class Window::Filter : public QObject {
public:
    Filter(Window& owner, QObject* parent) : QObject(parent), mOwner(owner) {}

    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool down = event->type() == QEvent::KeyPress;
            const bool alt = key->modifiers().testFlag(Qt::AltModifier);
            AcceleratorKeyEventArgs args;
            args.EventType = down ? (alt ? CoreAcceleratorKeyEventType::SystemKeyDown : CoreAcceleratorKeyEventType::KeyDown)
                                  : (alt ? CoreAcceleratorKeyEventType::SystemKeyUp : CoreAcceleratorKeyEventType::KeyUp);
            args.VirtualKey = KeyOf(key->key());
            mOwner.mKeys.Raise(args);
            return args.Handled;
        }
        case QEvent::MouseButtonPress: {
            const Qt::MouseButtons buttons = static_cast<QMouseEvent*>(event)->buttons();
            PointerEventArgs args;
            args.Properties.IsLeftButtonPressed = buttons.testFlag(Qt::LeftButton);
            args.Properties.IsRightButtonPressed = buttons.testFlag(Qt::RightButton);
            args.Properties.IsMiddleButtonPressed = buttons.testFlag(Qt::MiddleButton);
            args.Properties.IsXButton1Pressed = buttons.testFlag(Qt::BackButton);
            args.Properties.IsXButton2Pressed = buttons.testFlag(Qt::ForwardButton);
            mOwner.mPointer.Raise(args);
            return args.Handled;
        }
        default: return false;
        }
    }

private:
    Window& mOwner;
};

Window::Window() : mWidget(std::make_unique<QWidget>()) {
    auto* layout = new QVBoxLayout(mWidget.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    mPrevious = gCurrent;
    gCurrent = this;
    HookWindow();
}

Window::~Window() {
    if (gCurrent == this) gCurrent = mPrevious;
    Content(nullptr);
}

Window* Window::Current() { return gCurrent; }

void Window::HookWindow() {
    mWidget->winId(); // makes the native window now, so the filter sees the first key
    if (QWindow* native = mWidget->windowHandle()) {
        mFilter = new Filter(*this, native);
        native->installEventFilter(mFilter);
    }
}

void Window::Content(std::shared_ptr<FrameworkElement> content) {
    if (mContent && mContent->Widget()) mContent->Widget()->setParent(nullptr);
    mContent = std::move(content);
    if (mContent && mContent->Widget()) mWidget->layout()->addWidget(mContent->Widget());
}

Rect Window::Bounds() const {
    const QRect r = mWidget->contentsRect();
    return Rect{0, 0, static_cast<double>(r.width()), static_cast<double>(r.height())};
}

void Window::Activate() {
    // A second start activates the window again: a minimised or hidden one is restored,
    // raised and given the focus, so that the start is seen to do something.
    mWidget->setWindowState((mWidget->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    mWidget->show();
    mWidget->raise();
    mWidget->activateWindow();
}

bool Window::IsKeyDown(VirtualKey key) {
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    switch (key) {
    case VirtualKey::Shift: return held.testFlag(Qt::ShiftModifier);
    case VirtualKey::Control: return held.testFlag(Qt::ControlModifier);
    case VirtualKey::Menu: return held.testFlag(Qt::AltModifier);
    default: return false;
    }
}

} // namespace Platform::Xaml
