/*
 * Carries what the connection dashboard's actions take in and hand back: drafts describe a
 * connection or rule, results report an outcome. These are plain value structs without methods or
 * checks, so the code that fills and reads them keeps the rules. Succeeded starts false in each
 * result, so a result returned untouched reads as a failure.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// The outcome of one HFA3 inbound proof run.
struct ConnectionDashboardHfa3MigrationRunSummaryResult {
    bool Succeeded = false;
    std::optional<std::string> Detail;
    std::optional<std::string> ArtifactFolderPath;
    std::optional<std::string> JsonArtifactPath;
    std::optional<std::string> MarkdownArtifactPath;
};

// A connection as the Connections page edits it.
struct ConnectionDashboardConnectionDraft {
    std::optional<std::string> RoleKind;
    // The AE title the edited connection is saved under; blank for a new connection.
    std::optional<std::string> PreviousAETitle;
    std::optional<std::string> ProfileId;
    std::optional<std::string> FriendlyName;
    // On a rename this differs from PreviousAETitle: "PACS1" there and "PACS2" here describe one
    // connection changing its title, not two connections.
    std::optional<std::string> AETitle;
    std::optional<std::string> Host;
    int32_t Port = 0;
    std::optional<std::string> Direction;
    std::optional<std::string> Notes;
    std::optional<std::string> LastVerificationStatus;
    std::optional<std::string> LastVerificationDetail;
    std::optional<std::string> LastVerificationAt;
    std::optional<std::string> ObservedCapabilitiesAt;
    bool IsEnabled = true;
    bool UseTls = false;
    bool RequireAeAllowlist = false;
    bool IsMarkedOffline = false;
    std::vector<std::string> AllowedServices;
    std::vector<std::string> PreferredQueryModels;
    std::vector<std::string> ObservedServices;
    std::vector<std::string> ObservedQueryModels;
};

// An unset filter and one holding an empty string are different states, so has_value() alone does
// not tell whether text was given.
struct ConnectionDashboardPullRuleDraft {
    std::optional<std::string> SourceAETitle;
    std::optional<std::string> SourceProfileId;
    std::optional<std::string> SourceDisplayName;
    bool IsPollRule = false;
    int32_t PollIntervalMinutes = 0;
    std::optional<std::string> PatientId;
    std::optional<std::string> AccessionNumber;
    std::optional<std::string> StudyInstanceUid;
    std::optional<std::string> Modality;
    std::optional<std::string> StudyDate;
    int32_t MaxQueryResults = 0;
};

// Has no patient, accession or study filter; the look-back in days and the caps below bound the
// work instead.
struct ConnectionDashboardRecentPollRuleDraft {
    std::optional<std::string> SourceAETitle;
    std::optional<std::string> SourceDisplayName;
    int32_t PollIntervalMinutes = 0;
    int32_t LookbackDays = 0;
    std::optional<std::string> Modality;
    int32_t MaxQueryResults = 0;
    // Counts studies, while the next cap counts instances: with 5 here and 200 there, one study of
    // 300 instances fits the first number but not the second.
    int32_t MaxRetrieveStudiesPerRun = 0;
    int32_t MaxRetrieveInstancesPerRun = 0;
};

// Attempted separates "not tried" (both flags false) from "tried and failed" (Attempted true,
// Succeeded false).
struct ConnectionDashboardVerifyResult {
    bool Attempted = false;
    bool Succeeded = false;
    std::optional<std::string> Status;
    std::optional<std::string> Detail;
    std::optional<std::string> SourceAETitle;
    std::optional<std::string> ResponseStatus;
    std::optional<std::string> AuditFolderPath;
    std::vector<std::string> ObservedServices;
    std::vector<std::string> ObservedQueryModels;
};

struct ConnectionDashboardConnectionActionResult {
    bool Succeeded = false;
    std::optional<std::string> Status;
    std::optional<std::string> Detail;
    std::optional<std::string> SourceAETitle;
};

struct ConnectionDashboardPullRuleActionResult {
    bool Succeeded = false;
    std::optional<std::string> Status;
    std::optional<std::string> Detail;
    std::optional<std::string> SourceAETitle;
    std::optional<std::string> RuleId;
};

// Same fields as the pull-rule result, but a distinct type, so one cannot be returned for the
// other by mistake.
struct ConnectionDashboardRecentPollRuleActionResult {
    bool Succeeded = false;
    std::optional<std::string> Status;
    std::optional<std::string> Detail;
    std::optional<std::string> SourceAETitle;
    std::optional<std::string> RuleId;
};

} // namespace TalWinRT
