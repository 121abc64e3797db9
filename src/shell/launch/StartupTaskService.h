#pragma once

#include <optional>
#include <string>

namespace TalWinRT {

// Records the state of the desktop's start-up entry at launch and on resume, and asks once
// in the life of the installation to enable it after the first signed-in navigation. It
// never switches the entry off and leaves an entry the user or the administrator switched
// off as it is. Blocks on the file system: call from the pool.
class StartupTaskService {
public:
    static constexpr const char* TaskId = "TalvaneStartupTask";
    static constexpr const char* EnablementRequestedSettingName = "startupTaskEnablementRequested";
    static constexpr const char* LastStateSettingName = "startupTaskLastState";

    static void AppendCurrentStateAsync(const std::optional<std::string>& source);
    static void DiagnoseAsync(const std::optional<std::string>& source) { AppendCurrentStateAsync(source); }

    // Overlapping calls are taken one at a time, so the request is made once.
    static void RequestEnableAfterSuccessfulLoginAsync(const std::optional<std::string>& source);
    static void RequestEnablementAfterSuccessfulLoginAsync(const std::optional<std::string>& source) {
        RequestEnableAfterSuccessfulLoginAsync(source);
    }

    static std::string NormalizeSource(const std::optional<std::string>& source);
};

} // namespace TalWinRT
