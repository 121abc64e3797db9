/*
 * Wraps a top-level QWidget that shows one content element, and turns native key and mouse events
 * into the window's own events. The constructor makes the native window at once and hangs a Filter
 * on it; the Filter raises the matching event source and swallows the input when a handler marks
 * it handled. Launch ids stored by UseLaunchIds wait until the next Activate, which uses them up.
 * gCurrent and each window's mPrevious form a chain that Current() reads from the newest end.
 */
#include "platform/xaml/Window.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <string_view>

namespace Platform::Xaml {

namespace {

Window* gCurrent = nullptr;

// Keys outside this list become None but are still reported: pressing A raises a KeyDown whose key
// is None.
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

bool IsContextMenuKey(const QKeyEvent& key) {
    // Only Shift is tested for F10, so Ctrl+Shift+F10 counts too, and the Menu key counts with any
    // modifiers.
    return key.key() == Qt::Key_Menu || (key.key() == Qt::Key_F10 && key.modifiers().testFlag(Qt::ShiftModifier));
}

bool TextEntryHasFocus() {
    const QWidget* focus = QApplication::focusWidget();
    // Without a focused widget the casts get null and the result is false. A spin box is tested
    // itself because it takes the focus on behalf of its inner line edit.
    return qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QTextEdit*>(focus) ||
           qobject_cast<const QPlainTextEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus);
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    // The 0 asks the server to create the atom if it does not exist yet. Waiting for the reply
    // costs a round trip to the server.
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    // xcb hands ownership of the reply to the caller; free accepts the null of a failed request.
    std::free(reply);
    return atom;
}

// The launch time a startup id carries after "_TIME", or 0.
uint32_t LaunchTime(std::string_view startupId) {
    // The last "_TIME" is taken, in case the text before it contains the same letters.
    const size_t at = startupId.rfind("_TIME");
    if (at == std::string_view::npos) return 0;
    uint32_t time = 0;
    // Skips the 5 characters of "_TIME" and builds the number digit by digit: "x_TIME123" goes
    // through 1 and 12 to 123. Any other character, as in "_TIME12x", makes the whole result 0.
    for (const char c : startupId.substr(at + 5)) {
        if (c < '0' || c > '9') return 0;
        time = time * 10 + static_cast<uint32_t>(c - '0');
    }
    return time;
}

// Startup notification on X11 for a window that already exists: the window names the
// startup it answers, the "remove" message ends the launcher's feedback, and the activation
// request carries the launch time, which the window manager weighs against the user's last
// action elsewhere.
void CompleteX11Startup(xcb_connection_t* connection, xcb_window_t window, const std::string& startupId) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    const xcb_atom_t utf8 = Atom(connection, "UTF8_STRING");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, Atom(connection, "_NET_STARTUP_ID"), utf8, 8,
                        static_cast<uint32_t>(startupId.size()), startupId.data());

    const std::string message = "remove: ID=" + startupId;
    const xcb_atom_t begin = Atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = Atom(connection, "_NET_STARTUP_INFO");
    // Sent in pieces of 20 bytes; the terminating NUL is part of the message.
    for (size_t at = 0; at <= message.size(); at += 20) {
        // The braces zero the event, so a short last piece is padded with zeros. The loop
        // condition uses <= so that the NUL is counted: an id of 9 characters makes a message of
        // 20 bytes, and a second piece carries just the NUL.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = window;
        // The type of the first piece marks the start of a message, and the later pieces continue
        // it.
        event.type = at == 0 ? begin : more;
        std::memcpy(event.data.data8, message.c_str() + at, std::min<size_t>(20, message.size() + 1 - at));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&event));
    }

    // Without a usable launch time no activation request is sent here; the startup feedback has
    // been ended by then either way.
    if (const uint32_t time = LaunchTime(startupId)) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = Atom(connection, "_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 1; // from an application
        event.data.data32[1] = time;
        xcb_send_event(connection, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&event));
    }
    // xcb buffers requests, so without the flush they could wait until something else is sent.
    xcb_flush(connection);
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
            // Auto-repeat is left out so that holding the key asks once. If nobody handles the
            // request, the same press goes on to the accelerator handlers below; the release goes
            // there in any case.
            if (down && !key->isAutoRepeat() && IsContextMenuKey(*key) && !TextEntryHasFocus()) {
                ContextMenuKeyEventArgs ask;
                mOwner.mContextMenuKeys.Raise(ask);
                if (ask.Handled) return true;
            }
            // Alt selects the System variants: Alt+Left is reported as SystemKeyDown with Left,
            // and Left alone as KeyDown.
            const bool alt = key->modifiers().testFlag(Qt::AltModifier);
            AcceleratorKeyEventArgs args;
            args.EventType = down ? (alt ? CoreAcceleratorKeyEventType::SystemKeyDown : CoreAcceleratorKeyEventType::KeyDown)
                                  : (alt ? CoreAcceleratorKeyEventType::SystemKeyUp : CoreAcceleratorKeyEventType::KeyUp);
            args.VirtualKey = KeyOf(key->key());
            mOwner.mKeys.Raise(args);
            // Returning true stops Qt from delivering the event, so no widget sees the key.
            return args.Handled;
        }
        case QEvent::MouseButtonPress: {
            // buttons() holds every button that is down, not just the new one: a right press while
            // the left is held sets both flags.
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
    // Remembers the window that was current, so that the destructor can make it current again.
    mPrevious = gCurrent;
    gCurrent = this;
    HookWindow();
}

