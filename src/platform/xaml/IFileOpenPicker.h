#pragma once

#include "platform/storage/StorageFile.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Xaml {

// Lets the user choose one file to open. The UI layer registers the real picker; until
// then, and in tests, a HeadlessFileOpenPicker answers.
class IFileOpenPicker {
public:
    virtual ~IFileOpenPicker() = default;

    // Blocks until the user has chosen; nothing when the user cancelled. fileTypeFilter
    // lists the offered types (".jpg", ...) in order. A picker that cannot be shown raises.
    virtual std::optional<Storage::StorageFile> PickSingleFileAsync(const std::vector<std::string>& fileTypeFilter) = 0;

    static std::shared_ptr<IFileOpenPicker> Instance();
    // nullptr installs a fresh HeadlessFileOpenPicker with no answers.
    static void SetInstance(std::shared_ptr<IFileOpenPicker> picker);
};

} // namespace Platform::Xaml
