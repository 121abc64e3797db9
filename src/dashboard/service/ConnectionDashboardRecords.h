/*
 * Holds the data of one dashboard refresh as plain value structs, with a snapshot at the top that
 * owns lists of rows. Nothing is computed or checked here: labels, status kinds, flags and counts
 * sit side by side, and the code that fills a row keeps them in agreement. Copying a snapshot
 * copies its rows too, so a reader's copy does not change when another is built. Many members
 * start with placeholder text or an idle status, which is what a page reads until a builder
 * overwrites them.
 */
#pragma once

#include "dashboard/service/DicomTrafficEventRow.h"
#include "model/StatusKind.h"

#include <optional>
#include <string>
#include <vector>

// The records the dashboard pages read. Member names are the ones the pages bind to; a
// member named after its type spells the type out in full.
namespace TalWinRT {

using DashboardStatusKind = ::TalWinRT::StatusKind;

// One counter of the HFA3 evidence panel.
struct ConnectionDashboardEvidenceCounterRow {
    std::optional<std::string> Label;
    std::optional<std::string> CountText;
    std::optional<std::string> DetailText;
    // Inside this struct the plain name StatusKind now means the member, which is why the type is
    // reached through the DashboardStatusKind alias. The same holds in the other structs with a
    // member of this name.
    DashboardStatusKind StatusKind = DashboardStatusKind::Idle;
};

// The HFA3 panel of a remote source row.
struct ConnectionDashboardHfa3HistoricalExportRunSurface {
    std::optional<std::string> Title;
    // Starts as Pending together with the "Test gate required" label below, so a panel nobody has
    // filled does not read as ready. Change both together, or the status and its label contradict
    // each other.
    DashboardStatusKind ReadinessKind = DashboardStatusKind::Pending;
    std::optional<std::string> ReadinessLabel = std::string("Test gate required");
    std::optional<std::string> SenderText;
    std::optional<std::string> ReceiverText;
    std::optional<std::string> TestExamGateText;
    std::optional<std::string> AcceptanceGateText;
    std::optional<std::string> CommitmentGateText;
    std::optional<std::string> EvidenceScopeText;
    std::optional<std::string> NextStepText;
    std::optional<std::string> SummaryArtifactText;
    // Held by value, so the counter struct has to stay declared above this one.
    std::vector<ConnectionDashboardEvidenceCounterRow> Counters;
};

// One connection on the dashboard. Kind tells which builder made it: "local-listener",
// "mwl-cache", "remote-source" or "automation".
struct ConnectionDashboardRow {
    // A plain string, not an enum: a misspelt value compiles and simply matches none of the
    // comparisons, so use the exact spellings listed above.
    std::optional<std::string> Kind;
    bool IsRemoteSource = false;
    std::optional<std::string> SourceAETitle;
    std::optional<std::string> Host;
    // Zero until a builder sets it. The type is wider than a TCP port needs and would hold 70000
    // as readily as 104, so the range has to be checked elsewhere.
    int32_t Port = 0;
    std::optional<std::string> RoleKind;
    std::optional<std::string> ProfileId;
    std::optional<std::string> Notes;
    std::optional<std::string> Name;
    std::optional<std::string> Role;
    std::optional<std::string> Direction;
    std::optional<std::string> Endpoint;
    // Unlike the policy, rule-run and capability kinds below, which start Idle, this starts Ok
    // while StatusLabel starts unset. A builder that skips it leaves a row that reads as healthy
    // with no label.
    DashboardStatusKind StatusKind = DashboardStatusKind::Ok;
    std::optional<std::string> StatusLabel;
    std::optional<std::string> Detail;
    std::optional<std::string> ShortDetail;
    std::optional<std::string> LastActivityText;
    std::optional<std::string> MetricText;
    // Kind, label and detail form one group whose defaults agree. The same pattern repeats for the
    // rule run and the five capabilities below.
    DashboardStatusKind AcceptPolicyKind = DashboardStatusKind::Idle;
    std::optional<std::string> AcceptPolicyLabel = std::string("Policy pending");
    std::optional<std::string> AcceptPolicyDetail = std::string("Acceptance policy is not configured for this row.");
    DashboardStatusKind RuleRunKind = DashboardStatusKind::Idle;
    std::optional<std::string> RuleRunLabel = std::string("No run");
    std::optional<std::string> RuleRunDetail = std::string("No automation run has been recorded for this row.");
    DashboardStatusKind VerificationCapabilityKind = DashboardStatusKind::Idle;
    std::optional<std::string> VerificationCapabilityLabel = std::string("Not configured");
    std::optional<std::string> VerificationCapabilityText = std::string("C-ECHO not configured");
    // Set all three members of a group together: changing only this kind to Ok would leave the
    // label "Not configured" and the text "C-FIND not configured" beside it.
    DashboardStatusKind QueryCapabilityKind = DashboardStatusKind::Idle;
    std::optional<std::string> QueryCapabilityLabel = std::string("Not configured");
    std::optional<std::string> QueryCapabilityText = std::string("C-FIND not configured");
    DashboardStatusKind RetrieveCapabilityKind = DashboardStatusKind::Idle;
    std::optional<std::string> RetrieveCapabilityLabel = std::string("Not configured");
    std::optional<std::string> RetrieveCapabilityText = std::string("C-GET not configured");
    DashboardStatusKind StorageCommitmentCapabilityKind = DashboardStatusKind::Idle;
    std::optional<std::string> StorageCommitmentCapabilityLabel = std::string("Not configured");
    std::optional<std::string> StorageCommitmentCapabilityText = std::string("Commitment not configured");
    DashboardStatusKind MoveDestinationCapabilityKind = DashboardStatusKind::Idle;
    std::optional<std::string> MoveDestinationCapabilityLabel = std::string("Not configured");
    std::optional<std::string> MoveDestinationCapabilityText = std::string("C-MOVE destination not configured");
    // These four permissions are stored apart from the capability groups above. Setting one true
    // does not alter the matching kind or text, and all four start denied.
    bool AllowsRemoteQuery = false;
    bool AllowsRemoteRetrieve = false;
    bool AllowsMoveDestination = false;
    bool AllowsStorageCommitmentCallback = false;
    std::optional<std::string> StorageCommitmentDurabilityPolicy;
    bool IsConnectionEnabled = true;
    bool UseTls = false;
    bool RequireAeAllowlist = false;
    bool IsMarkedOffline = false;
    // From here to the linked-rule texts the defaults are readable sentences, not unset optionals,
    // so has_value() is true even on a row no builder has touched. Do not use it to detect real
    // audit or rule data.
    std::optional<std::string> AuditActionLabel = std::string("Audit pending");
    std::optional<std::string> AuditPreviewDetail = std::string("Audit table linkage is not implemented yet.");
    std::optional<std::string> LinkedRulesHeading = std::string("LINKED AUTOMATION RULES");
    std::optional<std::string> LinkedRulesPrimaryText = std::string("No linked rules");
    std::optional<std::string> LinkedRulesDetailText =
        std::string("Rules preview linkage is not implemented for this row yet.");
    // Kept separately from the optional below. A default row has false and no panel; setting this
    // flag alone creates no panel, so test the optional itself before dereferencing it.
    bool HasHfa3HistoricalExportSurface = false;
    // Missing unless the row carries the HFA3 panel.
    std::optional<ConnectionDashboardHfa3HistoricalExportRunSurface> Hfa3HistoricalExport;
    std::vector<double> ThroughputPoints;
};

// One of the four service rows.
struct ConnectionDashboardOperationRow {
    std::optional<std::string> Name;
    DashboardStatusKind StatusKind = DashboardStatusKind::Ok;
    std::optional<std::string> StatusLabel;
    std::optional<std::string> Detail;
    // Text rather than a number, so it cannot be summed or sorted as a count without parsing.
    std::optional<std::string> CountText;
};

// One cached worklist entry.
struct ConnectionDashboardWorklistRow {
    std::optional<std::string> WorklistItemId;
    std::optional<std::string> PatientName;
    std::optional<std::string> PatientId;
    std::optional<std::string> AccessionNumber;
    std::optional<std::string> Modality;
    std::optional<std::string> ProcedureDescription;
    std::optional<std::string> StepDescription;
    std::optional<std::string> ScheduledDate;
    std::optional<std::string> ScheduledTime;
    // Stored beside the separate date and time, not derived from them: changing ScheduledDate
    // leaves this text as it was.
    std::optional<std::string> ScheduledText;
    std::optional<std::string> StationText;
    std::optional<std::string> SourceText;
};

// One worklist preset.
struct ConnectionDashboardMwlPresetRow {
    std::optional<std::string> PresetId;
    std::optional<std::string> DisplayName;
    std::optional<std::string> SourceText;
    std::optional<std::string> DetailText;
    bool IsEnabled = false;
    // Independent of IsEnabled as far as the types go, so a preset can be enabled without being
    // the active one.
    bool IsActive = false;
};

// A default result reports failure with no preset id, so check PresetId before using it even when
// only reading the status.
struct ConnectionDashboardMwlPresetActionResult {
    bool Succeeded = false;
    std::optional<std::string> Status;
    std::optional<std::string> Detail;
    std::optional<std::string> PresetId;
};

// One registered automation rule.
struct ConnectionDashboardAutomationRuleRow {
    std::optional<std::string> RuleId;
    std::optional<std::string> Name;
    DashboardStatusKind StatusKind = DashboardStatusKind::Ok;
    std::optional<std::string> StatusLabel;
    std::optional<std::string> SourceText;
    std::optional<std::string> TriggerText;
    std::optional<std::string> ActionText;
    std::optional<std::string> SafetyText;
    std::optional<std::string> LastRunText;
    std::optional<std::string> DetailText;
    // The dashboard's bounded runner may run it; by hand or by the poll interval.
    bool IsRunnable = false;
    // IsRunnable is not computed from this flag and the next; a builder sets the three separately,
    // and all start false.
    bool IsManualRunnable = false;
    bool IsPollRunnable = false;
};

// One guided setup profile.
struct ConnectionDashboardProfileRow {
    std::optional<std::string> Name;
    std::optional<std::string> TemplateId;
    std::optional<std::string> Category;
    DashboardStatusKind StatusKind = DashboardStatusKind::Ok;
    std::optional<std::string> StatusLabel;
    std::optional<std::string> Summary;
    std::optional<std::string> SetupDetail;
    std::optional<std::string> ProofDetail;
    std::optional<std::string> PolicyDetail;
    std::optional<std::string> PrimaryActionLabel;
    // Starts false apart from the label above, so a profile can carry an action label while its
    // action is disabled.
    bool IsPrimaryActionEnabled = false;
    bool ProfileExists = false;
    std::optional<std::string> SetupRoleKind;
};

// TemplateId has the same name as the member in ConnectionDashboardProfileRow, which lets a result
// be matched to its row.
struct ConnectionDashboardProfileActionResult {
    bool Succeeded = false;
    std::optional<std::string> TemplateId;
    std::optional<std::string> Status;
    std::optional<std::string> Detail;
};

// One refresh of the dashboard, built from scratch and owned by the caller.
struct ConnectionDashboardSnapshot {
    // An untouched snapshot already says Ok with an unset label and no rows, so this value alone
    // does not show that a refresh took place.
    DashboardStatusKind OverallStatusKind = DashboardStatusKind::Ok;
    std::optional<std::string> OverallStatusLabel;
    std::optional<std::string> Summary;
    std::optional<std::string> LastRefreshedText;
    // The four counts are stored, not taken from the lists: adding three entries to Connections
    // leaves OnlineCount and RemoteSourceCount at 0 until they are written too.
    int32_t OnlineCount = 0;
    int32_t AttentionCount = 0;
    int32_t RemoteSourceCount = 0;
    int32_t WorklistRowCount = 0;
    std::vector<double> ThroughputPoints;
    std::vector<ConnectionDashboardRow> Connections;
    std::vector<ConnectionDashboardOperationRow> Operations;
    std::vector<ConnectionDashboardProfileRow> Profiles;
    std::vector<ConnectionDashboardMwlPresetRow> MwlPresets;
    // The active preset is recorded here and also by IsActive in the MwlPresets rows; a change to
    // one does not reach the other.
    std::optional<std::string> ActiveMwlPresetId;
    std::optional<std::string> ActiveMwlPresetText;
    bool CloudQueryRetrieveDiscoveryEnabled = false;
    std::optional<std::string> CloudQueryRetrieveDiscoveryText;
    // Separate from the discovery flag above, so both need checking: discovery can be on while
    // this is off.
    bool CloudQueryRetrieveMaterializationEnabled = false;
    std::optional<std::string> CloudQueryRetrieveMaterializationText;
    std::vector<ConnectionDashboardWorklistRow> WorklistRows;
    std::vector<ConnectionDashboardAutomationRuleRow> AutomationRuleRows;
    std::vector<DicomTrafficEventRow> TrafficEvents;
};

} // namespace TalWinRT
