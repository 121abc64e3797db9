#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Platform::AppModel {

enum class StartupTaskState : int { Disabled = 0, DisabledByUser = 1, Enabled = 2, DisabledByPolicy = 3, EnabledByPolicy = 4 };

// The application's entry in the desktop's autostart folders: "<task id>.desktop" under
// $XDG_CONFIG_HOME/autostart is ours, one under an $XDG_CONFIG_DIRS/autostart is the
// administrator's. Ours overrides the administrator's, as the desktops read them.
//
//   no entry                                              Disabled
//   ours                                                  Enabled
//   ours with Hidden=true or X-GNOME-Autostart-enabled=false   DisabledByUser
//   the administrator's only                              EnabledByPolicy
//   the administrator's only, hidden or switched off      DisabledByPolicy
class StartupTask {
public:
    // The entry of taskId as it is now. Throws when the folders cannot be read.
    static std::optional<StartupTask> GetAsync(const std::string& taskId);

    const std::string& TaskId() const { return mTaskId; }
    StartupTaskState State() const { return mState; }

    // Writes our entry, starting the running program with no arguments, unless the user or
    // the administrator switched the task off (that stays: the state is returned as it
    // is). Gives the state afterwards. Throws when the entry cannot be written.
    StartupTaskState RequestEnableAsync();

    static std::string StateName(StartupTaskState state);
    // Where our entry lives.
    static std::filesystem::path UserEntryPath(const std::string& taskId);
    // The entry's text for a program (display name as Name).
    static std::string EntryText(const std::filesystem::path& program, const std::string& displayName);
    // program as one argument of an Exec line: quoted, with the characters the Desktop
    // Entry rules reserve escaped. Throws std::invalid_argument for a line break.
    static std::string QuoteExecArgument(const std::string& program);

    // The program the entry starts; the running one by default (tests set their own).
    static void SetProgramForTesting(std::optional<std::filesystem::path> program);

private:
    StartupTask(std::string taskId, StartupTaskState state) : mTaskId(std::move(taskId)), mState(state) {}
    std::string mTaskId;
    StartupTaskState mState;
};

} // namespace Platform::AppModel
