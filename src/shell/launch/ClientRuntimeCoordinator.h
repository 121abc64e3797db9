#pragma once

#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/services/LocalDicomModalityWorklistResults.h"

#include <functional>
#include <optional>
#include <string>

namespace TalWinRT {

// Starts and stops the services that may only run while a user is signed in: the inbox
// watcher, the DICOM listener and the poll scheduler of the automation rules, always in
// that order and one start or stop at a time. Whether a service runs is asked of the
// service each time. Every operation blocks: call them from the pool, never from the UI
// thread (an ensure holds the lock through the first working-folder pass, whose imports wait
// for the UI thread).
class ClientRuntimeCoordinator {
public:
    // The services as the coordinator sees them; by default the real ones. Tests replace
    // them to hold a start halfway or to make one fail.
    struct Services {
        std::function<bool()> HasAuthenticationExpired;
        std::function<bool()> IsWatchingFolder;
        std::function<void()> StartWatchingFolder;
        std::function<void()> StopWatchingFolder;
        std::function<std::optional<DicomReceiver::ListenerStatus>()> ListenerStatus;
        std::function<DicomReceiver::ListenerStatus()> StartListener;
        std::function<void(const std::string& details)> StopListener;
        std::function<bool()> IsPollSchedulerRunning;
        std::function<void(const std::string& source)> StartPollScheduler;
        std::function<void(const std::string& source)> StopPollScheduler;
        std::function<LocalDicomModalityWorklistSyncResult(const std::string& reason)> EnsureFreshWorklist;

        static Services Real();
    };
    // An empty member keeps the real one. Nothing: all real again.
    static void SetServicesForTesting(std::optional<Services> services);

    // After a navigation of the root frame: nothing for a missing frame or page, for the
    // login page or with an expired session; else the services are ensured and the
    // worklist check is started on the pool without waiting for it. hasFrame stands for
    // the frame the navigation happened on.
    static void HandleNavigationAsync(bool hasFrame, const std::optional<std::string>& pageType,
                                      const std::optional<std::string>& source);
    // Starts whichever service is not running. A failing start ends it there and reaches
    // the caller; a listener that cannot bind reports a Failed status instead.
    static void EnsureAuthenticatedServicesStartedAsync(const std::optional<std::string>& source);
    // Has the worklist cache refreshed when stale; never throws.
    static void EnsureAuthenticatedModalityWorklistAsync(const std::optional<std::string>& source);
    // Stops all three, whether they run or not. A failing stop ends it there and reaches
    // the caller.
    static void StopAsync(const std::optional<std::string>& source);

    static constexpr const char* LogCategory = "ClientRuntime";
    static constexpr const char* StopDetails = "Stopped by ClientRuntimeCoordinator.";

    // The source as written to the log: "n/a" when missing or blank.
    static std::string NormalizeSource(const std::optional<std::string>& source);
};

} // namespace TalWinRT
