#pragma once

#include "platform/xaml/IFolderPicker.h"

namespace Platform::Xaml {

// The desktop's folder dialog. Runs on the UI thread of a running QApplication (callers on
// other threads wait for it there).
class QtFolderPicker : public IFolderPicker {
public:
    std::optional<Storage::StorageFolder> PickSingleFolderAsync(const FolderPickerRequest& request) override;
};

// Makes the Qt dialogs and pickers the application's: message dialogs, the folder picker,
// the file-open picker and the camera. Start-up calls it once the QApplication exists.
void RegisterQtUiServices();

} // namespace Platform::Xaml
