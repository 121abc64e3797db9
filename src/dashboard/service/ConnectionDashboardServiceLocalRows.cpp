/*
 * Builds the dashboard rows for the local side of the connection view: the storage listener, the
 * worklist cache, its scheduled entries and its presets. The evaluators turn a raw status into a
 * StatusEvaluationInput and pass it to Run, and the row builders copy the resulting kind and label
 * next to text they assemble themselves. Sources arrive as nullable pointers and optional strings,
 * so the builders carry fallback wording for absent values. The two worklist loaders swallow
 * exceptions, so a failing store reaches the builders as missing state or an empty list. Selecting
 * the active preset is the one operation that asks DicomConfigService for a change.
 */
#include "dashboard/service/ConnectionDashboardService.h"

#include "appcore/App.h"
#include "dicomhub/services/LocalDicomModalityWorklistService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

#include <algorithm>
#include <cctype>

namespace TalWinRT {

using Platform::Runtime::Formats;
using Platform::Runtime::Text;
using State = DicomReceiver::ListenerState;

namespace {

// A null status counts as not running, so callers need no check of their own.
bool IsRunning(const DicomReceiver::ListenerStatus* status) { return status && status->State == State::Running; }

// Gives the sort comparators a plain string to compare. A missing value and a blank one become the
// same key.
std::string TrimmedOrEmpty(const std::optional<std::string>& value) { return value ? Text::Trim(*value) : std::string(); }

// Two absent values are equal, but an absent value differs from a present one, even an empty one.
// The preset code relies on this: with no active id, only a preset that has no id either can
// match.
bool EqualsIgnoreCase(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return Text::EqualsIgnoreCase(*a, *b);
}

// Keeps absent and blank apart: nullopt stays nullopt, while a string of spaces becomes an empty
// string. The comparison above therefore does not treat the two as equal.
std::optional<std::string> Trimmed(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return Text::Trim(*value);
}

} // namespace

// ---- Listener and worklist evaluations ----

StatusEvaluation ConnectionDashboardService::EvaluateListener(const ListenerStatus* status) const {
    StatusEvaluationInput input;
    // A null status is evaluated as Stopped, so a listener that never reported gets the idle label
    // rather than an error.
    switch (status ? status->State : State::Stopped) {
    case State::Running:
        // The time of evaluation is used as the success time, so a running listener looks freshly
        // successful on each refresh, however long ago it started.
        input.LastSuccessUtc = UtcNow();
        input.SuccessLabel = "Online";
        break;
    case State::Starting:
        input.IsPending = true;
        input.PendingLabel = "Starting";
        break;
    case State::Failed:
        // The failure is also dated at evaluation time. When the listener really failed is not
        // taken from the status.
        input.LastFailureUtc = UtcNow();
        input.ErrorLabel = "Failed";
        break;
    // Catches Stopped and whatever state the three cases above do not name.
    default:
        input.IdleLabel = "Stopped";
        break;
    }
    return Run(input);
}

// Picks one outcome from the last result, the number of cached rows and the failure text, and the
// order of the tests decides when several apply. For example, result "success" with 12 rows and a
// failure text still recorded is Healthy, because success with rows is tested first. With 0 rows
// the same state becomes Empty, since success is tested again before failure.
StatusEvaluation ConnectionDashboardService::EvaluateMwl(const SyncState* state) const {
    StatusEvaluationInput input;
    if (!state) {
        input.IdleLabel = "Not loaded";
        return Run(input);
    }
    const auto result = Normalize(state->LastResultStatus);
    const int32_t count = state->CachedEntryCount;
    const bool success = result && Text::EqualsIgnoreCase(*result, "success");
    const bool stale = result && Text::EqualsIgnoreCase(*result, "stale");
    // Failure is judged by the presence of detail text alone, independently of the last result.
    const bool failure = !Text::IsBlank(state->LastFailureDetail);
    if (success && count > 0) {
        // An unreadable success time still counts as a success seen now.
        input.LastSuccessUtc = TryParseTimestamp(state->LastSuccessUtc).value_or(UtcNow());
        input.SuccessLabel = "Healthy";
    } else if (stale || (failure && count > 0)) {
        // Reached for a "stale" result whatever the row count, or for a failure while rows are
        // still cached. For example, a failure text with 5 cached rows and no success result is a
        // warning, because there is still something to serve.
        input.IsRetrying = true;
        input.WarnLabel = "Stale";
    } else if (success) {
        input.IdleLabel = "Empty";
    } else if (failure) {
        // By this point the result is neither success nor stale and the cache holds no rows, so
        // the failure is shown as an error instead of a warning.
        input.LastFailureUtc = UtcNow();
        input.ErrorLabel = "Unavailable";
    } else {
        // No recognised result and no failure text are on record.
        input.IdleLabel = "Not synced";
    }
    return Run(input);
}

std::string ConnectionDashboardService::BuildMwlDetail(const SyncState* state) {
    if (!state) return "No MWL sync state has been recorded.";
    const auto result = Normalize(state->LastResultStatus);
    std::optional<std::string> failure;
    // Stays nullopt when no failure is recorded, so the word "Failure" never appears without a
    // detail behind it.
    if (!Text::IsBlank(state->LastFailureDetail)) failure = "Failure " + *state->LastFailureDetail;
    return JoinDisplayParts(" | ", {DescribeSourceDetail(state->SourceDetail), "Last result " + result.value_or("unknown"),
                                    failure})
        .value_or("");
}

std::string ConnectionDashboardService::DescribeSourceDetail(const std::optional<std::string>& text) {
    const auto normalized = Normalize(text);
    if (!normalized) return "Source not recorded";
    // Only this exact text gets the friendly wording. The same two parts in another order would be
    // shown as they are, so this literal has to change together with whatever writes the source
    // detail.
    if (*normalized == "source=Patient/today; modalityMap=Modality/dicom") {
        return "Corlane Patient/today plus Modality/dicom";
    }
    return *normalized;
}

// ---- Listener row ----

ConnectionDashboardRow ConnectionDashboardService::BuildLocalListenerRow(const DicomSettings* settings,
                                                                         const ListenerStatus* status) const {
    const auto evaluation = EvaluateListener(status);
    std::string aeTitle = "STORESCP";
    // The title reported by the listener wins over the configured one. Only its presence is
    // tested, so a present but empty title is still used.
    if (status && status->AETitle) {
        aeTitle = *status->AETitle;
    } else if (settings) {
        aeTitle = settings->AETitle();
    }
    // Zero means that no port is known. A reported port counts only when positive: status port 0
    // with a configured port of 104 gives 104.
    int32_t port = 0;
    if (status && status->Port > 0) {
        port = status->Port;
    } else if (settings) {
        port = settings->Port();
    }
    // Unlike title and port, the host has no fallback in the settings. A blank address becomes the
    // IPv4 wildcard address.
    const std::string host = status && !Text::IsBlank(status->IPAddress) ? *status->IPAddress : "0.0.0.0";

    ConnectionDashboardRow row;
    row.Kind = "local-listener";
    row.IsRemoteSource = false;
    row.SourceAETitle = aeTitle;
    row.Host = host;
    row.Port = port;
    row.Notes = "This is the local Talvane DICOM server (SCP).";
    row.Name = "This workstation";
    row.Role = "Talvane SCP";
    row.Direction = "Inbound";
    row.Endpoint = JoinDisplayParts(":", {host, port > 0 ? std::optional<std::string>(Formats::Integer(port)) : std::nullopt});
    row.StatusKind = evaluation.Kind;
    row.StatusLabel = evaluation.Label;
    row.Detail = status ? JoinDisplayParts(" | ", {"Talvane local DICOM SCP", status->Message})
                        : JoinDisplayParts(" | ", {"Talvane local DICOM SCP", "DICOM listener state has not been reported."});
    // Starting, Failed, Stopped and a null status all give the second text, even where the status
    // label tells them apart.
    row.ShortDetail = IsRunning(status) ? "Talvane SCP accepting C-STORE" : "Talvane SCP not accepting storage";
    row.LastActivityText = "AE title " + aeTitle;
    // Read once while the row is built, so the text shows the flag as it was at that moment.
    row.MetricText = App::aLimitDicomTraffic.load() ? "Traffic limit on" : "Traffic limit off";
    // The policy and rule columns are fixed text for this row and do not follow the listener
    // state.
    row.AcceptPolicyKind = StatusKind::Ok;
    row.AcceptPolicyLabel = "Protected ingest";
    row.AcceptPolicyDetail = "Inbound storage is retained locally first and continues through the existing Talvane "
                             "DICOM processing path.";
    row.RuleRunKind = StatusKind::Idle;
    row.RuleRunLabel = "Listener";
    row.RuleRunDetail = "Inbound C-STORE activity is tracked through receive, repository, and support diagnostics.";
    row.ThroughputPoints.clear();
    // Fills the capability columns, which nothing above has set.
    ApplyLocalListenerCapabilities(&row, status);
    return row;
}

void ConnectionDashboardService::ApplyLocalListenerCapabilities(ConnectionDashboardRow* row,
                                                                const ListenerStatus* status) {
    if (!row) return;
    row->VerificationCapabilityKind = StatusKind::Idle;
    row->VerificationCapabilityLabel = "Peer check";
    row->VerificationCapabilityText = "C-ECHO peer check";
    row->QueryCapabilityKind = StatusKind::Idle;
    row->QueryCapabilityLabel = "Not local";
    row->QueryCapabilityText = "C-FIND not local";
    row->RetrieveCapabilityKind = StatusKind::Idle;
    row->RetrieveCapabilityLabel = "Not local";
    row->RetrieveCapabilityText = "C-GET not local";
    // Storage commitment is the one capability here that depends on the listener. The other three
    // are constant, and every state except Running, including no status at all, shows commitment
    // as pending.
    if (IsRunning(status)) {
        row->StorageCommitmentCapabilityKind = StatusKind::Ok;
        row->StorageCommitmentCapabilityLabel = "Provided by hub";
        row->StorageCommitmentCapabilityText = "Commitment provided";
    } else {
        row->StorageCommitmentCapabilityKind = StatusKind::Pending;
        row->StorageCommitmentCapabilityLabel = "Pending listener";
        row->StorageCommitmentCapabilityText = "Commitment pending listener";
    }
}

// ---- Worklist cache row ----

ConnectionDashboardRow ConnectionDashboardService::BuildMwlRow(const SyncState* state) const {
    const auto evaluation = EvaluateMwl(state);
    // Without a state this reads "0 cached row(s)". The text is used twice, as short detail and as
    // metric.
    const std::string cached = Formats::Integer(state ? state->CachedEntryCount : 0) + " cached row(s)";
    ConnectionDashboardRow row;
    row.Kind = "mwl-cache";
    row.IsRemoteSource = false;
    row.Name = "Modality Worklist cache";
    row.Role = "MWL SCP";
    row.Direction = "Inbound";
    row.Endpoint = Coalesce({state ? state->SourceMode : std::nullopt, "Corlane authoritative hub"});
    row.StatusKind = evaluation.Kind;
    row.StatusLabel = evaluation.Label;
    row.Detail = BuildMwlDetail(state);
    row.ShortDetail = cached;
    // The fallback covers a missing state as well as a success time for which FormatTimestamp
    // returns nothing.
    row.LastActivityText = FormatTimestamp(state ? state->LastSuccessUtc : std::nullopt).value_or("No successful sync recorded");
    row.MetricText = cached;
    row.AcceptPolicyKind = StatusKind::Idle;
    row.AcceptPolicyLabel = "Query-only";
    row.AcceptPolicyDetail =
        "Modality Worklist serves schedule rows from the local cache and does not accept image objects.";
    // The rule columns repeat the status columns, so both must come from the same evaluation to
    // agree.
    row.RuleRunKind = evaluation.Kind;
    row.RuleRunLabel = evaluation.Label;
    row.RuleRunDetail = BuildMwlDetail(state);
    row.ThroughputPoints.clear();
    return row;
}

// The result comes back as a plain optional, not a future, so the caller has it when the call
// returns.
std::optional<ConnectionDashboardService::SyncState> ConnectionDashboardService::TryGetMwlStateAsync() {
    try {
        return LocalDicomModalityWorklistService::Instance()->GetSyncStateAsync();
    } catch (...) {
        // A broken or absent worklist store shows as "Not loaded" rather than failing the refresh.
        return std::nullopt;
    }
}

std::vector<ConnectionDashboardService::WorklistEntry> ConnectionDashboardService::TryGetMwlEntriesAsync() {
    try {
        return LocalDicomModalityWorklistService::Instance()->GetCachedEntriesAsync();
    } catch (...) {
        // Callers cannot tell a failed load from a cache with no entries; both give an empty list.
        return {};
    }
}

// ---- Worklist rows ----

std::vector<ConnectionDashboardWorklistRow> ConnectionDashboardService::BuildWorklistRows(
    const std::vector<WorklistEntry>& entries) {
    // Sorts pointers so that the entries are neither copied nor reordered for the caller. They
    // point into the argument and are used only within this call.
    std::vector<const WorklistEntry*> ordered;
    ordered.reserve(entries.size());
    for (const auto& entry : entries) ordered.push_back(&entry);
    // Orders by date, then time, then patient name. The stable sort keeps entries that tie on all
    // three in their incoming order, so rows do not jump between refreshes of the same data.
    std::stable_sort(ordered.begin(), ordered.end(), [](const WorklistEntry* a, const WorklistEntry* b) {
        // Compared as text, which is chronological for fixed-width dates such as 20250102 and
        // 20250110. A missing date takes part as an empty string.
        int c = CompareIgnoreCase(TrimmedOrEmpty(a->ScheduledStartDate), TrimmedOrEmpty(b->ScheduledStartDate));
        if (c == 0) c = CompareIgnoreCase(TrimmedOrEmpty(a->ScheduledStartTime), TrimmedOrEmpty(b->ScheduledStartTime));
        if (c == 0) c = CompareIgnoreCase(TrimmedOrEmpty(a->PatientName), TrimmedOrEmpty(b->PatientName));
        return c < 0;
    });
    std::vector<ConnectionDashboardWorklistRow> rows;
    rows.reserve(ordered.size());
    for (const auto* entry : ordered) rows.push_back(BuildWorklistRow(entry));
    return rows;
}

ConnectionDashboardWorklistRow ConnectionDashboardService::BuildWorklistRow(const WorklistEntry* entry) {
    ConnectionDashboardWorklistRow row;
    // A null entry yields a default row instead of a crash.
    if (!entry) return row;
    row.WorklistItemId = Normalize(entry->WorklistItemId);
    row.PatientName = Coalesce({entry->PatientName, "Unknown patient"});
    row.PatientId = Normalize(entry->PatientId);
    row.AccessionNumber = Normalize(entry->AccessionNumber);
    row.Modality = Normalize(entry->Modality);
    // The description is preferred and the id is the fallback; the step description on the next
    // line works the same way.
    row.ProcedureDescription = Coalesce({entry->RequestedProcedureDescription, entry->RequestedProcedureId});
    row.StepDescription = Coalesce({entry->ScheduledProcedureStepDescription, entry->ScheduledProcedureStepId});
    row.ScheduledDate = Normalize(entry->ScheduledStartDate);
    row.ScheduledTime = Normalize(entry->ScheduledStartTime);
    row.ScheduledText = BuildScheduledDisplayText(entry);
    row.StationText = JoinDisplayParts(" | ", {entry->ScheduledStationAETitle, entry->ScheduledStationName});
    row.SourceText = JoinDisplayParts(" | ", {entry->SourceKind, FormatTimestamp(entry->LastSyncedUtc)});
    return row;
}

std::string ConnectionDashboardService::BuildScheduledDisplayText(const WorklistEntry* entry) {
    if (!entry) return "Schedule not recorded";
    // Falls through to the raw values when the date cannot be read. A date of "2025", for
    // instance, is too short to parse and is shown as recorded.
    if (auto formatted = FormatDicomDateTime(entry->ScheduledStartDate, entry->ScheduledStartTime)) return *formatted;
    return JoinDisplayParts(" ", {Normalize(entry->ScheduledStartDate), Normalize(entry->ScheduledStartTime)})
        .value_or("Schedule not recorded");
}

std::optional<std::string> ConnectionDashboardService::FormatDicomDateTime(const std::optional<std::string>& date,
                                                                           const std::optional<std::string>& time) {
    const auto d = Normalize(date);
    // Eight characters are needed for yyyyMMdd, and the substr below relies on that length.
    if (!d || d->size() < 8) return std::nullopt;
    const auto t = Normalize(time);
    // A missing time is parsed as midnight, but the output format at the end leaves it out.
    std::string timePart = "000000";
    if (t) {
        timePart.clear();
        for (const char ch : *t) {
            // Keeps only the leading digits, so the fraction in "093015.250" is dropped. The cast
            // is needed because isdigit has undefined behaviour for negative char values.
            if (!std::isdigit(static_cast<unsigned char>(ch))) break;
            timePart.push_back(ch);
        }
        // Short times are filled with zeros on the right: "0930" becomes "093000". The resize then
        // cuts longer runs of digits to six.
        if (timePart.size() < 6) timePart.append(6 - timePart.size(), '0');
        timePart.resize(6);
    }
    // Characters after the eighth in the date are ignored. "20250314" and "0930" are parsed as
    // "20250314093000".
    const auto parsed = Formats::TryParseExact(d->substr(0, 8) + timePart, "yyyyMMddHHmmss");
    if (!parsed) return std::nullopt;
    // With a time the year is omitted, as in "Mar 14, 9:30 AM"; without one the year takes its
    // place, as in "Mar 14, 2025".
    return Formats::Format(*parsed, t ? "MMM d, h:mm tt" : "MMM d, yyyy");
}

// ---- Presets ----

std::vector<ConnectionDashboardMwlPresetRow> ConnectionDashboardService::BuildMwlPresetRows(
    const std::vector<Preset>& presets, const std::optional<std::string>& activeId) {
    const auto active = Trimmed(activeId);
    const auto isActive = [&](const Preset* p) { return EqualsIgnoreCase(Trimmed(p->PresetId), active); };
    // Sort key with the same preference as the displayed name: the display name if it is not
    // blank, otherwise the id.
    const auto key = [](const Preset* p) {
        if (!Text::IsBlank(p->DisplayName)) return Text::Trim(*p->DisplayName);
        return TrimmedOrEmpty(p->PresetId);
    };
    std::vector<const Preset*> ordered;
    for (const auto& preset : presets) ordered.push_back(&preset);
    // Puts the active preset first and sorts the rest by name. With Alpha, Beta and Gamma and Beta
    // active, the order is Beta, Alpha, Gamma. Names are compared only when both or neither are
    // active, which keeps the ordering consistent for the sort.
    std::stable_sort(ordered.begin(), ordered.end(), [&](const Preset* a, const Preset* b) {
        const bool aa = isActive(a), ba = isActive(b);
        if (aa != ba) return aa;
        return CompareIgnoreCase(key(a), key(b)) < 0;
    });
    std::vector<ConnectionDashboardMwlPresetRow> rows;
    for (const auto* preset : ordered) rows.push_back(BuildMwlPresetRow(preset, active));
    return rows;
}

ConnectionDashboardMwlPresetRow ConnectionDashboardService::BuildMwlPresetRow(const Preset* preset,
                                                                              const std::optional<std::string>& activeId) {
    ConnectionDashboardMwlPresetRow row;
    if (!preset) return row;
    row.PresetId = Normalize(preset->PresetId);
    row.DisplayName = Coalesce({preset->DisplayName, preset->PresetId, "MWL preset"});
    row.SourceText = JoinDisplayParts(" | ", {preset->SourceMode, preset->SourceKind});
    std::optional<std::string> max;
    // A limit of zero or less is left out of the detail; 200 gives "max 200 row(s)".
    if (preset->MaxEntries > 0) max = "max " + Formats::Integer(preset->MaxEntries) + " row(s)";
    row.DetailText = JoinDisplayParts(" | ", {preset->SourceDetail, max, preset->Notes});
    row.IsEnabled = preset->IsEnabled;
    // Compares ids only, so a disabled preset can still be marked active here.
    row.IsActive = EqualsIgnoreCase(Trimmed(preset->PresetId), Trimmed(activeId));
    return row;
}

std::string ConnectionDashboardService::BuildActiveMwlPresetText(const std::vector<Preset>& presets,
                                                                 const std::optional<std::string>& activeId) {
    const auto active = Trimmed(activeId);
    for (const auto& preset : presets) {
        // The first enabled preset with the active id wins. A disabled one is skipped, which can
        // lead to the default text below.
        if (!preset.IsEnabled || !EqualsIgnoreCase(Trimmed(preset.PresetId), active)) continue;
        return "Active MWL preset: " +
               (Text::IsBlank(preset.DisplayName) ? preset.PresetId.value_or("") : Text::Trim(*preset.DisplayName));
    }
    return "Active MWL preset: default Corlane Patient/today";
}

ConnectionDashboardMwlPresetActionResult ConnectionDashboardService::SetActiveMwlPresetAsync(
    const std::optional<std::string>& presetId) {
    ConnectionDashboardMwlPresetActionResult result;
    const auto id = Normalize(presetId);
    // Without a usable id the configuration is not touched.
    if (!id) {
        result.Status = "MWL preset not changed";
        result.Detail = "Select a worklist preset first.";
        return result;
    }
    // Set before the attempt so that a refusal also reports which preset was asked for.
    result.PresetId = id;
    if (DicomConfigService::SetActiveDicomMwlPreset(id)) {
        result.Succeeded = true;
        result.Status = "MWL preset selected";
        // Selecting a preset does not reload the cache here, so the message tells the user to
        // refresh.
        result.Detail = "Selected " + *id + ". Refresh the MWL cache to serve that preset.";
    } else {
        result.Status = "MWL preset not changed";
        result.Detail = "The selected preset is unavailable or disabled.";
    }
    return result;
}

} // namespace TalWinRT
