/*
 * Limits a layer's mouse input to the region its widget tree paints. Apply attaches a Watcher that
 * filters events from the layer and its descendants, and a change in children, geometry,
 * visibility or fill makes Update compute the region again through Drawn. The result becomes the
 * layer's mask, or turns mouse input off altogether.
 */
#include "platform/xaml/PointerPassThrough.h"

#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/Painting.h"

#include <QChildEvent>
#include <QEvent>
#include <QPalette>
#include <QRegion>
#include <QWidget>

#include <typeinfo>

namespace Platform::Xaml {

namespace {

// A panel's widget is a plain QWidget (not a subclass, which may paint): it paints its
// background fill and nothing more.
bool PaintsNothingOfItsOwn(const QWidget& w) {
    if (typeid(w) != typeid(QWidget)) return false;
    return !w.autoFillBackground() || w.palette().color(QPalette::Window).alpha() == 0;
}

// The part of w, in its own coordinates, that paints and so takes the pointer.
QRegion Drawn(const QWidget& w) {
    if (!PaintsNothingOfItsOwn(w)) return QRegion(w.rect());
    QRegion drawn;
    for (QObject* object : w.children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (!child || child->isWindow() || child->isHidden() || child->testAttribute(Qt::WA_TransparentForMouseEvents)) continue;
        QRegion part = Drawn(*child);
        // The mask is in the child's coordinates, so it applies before the shift. An unmasked,
        // painting child at (10, 20) sized 30 by 40 adds a rectangle of that size at (10, 20), cut
        // to w's bounds at the end.
        if (!child->mask().isEmpty()) part &= child->mask();
        drawn += part.translated(child->pos());
    }
    return drawn & w.rect();
}

class Watcher : public QObject {
public:
    explicit Watcher(QWidget* layer) : QObject(layer), mLayer(layer) {
        Watch(layer);
        Update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        (void)watched;
        const auto type = event->type();
        // ChildAdded can come before the child is fully constructed, when its final type is not
        // yet known; ChildPolished comes later, so the region is computed again then.
        if (type == QEvent::ChildAdded || type == QEvent::ChildPolished) {
            Watch(static_cast<QChildEvent*>(event)->child());
            Update();
        } else if (type == QEvent::ChildRemoved || type == QEvent::Show || type == QEvent::Hide || type == QEvent::Resize ||
                   type == QEvent::Move || type == QEvent::PaletteChange || type == BackgroundChangedEventType()) {
            Update();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Watch(QObject* object) {
        // The watcher is itself among the layer's children and must not filter its own events.
        if (!object || object == this) return;
        // Installing again moves the filter to the front; it is still called once.
        object->installEventFilter(this);
        for (QObject* child : object->children()) Watch(child);
    }
    void Update() {
        // Events caused by the mask change below would otherwise start a nested update.
        if (mUpdating) return;
        mUpdating = true;
        const QRegion drawn = Drawn(*mLayer);
        if (drawn.isEmpty()) {
            // To Qt an empty mask means no mask, so an empty region needs the attribute instead.
            mLayer->clearMask();
            mLayer->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        } else {
            mLayer->setAttribute(Qt::WA_TransparentForMouseEvents, false);
            if (drawn == QRegion(mLayer->rect())) {
                mLayer->clearMask();
            } else if (mLayer->mask() != drawn) {
                mLayer->setMask(drawn);
            }
        }
        mUpdating = false;
    }

    QWidget* mLayer;
    bool mUpdating = false;
};

} // namespace

void PointerPassThrough::Apply(FrameworkElement& layer) { Apply(layer.Widget()); }

void PointerPassThrough::Apply(QWidget* layer) {
    if (layer) new Watcher(layer);
}

} // namespace Platform::Xaml
