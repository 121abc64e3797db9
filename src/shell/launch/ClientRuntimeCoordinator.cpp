/*
 * Brings up the services bound to a signed-in session and takes them down again. Starting and
 * stopping share one mutex, and a counter beside it tells a start that queued behind a stop to
 * give up. A navigation runs the start on the calling thread, then hands the worklist check to the
 * pool, where it works without that mutex. Exceptions from starts and stops travel to the caller,
 * while a failed worklist check ends in the log.
 */
#include "shell/launch/ClientRuntimeCoordinator.h"

#include "appcore/App.h"
#include "capture/CaptureMgr.h"
#include "dicomhub/remote/DicomAutomationRuleRunnerService.h"
#include "dicomhub/services/LocalDicomModalityWorklistService.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/ThreadPool.h"
#include "shell/GlobalHandlers.h"
#include "storage/StorageMgr.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace TalWinRT {

namespace {

// Held across an ensure's checks and starts and across a whole stop, so the two cannot interleave.
// It is not recursive: a service function that called back into an ensure or a stop on the same
// thread would lock it twice.
std::mutex gLifecycleLock; // the one slot of every start and stop
// Counts each stop's beginning and end (odd while one runs); an ensure that waited for the
// lock across a stop gives up.
std::atomic<uint64_t> gStops{0};

// Create it only while gLifecycleLock is held: two overlapping marks would make the count even
// while stops still run. The destructor does the second step, so a stop that throws leaves an even
// count too.
struct StopMark {
    StopMark() { gStops.fetch_add(1); }
    ~StopMark() { gStops.fetch_add(1); }
};
std::mutex gServicesLock;
std::optional<ClientRuntimeCoordinator::Services> gServices;

const char* Bool(bool value) { return value ? "True" : "False"; }

template <class F>
void Keep(F& target, const F& replacement) {
    if (replacement) target = replacement;
}

// Starts from the full real set and overlays the replacements that are filled in, so no caller
// meets an empty function. The result is a copy: a later replacement shows in the next call, not
// in an operation under way.
ClientRuntimeCoordinator::Services Current() {
    auto services = ClientRuntimeCoordinator::Services::Real();
    std::lock_guard lock(gServicesLock);
    if (gServices) {
        const auto& t = *gServices;
        Keep(services.HasAuthenticationExpired, t.HasAuthenticationExpired);
        Keep(services.IsWatchingFolder, t.IsWatchingFolder);
        Keep(services.StartWatchingFolder, t.StartWatchingFolder);
        Keep(services.StopWatchingFolder, t.StopWatchingFolder);
        Keep(services.ListenerStatus, t.ListenerStatus);
        Keep(services.StartListener, t.StartListener);
        Keep(services.StopListener, t.StopListener);
        Keep(services.IsPollSchedulerRunning, t.IsPollSchedulerRunning);
        Keep(services.StartPollScheduler, t.StartPollScheduler);
        Keep(services.StopPollScheduler, t.StopPollScheduler);
        Keep(services.EnsureFreshWorklist, t.EnsureFreshWorklist);
    }
    return services;
}

void Log(const std::string& message, std::exception_ptr error = nullptr) {
    App::AppendSupportDiagnosticAsync(std::string(ClientRuntimeCoordinator::LogCategory), message, error);
}

std::string OrNa(const std::optional<std::string>& value) {
    return !Platform::Runtime::Text::IsBlank(value) ? *value : std::string("n/a");
}

} // namespace

ClientRuntimeCoordinator::Services ClientRuntimeCoordinator::Services::Real() {
    Services s;
    s.HasAuthenticationExpired = [] { return StorageMgr::HasAuthenticationExpired(); };
    s.IsWatchingFolder = [] { return CaptureMgr::IsWatchingFolder(); };
    // The watcher decides itself whether the images left in "uploading" are synced.
    s.StartWatchingFolder = [] { CaptureMgr::WatchFolder(true); };
    s.StopWatchingFolder = [] { CaptureMgr::StopWatchingFolderAsync(); };
    s.ListenerStatus = []() -> std::optional<DicomReceiver::ListenerStatus> {
        const auto status = DicomReceiver::LastStatus();
        if (!status) return std::nullopt;
        return *status;
    };
    s.StartListener = [] { return DicomReceiver::Instance().Start(); };
    s.StopListener = [](const std::string& details) { DicomReceiver::Instance().StopAsync(details); };
    s.IsPollSchedulerRunning = [] { return DicomAutomationRuleRunnerService::Instance().IsPollSchedulerRunning(); };
    s.StartPollScheduler = [](const std::string& source) {
        DicomAutomationRuleRunnerService::Instance().StartPollSchedulerAsync(source);
    };
    s.StopPollScheduler = [](const std::string& source) {
        DicomAutomationRuleRunnerService::Instance().StopPollSchedulerAsync(source);
    };
    s.EnsureFreshWorklist = [](const std::string& reason) {
        return LocalDicomModalityWorklistService::Instance()->EnsureFreshCacheAsync(reason, false);
    };
    return s;
}

