/*
 * Hosts a single content element in a plain widget with a zero-margin layout, keeping the Qt
 * parent and the element parent in step.
 */
#include "platform/xaml/UserControl.h"

#include <QVBoxLayout>
#include <QWidget>

#include <stdexcept>

namespace Platform::Xaml {

UserControl::UserControl() : FrameworkElement(std::make_unique<QWidget>()) {
    auto* layout = new QVBoxLayout(Widget());
    layout->setContentsMargins(0, 0, 0, 0);
}

// Detaches the content first, since Qt would delete its widget together with this one while others
// may still share the element.
UserControl::~UserControl() { Content(nullptr); }

void UserControl::Content(std::shared_ptr<FrameworkElement> content) {
    // Releasing the old content first also lets the same element be set again: its parent is null
    // by the time of the check below.
    if (mContent) {
        mContent->Widget()->setParent(nullptr);
        SetParent(*mContent, nullptr);
    }
    mContent = std::move(content);
    if (mContent) {
        if (mContent->Parent()) throw std::invalid_argument("UserControl: the content already has a parent");
        Widget()->layout()->addWidget(mContent->Widget());
        SetParent(*mContent, this);
    }
}

bool UserControl::AddLayoutChild(std::shared_ptr<FrameworkElement> child) {
    if (mContent) return false;
    Content(std::move(child));
    return true;
}

std::vector<FrameworkElement*> UserControl::LogicalChildren() const {
    if (!mContent) return {};
    return {mContent.get()};
}

} // namespace Platform::Xaml
