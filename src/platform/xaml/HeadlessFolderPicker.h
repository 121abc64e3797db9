#pragma once

#include "platform/xaml/IFolderPicker.h"

#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

namespace Platform::Xaml {

// A folder picker without a screen: each pick takes the next scripted answer (a folder or
// a cancel), and every request is kept for a look. A pick without an answer left fails,
// as a picker that cannot be shown does, so code that keeps reopening the picker ends.
class HeadlessFolderPicker : public IFolderPicker {
public:
    void ScriptFolder(std::filesystem::path folder);
    void ScriptCancel();

    std::vector<FolderPickerRequest> Shown() const;
    size_t PendingAnswers() const;

    std::optional<Storage::StorageFolder> PickSingleFolderAsync(const FolderPickerRequest& request) override;

private:
    mutable std::mutex mMutex;
    std::deque<std::optional<std::filesystem::path>> mAnswers;
    std::vector<FolderPickerRequest> mShown;
};

} // namespace Platform::Xaml
