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

bool ItemsControl::AddLayoutPropertyChild(const std::string& property, std::shared_ptr<FrameworkElement> child) {
    const auto* panel = dynamic_cast<const StackPanel*>(child.get());
    if (property != "ItemsPanel" || !panel) return FrameworkElement::AddLayoutPropertyChild(property, std::move(child));
    ItemsPanelOrientation(panel->Orientation());
    return true;
}

void ItemsControl::Unbind() {
    if (mUnbind) {
        mUnbind();
        mUnbind = nullptr;
    }
    mPanel->Clear();
}

} // namespace Platform::Xaml
