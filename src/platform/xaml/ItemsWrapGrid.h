#pragma once

#include "platform/xaml/Panel.h"

namespace Platform::Xaml {

// Children left to right, each at its own size, starting a new line where the next one
// would run past the panel's width; the panel is as tall as its lines. The items panel of
// a list whose items (status pills, chips) should all stay readable in a narrow column.
class ItemsWrapGrid : public Panel {
public:
    ItemsWrapGrid();

protected:
    void PlaceWidget(size_t index, FrameworkElement& child) override;
    void UnplaceWidget(FrameworkElement& child) override;
};

} // namespace Platform::Xaml
