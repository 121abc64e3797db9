#include "platform/xaml/MenuFlyout.h"

#include "platform/xaml/StackPanel.h"

#include <QLayout>
#include <QWidget>

#include <stdexcept>

namespace Platform::Xaml {

MenuFlyout::MenuFlyout() : mPanel(std::make_shared<StackPanel>()) {
    Placement(FlyoutPlacementMode::Bottom);
    QWidget* panel = mPanel->Widget();
    if (auto* layout = panel->layout()) layout->setSpacing(0);
    // A menu stands out from the page under it.
    panel->setObjectName("MenuFlyoutPanel");
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet("#MenuFlyoutPanel { background: palette(base); border: 1px solid palette(mid); }");
    Content(mPanel);
}

MenuFlyout::~MenuFlyout() {
    // A page may keep an entry longer than its menu.
    for (const auto& item : mItems) item->mMenu = nullptr;
}

void MenuFlyout::Append(std::shared_ptr<MenuFlyoutItemBase> item) {
    if (!item || item->mMenu) throw std::invalid_argument("MenuFlyout: the entry is already in a menu");
    mPanel->Append(item);
    item->mMenu = this;
    mItems.push_back(std::move(item));
}

} // namespace Platform::Xaml
