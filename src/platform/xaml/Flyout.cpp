#include "platform/xaml/Flyout.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <QWidget>

namespace Platform::Xaml {

namespace {
Flyout* gOpen = nullptr;
}

// A frameless child of the target's window. While it is open it watches the application's
// input, so that it is dismissed as a popup is: by Escape, and by a press anywhere else in
// its window. A press on the element it was opened at only closes it, so that a second
// click on a menu button closes the menu instead of opening it again; any other press goes
// on to what it was aimed at (also a press on the page under a flyout shown over the whole
// page). Other windows (a dialog, a drop-down list) leave it open.
class Flyout::Popup : public QWidget {
public:
    explicit Popup(Flyout& owner) : mOwner(owner) {
        setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        hide();
    }
    // The content's widget belongs to its element, not to the popup.
    ~Popup() override {
        if (content) content->setParent(nullptr);
    }
    void Watch(QWidget* opener) {
        target = opener;
        if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
    }
    void Unwatch() {
        // The release of a press that closed it is still to come: no widget gets it either.
        if (mSwallowRelease) return;
        if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
        target = nullptr;
    }
    QPointer<QWidget> content;
    QPointer<QWidget> target;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        // Only the widget is kept from the release: the window it reaches first must see it,
        // or the press's implicit grab is never let go and every later move goes to the
        // opener, with no hover or tooltip anywhere else.
        if (type == QEvent::MouseButtonRelease && mSwallowRelease && watched->isWidgetType()) {
            // An element that is tapped on release would open the flyout again.
            mSwallowRelease = false;
            if (!mOwner.IsOpen()) Unwatch();
            return true;
        }
        if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress) return false;
        if (!mOwner.IsOpen() || !watched->isWidgetType()) return false;
        auto* receiver = static_cast<QWidget*>(watched);
        if (receiver->window() != window()) return false;
        if (type == QEvent::KeyPress) {
            if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
            mOwner.Hide();
            return true;
        }
        if (receiver == this || isAncestorOf(receiver)) return false;
        // A flyout over the window's whole content (a message over the page) has no opener
        // to press again: a press anywhere on the page goes on to the page.
        const bool overContent = target && (target->isWindow() || target->parentWidget() == window());
        const bool onTarget =
            target && !overContent && (receiver == target.data() || target->isAncestorOf(receiver));
        mSwallowRelease = onTarget;
        mOwner.Hide();
        return onTarget;
    }

private:
    Flyout& mOwner;
    bool mSwallowRelease = false;
};

Flyout::Flyout() : mPopup(new Popup(*this)) {}

Flyout::~Flyout() {
    if (gOpen == this) gOpen = nullptr;
    Content(nullptr);
    delete mPopup.data();
}

QWidget* Flyout::PopupWidget() const { return mPopup.data(); }

Flyout::Popup* Flyout::PopupView() const {
    if (!mPopup) throw std::logic_error("The flyout's window has closed.");
    return static_cast<Popup*>(mPopup.data());
}

Flyout* Flyout::Current() { return gOpen; }

void Flyout::Content(std::shared_ptr<FrameworkElement> content) {
    if (mContent && mPopup) {
        mPopup->layout()->removeWidget(mContent->Widget());
        mContent->Widget()->setParent(nullptr);
    }
    mContent = std::move(content);
    if (mContent) {
        PopupView()->layout()->addWidget(mContent->Widget());
        PopupView()->content = mContent->Widget();
        // Content that was collapsed where it came from (a page's menu panel, say) stays
        // hidden when its widget is moved into the popup, though it is visible now.
        if (mContent->Visibility() != Visibility::Collapsed) mContent->Widget()->show();
    }
}

void Flyout::ShowAt(FrameworkElement& target) {
    if (gOpen && gOpen != this) gOpen->Hide();
    Popup* popup = PopupView();
    QWidget* anchor = target.Widget();
    QWidget* window = anchor->window();
    popup->setParent(window);
    mPopup->adjustSize();
    QPoint at = anchor->mapTo(window, QPoint(0, 0));
    switch (mPlacement) {
    case FlyoutPlacementMode::Top:
        at = QPoint(at.x() + (anchor->width() - mPopup->width()) / 2, anchor == window ? 0 : at.y() - mPopup->height());
        break;
    case FlyoutPlacementMode::Bottom: at.ry() += anchor->height(); break;
    case FlyoutPlacementMode::Left: at.rx() -= mPopup->width(); break;
    case FlyoutPlacementMode::Right: at.rx() += anchor->width(); break;
    case FlyoutPlacementMode::Full: at = QPoint(0, 0); mPopup->resize(window->size()); break;
    }
    at.setX(std::clamp(at.x(), 0, std::max(0, window->width() - mPopup->width())));
    at.setY(std::clamp(at.y(), 0, std::max(0, window->height() - mPopup->height())));
    mPopup->move(at);
    mPopup->show();
    mPopup->raise();
    popup->Watch(anchor);
    gOpen = this;
    if (!mOpen) {
        mOpen = true;
        Opened.Raise(*this);
    }
}

void Flyout::Hide() {
    if (!mOpen) return;
    mOpen = false;
    if (mPopup) {
        PopupView()->Unwatch();
        mPopup->hide();
    }
    if (gOpen == this) gOpen = nullptr;
    Closed.Raise(*this);
}

} // namespace Platform::Xaml
