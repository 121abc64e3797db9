#pragma once

#include "platform/xaml/IFileOpenPicker.h"

#include <deque>
#include <filesystem>
#include <mutex>

namespace Platform::Xaml {

// A file picker without a screen: each pick takes the next scripted answer (a file or a
// cancel) and keeps the filter it was shown with. A pick without an answer left fails, as
// a picker that cannot be shown does.
class HeadlessFileOpenPicker : public IFileOpenPicker {
public:
    void ScriptFile(std::filesystem::path file);
    void ScriptCancel();
    std::vector<std::vector<std::string>> Shown() const;

    std::optional<Storage::StorageFile> PickSingleFileAsync(const std::vector<std::string>& fileTypeFilter) override;

private:
    mutable std::mutex mMutex;
    std::deque<std::optional<std::filesystem::path>> mAnswers;
    std::vector<std::vector<std::string>> mShown;
};

} // namespace Platform::Xaml
