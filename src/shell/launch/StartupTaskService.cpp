/*
 * Records the state of the Windows startup task and asks Windows to enable it, at most once as
 * remembered in the application settings. Both entry points look the task up first and do nothing
 * more when that fails. The state is then stored by name and written to the log, and the request
 * path goes on only if the state and the remembered flag allow it. Failures to look up or to
 * request are logged, not passed to the caller.
 */
#include "shell/launch/StartupTaskService.h"

#include "appcore/App.h"
#include "platform/appmodel/StartupTask.h"
#include "platform/runtime/Text.h"
#include "platform/storage/ApplicationDataContainer.h"

#include <mutex>
#include <variant>

namespace TalWinRT {

namespace {

using Platform::AppModel::StartupTask;
using Platform::AppModel::StartupTaskState;
using Platform::Runtime::Text;

constexpr const char* kAuthCategory = "StartupTaskService";
constexpr const char* kSupportCategory = "StartupTask";

// Makes checking the flag, setting it and requesting one step, so two logins at the same time
// cannot both find it unset and both ask.
std::mutex gRequestLock;

std::optional<StartupTask> LookUp(const std::string& source) {
    try {
        return StartupTask::GetAsync(StartupTaskService::TaskId);
    } catch (...) {
        App::AppendAuthDiagnosticAsync(std::string(kAuthCategory),
                                       "Failed to inspect Windows startup state. source=" + source,
                                       std::current_exception());
        return std::nullopt;
    }
}

// The setting is a variant, so each kind is turned into text before comparing. A stored bool true
// becomes "True" and matches, as does the string "TRUE"; a number 1 becomes "1" and does not. A
// missing setting means not requested.
bool WasRequested() {
    const auto value = App::mAppSettings().Lookup(StartupTaskService::EnablementRequestedSettingName);
    if (!value) return false;
    const std::string text = std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<V, bool>) {
                return v ? "True" : "False";
            } else {
                return std::to_string(v);
            }
        },
        *value);
    return Text::EqualsIgnoreCaseAscii(Text::Trim(text), "true");
}

void StoreState(StartupTaskState state) {
    App::mAppSettings().Insert(StartupTaskService::LastStateSettingName, StartupTask::StateName(state));
}

// Reads the flag at the time of the call. The request path calls this before setting it, so
// requestedOnce tells whether an earlier login asked, not the current one.
void WriteStateLine(const std::string& source, StartupTaskState state) {
    App::AppendAuthDiagnosticAsync(std::string(kAuthCategory),
                                   "Windows startup task state. source=" + source + " taskId=" +
                                       StartupTaskService::TaskId + " state=" + StartupTask::StateName(state) +
                                       " requestedOnce=" + (WasRequested() ? "True" : "False"));
}

} // namespace

std::string StartupTaskService::NormalizeSource(const std::optional<std::string>& source) {
    return Text::IsBlank(source) ? std::string("n/a") : *source;
}

void StartupTaskService::AppendCurrentStateAsync(const std::optional<std::string>& source) {
    const std::string from = NormalizeSource(source);
    const auto task = LookUp(from);
    if (!task) return;
    StoreState(task->State());
    WriteStateLine(from, task->State());
}

void StartupTaskService::RequestEnableAfterSuccessfulLoginAsync(const std::optional<std::string>& source) {
    const std::string from = NormalizeSource(source);
    std::lock_guard lock(gRequestLock);
    auto task = LookUp(from);
    if (!task) return;
    const StartupTaskState prior = task->State();
    const std::string priorName = StartupTask::StateName(prior);
    StoreState(prior);
    WriteStateLine(from, prior);
    if (prior == StartupTaskState::Enabled) {
        App::AppendSupportDiagnosticAsync(std::string(kSupportCategory), "Startup task already enabled. source=" + from +
                                                                             " taskId=" + TaskId + " state=" + priorName);
        return;
    }
    // Returns without touching the flag, as the Enabled case does, so the single request is still
    // available if a later login finds the task in another state.
    if (prior == StartupTaskState::DisabledByUser || prior == StartupTaskState::DisabledByPolicy) {
        App::AppendSupportDiagnosticAsync(std::string(kSupportCategory),
                                          "Startup task not requested because Windows reports " + priorName +
                                              ". source=" + from + " taskId=" + TaskId);
        return;
    }
    if (WasRequested()) {
        App::AppendSupportDiagnosticAsync(std::string(kSupportCategory),
                                          "Startup task enablement was already requested once. source=" + from +
                                              " taskId=" + TaskId + " state=" + priorName);
        return;
    }
    try {
        // Stored before the request, so one that throws still counts as made and later logins stop
        // at the check above. If storing itself throws, no request is sent.
        App::mAppSettings().Insert(EnablementRequestedSettingName, true);
        const StartupTaskState now = task->RequestEnableAsync();
        // Replaces the prior state stored earlier in this call, so the setting holds what Windows
        // answered.
        StoreState(now);
        App::AppendAuthDiagnosticAsync(std::string(kAuthCategory),
                                       "Requested Windows startup enablement. source=" + from +
                                           " priorState=" + priorName + " newState=" + StartupTask::StateName(now));
    } catch (...) {
        App::AppendAuthDiagnosticAsync(std::string(kAuthCategory),
                                       "Failed to request Windows startup enablement. source=" + from,
                                       std::current_exception());
    }
}

} // namespace TalWinRT
