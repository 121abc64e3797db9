/*
 * Gathers one pass over settings, the remote source register, automation rules, worklist state and
 * the traffic log into a single dashboard record. GetSnapshotAsync does the reads first, turns
 * them into connection rows, then derives the operation rows, counters and overall status from
 * those rows, so the order of its steps matters. Readiness is resolved once per source and kept in
 * a list parallel to the sources, which the evaluation and summary helpers index by the same
 * position. The remaining helpers turn counts and switches into display text and keep no state.
 */
#include "dashboard/service/ConnectionDashboardService.h"

#include "dicomhub/remote/DicomAutomationRuleRunnerService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

#include <algorithm>

namespace TalWinRT {

using Platform::Runtime::Formats;
using Platform::Runtime::Text;

// The function-local static is built on the first call, and the language makes that safe when
// threads race to it. Callers share ownership of the one object, which the static keeps alive
// until the process ends.
std::shared_ptr<ConnectionDashboardService> ConnectionDashboardService::Instance() {
    static const auto instance = std::make_shared<ConnectionDashboardService>();
    return instance;
}

// Runs straight through and returns the finished record by value; nothing in the body is left
// pending for the caller to await.
ConnectionDashboardSnapshot ConnectionDashboardService::GetSnapshotAsync() {
    // A failed load reports itself once; later calls get the record it kept, so refreshes
    // that overlap it neither repeat the message nor wait for it.
    const auto settings = DicomConfigService::LoadDicomSettings();
    // Read once, so the listener row, the source rows, the profile rows and the listener title all
    // describe the same receiver state. It may be null, hence the test before its title is used.
    const auto status = DicomReceiver::LastStatus();

    const auto entities = DicomConfigService::LoadPersistedDicomRemoteApplicationEntities(true);
    // Read after the list: an empty list from a registry that cannot be read is no "no sources".
    const auto unreadableRegistry = DicomConfigService::DescribeUnreadableRegistry();
    const auto profiles = DicomConfigService::GetRegisteredDicomAutomationProfiles();
    const auto rules = DicomConfigService::GetRegisteredDicomAutomationRules();
    const auto presets = DicomConfigService::GetRegisteredDicomMwlPresets();

    DicomConfigService::EnsureDicomSettings();
    const std::string activeId = DicomConfigService::LoadPersistedActiveDicomMwlPresetId(true);

    const auto mwlState = TryGetMwlStateAsync();
    const auto mwlEntries = TryGetMwlEntriesAsync();
    // The evidence counts every traffic line of the log's tail; the feed shows its newest.
    const auto tail = TryGetDicomTrafficTailAsync();
    const auto traffic = TakeRecentDicomTraffic(tail);
    // Built over the whole tail with no sender named. It backs the profile rows and the connection
    // rows that have no sender evidence of their own.
    const auto evidence = TryBuildHfa3HistoricalExportEvidenceAsync(tail, std::nullopt);
    // Points into mwlState, so it is good only while that local lives. Null means no worklist
    // state could be had, and the counts further down then fall back to zero.
    const SyncState* state = mwlState ? &*mwlState : nullptr;

    // The resolver reads the same persisted register as the one just read; resolving every
    // entity against that one copy keeps a refresh from re-reading it for each check.
    std::vector<RemoteSourceReadiness> readiness;
    // Entry i belongs to entities[i], in stored order. Anything that reorders one list without the
    // other would give sources each other's readiness.
    readiness.reserve(entities.size());
    for (const auto& entity : entities) readiness.push_back(ResolveRemoteSourceReadiness(&entity, entities));

    // Indices are sorted rather than the sources, so that entities and readiness stay paired.
    // Sources named "b", "A" and "c" give the order 1, 0, 2.
    std::vector<size_t> order(entities.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A friendly name that is set wins even when it is blank; the AE title stands in only when the
    // name is unset, and the empty string when both are. The returned strings are temporaries that
    // last until the comparison using them is done.
    const auto key = [&](size_t i) {
        const auto& e = entities[i];
        return e.FriendlyName ? *e.FriendlyName : e.AETitle.value_or("");
    };
    // The sort is stable so that sources whose names differ only in case, or not at all, keep
    // their stored order instead of swapping places.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return CompareIgnoreCase(key(a), key(b)) < 0; });

    // The HFA3 senders' retained rows, read for all of them at once; a failure leaves each
    // to read its own, and to report the index unavailable as that read fails.
    std::vector<std::string> hfa3Senders;
    for (const auto& entity : entities) {
        // A sender with a blank title is left out because there is no title to match rows against.
        // The row loop below repeats this test, so the two conditions must change together.
        if (IsHfa3Profile(entity.ProfileId) && Normalize(entity.AETitle)) hfa3Senders.push_back(*entity.AETitle);
    }
    std::map<std::string, Hfa3RetainedRows> hfa3Retained;
    try {
        hfa3Retained = TryGetHfa3RetainedIndexRecordsBySourceAsync(hfa3Senders);
    } catch (...) {
        hfa3Retained.clear();
    }

    ConnectionDashboardSnapshot snapshot;
    auto& connections = snapshot.Connections;
    // The listener row has to go in first: the block below edits it through back(), and the
    // operation rows later read it through front().
    connections.push_back(BuildLocalListenerRow(settings.get(), status.get()));
    if (unreadableRegistry) {
        // Every caller is refused while the allow-list cannot be read.
        auto& listener = connections.back();
        // Overwritten before the operation rows and counters are built, so the error also reaches
        // the "Inbound Storage SCP" row and the attention count.
        listener.StatusKind = StatusKind::Err;
        listener.StatusLabel = "Registry unreadable";
        listener.Detail = JoinDisplayParts(" | ", {listener.Detail, *unreadableRegistry});
        listener.ShortDetail = "Talvane SCP refusing every caller";
    }
    for (const size_t i : order) {
        // An HFA3 sender's readiness and proof counters come from its own traffic and
        // retained rows: another sender's test exam proves nothing about this one.
        const auto& entity = entities[i];
        // Stays empty for a source that is not a titled HFA3 sender, and the row then gets the
        // evidence of the whole tail. For an HFA3 sender it holds evidence limited to that
        // sender's title.
        std::optional<Hfa3HistoricalExportEvidence> own;
        if (IsHfa3Profile(entity.ProfileId) && Normalize(entity.AETitle)) {
            // A title that is not found passes null below, which means "not read yet" and not "no
            // rows retained".
            const auto retained = hfa3Retained.find(*Normalize(entity.AETitle));
            own = TryBuildHfa3HistoricalExportEvidenceAsync(
                tail, entity.AETitle, retained == hfa3Retained.end() ? nullptr : &retained->second);
        }
        connections.push_back(
            BuildRemoteSourceRow(&entity, rules, settings.get(), status.get(), own ? &*own : &evidence, readiness[i]));
    }
    // These two close the list, so it reads listener, sources by name, worklist, automation. Three
    // sources therefore give six rows.
    connections.push_back(BuildMwlRow(state));
    connections.push_back(BuildAutomationRow(rules));

    // Bound only after the last push_back, because growing the vector may move its rows and leave
    // an earlier reference dangling.
    const auto& listenerRow = connections.front();
    // The title the receiver reports comes first, then the configured one, then this default. A
    // status without a title still falls through to the settings.
    std::string listenerAeTitle = "STORESCP";
    if (status && status->AETitle) {
        listenerAeTitle = *status->AETitle;
    } else if (settings) {
        listenerAeTitle = settings->AETitle();
    }
    // Passes the readiness already resolved above; the overload taking only the sources would
    // resolve each one again. Both lists are in stored order here, which is fine because the
    // verdict does not depend on the sorting.
    const auto remote = EvaluateRemoteSources(entities, readiness);
    const auto mwl = EvaluateMwl(state);
    const bool schedulerRunning = DicomAutomationRuleRunnerService::Instance().IsPollSchedulerRunning();
    const std::string cachedRows = Formats::Integer(state ? state->CachedEntryCount : 0) + " cached row(s)";
    // The first row repeats the listener's connection row, so the two cannot disagree. The second
    // shows an error and "Sources unknown" when the registry is unreadable, since a count of zero
    // would read as if no sources had been set up.
    snapshot.Operations = {
        BuildOperationRow("Inbound Storage SCP", listenerRow.StatusKind, listenerRow.StatusLabel, listenerRow.Detail,
                          listenerAeTitle),
        unreadableRegistry
            ? BuildOperationRow("Remote Query/Retrieve", StatusKind::Err, std::string("Registry unreadable"),
                                *unreadableRegistry, "Sources unknown")
            : BuildOperationRow("Remote Query/Retrieve", remote.Kind, remote.Label,
                          BuildRemoteSourcesSummary(entities, readiness),
                          Formats::Integer(static_cast<int64_t>(entities.size())) + " source(s)"),
        BuildOperationRow("Modality Worklist", mwl.Kind, mwl.Label, BuildMwlDetail(state), cachedRows),
        BuildOperationRow("Automation Scheduler", schedulerRunning ? StatusKind::Ok : StatusKind::Idle,
                          std::string(schedulerRunning ? "Running" : "Ready"), BuildAutomationDetail(rules),
                          Formats::Integer(CountEnabledOperatorRules(rules)) + " enabled operator rule(s)"),
    };

    // Counts connection rows, not operation rows, and an Idle row adds to neither counter. Two Ok
    // rows, one Warn and two Idle give online 2 and attention 1.
    int32_t attention = 0, online = 0;
    for (const auto& row : connections) {
        if (row.StatusKind == StatusKind::Warn || row.StatusKind == StatusKind::Err) ++attention;
        if (row.StatusKind == StatusKind::Ok) ++online;
    }
    const bool discovery = DicomConfigService::IsCloudQueryRetrieveDiscoveryEnabled();
    const bool materialization = DicomConfigService::IsCloudQueryRetrieveMaterializationEnabled();

    // Attention is tested first, so one row in trouble outweighs any number of healthy ones. Even
    // an Err row raises the overall kind only to Warn.
    if (attention > 0) {
        snapshot.OverallStatusKind = StatusKind::Warn;
        snapshot.OverallStatusLabel = "Needs review";
    } else if (online > 0) {
        snapshot.OverallStatusKind = StatusKind::Ok;
        snapshot.OverallStatusLabel = "Operational";
    } else {
        snapshot.OverallStatusKind = StatusKind::Idle;
        snapshot.OverallStatusLabel = "Not configured";
    }
    // Counts the same rows by the same condition as the loop above, so the number in the sentence
    // agrees with AttentionCount.
    snapshot.Summary = BuildOverallSummary(connections);
    snapshot.LastRefreshedText = "Refreshed " + Formats::Format(UtcNow().ToLocalTime(), "MMM d, h:mm tt");
    snapshot.OnlineCount = online;
    snapshot.AttentionCount = attention;
    snapshot.RemoteSourceCount = static_cast<int32_t>(entities.size());
    snapshot.WorklistRowCount = state ? state->CachedEntryCount : 0;
    snapshot.ThroughputPoints.clear();
    // Profile rows see only the newest events, as the feed does, while their evidence covers the
    // whole tail.
    snapshot.Profiles = BuildProfileRows(profiles, status.get(), traffic, &evidence);
    snapshot.MwlPresets = BuildMwlPresetRows(presets, activeId);
    snapshot.ActiveMwlPresetId = activeId;
    snapshot.ActiveMwlPresetText = BuildActiveMwlPresetText(presets, activeId);
    snapshot.CloudQueryRetrieveDiscoveryEnabled = discovery;
    snapshot.CloudQueryRetrieveDiscoveryText = BuildCloudQueryRetrieveDiscoveryText(discovery, materialization);
    snapshot.CloudQueryRetrieveMaterializationEnabled = materialization;
    snapshot.CloudQueryRetrieveMaterializationText = BuildCloudQueryRetrieveMaterializationText(materialization);
    snapshot.WorklistRows = BuildWorklistRows(mwlEntries);
    snapshot.AutomationRuleRows = BuildAutomationRuleRows(rules);
    snapshot.TrafficEvents = traffic;
    return snapshot;
}

// For callers that hold no readiness list. Each source is resolved without a shared copy of the
// register, so a full refresh uses the overload below instead.
StatusEvaluation ConnectionDashboardService::EvaluateRemoteSources(const std::vector<RemoteAe>& entities) const {
    std::vector<RemoteSourceReadiness> readiness;
    for (const auto& entity : entities) readiness.push_back(ResolveRemoteSourceReadiness(&entity));
    return EvaluateRemoteSources(entities, readiness);
}

// Gives one verdict for all sources by taking the first case that any source meets. A failed
// verification outranks a usable source: with one failed and two usable the label is "Needs
// review". The readiness list must be at least as long as the entities and in the same order, as
// the index is not checked.
StatusEvaluation ConnectionDashboardService::EvaluateRemoteSources(
    const std::vector<RemoteAe>& entities, const std::vector<RemoteSourceReadiness>& readiness) const {
    const auto any = [&](auto predicate) {
        for (size_t i = 0; i < entities.size(); ++i) {
            if (predicate(&entities[i], readiness[i])) return true;
        }
        return false;
    };
    // Exactly one branch below fills this in, and Run turns it into the kind and label.
    StatusEvaluationInput input;
    if (entities.empty()) {
        input.IdleLabel = "Not configured";
    } else if (any([](const RemoteAe* e, const RemoteSourceReadiness&) { return IsRemoteSourceVerificationFailed(e); })) {
        input.IsRetrying = true;
        input.WarnLabel = "Needs review";
    } else if (any([](const RemoteAe* e, const RemoteSourceReadiness& r) { return IsRemoteSourceVerifiedAndUsable(e, r); })) {
        // The success time is the moment of this evaluation, not the time at which a source was
        // verified.
        input.LastSuccessUtc = UtcNow();
        input.SuccessLabel = "Ready";
    } else if (any([](const RemoteAe* e, const RemoteSourceReadiness& r) { return IsRemoteSourceQueryRetrieveReady(e, r); })) {
        input.IdleLabel = "Configured";
    } else {
        // Reached only when no source has failed, is usable or is ready for query/retrieve. One
        // enabled source is enough for "Needs verification"; "Disabled" means that none is
        // enabled.
        const bool enabled = any([](const RemoteAe* e, const RemoteSourceReadiness&) { return IsRemoteSourceEnabled(e); });
        input.IdleLabel = enabled ? "Needs verification" : "Disabled";
    }
    return Run(input);
}

ConnectionDashboardOperationRow ConnectionDashboardService::BuildOperationRow(const std::string& name, StatusKind kind,
                                                                              const std::optional<std::string>& label,
                                                                              const std::optional<std::string>& detail,
                                                                              const std::string& countText) {
    ConnectionDashboardOperationRow row;
    row.Name = name;
    row.StatusKind = kind;
    row.StatusLabel = label;
    row.Detail = detail;
    row.CountText = countText;
    return row;
}

// Resolves readiness itself, source by source, then shares the wording with the overload below.
std::string ConnectionDashboardService::BuildRemoteSourcesSummary(const std::vector<RemoteAe>& entities) {
    std::vector<RemoteSourceReadiness> readiness;
    for (const auto& entity : entities) readiness.push_back(ResolveRemoteSourceReadiness(&entity));
    return BuildRemoteSourcesSummary(entities, readiness);
}

// The first three counts skip disabled sources, but the last is the size of the whole list. Three
// sources, one of them disabled, with both others query-ready and one of those also retrieve-ready
// and verified, give "2 query-ready, 1 retrieve-ready, 1 verified, 3 configured." The readiness
// list must run parallel to the entities.
std::string ConnectionDashboardService::BuildRemoteSourcesSummary(const std::vector<RemoteAe>& entities,
                                                                  const std::vector<RemoteSourceReadiness>& readiness) {
    int64_t query = 0, retrieve = 0, verified = 0;
    for (size_t i = 0; i < entities.size(); ++i) {
        if (!entities[i].IsEnabled) continue;
        if (readiness[i].QueryReady) ++query;
        if (readiness[i].RetrieveReady) ++retrieve;
        if (IsVerified(&entities[i])) ++verified;
    }
    return Formats::Integer(query) + " query-ready, " + Formats::Integer(retrieve) + " retrieve-ready, " +
           Formats::Integer(verified) + " verified, " + Formats::Integer(static_cast<int64_t>(entities.size())) +
           " configured.";
}

// The Warn-or-Err test must stay the same as the one behind AttentionCount, or the sentence and
// the counter will differ. The closing sentence also covers the case where all rows are Idle.
std::string ConnectionDashboardService::BuildOverallSummary(const std::vector<ConnectionDashboardRow>& rows) {
    const auto attention = std::count_if(rows.begin(), rows.end(), [](const ConnectionDashboardRow& row) {
        return row.StatusKind == StatusKind::Warn || row.StatusKind == StatusKind::Err;
    });
    if (attention > 0) return Formats::Integer(attention) + " DICOM administration area(s) need review.";
    return "Local listener, remote sources, worklist cache, and automation runner are loaded.";
}

// Materialization changes the text only while discovery is on; with discovery off the first
// sentence is returned whatever the second switch says.
std::string ConnectionDashboardService::BuildCloudQueryRetrieveDiscoveryText(bool discovery, bool materialization) {
    if (!discovery) return "Cloud Study Root C-FIND discovery is off; local C-FIND returns retained-local studies only.";
    if (materialization) {
        return "Cloud Study Root C-FIND discovery is on; cloud DICOM originals may be materialized only during bounded "
               "C-GET/C-MOVE.";
    }
    return "Cloud Study Root C-FIND discovery is on; C-GET and C-MOVE remain local-retained only.";
}

// Looks at its own switch alone, so it can report materialization as on while discovery is off.
std::string ConnectionDashboardService::BuildCloudQueryRetrieveMaterializationText(bool materialization) {
    return materialization ? "Cloud retrieve materialization is on; only URL-bearing DICOM originals with matching "
                             "Study/SOP identity are exposed to C-GET/C-MOVE."
                           : "Cloud retrieve materialization is off; C-GET and C-MOVE use retained-local originals only.";
}

} // namespace TalWinRT
