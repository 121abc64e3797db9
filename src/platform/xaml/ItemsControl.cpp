/*
 * Manages the panel that holds a list control's item elements: the constructor puts a stack panel
 * into the widget's layout, and another panel can later take its place along with its items. The
 * list handler set up in the header captures this control and works on mPanel, so unbinding has to
 * detach it before the control goes away.
 */
#include "platform/xaml/ItemsControl.h"

#include <QVBoxLayout>

#include <stdexcept>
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
    // The panel is shared and may outlive this control, so it must not keep it as its parent.
    SetParent(*mPanel, nullptr);
}

Orientation ItemsControl::ItemsPanelOrientation() const {
    const auto* stack = dynamic_cast<const StackPanel*>(mPanel.get());
    return stack ? stack->Orientation() : Xaml::Orientation::Horizontal;
}

void ItemsControl::ItemsPanelOrientation(Xaml::Orientation value) {
    if (auto* stack = dynamic_cast<StackPanel*>(mPanel.get())) stack->Orientation(value);
}

void ItemsControl::ItemsPanel(std::shared_ptr<Panel> panel) {
    if (!panel || panel == mPanel) return;
    if (panel->ChildCount() > 0 || panel->Parent()) {
        throw std::invalid_argument("ItemsControl: the items panel must be a new, empty panel");
    }
    // Holds the elements across Clear so that they move to the new panel with their state. The
    // list binding stays in place and goes on with the new panel.
    std::vector<std::shared_ptr<FrameworkElement>> items;
    for (size_t i = 0; i < mPanel->ChildCount(); ++i) items.push_back(mPanel->ChildAt(i));
    mPanel->Clear();
    Widget()->layout()->removeWidget(mPanel->Widget());
    // Leaving the layout is not enough: the old widget would still be a child of this one.
    mPanel->Widget()->setParent(nullptr);
    SetParent(*mPanel, nullptr);
    mPanel = std::move(panel);
    Widget()->layout()->addWidget(mPanel->Widget());
    SetParent(*mPanel, this);
    for (auto& item : items) mPanel->Append(std::move(item));
}

bool ItemsControl::AddLayoutPropertyChild(const std::string& property, std::shared_ptr<FrameworkElement> child) {
    auto panel = std::dynamic_pointer_cast<Panel>(child);
    // The cast copied the pointer, so child is still intact when it goes on to the base class.
    if (property != "ItemsPanel" || !panel) return FrameworkElement::AddLayoutPropertyChild(property, std::move(child));
    ItemsPanel(std::move(panel));
    return true;
}

void ItemsControl::Unbind() {
    if (mUnbind) {
        mUnbind();
        mUnbind = nullptr;
    }
    // Runs even when no list was bound, so a new binding starts from an empty panel and its
    // indices match the list's.
    mPanel->Clear();
}

} // namespace Platform::Xaml
