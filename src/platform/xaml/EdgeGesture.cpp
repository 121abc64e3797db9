#include "platform/xaml/EdgeGesture.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>

namespace Platform::Xaml {

class EdgeGesture::KeyWatcher : public QObject {
public:
    explicit KeyWatcher(EdgeGesture& owner) : mOwner(owner) {
        if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
    }
    ~KeyWatcher() override {
        if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A key press reaches the window first and then the focused widget: act on the
        // window's only.
        if (event->type() != QEvent::KeyPress || !watched->isWindowType()) {
            return QObject::eventFilter(watched, event);
        }
        auto* key = static_cast<QKeyEvent*>(event);
        if (!(key->modifiers() & Qt::MetaModifier) || key->isAutoRepeat()) return QObject::eventFilter(watched, event);
        if (key->key() == Qt::Key_Z) {
            mOwner.PerformGesture();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            mOwner.PerformCanceled();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    EdgeGesture& mOwner;
};

EdgeGesture::EdgeGesture() : mWatcher(std::make_unique<KeyWatcher>(*this)) {}
EdgeGesture::~EdgeGesture() = default;

EdgeGesture& EdgeGesture::GetForCurrentView() {
    static EdgeGesture* gesture = new EdgeGesture();
    return *gesture;
}

void EdgeGesture::PerformGesture() {
    Starting.Raise(*this);
    Completed.Raise(*this);
}

void EdgeGesture::PerformCanceled() {
    Canceled.Raise(*this);
}

} // namespace Platform::Xaml
