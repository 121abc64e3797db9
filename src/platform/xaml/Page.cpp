/*
 * Holds one content element in a margin-free layout and keeps the widget parent and the element
 * parent in step when the content changes.
 */
#include "platform/xaml/Page.h"

#include <QVBoxLayout>
#include <QWidget>

namespace Platform::Xaml {

Page::Page() : FrameworkElement(std::make_unique<QWidget>()) {
    auto* layout = new QVBoxLayout(Widget());
    layout->setContentsMargins(0, 0, 0, 0);
}

Page::~Page() { Content(nullptr); }

void Page::Content(std::shared_ptr<FrameworkElement> content) {
    // The old content is let go first, so setting the same element again finds it without a parent
    // and is accepted.
    if (mContent) {
        mContent->Widget()->setParent(nullptr);
        SetParent(*mContent, nullptr);
    }
    mContent = std::move(content);
    if (mContent) {
        if (mContent->Parent()) throw std::invalid_argument("Page: the content already has a parent");
        Widget()->layout()->addWidget(mContent->Widget());
        SetParent(*mContent, this);
    }
}

std::vector<FrameworkElement*> Page::LogicalChildren() const {
    if (!mContent) return {};
    return {mContent.get()};
}

} // namespace Platform::Xaml
