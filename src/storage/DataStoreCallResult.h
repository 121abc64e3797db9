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
    // The session had expired and could not be renewed: nothing ran, and the time-out
    // handling (dialog and logout) may have taken place.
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
