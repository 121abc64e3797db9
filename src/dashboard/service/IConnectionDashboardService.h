#pragma once

#include "dashboard/service/ConnectionDashboardRecords.h"

#include <optional>
#include <string>

namespace TalWinRT {

// What the dashboard pages may ask of the dashboard service. Every operation blocks until
// its result is complete: call it through Background, never on the UI thread.
class IConnectionDashboardService {
public:
    virtual ~IConnectionDashboardService() = default;

    // A new snapshot on every call; nothing is cached, and calls may overlap.
    virtual ConnectionDashboardSnapshot GetSnapshotAsync() = 0;

    // The proof-run summary, verification, guided connection and rule actions take their
    // places here, between the snapshot and the preset choice.

    virtual ConnectionDashboardMwlPresetActionResult SetActiveMwlPresetAsync(
        const std::optional<std::string>& presetId) = 0;
    virtual ConnectionDashboardProfileActionResult EnsureProfileAsync(
        const std::optional<std::string>& templateId) = 0;
};

} // namespace TalWinRT
