#include "platform/xaml/Flyout.h"

#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <QWidget>

namespace Platform::Xaml {

namespace {
Flyout* gOpen = nullptr;
}

// A frameless child of the target's window: a click outside is the window's own, so the
// window's owner (or the next ShowAt) closes it.
class Flyout::Popup : public QWidget {
public:
    Popup() {
        setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        hide();
    }
    // The content's widget belongs to its element, not to the popup.
    ~Popup() override {
        if (content) content->setParent(nullptr);
    }
    QPointer<QWidget> content;
};

Flyout::Flyout() : mPopup(new Popup) {}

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
    gOpen = this;
    if (!mOpen) {
        mOpen = true;
        Opened.Raise(*this);
    }
}

void Flyout::Hide() {
    if (!mOpen) return;
    mOpen = false;
    if (mPopup) mPopup->hide();
    if (gOpen == this) gOpen = nullptr;
    Closed.Raise(*this);
}

} // namespace Platform::Xaml