void ClientRuntimeCoordinator::SetServicesForTesting(std::optional<Services> services) {
    std::lock_guard lock(gServicesLock);
    gServices = std::move(services);
}

std::string ClientRuntimeCoordinator::NormalizeSource(const std::optional<std::string>& source) { return OrNa(source); }

void ClientRuntimeCoordinator::HandleNavigationAsync(bool hasFrame, const std::optional<std::string>& pageType,
                                                     const std::optional<std::string>& source) {
    if (!hasFrame || !pageType || pageType->empty() || *pageType == PageTypes::LoginPage) return;
    if (Current().HasAuthenticationExpired()) return;
    EnsureAuthenticatedServicesStartedAsync(source);
    // Reached only if the ensure above did not throw. The lambda copies source because the task
    // can outlive this call.
    Platform::Runtime::ThreadPool::Default()->Post([source] { EnsureAuthenticatedModalityWorklistAsync(source); });
}

void ClientRuntimeCoordinator::EnsureAuthenticatedServicesStartedAsync(const std::optional<std::string>& source) {
    const auto services = Current();
    // Has to be read before waiting for the lock, or a stop that ran during the wait would go
    // unseen. With 4 here and one full stop meanwhile, the check under the lock finds 6 and
    // returns; a 5 here means a stop was already under way.
    const uint64_t stopsBefore = gStops.load();
    if (services.HasAuthenticationExpired()) return;
    std::lock_guard lifecycle(gLifecycleLock);
    // A logout may have stopped everything while this waited for the lock (and clears the
    // session only after its stop): nothing may start again after it.
    if ((stopsBefore & 1) != 0 || gStops.load() != stopsBefore || services.HasAuthenticationExpired()) return;
    const std::string from = NormalizeSource(source);
    const bool watchNeeded = !services.IsWatchingFolder();
    const auto status = services.ListenerStatus();
    // A missing status or a state other than Running counts as needed, so a listener that failed
    // is tried again by the next ensure.
    const bool dicomNeeded = !status || status->State != DicomReceiver::ListenerState::Running;
    const bool automationSchedulerNeeded = !services.IsPollSchedulerRunning();
    if (!watchNeeded && !dicomNeeded && !automationSchedulerNeeded) return;

    Log("Ensuring authenticated background services. source=" + from + " watchNeeded=" + Bool(watchNeeded) +
        " dicomNeeded=" + Bool(dicomNeeded) + " automationSchedulerNeeded=" + Bool(automationSchedulerNeeded));
    if (watchNeeded) services.StartWatchingFolder();
    if (dicomNeeded) {
        // A Failed status is an ordinary return value: it is logged and the poll scheduler below
        // still gets its turn. An exception would skip both.
        const auto started = services.StartListener();
        Log("Authenticated DICOM service ensure completed. source=" + from +
            " state=" + DicomReceiver::StateName(started.State) + " ipAddress=" + OrNa(started.IPAddress) +
            " port=" + std::to_string(started.Port) + " aeTitle=" + OrNa(started.AETitle));
    }
    if (automationSchedulerNeeded) services.StartPollScheduler("ClientRuntime." + from);
}

void ClientRuntimeCoordinator::EnsureAuthenticatedModalityWorklistAsync(const std::optional<std::string>& source) {
    const std::string from = NormalizeSource(source);
    try {
        const auto result = Current().EnsureFreshWorklist("ClientRuntime." + from);
        // Silent only when nothing was attempted and the result still counts as succeeded, so
        // navigations that needed no refresh leave no line. Attempted false with Succeeded false
        // is logged.
        if (result.Attempted || !result.Succeeded) {
            std::string failure = "n/a";
            if (result.FailureDetail) {
                failure = *result.FailureDetail;
            } else if (result.SyncState && result.SyncState->LastFailureDetail) {
                failure = *result.SyncState->LastFailureDetail;
            }
            Log("Authenticated MWL cache ensure completed. source=" + from + " attempted=" + Bool(result.Attempted) +
                " succeeded=" + Bool(result.Succeeded) + " entryCount=" + std::to_string(result.EntryCount) +
                " failureDetail=" + failure);
        }
    } catch (...) {
        // Writing the log can throw as well; that second failure is dropped so that it does not
        // leave the pool task.
        try {
            Log("Authenticated MWL cache ensure failed. source=" + from, std::current_exception());
        } catch (...) {
        }
    }
}

void ClientRuntimeCoordinator::StopAsync(const std::optional<std::string>& source) {
    const auto services = Current();
    std::lock_guard lifecycle(gLifecycleLock);
    const std::string from = NormalizeSource(source);
    // Declared after the lock guard and so destroyed before it: whoever takes the lock next sees
    // an even count.
    const StopMark mark;
    Log("Stopping authenticated background services. source=" + from);
    services.StopWatchingFolder();
    services.StopListener(StopDetails);
    services.StopPollScheduler("ClientRuntime." + from);
}

} // namespace TalWinRT
