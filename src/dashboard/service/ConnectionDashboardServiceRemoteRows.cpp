/*
 * Turns one configured remote DICOM application entity into a dashboard row: status, display
 * texts, capability slots, linked automation rules and the latest rule run. The row builder takes
 * a single readiness result and hands it to the status, detail and metric builders, so these parts
 * of a row agree with each other. It then passes the row through a chain of Apply steps, each of
 * which fills its own group of fields. A null entity is valid throughout and yields placeholder
 * texts. The helpers keep no state between calls; what they share is the entity, the readiness and
 * the row passed in. Overloads that take no readiness resolve it themselves, so a caller needing
 * several texts should resolve once and pass the result on.
 */
#include "dashboard/service/ConnectionDashboardService.h"

#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

#include <algorithm>

namespace TalWinRT {

using Platform::Runtime::Formats;
using Platform::Runtime::Text;
using Readiness = ConnectionDashboardService::RemoteSourceReadiness;

namespace {

// An absent value equals nothing, not even an empty expected text, so callers can pass the result
// of Normalize directly.
bool EqualsIgnoreCase(const std::optional<std::string>& value, std::string_view expected) {
    return value && Text::EqualsIgnoreCase(*value, expected);
}

// Gives a blank lookup detail a visible word, so that a readiness text does not end in nothing.
std::string DetailOrUnknown(const std::string& detail) {
    return ConnectionDashboardService::Normalize(detail).value_or("unknown");
}

// The non-blank entries, trimmed, each spelling kept once (the first, ignoring case).
std::vector<std::string> DistinctEntries(const std::vector<std::string>& values) {
    // For example, " A ", "a" and "" give just "A": the second differs only in case and the third
    // is blank. Order of first appearance is kept because it is the display order.
    std::vector<std::string> kept;
    for (const auto& value : values) {
        const auto normalized = ConnectionDashboardService::Normalize(value);
        if (!normalized) continue;
        // Compares against the normalized form, so entries that differ only by surrounding blanks
        // also count as seen. The scan is quadratic, which suits short service lists.
        const bool seen = std::any_of(kept.begin(), kept.end(),
                                      [&](const std::string& k) { return Text::EqualsIgnoreCase(k, *normalized); });
        if (!seen) kept.push_back(*normalized);
    }
    return kept;
}

// The separator depends on the text built so far, not on the index: an empty first value therefore
// adds no leading separator, while an empty value in the middle leaves two separators in a row.
// DistinctEntries removes blanks beforehand where that matters.
std::string Join(const std::vector<std::string>& values, std::string_view separator) {
    std::string joined;
    for (const auto& value : values) {
        if (!joined.empty()) joined.append(separator);
        joined.append(value);
    }
    return joined;
}

// Sort key for linked rules. It uses the same fallback from friendly name to rule id as the
// displayed names, so the order on screen matches the text the user reads.
std::string RuleDisplayKey(const Entities::DicomAutomationRule& rule) {
    return ConnectionDashboardService::Coalesce({rule.FriendlyName, rule.RuleId}).value_or("");
}

} // namespace

// ---- Row ----

ConnectionDashboardRow ConnectionDashboardService::BuildRemoteSourceRow(const RemoteAe* entity,
                                                                        const std::vector<Rule>& rules,
                                                                        const DicomSettings* settings,
                                                                        const ListenerStatus* status,
                                                                        const Hfa3HistoricalExportEvidence* evidence) const {
    // Resolves readiness without a registry. A caller that already holds the registry can call the
    // other overload with readiness resolved from that list.
    return BuildRemoteSourceRow(entity, rules, settings, status, evidence, ResolveRemoteSourceReadiness(entity));
}

// Fills the row from the readiness it is given and does not resolve again. The readiness must
// belong to the same entity, otherwise status and texts would describe another source.
ConnectionDashboardRow ConnectionDashboardService::BuildRemoteSourceRow(const RemoteAe* entity,
                                                                        const std::vector<Rule>& rules,
                                                                        const DicomSettings* settings,
                                                                        const ListenerStatus* status,
                                                                        const Hfa3HistoricalExportEvidence* evidence,
                                                                        const RemoteSourceReadiness& readiness) const {
    const auto evaluation = EvaluateRemoteSource(entity, readiness);
    ConnectionDashboardRow row;
    row.Kind = "remote-source";
    row.IsRemoteSource = true;
    // Without an entity these address fields keep the row's defaults; only the texts below have
    // explicit fallbacks.
    if (entity) {
        row.SourceAETitle = Normalize(entity->AETitle);
        row.Host = Normalize(entity->Host);
        row.Port = entity->Port;
        row.ProfileId = Normalize(entity->ProfileId);
        row.Notes = Normalize(entity->Notes);
    }
    // Role kind, role label and direction all go back to BuildRoleKind, so a change to its rules
    // moves the three together.
    row.RoleKind = BuildRoleKind(entity);
    row.Name = entity ? Coalesce({entity->FriendlyName, entity->AETitle, "Remote source"}) : std::string("Remote source");
    row.Role = BuildRemoteSourceRoleLabel(entity);
    row.Direction = BuildRemoteSourceDirectionLabel(entity);
    row.Endpoint = entity ? BuildEndpoint(entity->Host, entity->Port) : BuildEndpoint(std::nullopt, 0);
    row.StatusKind = evaluation.Kind;
    row.StatusLabel = evaluation.Label;
    row.Detail = BuildRemoteSourceDetail(entity, readiness);
    row.ShortDetail = BuildRemoteSourceShortDetail(entity, readiness);
    row.LastActivityText =
        FormatTimestamp(entity ? entity->LastVerificationAt : std::nullopt).value_or("No verification run recorded");
    row.MetricText = BuildRemoteSourceMetric(entity, readiness);
    if (entity) {
        // These flags mirror the configured services only. They say nothing about whether a
        // service was observed or is ready; the capability slots and the readiness texts carry
        // that.
        row.AllowsRemoteQuery = Contains(entity->AllowedServices, "remote-query");
        row.AllowsRemoteRetrieve = Contains(entity->AllowedServices, "remote-retrieve");
        row.AllowsMoveDestination = Contains(entity->AllowedServices, "move-destination");
        row.AllowsStorageCommitmentCallback = Contains(entity->AllowedServices, "storage-commitment-callback");
        row.StorageCommitmentDurabilityPolicy = Normalize(entity->StorageCommitmentDurabilityPolicy);
        row.IsConnectionEnabled = entity->IsEnabled;
        row.UseTls = entity->UseTls;
        row.RequireAeAllowlist = entity->RequireAeAllowlist;
        row.IsMarkedOffline = entity->IsMarkedOffline;
    } else {
        row.IsConnectionEnabled = false;
    }
    row.ThroughputPoints.clear();
    ApplyRemoteSourceCapabilities(&row, entity);
    // Every rule of the linked list is linked again, so both steps see the same rules as
    // with the whole list while the list is scanned once.
    const auto linked = FindAllLinkedAutomationRules(entity, rules);
    // This step shows at most two of the linked rules, whereas the next one looks at all of them.
    // It must therefore receive the full linked list and not a shortened one.
    ApplyRemoteSourceAffordances(&row, entity, linked);
    ApplyRemoteSourceOperationState(&row, entity, linked);
    ApplyHfa3HistoricalExportSurface(&row, entity, settings, status, evidence);
    return row;
}

// ---- Status and readiness ----

StatusEvaluation ConnectionDashboardService::EvaluateRemoteSource(const RemoteAe* entity) const {
    // Shorthand for callers that need the status alone; it costs a readiness lookup on each call.
    return EvaluateRemoteSource(entity, ResolveRemoteSourceReadiness(entity));
}

// The first matching branch decides, so their order is the priority: missing, disabled, offline,
// failed verification, verified, not yet verified. A disabled source whose last C-ECHO failed
// therefore reads "Disabled", not "Verify failed". Each branch only fills the input; Run turns it
// into the kind and label.
StatusEvaluation ConnectionDashboardService::EvaluateRemoteSource(const RemoteAe* entity,
                                                                  const RemoteSourceReadiness& readiness) const {
    StatusEvaluationInput input;
    const bool anyReady = readiness.QueryReady || readiness.RetrieveReady;
    if (!entity) {
        input.IdleLabel = "Unknown";
    } else if (!entity->IsEnabled) {
        input.IdleLabel = "Disabled";
    } else if (entity->IsMarkedOffline) {
        input.IsRetrying = true;
        input.WarnLabel = "Offline";
    } else if (HasVerificationAttempt(entity) && !IsVerified(entity)) {
        // The failure is stamped with the current time and not with LastVerificationAt, which may
        // be blank: an attempt also counts when only a status or a detail was recorded.
        input.LastFailureUtc = UtcNow();
        input.ErrorLabel = "Verify failed";
    } else if (IsVerified(entity)) {
        // One ready service is enough. "Partial" appears only when query or retrieve is configured
        // and neither of them resolves; a source configured for neither skips this test.
        if (RequiresRemoteQueryRetrieveReadiness(entity) && !anyReady) {
            input.IsRetrying = true;
            input.WarnLabel = "Partial";
        } else if (const auto at = TryParseTimestamp(entity->LastVerificationAt)) {
            input.LastSuccessUtc = *at;
            input.SuccessLabel = "Ready";
        } else {
            // Verified, but without a readable time there is no success time to hand over, so the
            // result stays an idle one with its own label.
            input.IdleLabel = "Verified";
        }
    } else {
        // Only sources with no recorded verification at all get here, since a failed attempt and a
        // verified status were both taken by earlier branches.
        input.IdleLabel = anyReady ? "Configured" : "Needs verification";
    }
    return Run(input);
}

ConnectionDashboardService::RemoteSourceReadiness ConnectionDashboardService::ResolveRemoteSourceReadiness(
    const RemoteAe* entity) {
    // The null registry selects the lookup that takes no list.
    return ResolveReadiness(entity, nullptr);
}

ConnectionDashboardService::RemoteSourceReadiness ConnectionDashboardService::ResolveRemoteSourceReadiness(
    const RemoteAe* entity, const std::vector<RemoteAe>& registry) {
    // An empty registry still counts as given, because the choice is made on the pointer and not
    // on the content. The pointer is used only during the call.
    return ResolveReadiness(entity, &registry);
}

// Asks the configuration service twice, once for query and once for retrieve, and records for each
// a flag and a reason. A missing entity or a blank AE title skips both lookups and reports
// "missing-ae-title" for each.
ConnectionDashboardService::RemoteSourceReadiness ConnectionDashboardService::ResolveReadiness(
    const RemoteAe* entity, const std::vector<RemoteAe>* registry) {
    RemoteSourceReadiness readiness;
    if (!entity || Text::IsBlank(entity->AETitle)) {
        readiness.QueryDetail = "missing-ae-title";
        readiness.RetrieveDetail = "missing-ae-title";
        return readiness;
    }
    // Both lookups go through this one place, so they differ only in service and query model. The
    // resolved entity is dropped; only the success flag and the detail matter here.
    const auto resolve = [&](const char* service, const std::optional<std::string>& model, std::string& detail) {
        std::optional<RemoteAe> resolved;
        if (registry) {
            return DicomConfigService::TryResolveEnabledDicomRemoteApplicationEntityCore(
                *registry, entity->AETitle, service, false, model, true, resolved, detail);
        }
        return DicomConfigService::TryResolveEnabledDicomRemoteApplicationEntityCore(entity->AETitle, service, false,
                                                                                     model, true, resolved, detail);
    };
    std::string detail;
    // Query is checked against the "study-root" model, while the retrieve lookup below names no
    // model.
    readiness.QueryReady = resolve("remote-query", std::string("study-root"), detail);
    readiness.QueryDetail = DetailOrUnknown(detail);
    // The buffer is shared by both lookups. Clearing it keeps a reason from the query lookup from
    // showing up as the retrieve reason if the second call leaves it untouched.
    detail.clear();
    readiness.RetrieveReady = resolve("remote-retrieve", std::nullopt, detail);
    readiness.RetrieveDetail = DetailOrUnknown(detail);
    return readiness;
}

// True when either service is configured. It decides whether missing readiness lowers a verified
// source to "Partial"; a source used only for callbacks is not held to it.
bool ConnectionDashboardService::RequiresRemoteQueryRetrieveReadiness(const RemoteAe* entity) {
    return entity && (Contains(entity->AllowedServices, "remote-query") || Contains(entity->AllowedServices, "remote-retrieve"));
}

// Looks at the status text alone, ignoring case and surrounding blanks. The time and the detail of
// the verification play no part.
bool ConnectionDashboardService::IsVerified(const RemoteAe* entity) {
    return entity && EqualsIgnoreCase(Normalize(entity->LastVerificationStatus), "verified");
}

// Any one of the three fields is proof of an attempt. A verified source thus also has an attempt,
// and "attempt but not verified" is how the other methods recognise a failure.
bool ConnectionDashboardService::HasVerificationAttempt(const RemoteAe* entity) {
    return entity && (!Text::IsBlank(entity->LastVerificationStatus) || !Text::IsBlank(entity->LastVerificationAt) ||
                      !Text::IsBlank(entity->LastVerificationDetail));
}

// ---- Role, endpoint and texts ----

std::string ConnectionDashboardService::BuildRoleKind(const RemoteAe* entity) {
    if (!entity) return "pacs";
    // An explicit role wins for these two values. Any other value, or none, falls through to the
    // guess from the configured services.
    const auto role = Normalize(entity->SourceRole);
    if (EqualsIgnoreCase(role, "modality-device")) return "modality";
    if (EqualsIgnoreCase(role, "commitment-peer")) return "peer";
    const bool callback = Contains(entity->AllowedServices, "storage-commitment-callback");
    // The test for a missing remote-query comes first, so callback plus retrieve without query is
    // a "modality". The "peer" line below is reached only with query present: callback, query and
    // retrieve give "peer", callback and query alone give "pacs".
    if (callback && !Contains(entity->AllowedServices, "remote-query")) return "modality";
    if (callback && Contains(entity->AllowedServices, "remote-retrieve")) return "peer";
    return "pacs";
}

// Anything that is not a modality or a peer reads as an archive, including a null entity.
std::string ConnectionDashboardService::BuildRemoteSourceRoleLabel(const RemoteAe* entity) {
    const auto kind = BuildRoleKind(entity);
    if (kind == "modality") return "Modality / scanner";
    if (kind == "peer") return "Peer workstation";
    return "PACS / archive";
}

// Follows the role kind, not the individual services: a modality sends to this side, an archive is
// called from it, and a peer does both.
std::string ConnectionDashboardService::BuildRemoteSourceDirectionLabel(const RemoteAe* entity) {
    const auto kind = BuildRoleKind(entity);
    if (kind == "modality") return "Inbound";
    if (kind == "peer") return "Bidirectional";
    return "Outbound";
}

std::string ConnectionDashboardService::BuildRemoteSourceShortDetail(const RemoteAe* entity) {
    return BuildRemoteSourceShortDetail(entity, ResolveRemoteSourceReadiness(entity));
}

std::string ConnectionDashboardService::BuildRemoteSourceShortDetail(const RemoteAe* entity,
                                                                     const RemoteSourceReadiness& readiness) {
    if (!entity) return "No source details";
    // Verified is tested before the attempt, because a verified source has an attempt too and
    // would otherwise read as failed.
    const char* echo = IsVerified(entity) ? "C-ECHO verified" : HasVerificationAttempt(entity) ? "C-ECHO failed" : "C-ECHO not run";
    const char* ready = readiness.QueryReady && readiness.RetrieveReady ? "Query/Retrieve ready"
                        : readiness.QueryReady                           ? "Query ready"
                        : readiness.RetrieveReady                        ? "Retrieve ready"
                                                                         : "Not query-ready";
    // Both parts are fixed, non-empty texts, which is what permits dereferencing the joined result
    // without a check.
    return *JoinDisplayParts(" | ", {echo, ready});
}

std::string ConnectionDashboardService::BuildRemoteSourceDetail(const RemoteAe* entity) {
    return BuildRemoteSourceDetail(entity, ResolveRemoteSourceReadiness(entity));
}

std::string ConnectionDashboardService::BuildRemoteSourceDetail(const RemoteAe* entity,
                                                                const RemoteSourceReadiness& readiness) {
    if (!entity) return "No remote source details are available.";
    // Turns a flag into an optional part, so a flag that is off leaves no gap between separators.
    // An enabled TLS source with both services ready and nothing else recorded reads "Enabled |
    // DICOM-TLS | Readiness query ready, retrieve ready | C-ECHO not run | Services not configured
    // | Query models not configured".
    const auto flag = [](bool on, const char* text) { return on ? std::optional<std::string>(text) : std::nullopt; };
    return JoinDisplayParts(" | ", {entity->IsEnabled ? "Enabled" : "Disabled", flag(entity->IsMarkedOffline, "Marked offline"),
                                    flag(entity->UseTls, "DICOM-TLS"), flag(entity->RequireAeAllowlist, "AE allowlist member"),
                                    BuildRemoteSourceReadinessDetail(&readiness), BuildRemoteVerificationDetail(entity),
                                    BuildServiceList(entity), BuildQueryModelList(entity), Normalize(entity->Notes)})
        .value_or("");
}

std::string ConnectionDashboardService::BuildRemoteSourceReadinessDetail(const RemoteSourceReadiness* readiness) {
    // Stands in for a null readiness. It has to live as long as the reference below, so it is a
    // local of the whole function.
    const RemoteSourceReadiness none;
    const auto& r = readiness ? *readiness : none;
    // The reason is shown only when the service is not ready. With a blank AE title the result is
    // "Readiness query missing-ae-title, retrieve missing-ae-title".
    const auto state = [](bool ready, const std::optional<std::string>& detail) {
        return ready ? std::string("ready") : Normalize(detail).value_or("not ready");
    };
    return "Readiness " + *JoinDisplayParts(", ", {"query " + state(r.QueryReady, r.QueryDetail),
                                                  "retrieve " + state(r.RetrieveReady, r.RetrieveDetail)});
}

std::string ConnectionDashboardService::BuildRemoteVerificationDetail(const RemoteAe* entity) {
    if (!entity || !HasVerificationAttempt(entity)) return "C-ECHO not run";
    // A failed attempt shows its recorded status after "C-ECHO", and "unknown" when only a time or
    // a detail exists. Status "timeout" with detail "no answer" and no time gives "C-ECHO timeout
    // (no answer)".
    const std::string outcome =
        IsVerified(entity) ? "C-ECHO verified" : "C-ECHO " + Normalize(entity->LastVerificationStatus).value_or("unknown");
    std::optional<std::string> detail;
    if (const auto d = Normalize(entity->LastVerificationDetail)) detail = "(" + *d + ")";
    std::optional<std::string> at;
    if (const auto t = FormatTimestamp(entity->LastVerificationAt)) at = "at " + *t;
    return *JoinDisplayParts(" ", {outcome, detail, at});
}

std::string ConnectionDashboardService::BuildServiceList(const RemoteAe* entity) {
    if (!entity) return "Services not configured";
    // Both lists are cleaned before the empty tests, so a list holding only blank entries counts
    // as not configured.
    const auto allowed = DistinctEntries(entity->AllowedServices);
    const auto observed = DistinctEntries(entity->ObservedServices);
    if (allowed.empty() && observed.empty()) return "Services not configured";
    if (observed.empty()) return "Configured services " + Join(allowed, ", ");
    if (allowed.empty()) return "Observed contexts " + Join(observed, ", ");
    // The separator is the one BuildRemoteSourceDetail uses, so the two halves read as separate
    // parts of that longer line.
    return "Configured services " + Join(allowed, ", ") + " | Observed contexts " + Join(observed, ", ");
}

std::string ConnectionDashboardService::BuildQueryModelList(const RemoteAe* entity) {
    if (!entity) return "Query models not configured";
    // Observed models replace the preferred ones completely; the two lists are not merged. The
    // reference avoids copying and is valid as long as the entity is.
    const auto& chosen = entity->ObservedQueryModels.empty() ? entity->PreferredQueryModels : entity->ObservedQueryModels;
    if (chosen.empty()) return "Query models not configured";
    return "Query models " + Join(chosen, ", ");
}

std::string ConnectionDashboardService::BuildRemoteSourceMetric(const RemoteAe* entity) {
    return BuildRemoteSourceMetric(entity, ResolveRemoteSourceReadiness(entity));
}

// Lists what works, not what is configured: a verified source with only query ready gives "C-ECHO
// / Query". With all three flags off the join has no value and the fallback applies.
std::string ConnectionDashboardService::BuildRemoteSourceMetric(const RemoteAe* entity,
                                                                const RemoteSourceReadiness& readiness) {
    if (!entity) return "No services";
    const auto flag = [](bool on, const char* text) { return on ? std::optional<std::string>(text) : std::nullopt; };
    return JoinDisplayParts(" / ", {flag(IsVerified(entity), "C-ECHO"), flag(readiness.QueryReady, "Query"),
                                    flag(readiness.RetrieveReady, "Retrieve")})
        .value_or("No services");
}

// ---- Capability slots ----

void ConnectionDashboardService::ApplyRemoteSourceCapabilities(ConnectionDashboardRow* row, const RemoteAe* entity) {
    if (!row) return;
    // Static so that the references below have an empty list to bind to when there is no entity,
    // without copying the entity's lists in the normal case.
    static const std::vector<std::string> none;
    const auto& allowed = entity ? entity->AllowedServices : none;
    const auto& observed = entity ? entity->ObservedServices : none;
    // Looks up one service token in both lists. A slot that cannot be observed ignores the
    // observed list even if the token appears there.
    const auto apply = [&](CapabilitySlot slot, const char* token, bool canBeObserved, const char* observedLabel,
                           const char* configuredLabel) {
        ApplyCapability(row, slot, canBeObserved && Contains(observed, token), Contains(allowed, token),
                        observedLabel ? std::optional<std::string>(observedLabel) : std::nullopt, configuredLabel);
    };
    apply(CapabilitySlot::Verification, "verification", true, "Observed", "Configured");
    // Must follow the Verification slot above, which writes the same three fields. A recorded
    // attempt outranks the service lists: with "verification" configured and a verified status,
    // the slot goes from Pending "Configured" to Ok "Verified".
    if (HasVerificationAttempt(entity)) {
        const bool verified = IsVerified(entity);
        row->VerificationCapabilityKind = verified ? StatusKind::Ok : StatusKind::Err;
        row->VerificationCapabilityLabel = verified ? "Verified" : "C-ECHO failed";
        row->VerificationCapabilityText = BuildRemoteVerificationDetail(entity);
    }
    apply(CapabilitySlot::Query, "remote-query", true, "Context observed", "Configured");
    apply(CapabilitySlot::Retrieve, "remote-retrieve", true, "Context observed", "Configured");
    apply(CapabilitySlot::StorageCommitment, "storage-commitment-callback", true, "Observed", "Callback configured");
    // A move destination is never seen in a verification's contexts, only configured.
    apply(CapabilitySlot::MoveDestination, "move-destination", false, nullptr, "Destination configured");
}

void ConnectionDashboardService::ApplyCapability(ConnectionDashboardRow* row, CapabilitySlot slot, bool observed,
                                                 bool configured, const std::optional<std::string>& observedLabel,
                                                 const std::optional<std::string>& configuredLabel) {
    if (!row) return;
    // Observed beats configured, and configured beats this default, which remains when the service
    // is in neither list.
    StatusKind kind = StatusKind::Idle;
    std::optional<std::string> label = std::string("Not configured");
    if (observed) {
        // An observed context for query or retrieve stays Pending, just like a configured one, and
        // only the label tells them apart. The other slots become Ok once observed.
        kind = slot == CapabilitySlot::Query || slot == CapabilitySlot::Retrieve ? StatusKind::Pending : StatusKind::Ok;
        label = observedLabel;
    } else if (configured) {
        kind = StatusKind::Pending;
        label = configuredLabel;
    }
    // Each slot owns three row fields: kind, label and text. A new slot needs a case here, since
    // there is no default and its fields would stay unset.
    switch (slot) {
    case CapabilitySlot::Verification:
        row->VerificationCapabilityKind = kind;
        row->VerificationCapabilityLabel = label;
        row->VerificationCapabilityText = BuildCapabilityText("C-ECHO", label);
        break;
    case CapabilitySlot::Query:
        row->QueryCapabilityKind = kind;
        row->QueryCapabilityLabel = label;
        row->QueryCapabilityText = BuildCapabilityText("C-FIND", label);
        break;
    case CapabilitySlot::Retrieve:
        row->RetrieveCapabilityKind = kind;
        row->RetrieveCapabilityLabel = label;
        row->RetrieveCapabilityText = BuildCapabilityText("C-GET", label);
        break;
    case CapabilitySlot::StorageCommitment:
        row->StorageCommitmentCapabilityKind = kind;
        row->StorageCommitmentCapabilityLabel = label;
        row->StorageCommitmentCapabilityText = BuildCapabilityText("Commitment", label);
        break;
    case CapabilitySlot::MoveDestination:
        row->MoveDestinationCapabilityKind = kind;
        row->MoveDestinationCapabilityLabel = label;
        row->MoveDestinationCapabilityText = BuildCapabilityText("C-MOVE", label);
        break;
    }
}

std::optional<std::string> ConnectionDashboardService::BuildCapabilityText(const std::string& serviceName,
                                                                           const std::optional<std::string>& label) {
    // The service name leads, as in "C-FIND Configured"; without a label only the name is left.
    return JoinDisplayParts(" ", {serviceName, label});
}

// ---- Linked rules ----

std::vector<ConnectionDashboardService::Rule> ConnectionDashboardService::FindAllLinkedAutomationRules(
    const RemoteAe* entity, const std::vector<Rule>& rules) {
    // Collects copies in the order of the input. A rule that matches by both title and profile is
    // still added once.
    std::vector<Rule> linked;
    if (!entity) return linked;
    const auto title = Normalize(entity->AETitle);
    const auto profile = Normalize(entity->ProfileId);
    for (const auto& rule : rules) {
        const auto reference = Normalize(rule.SourceReference);
        const auto ruleProfile = Normalize(rule.ProfileId);
        // Both sides must be present before they are compared. Without these tests a rule without
        // a source reference would link to every entity without a title.
        if ((title && reference && Text::EqualsIgnoreCase(*title, *reference)) ||
            (profile && ruleProfile && Text::EqualsIgnoreCase(*profile, *ruleProfile))) {
            linked.push_back(rule);
        }
    }
    return linked;
}

std::vector<ConnectionDashboardService::Rule> ConnectionDashboardService::FindLinkedAutomationRules(
    const RemoteAe* entity, const std::vector<Rule>& rules) {
    // Filtering again is harmless: a list that is already filtered for this entity comes back
    // unchanged, so callers may pass either the whole register or the linked rules.
    auto linked = FindAllLinkedAutomationRules(entity, rules);
    // Enabled rules come first, then names ignoring case; equal names keep their register order.
    // An enabled "Zeta", a disabled "Alpha" and an enabled "beta" become "beta", "Zeta", and
    // "Alpha" is cut off below.
    std::stable_sort(linked.begin(), linked.end(), [](const Rule& a, const Rule& b) {
        if (a.IsEnabled != b.IsEnabled) return a.IsEnabled;
        return CompareIgnoreCase(RuleDisplayKey(a), RuleDisplayKey(b)) < 0;
    });
    // Cutting must come after sorting, or an enabled rule late in the register could lose its
    // place to a disabled one.
    if (linked.size() > 2) linked.resize(2);
    return linked;
}

void ConnectionDashboardService::ApplyRemoteSourceAffordances(ConnectionDashboardRow* row, const RemoteAe* entity,
                                                              const std::vector<Rule>& rules) {
    if (!row) return;
    // Heading and texts all use this shortened list, so the number in the heading is the number of
    // rules shown, at most two, and not the number linked.
    const auto shown = FindLinkedAutomationRules(entity, rules);
    row->AuditActionLabel = "Audit pending";
    row->AuditPreviewDetail = "Audit table linkage is not implemented yet. C-ECHO audit paths are shown after Verify now.";
    row->LinkedRulesHeading =
        shown.empty() ? "LINKED AUTOMATION RULES - NONE" : "LINKED AUTOMATION RULES - " + Formats::Integer(static_cast<int64_t>(shown.size()));
    row->LinkedRulesPrimaryText = BuildLinkedRulesPrimaryText(shown);
    row->LinkedRulesDetailText = BuildLinkedRulesDetailText(shown);
}

std::string ConnectionDashboardService::BuildLinkedRulesPrimaryText(const std::vector<Rule>& rules) {
    std::vector<std::optional<std::string>> names;
    // A rule with neither name nor id contributes no part. If no rule contributes one, the join
    // has no value and the fallback text is used.
    for (const auto& rule : rules) names.push_back(Coalesce({rule.FriendlyName, rule.RuleId}));
    return JoinDisplayParts(" | ", names).value_or("No rules linked to this AE/profile");
}

std::string ConnectionDashboardService::BuildLinkedRulesDetailText(const std::vector<Rule>& rules) {
    std::vector<std::optional<std::string>> details;
    // The pointer refers to the loop element and is needed only for this call, which returns its
    // own text.
    for (const auto& rule : rules) details.push_back(BuildLinkedRuleDetail(&rule));
    return JoinDisplayParts(" | ", details)
        .value_or("Rules editor linkage is pending; existing configured rules did not reference this connection.");
}

std::optional<std::string> ConnectionDashboardService::BuildLinkedRuleDetail(const Rule* rule) {
    if (!rule) return std::nullopt;
    // The arrow is a fixed part, so trigger "a" and action "b" of an active rule give "Enabled a
    // -> b".
    return JoinDisplayParts(" ", {rule->IsEnabled ? "Enabled" : "Disabled", rule->TriggerKind, "->", rule->ActionKind});
}

// ---- Accept policy and latest run ----

void ConnectionDashboardService::ApplyRemoteSourceOperationState(ConnectionDashboardRow* row, const RemoteAe* entity,
                                                                 const std::vector<Rule>& rules) const {
    if (!row) return;
    // Only "auto", in any case, selects automatic acceptance. A missing, blank or unknown policy
    // ends in manual review, the more cautious choice.
    const auto policy = Normalize(entity ? entity->RetrieveAcceptPolicy : std::nullopt).value_or("manual");
    if (Text::EqualsIgnoreCase(policy, "auto")) {
        row->AcceptPolicyKind = StatusKind::Ok;
        row->AcceptPolicyLabel = "Auto accept";
        row->AcceptPolicyDetail =
            "Remote C-GET registers retained rows first, then invokes the existing Talvane DICOM processing path.";
    } else {
        row->AcceptPolicyKind = StatusKind::Warn;
        row->AcceptPolicyLabel = "Manual review";
        row->AcceptPolicyDetail =
            "Remote C-GET results remain in the retained repository until accepted through the protected Talvane path.";
    }
    // Holds all linked rules, not just the two shown. The pointer found next points into this
    // vector, so it must stay alive and unchanged until the run detail is built.
    const auto linked = FindAllLinkedAutomationRules(entity, rules);
    const Rule* latest = FindLatestRunRule(linked);
    if (!latest) {
        row->RuleRunKind = StatusKind::Idle;
        // Without a run, the label separates a source whose rules have not run from one that has
        // no rule. The count covers all linked rules and can exceed the number in the heading.
        if (!linked.empty()) {
            row->RuleRunLabel = "Not run";
            row->RuleRunDetail = Formats::Integer(static_cast<int64_t>(linked.size())) + " linked rule(s), no recorded run yet.";
        } else {
            row->RuleRunLabel = "No rule";
            row->RuleRunDetail = "No remote Query/Retrieve rule currently links to this source or profile.";
        }
        return;
    }
    const auto run = EvaluateRuleRun(latest);
    row->RuleRunKind = run.Kind;
    row->RuleRunLabel = run.Label;
    row->RuleRunDetail = BuildRuleRunDetail(latest);
}

// Returns a pointer into the given vector, or null if no rule has a run time; the caller must keep
// the vector alive while using it.
const ConnectionDashboardService::Rule* ConnectionDashboardService::FindLatestRunRule(const std::vector<Rule>& rules) {
    const Rule* latest = nullptr;
    Platform::Runtime::DateTimeOffset latestAt;
    for (const auto& rule : rules) {
        if (Text::IsBlank(rule.LastRunAt)) continue;
        // A time that cannot be parsed ranks lowest, yet its rule is still chosen when no other
        // has run, because the first candidate is taken without comparing. For 08:00, 09:00 and
        // 09:00 the second rule is returned.
        const auto at = ParseTimestampOrMin(rule.LastRunAt);
        // Among equal times the rule that comes first in the register wins.
        if (!latest || at > latestAt) {
            latest = &rule;
            latestAt = at;
        }
    }
    return latest;
}

StatusEvaluation ConnectionDashboardService::EvaluateRuleRun(const Rule* rule) {
    StatusEvaluation result;
    // A detail text alone does not count as a run; a status or a time is needed.
    if (!rule || (Text::IsBlank(rule->LastRunStatus) && Text::IsBlank(rule->LastRunAt))) {
        result.Kind = StatusKind::Idle;
        result.Label = "No run";
        return result;
    }
    // Status and detail are searched as one text, so a word in the detail can decide the result
    // even when the status says otherwise.
    const auto text = JoinDisplayParts(" ", {rule->LastRunStatus, rule->LastRunDetail});
    // The groups are tested from worst to best, and the order matters: status "completed" with
    // detail "1 skipped" is "Review", and "completed" with "2 failed" is "Failed". With success
    // tested first, both would read "Succeeded".
    if (ContainsAny(text, {"failed", "failure", "exception", "rejected", "unavailable"})) {
        result.Kind = StatusKind::Err;
        result.Label = "Failed";
    } else if (ContainsAny(text, {"partial", "skipped", "review", "warning", "needs"})) {
        result.Kind = StatusKind::Warn;
        result.Label = "Review";
    } else if (ContainsAny(text, {"success", "succeeded", "completed", "retained", "accepted"})) {
        result.Kind = StatusKind::Ok;
        result.Label = "Succeeded";
    } else {
        // A run took place, but its text has none of the known words, so it is reported without
        // judging the outcome.
        result.Kind = StatusKind::Idle;
        result.Label = "Recorded";
    }
    return result;
}

std::string ConnectionDashboardService::BuildRuleRunDetail(const Rule* rule) {
    if (!rule) return "No automation rule run has been recorded yet.";
    // The fixed last name guarantees at least one part, so the joined text can be dereferenced
    // even when time, status and detail are blank.
    return *JoinDisplayParts(" | ", {Coalesce({rule->FriendlyName, rule->RuleId, "Automation rule"}),
                                    FormatTimestamp(rule->LastRunAt), rule->LastRunStatus, rule->LastRunDetail});
}

// ---- Predicates of the aggregate status ----

bool ConnectionDashboardService::IsRemoteSourceEnabled(const RemoteAe* entity) { return entity && entity->IsEnabled; }

// A disabled source does not count as failed, in line with the branch order of
// EvaluateRemoteSource. The offline mark is not looked at here, so a source whose row reads
// "Offline" can still count as failed.
bool ConnectionDashboardService::IsRemoteSourceVerificationFailed(const RemoteAe* entity) {
    return IsRemoteSourceEnabled(entity) && HasVerificationAttempt(entity) && !IsVerified(entity);
}

// Readiness is demanded only of sources configured for query or retrieve, and one ready service is
// enough. A source with neither counts as usable as soon as it is verified.
bool ConnectionDashboardService::IsRemoteSourceVerifiedAndUsable(const RemoteAe* entity,
                                                                 const RemoteSourceReadiness& readiness) {
    return IsRemoteSourceEnabled(entity) && IsVerified(entity) &&
           (!RequiresRemoteQueryRetrieveReadiness(entity) || readiness.QueryReady || readiness.RetrieveReady);
}

// Verification is not required here, so a source can be ready by configuration before any C-ECHO
// has run. A source that has neither service configured is not counted.
bool ConnectionDashboardService::IsRemoteSourceQueryRetrieveReady(const RemoteAe* entity,
                                                                  const RemoteSourceReadiness& readiness) {
    return IsRemoteSourceEnabled(entity) && RequiresRemoteQueryRetrieveReadiness(entity) &&
           (readiness.QueryReady || readiness.RetrieveReady);
}

} // namespace TalWinRT
