#pragma once

#include "platform/xaml/DataPackage.h"

#include <any>
#include <cstdint>
#include <memory>
#include <vector>

namespace Platform::Xaml {

enum class DataPackageOperation : uint32_t { None = 0, Copy = 1, Move = 2, Link = 4 };

// A drag over or a drop on an element: the dragged data, and what the element accepts.
struct DragEventArgs {
    std::shared_ptr<DataPackage> Data;
    DataPackageOperation AcceptedOperation = DataPackageOperation::None;
    bool Handled = false;
};

// A drag that an element starts: the handler fills Data, chooses the operations it allows,
// or cancels the drag.
struct DragStartingEventArgs {
    std::shared_ptr<DataPackage> Data = std::make_shared<DataPackage>();
    DataPackageOperation AllowedOperations = DataPackageOperation::Copy;
    bool Cancel = false;
};

// Items of a list that the user starts to drag: the dragged items, in list order.
struct DragItemsStartingEventArgs {
    std::vector<std::any> Items;
    std::shared_ptr<DataPackage> Data = std::make_shared<DataPackage>();
    bool Cancel = false;
};

} // namespace Platform::Xaml
