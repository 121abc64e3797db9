#include "platform/xaml/ItemsControl.h"

#include <QVBoxLayout>
#include <QWidget>

namespace Platform::Xaml {

ItemsControl::ItemsControl() : FrameworkElement(std::make_unique<QWidget>()), mPanel(std::make_shared<StackPanel>()) {
    auto* layout = new QVBoxLayout(Widget());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mPanel->Widget());
    SetParent(*mPanel, this);
}

ItemsControl::~ItemsControl() {
    Unbind();
    SetParent(*mPanel, nullptr);
}

void ItemsControl::Unbind() {
    if (mUnbind) {
        mUnbind();
        mUnbind = nullptr;
    }
    mPanel->Clear();
}

} // namespace Platform::Xaml