Window::~Window() {
    // A window that is not the current one leaves gCurrent alone when it goes.
    if (gCurrent == this) gCurrent = mPrevious;
    // Takes the content's widget out before mWidget is destroyed, because Qt deletes child widgets
    // with their parent and the element may still be held elsewhere.
    Content(nullptr);
}

Window* Window::Current() { return gCurrent; }

void Window::HookWindow() {
    mWidget->winId(); // makes the native window now, so the filter sees the first key
    if (QWindow* native = mWidget->windowHandle()) {
        // The native window is the filter's parent and deletes it, so mFilter is a plain pointer
        // that owns nothing.
        mFilter = new Filter(*this, native);
        native->installEventFilter(mFilter);
    }
}

void Window::Content(std::shared_ptr<FrameworkElement> content) {
    // The old widget leaves the window before its element is released. Null content, or content
    // without a widget, leaves the window empty.
    if (mContent && mContent->Widget()) mContent->Widget()->setParent(nullptr);
    mContent = std::move(content);
    if (mContent && mContent->Widget()) mWidget->layout()->addWidget(mContent->Widget());
}

Rect Window::Bounds() const {
    // Sizes are in Qt's device-independent pixels: at a scale of 2, an area 1600 physical pixels
    // wide gives 800.
    const QRect r = mWidget->contentsRect();
    return Rect{0, 0, static_cast<double>(r.width()), static_cast<double>(r.height())};
}

void Window::Activate() {
    // A second start activates the window again: a minimised or hidden one is restored,
    // raised and given the focus, so that the start is seen to do something.
    mWidget->setWindowState((mWidget->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    mWidget->show();
    mWidget->raise();
    // Taking the ids out leaves both members empty, so a later Activate without a new UseLaunchIds
    // does not repeat them.
    const std::string startupId = std::exchange(mStartupId, {});
    const std::string activationToken = std::exchange(mActivationToken, {});
    // On Wayland the toolkit takes the token from the environment when the window asks to
    // be activated, and removes it there once used.
    if (!activationToken.empty() && QGuiApplication::platformName() == QLatin1String("wayland")) {
        qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(activationToken));
    }
    mWidget->activateWindow();
    // An X11 startup id is used only when Qt runs on xcb, as the messages need that connection and
    // an X window id.
    if (!startupId.empty() && QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            CompleteX11Startup(x11->connection(), static_cast<xcb_window_t>(mWidget->winId()), startupId);
        }
    }
}

void Window::UseLaunchIds(std::string startupId, std::string activationToken) {
    // A second call before Activate replaces the ids of the first, which are then never sent.
    mStartupId = std::move(startupId);
    mActivationToken = std::move(activationToken);
}

bool Window::IsKeyDown(VirtualKey key) {
    // Asks for the present state of the keyboard instead of the state at the last event Qt
    // handled.
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    switch (key) {
    case VirtualKey::Shift: return held.testFlag(Qt::ShiftModifier);
    case VirtualKey::Control: return held.testFlag(Qt::ControlModifier);
    case VirtualKey::Menu: return held.testFlag(Qt::AltModifier);
    default: return false;
    }
}

} // namespace Platform::Xaml
