#pragma once

#include "platform/xaml/Flyout.h"
#include "platform/xaml/MenuFlyoutItem.h"

#include <memory>
#include <vector>

namespace Platform::Xaml {

class StackPanel;

// A flyout that lists menu entries top to bottom; a click on an entry closes it. Opens
// below its target unless told otherwise.
class MenuFlyout : public Flyout {
public:
    MenuFlyout();
    ~MenuFlyout() override;

    size_t ItemCount() const { return mItems.size(); }
    const std::shared_ptr<MenuFlyoutItemBase>& ItemAt(size_t index) const { return mItems.at(index); }
    // Throws std::invalid_argument for an entry already in a menu.
    void Append(std::shared_ptr<MenuFlyoutItemBase> item);

private:
    std::shared_ptr<StackPanel> mPanel;
    std::vector<std::shared_ptr<MenuFlyoutItemBase>> mItems;
};

} // namespace Platform::Xaml
