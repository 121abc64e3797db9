#pragma once

#include <exception>
#include <string>

namespace TalWinRT {

// How one guarded data-store call ended.
enum class DataStoreCallOutcome {
    // The operation ran and completed (after one repeat, when the session had just been
    // renewed).
    Succeeded,
    // Offline: the user was told and nothing ran.
    Offline,
    // The session had expired and could not be renewed: nothing ran. UserTold says whether
    // this call's time-out handling showed the dialog and logged out; when another handling
    // was running or had just completed, the result has a FailureMessage instead.
    SessionRefused,
    // The operation ran and failed; the failure was contained (telemetry, perhaps a repeat,
    // perhaps the time-out handling).
    Failed,
};

// What StorageMgr::CallDataStoreAsync gives back. Most callers read the bound lists
// afterwards and need not look; a caller that must not report success for work that never
// reached the cloud (a save) asks Succeeded().
struct DataStoreCallResult {
    DataStoreCallOutcome Outcome = DataStoreCallOutcome::Succeeded;
    // The contained failure of the last run, for Failed.
    std::exception_ptr Failure;
    std::string FailureMessage;
    // For SessionRefused: this call's time-out handling told the user (the dialog and the
    // logout), so the caller need not say it again. Offline is always told.
    bool UserTold = false;

    bool Succeeded() const { return Outcome == DataStoreCallOutcome::Succeeded; }
    // True when the operation was started at least once.
    bool Ran() const { return Outcome == DataStoreCallOutcome::Succeeded || Outcome == DataStoreCallOutcome::Failed; }
};

// "Succeeded", "Offline", "SessionRefused", "Failed".
inline const char* ToString(DataStoreCallOutcome outcome) {
    switch (outcome) {
        case DataStoreCallOutcome::Succeeded: return "Succeeded";
        case DataStoreCallOutcome::Offline: return "Offline";
        case DataStoreCallOutcome::SessionRefused: return "SessionRefused";
        case DataStoreCallOutcome::Failed: return "Failed";
    }
    return "Unknown";
}

} // namespace TalWinRT
