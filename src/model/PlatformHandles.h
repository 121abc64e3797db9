#pragma once

#include <memory>

// The records hold the user interface's bitmaps and the storage layer's folders only as
// handles: they compare them by identity and never look inside, so the model does not
// depend on the layers that define them.
namespace Platform::Imaging {
class BitmapImage;
}
namespace Platform::Storage {
class StorageFolder;
}

namespace TalWinRT {
using BitmapHandle = std::shared_ptr<Platform::Imaging::BitmapImage>;
using FolderHandle = std::shared_ptr<Platform::Storage::StorageFolder>;
} // namespace TalWinRT
