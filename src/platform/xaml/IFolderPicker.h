#pragma once

#include "platform/storage/StorageFolder.h"
#include "platform/xaml/FolderPickerRequest.h"

#include <memory>
#include <optional>

namespace Platform::Xaml {

// Lets the user choose one folder. The UI layer registers the real picker; until then,
// and in tests, a HeadlessFolderPicker answers.
class IFolderPicker {
public:
    virtual ~IFolderPicker() = default;

    // Blocks until the user has chosen; nothing when the user cancelled. A picker that
    // cannot be shown raises.
    virtual std::optional<Storage::StorageFolder> PickSingleFolderAsync(const FolderPickerRequest& request) = 0;

    static std::shared_ptr<IFolderPicker> Instance();
    // nullptr installs a fresh HeadlessFolderPicker with no answers.
    static void SetInstance(std::shared_ptr<IFolderPicker> picker);
};

} // namespace Platform::Xaml
