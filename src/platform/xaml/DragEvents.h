#pragma once

#include "platform/xaml/DataPackage.h"
#include "platform/xaml/Polyline.h"

#include <any>
#include <cstdint>
#include <memory>
#include <vector>

namespace Platform::Xaml {

class FrameworkElement;

enum class DataPackageOperation : uint32_t { None = 0, Copy = 1, Move = 2, Link = 4 };

constexpr DataPackageOperation operator|(DataPackageOperation a, DataPackageOperation b) {
    return static_cast<DataPackageOperation>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr DataPackageOperation operator&(DataPackageOperation a, DataPackageOperation b) {
    return static_cast<DataPackageOperation>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}

// A drag entering, moving over or leaving an element, or a drop on it. The event goes to
// the element under the pointer and then up through its ancestors until a handler sets
// Handled. What the last DragEnter or DragOver accepted decides whether a drop happens.
struct DragEventArgs {
    std::shared_ptr<DataPackage> Data;
    // What the drag's source allows.
    DataPackageOperation AllowedOperations = DataPackageOperation::None;
    // What the element takes; None refuses the drop here.
    DataPackageOperation AcceptedOperation = DataPackageOperation::None;
    // The element under the pointer (null for arguments made by hand).
    FrameworkElement* OriginalSource = nullptr;
    bool Handled = false;
    // Where the pointer is in screen coordinates.
    Point ScreenPosition;

    // Where the pointer is relative to the element's top left corner (the screen when null).
    Point GetPosition(const FrameworkElement* relativeTo) const;
};

// A drag that an element starts: the handler fills Data, chooses the operations it allows,
// or cancels the drag.
struct DragStartingEventArgs {
    std::shared_ptr<DataPackage> Data = std::make_shared<DataPackage>();
    DataPackageOperation AllowedOperations = DataPackageOperation::Copy;
    bool Cancel = false;
};

// An element's drag that ended: what the drop target did (None when dropped nowhere).
struct DropCompletedEventArgs {
    DataPackageOperation DropResult = DataPackageOperation::None;
};

// Items of a list that the user starts to drag: the dragged items (the pressed one first).
// Data goes with the drag; Cancel stops it before it begins.
struct DragItemsStartingEventArgs {
    std::vector<std::any> Items;
    std::shared_ptr<DataPackage> Data = std::make_shared<DataPackage>();
    bool Cancel = false;
};

// A list's drag that ended: the same items, and what the drop target did with them (None
// when the drag was dropped nowhere or given up).
struct DragItemsCompletedEventArgs {
    std::vector<std::any> Items;
    DataPackageOperation DropResult = DataPackageOperation::None;
};

} // namespace Platform::Xaml
