#pragma once

#include "platform/xaml/IFileOpenPicker.h"

namespace Platform::Xaml {

// The desktop's file dialog, offering the given types. Runs on the UI thread of a running
// QApplication (callers on other threads wait for it there).
class QtFileOpenPicker : public IFileOpenPicker {
public:
    std::optional<Storage::StorageFile> PickSingleFileAsync(const std::vector<std::string>& fileTypeFilter) override;
};

} // namespace Platform::Xaml
