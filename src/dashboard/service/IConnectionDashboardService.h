#pragma once

#include "dashboard/service/ConnectionDashboardActionRecords.h"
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

    // The HFA3 inbound proof run of a sender row; fails (throws) when a folder or file
    // cannot be written.
    virtual ConnectionDashboardHfa3MigrationRunSummaryResult WriteHfa3MigrationRunSummaryAsync(
        const ConnectionDashboardRow* row) = 0;
    // C-ECHO of a saved source; its observation is stored into the source.
    virtual ConnectionDashboardVerifyResult VerifyRemoteSourceAsync(const std::optional<std::string>& sourceAETitle) = 0;
    // C-ECHO of an unsaved draft; nothing is stored.
    virtual ConnectionDashboardVerifyResult VerifyConnectionDraftAsync(const ConnectionDashboardConnectionDraft* draft) = 0;
    virtual ConnectionDashboardConnectionActionResult CreateConnectionAsync(const ConnectionDashboardConnectionDraft* draft) = 0;
    virtual ConnectionDashboardPullRuleActionResult ApplyPullRuleAsync(const ConnectionDashboardPullRuleDraft* draft) = 0;
    virtual ConnectionDashboardRecentPollRuleActionResult ApplyRecentSourcePollingRuleAsync(
        const ConnectionDashboardRecentPollRuleDraft* draft) = 0;

    virtual ConnectionDashboardMwlPresetActionResult SetActiveMwlPresetAsync(
        const std::optional<std::string>& presetId) = 0;
    virtual ConnectionDashboardProfileActionResult EnsureProfileAsync(
        const std::optional<std::string>& templateId) = 0;
};

} // namespace TalWinRT
