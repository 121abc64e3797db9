/*
 * Collects evidence about HFA3 historical exports from traffic events, the local retained index
 * and the storage commitment journal, and turns it into counters, a summary line and a readiness
 * label. One evidence object is filled first; the surface builder then reads it and attaches a
 * panel to rows with the HFA3 profile. Traffic counts cover only the events passed in, while the
 * index and the journal each carry an availability flag, so that a failed read can be told from a
 * count of zero. Retained rows may be fetched for several sources together and handed in, which
 * saves separate queries. Despite the Async suffix, these methods return their results directly.
 */
#include "dashboard/service/ConnectionDashboardService.h"

#include "dicomhub/repository/DicomKeyMatch.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/services/LocalDicomStorageCommitmentService.h"
#include "platform/runtime/Text.h"

#include <set>
#include <unordered_set>

namespace TalWinRT {

using Platform::Runtime::Text;
using Service = ConnectionDashboardService;

namespace {

// Bounds the journal read, so the pending count describes recent transactions and not the whole
// journal.
constexpr int32_t kCommitmentTransactionLimit = 20;

// The space keeps a marker from forming by accident across the end of the detail and the start of
// the summary.
std::string SearchText(const DicomTrafficEventRow& e) { return e.Detail.value_or("") + " " + e.Summary.value_or(""); }

// An event without a category matches none.
bool CategoryIs(const DicomTrafficEventRow& e, std::string_view category) {
    return e.Category && Text::EqualsIgnoreCaseAscii(*e.Category, category);
}

std::string Counter(int32_t n) { return Service::FormatCounter(n); }

// Keys of the unique counts, compared ignoring case.
struct FoldedKeys {
    std::unordered_set<std::string> Keys;
    // Folding to lower case makes "1.2.AB" and "1.2.ab" one key. Only ASCII letters are folded.
    void Add(const std::string& key) { Keys.insert(Text::ToLowerAscii(key)); }
};

// A retained row joins the records unless one of its UID (ignoring case) is there already.
void KeepFirstOfUid(const LocalDicomIndexRecord& r, FoldedKeys& seen, std::vector<LocalDicomIndexRecord>& records) {
    // A row without a UID is dropped, since it could not be told apart from others. Among rows
    // with the same UID the first one in query order is kept.
    const auto uid = Service::Normalize(r.SopInstanceUid);
    // Inserts into the set directly because the result of the insert is needed. The key must be
    // folded just as in FoldedKeys::Add.
    if (uid && seen.Keys.insert(Text::ToLowerAscii(*uid)).second) {
        records.push_back(r);
    }
}

} // namespace

// Needs both the category and a marker, so the same words in an event of another category do not
// count as a receipt.
bool ConnectionDashboardService::IsRecentCStoreReceivedEvent(const DicomTrafficEventRow& e) {
    return CategoryIs(e, "Receive") && ContainsAny(SearchText(e), {"stage=c-store-accepted", "C-STORE accepted"});
}

// Unlike the receive check, this one ignores the category and relies on the markers alone.
bool ConnectionDashboardService::IsRecentTalvaneAcceptedEvent(const DicomTrafficEventRow& e) {
    return ContainsAny(SearchText(e), {"stage=accept-complete", "accepted-into-talvane"});
}

// Looks at the detail only; a marker that appears just in the summary is not counted.
bool ConnectionDashboardService::IsRecentDuplicateEvent(const DicomTrafficEventRow& e) {
    return ContainsAny(e.Detail, {"retained-duplicate-skipped"});
}

bool ConnectionDashboardService::IsRecentConflictEvent(const DicomTrafficEventRow& e) {
    return ContainsAny(e.Detail, {"retained-conflict-quarantined", "conflict quarantined"});
}

// This test and the failure test are independent. A transaction that first failed and later
// succeeded appears in both counts.
bool ConnectionDashboardService::IsRecentSucceededCommitmentEvent(const DicomTrafficEventRow& e) {
    return CategoryIs(e, "Storage Commitment") &&
           ContainsAny(SearchText(e), {"event-report-succeeded", "responseStatus=Success", "delivered=True"});
}

bool ConnectionDashboardService::IsRecentFailedCommitmentEvent(const DicomTrafficEventRow& e) {
    // The words "rejected" and "failed" are broad, so the category test and the pending markers
    // have to narrow them. An event that contains both "failed" and "pendingDurability=True" is
    // not a failure.
    const std::string text = SearchText(e);
    // A report held back until the cloud has the payload is waiting, not failing.
    return CategoryIs(e, "Storage Commitment") &&
           (ContainsAny(text, {"event-report-failed", "event-report-send-exception", "event-report-response-failed",
                               "rejected", "failed"}) ||
            IsErrorStageTrafficMessage(e.Detail)) &&
           !ContainsAny(text, {"pending-corlane-cloud-durability", "pendingDurability=True"});
}

// Whatever is not confirmed as succeeded counts as pending: a null snapshot, a missing state, and
// also a report whose delivery failed, because the sender still lacks its confirmation.
bool ConnectionDashboardService::IsPendingCommitmentTransaction(const LocalDicomStorageCommitmentTransactionSnapshot* snapshot) {
    if (!snapshot) {
        return true;
    }
    const auto state = Normalize(snapshot->Transaction.ReportDeliveryState);
    return !(state && Text::EqualsIgnoreCaseAscii(*state, "event-report-succeeded"));
}

std::vector<DicomTrafficEventRow> ConnectionDashboardService::ScopeHfa3TrafficEvents(
    const std::vector<DicomTrafficEventRow>& events, const std::optional<std::string>& sourceAETitle) {
    // Without a source there is nothing to filter by, so all events are returned.
    if (!Normalize(sourceAETitle)) {
        return events;
    }
    std::vector<DicomTrafficEventRow> scoped;
    for (const auto& e : events) {
        if (IsTrafficEventForSource(&e, sourceAETitle)) {
            scoped.push_back(e);
        }
    }
    return scoped;
}

// Counts distinct identities, not events. Three matching events of which two carry the same UID,
// even in different case, give 2.
int32_t ConnectionDashboardService::CountUniqueTrafficEvents(const std::vector<DicomTrafficEventRow>& events,
                                                             const std::function<bool(const DicomTrafficEventRow&)>& predicate,
                                                             std::string_view identityToken) {
    FoldedKeys keys;
    for (const auto& e : events) {
        // An empty predicate counts nothing; it does not mean that all events match.
        if (!predicate || !predicate(e)) {
            continue;
        }
        // The token value is preferred, from the detail before the summary. Without it the whole
        // text becomes the key, so identical messages count once and differing ones count
        // separately. Putting the whole text first would count each differing message about one
        // instance.
        const auto key = Coalesce({e.Detail ? ExtractTokenValue(*e.Detail, identityToken) : std::nullopt,
                                   e.Summary ? ExtractTokenValue(*e.Summary, identityToken) : std::nullopt, e.Detail,
                                   e.Summary});
        // An event with neither identifier nor text has no identity and is not counted.
        if (key) {
            keys.Add(*key);
        }
    }
    return static_cast<int32_t>(keys.Keys.size());
}

// Runs one query per SOP class and merges the rows. Exceptions from the store are not caught here;
// the evidence builder catches them and marks the index as unavailable.
std::vector<LocalDicomIndexRecord> ConnectionDashboardService::TryGetHfa3RetainedIndexRecordsAsync(
    const std::optional<std::string>& sourceWorkingName, bool* capped) {
    const auto source = Normalize(sourceWorkingName);
    std::vector<LocalDicomIndexRecord> records;
    // Shared by all classes, so a UID enters the result once even if it turns up under two of
    // them.
    FoldedKeys seen;
    bool anyAtLimit = false;
    const auto store = LocalDicomIndexStore::Instance();
    for (const auto& sopClass : Hfa3HistoricalExportSopClassUids) {
        LocalDicomQueryCriteria criteria;
        criteria.SopClassUid = sopClass;
        criteria.SourceWorkingName = source;
        criteria.MaxResults = Hfa3RetainedIndexPerSopClassLimit;
        const auto rows = store->QueryInstancesAsync(criteria);
        // The limit is per class: one class at its limit already hides rows.
        if (static_cast<int64_t>(rows.size()) >= Hfa3RetainedIndexPerSopClassLimit) {
            anyAtLimit = true;
        }
        for (const auto& r : rows) {
            KeepFirstOfUid(r, seen, records);
        }
    }
    // The flag is optional: a caller that does not need to know about the cap may pass null.
    if (capped) {
        *capped = anyAtLimit;
    }
    return records;
}

// Does for many sources what TryGetHfa3RetainedIndexRecordsAsync does for one, with one query per
// SOP class whatever the number of sources. The two must apply the same limit, matching and
// duplicate rules, or a source's counts would depend on which path was used.
std::map<std::string, ConnectionDashboardService::Hfa3RetainedRows>
ConnectionDashboardService::TryGetHfa3RetainedIndexRecordsBySourceAsync(const std::vector<std::string>& sources) {
    std::map<std::string, Hfa3RetainedRows> bySource;
    std::string anyOf;
    for (const auto& s : sources) {
        const auto source = Normalize(s);
        // Skips blank names and repeats. The map compares exactly, so names that differ only in
        // case get separate entries.
        if (!source || bySource.count(*source)) continue;
        // Creates an empty entry on purpose, so that a source without rows is still present in the
        // result.
        bySource[*source];
        // Joins the names with a backslash, the DICOM separator for multiple values: sources A and
        // B become A\B.
        anyOf += (anyOf.empty() ? "" : "\\") + *source;
    }
    // Stops before any query if no usable name is left; otherwise the source criterion would be
    // empty text.
    if (bySource.empty()) {
        return bySource;
    }
    // One set per source, because the same UID may be retained under two sources and then belongs
    // to both.
    std::map<std::string, FoldedKeys> seen;
    const auto store = LocalDicomIndexStore::Instance();
    for (const auto& sopClass : Hfa3HistoricalExportSopClassUids) {
        // Every row of any of the sources, in the order a source's own query returns its
        // rows; each source then takes its first rows up to the per-class limit, as its own
        // query would, matched as that query matches it.
        LocalDicomQueryCriteria criteria;
        criteria.SopClassUid = sopClass;
        criteria.SourceWorkingName = anyOf;
        // The shared query must not be cut at the per-class limit: one source with many rows could
        // use it up and leave the others short. The limit is applied per source in the loop below.
        criteria.MaxResults = INT32_MAX;
        const auto rows = store->QueryInstancesAsync(criteria);
        for (auto& [source, retained] : bySource) {
            int64_t taken = 0;
            for (const auto& r : rows) {
                if (taken >= Hfa3RetainedIndexPerSopClassLimit) break;
                if (!DicomKeyMatch::Matches(DicomKeyMatch::Kind::Text, r.SourceWorkingName, source)) continue;
                // Counts a matching row before duplicates are removed, since a source's own query
                // would also spend its limit on such a row.
                ++taken;
                KeepFirstOfUid(r, seen[source], retained.Records);
            }
            // Reaching the limit exactly already counts as capped, as in the single-source path.
            // The flag is not reset, so one full class marks the source for good.
            if (taken >= Hfa3RetainedIndexPerSopClassLimit) {
                retained.Capped = true;
            }
        }
    }
    return bySource;
}

// Fills the evidence in three steps: traffic counts, retained index, commitment journal. The two
// store reads have separate try blocks, so a failure in one leaves the results of the others
// usable. Pass retained rows only if they were fetched for the same source, as their scope is not
// checked here.
Hfa3HistoricalExportEvidence ConnectionDashboardService::TryBuildHfa3HistoricalExportEvidenceAsync(
    const std::vector<DicomTrafficEventRow>& traffic, const std::optional<std::string>& sourceAETitle,
    const Hfa3RetainedRows* retained) {
    Hfa3HistoricalExportEvidence evidence;
    evidence.SourceAETitle = Normalize(sourceAETitle);
    const auto scoped = ScopeHfa3TrafficEvents(traffic, evidence.SourceAETitle);
    evidence.SupportLogParsedEventCount = static_cast<int32_t>(scoped.size());
    evidence.SupportLogScopeText =
        evidence.SourceAETitle
            ? "Recent support-log tail filtered to peer AE " + *evidence.SourceAETitle + " when peer identity was present."
            : std::string("Recent support-log tail was not scoped to a single source AE.");

    // Counting by instance UID means that an instance sent again, or logged more than once, still
    // counts as one.
    evidence.RecentReceivedCount = CountUniqueTrafficEvents(scoped, IsRecentCStoreReceivedEvent, "sopInstanceUid");
    evidence.RecentAcceptedCount = CountUniqueTrafficEvents(scoped, IsRecentTalvaneAcceptedEvent, "sopInstanceUid");
    evidence.RecentDuplicateCount = CountUniqueTrafficEvents(scoped, IsRecentDuplicateEvent, "sopInstanceUid");
    evidence.RecentConflictCount = CountUniqueTrafficEvents(scoped, IsRecentConflictEvent, "sopInstanceUid");
    // Commitment events are counted by transaction, because one transaction can cover many
    // instances.
    evidence.RecentSucceededCommitmentCount =
        CountUniqueTrafficEvents(scoped, IsRecentSucceededCommitmentEvent, "transactionUid");
    evidence.RecentFailedCommitmentCount = CountUniqueTrafficEvents(scoped, IsRecentFailedCommitmentEvent, "transactionUid");

    try {
        // Checks the pointer first, so null simply starts as not capped. The query path then
        // overwrites the value.
        bool capped = retained && retained->Capped;
        // Prefetched rows are copied because the caller keeps its own; a query result needs no
        // such copy.
        auto records = retained ? retained->Records : TryGetHfa3RetainedIndexRecordsAsync(evidence.SourceAETitle, &capped);
        evidence.RetainedIndexAvailable = true;
        evidence.RetainedIndexSourceScoped = evidence.SourceAETitle.has_value();
        // The size and the confirmed count must be taken before the records are moved into the
        // evidence further down.
        evidence.RetainedIndexCount = static_cast<int32_t>(records.size());
        int32_t confirmed = 0;
        // Confirmed rows are counted among the retained ones, so this number cannot exceed the
        // retained count.
        for (const auto& r : records) {
            if (LocalDicomRepositoryService::IsCloudOriginalDurable(&r)) ++confirmed;
        }
        evidence.CloudConfirmedIndexCount = confirmed;
        evidence.RetainedIndexCapped = capped;
        evidence.RetainedIndexRows = std::move(records);
    } catch (...) {
        // The flag may already be true if the failure came after the rows were fetched, so it has
        // to be set back here.
        evidence.RetainedIndexAvailable = false;
    }

    try {
        auto transactions = LocalDicomStorageCommitmentService::Instance()->GetRecentTransactionsAsync(
            evidence.SourceAETitle, Hfa3HistoricalExportSopClassUids, kCommitmentTransactionLimit);
        evidence.CommitmentJournalAvailable = true;
        int32_t pending = 0;
        // Runs before the transactions are moved into the evidence, for the same reason as the
        // retained count.
        for (const auto& t : transactions) {
            if (IsPendingCommitmentTransaction(&t)) ++pending;
        }
        evidence.PendingCommitmentCount = pending;
        evidence.CommitmentTransactions = std::move(transactions);
    } catch (...) {
        evidence.CommitmentJournalAvailable = false;
    }
    return evidence;
}

bool ConnectionDashboardService::IsHfa3Profile(const std::optional<std::string>& profileId) {
    const auto p = Normalize(profileId);
    return p && Text::EqualsIgnoreCaseAscii(*p, "zeiss-hfa3-forum-replacement");
}

ConnectionDashboardEvidenceCounterRow ConnectionDashboardService::BuildEvidenceCounter(const std::string& label,
                                                                                       const std::string& countText,
                                                                                       const std::string& detailText,
                                                                                       StatusKind kind) {
    ConnectionDashboardEvidenceCounterRow row;
    row.Label = label;
    row.CountText = countText;
    row.DetailText = detailText;
    row.StatusKind = kind;
    return row;
}

// Builds ten counters in a fixed display order. Null evidence produces the same ten rows from
// default values, so the layout does not change while evidence is absent.
std::vector<ConnectionDashboardEvidenceCounterRow> ConnectionDashboardService::BuildHfa3HistoricalExportCounters(
    const Hfa3HistoricalExportEvidence* evidenceOrNull, const std::optional<std::string>& durabilityPolicy) {
    const Hfa3HistoricalExportEvidence empty;
    // Binds a reference, so the retained rows are not copied. The empty object has to be declared
    // first and outlive it.
    const auto& e = evidenceOrNull ? *evidenceOrNull : empty;
    const auto policy = Normalize(durabilityPolicy);
    // A missing policy and any policy other than corlane-cloud are treated alike: both show a
    // warning and the setup hint.
    const bool cloud = policy && Text::EqualsIgnoreCaseAscii(*policy, "corlane-cloud");
    // Zero is shown as idle and not as a problem, since it may just mean that nothing has been
    // sent yet.
    const auto okOrIdle = [](bool ok) { return ok ? StatusKind::Ok : StatusKind::Idle; };
    const auto warnOrIdle = [](bool warn) { return warn ? StatusKind::Warn : StatusKind::Idle; };
    std::vector<ConnectionDashboardEvidenceCounterRow> rows;
    rows.push_back(BuildEvidenceCounter(
        "Commitment policy", policy.value_or("not set"),
        cloud ? "HFA3/FORUM callback success waits for confirmed Corlane cloud mapping."
              : "Review setup: HFA3/FORUM replacement should use corlane-cloud before batch or delete/reset guidance.",
        cloud ? StatusKind::Ok : StatusKind::Warn));
    rows.push_back(BuildEvidenceCounter("Received", Counter(e.RecentReceivedCount), "C-STORE accepts in the support log tail.",
                                        okOrIdle(e.RecentReceivedCount > 0)));
    // Green needs both an available index and at least one row, and the detail says whether the
    // number may be a lower bound.
    rows.push_back(BuildEvidenceCounter(
        "Retained", FormatAvailableCounter(e.RetainedIndexAvailable, e.RetainedIndexCount),
        e.RetainedIndexAvailable ? std::string("Persisted HFA3 Raw Data, Encapsulated PDF, Ophthalmic Photography, and OPV edge rows") +
                                       (e.RetainedIndexCapped ? "; count may be capped." : ".")
                                 : std::string("Retained index unavailable during dashboard refresh."),
        okOrIdle(e.RetainedIndexAvailable && e.RetainedIndexCount > 0)));
    rows.push_back(BuildEvidenceCounter("Accepted", Counter(e.RecentAcceptedCount),
                                        "Talvane accept events observed in the support log tail.",
                                        okOrIdle(e.RecentAcceptedCount > 0)));
    // Uses the retained index's availability flag because the confirmed count is derived from
    // those same rows.
    rows.push_back(BuildEvidenceCounter("Cloud confirmed",
                                        FormatAvailableCounter(e.RetainedIndexAvailable, e.CloudConfirmedIndexCount),
                                        e.RetainedIndexAvailable ? "Persisted retained rows with confirmed cloud-original mapping."
                                                                 : "Cloud mapping index unavailable during dashboard refresh.",
                                        okOrIdle(e.CloudConfirmedIndexCount > 0)));
    rows.push_back(BuildEvidenceCounter("Duplicates", Counter(e.RecentDuplicateCount),
                                        "Exact retained duplicate skips in recent support traffic.",
                                        warnOrIdle(e.RecentDuplicateCount > 0)));
    rows.push_back(BuildEvidenceCounter("Conflicts", Counter(e.RecentConflictCount),
                                        "Same-SOP different-content quarantines in recent support traffic.",
                                        warnOrIdle(e.RecentConflictCount > 0)));
    rows.push_back(BuildEvidenceCounter("Commitments pending",
                                        FormatAvailableCounter(e.CommitmentJournalAvailable, e.PendingCommitmentCount),
                                        e.CommitmentJournalAvailable ? "Persisted outstanding Storage Commitment transactions."
                                                                     : "Commitment journal unavailable during dashboard refresh.",
                                        warnOrIdle(e.PendingCommitmentCount > 0)));
    // Succeeded and failed come from the traffic events, pending from the journal, so the three
    // numbers need not add up to one total.
    rows.push_back(BuildEvidenceCounter("Commitments succeeded", Counter(e.RecentSucceededCommitmentCount),
                                        "Successful N-EVENT-REPORT evidence in the support log tail.",
                                        okOrIdle(e.RecentSucceededCommitmentCount > 0)));
    // The one counter that shows an error; duplicates, conflicts and pending commitments only
    // warn.
    rows.push_back(BuildEvidenceCounter("Commitments failed", Counter(e.RecentFailedCommitmentCount),
                                        "Rejected or failed Storage Commitment evidence in the support log tail.",
                                        e.RecentFailedCommitmentCount > 0 ? StatusKind::Err : StatusKind::Idle));
    return rows;
}

std::string ConnectionDashboardService::BuildHfa3SenderText(const RemoteAe* entity) {
    // A null entity is read as an empty one, so the sender name falls back to "unknown".
    const RemoteAe empty;
    const auto& e = entity ? *entity : empty;
    return JoinDisplayParts(" | ", {"HFA3 sender " + Coalesce({e.FriendlyName, e.AETitle, std::string("unknown")}).value_or("unknown"),
                                    Normalize(e.AETitle), BuildEndpoint(e.Host, e.Port)})
        .value_or("");
}

std::string ConnectionDashboardService::BuildHfa3ReceiverText(const DicomSettings* settings, const ListenerStatus* status) {
    // The AE title reported by the listener comes before the configured one, as the settings may
    // differ from what is in use. A fixed name is the last resort.
    const auto aeTitle = Coalesce({status ? status->AETitle : std::nullopt,
                                   settings ? std::optional<std::string>(settings->AETitle()) : std::nullopt,
                                   std::string("Talvane")})
                             .value_or("Talvane");
    // A listener port of 0 counts as unknown. With status port 0 and configured port 11112, the
    // result is 11112; with neither source it stays 0 and the text speaks of the configured port.
    const int32_t port = status && status->Port > 0 ? status->Port : (settings ? settings->Port() : 0);
    auto bind = status ? Normalize(status->IPAddress) : std::nullopt;
    if (bind && port > 0) {
        *bind += ":" + Counter(port);
    }
    return JoinDisplayParts(" | ", {"Talvane receiver AE " + aeTitle,
                                    port > 0 ? "port " + Counter(port) : std::string("configured DICOM port"),
                                    std::string("Use this workstation's reachable IP or DNS as the HFA3 destination"),
                                    bind ? std::optional<std::string>("listener bind " + *bind) : std::nullopt})
        .value_or("");
}

std::string ConnectionDashboardService::BuildHfa3EvidenceSummary(const Hfa3HistoricalExportEvidence* evidence) {
    const Hfa3HistoricalExportEvidence empty;
    const auto& e = evidence ? *evidence : empty;
    // A capped count gets a plus sign, so 12 reads "12+" and is not taken for the full number.
    const std::string retained =
        FormatAvailableCounter(e.RetainedIndexAvailable, e.RetainedIndexCount) + (e.RetainedIndexCapped ? "+" : "");
    // "Observed" marks numbers from recent traffic, while "index" and "journal" mark stored ones,
    // so a reader can see why they may differ.
    return "Evidence: received observed " + Counter(e.RecentReceivedCount) + ", retained index " + retained +
           ", accepted observed " + Counter(e.RecentAcceptedCount) + ", cloud-confirmed index " +
           FormatAvailableCounter(e.RetainedIndexAvailable, e.CloudConfirmedIndexCount) + ", duplicate observed " +
           Counter(e.RecentDuplicateCount) + ", conflict observed " + Counter(e.RecentConflictCount) +
           ", commitments pending journal " + FormatAvailableCounter(e.CommitmentJournalAvailable, e.PendingCommitmentCount) +
           ", succeeded observed " + Counter(e.RecentSucceededCommitmentCount) + ", failed observed " +
           Counter(e.RecentFailedCommitmentCount);
}

// Picks one state by priority: listener, then problems, then proof of a test, then the request for
// one. Reordering the branches would let good evidence hide a stopped listener or a conflict.
void ConnectionDashboardService::EvaluateHfa3Readiness(ConnectionDashboardHfa3HistoricalExportRunSurface& panel,
                                                       const ListenerStatus* status,
                                                       const Hfa3HistoricalExportEvidence& e) {
    // Read from the same evidence as the counters beside it, so the two never disagree.
    if (!status || status->State != DicomReceiver::ListenerState::Running) {
        panel.ReadinessKind = StatusKind::Pending;
        panel.ReadinessLabel = "Listener offline";
    } else if (e.RecentConflictCount > 0 || e.RecentFailedCommitmentCount > 0) {
        // A single conflict or failed commitment is enough here, however many instances arrived
        // well.
        panel.ReadinessKind = StatusKind::Warn;
        panel.ReadinessLabel = "Review evidence";
    } else if (e.RecentReceivedCount > 0 && e.RetainedIndexAvailable && e.RetainedIndexCount > 0) {
        // Needs a recent receipt as well as a retained row. The two are separate counts and are
        // not matched to the same instance.
        panel.ReadinessKind = StatusKind::Ok;
        panel.ReadinessLabel = "Test evidence observed";
    } else {
        // Also reached when the index could not be read, so an unavailable index does not produce
        // a positive label.
        panel.ReadinessKind = StatusKind::Pending;
        panel.ReadinessLabel = "Test exam required";
    }
}

void ConnectionDashboardService::ApplyHfa3HistoricalExportSurface(ConnectionDashboardRow* row, const RemoteAe* entity,
                                                                  const DicomSettings* settings, const ListenerStatus* status,
                                                                  const Hfa3HistoricalExportEvidence* evidence) {
    // Rows of other profiles, and calls without a row or entity, are left untouched, so this can
    // be called for each row without checking first.
    if (!row || !entity || !IsHfa3Profile(entity->ProfileId)) {
        return;
    }
    const Hfa3HistoricalExportEvidence empty;
    const auto& e = evidence ? *evidence : empty;
    // The panel is built locally and moved into the row at the end, so the row does not hold a
    // half-filled panel if a step throws.
    ConnectionDashboardHfa3HistoricalExportRunSurface panel;
    EvaluateHfa3Readiness(panel, status, e);
    panel.Title = "HFA3 to Corlane historical import";
    panel.SenderText = BuildHfa3SenderText(entity);
    panel.ReceiverText = BuildHfa3ReceiverText(settings, status);
    // This and the other gate texts are fixed guidance that does not react to the evidence.
    // Progress is shown by the readiness label and the counters.
    panel.TestExamGateText =
        "Gate 1: configure the HFA3 FORUM/DICOM destination to this Talvane receiver, confirm Manual Data Export is "
        "visible, then send one HFA3 test exam by C-STORE before any historical batch.";
    panel.AcceptanceGateText =
        "Acceptance gate: HFA3 Raw Data and EPDF/report objects must be accepted by Talvane, retained/indexed, and saved "
        "through Corlane cloud mapping. OPV is a filesystem/media fallback, not the normal HFA3 DICOM network payload.";
    panel.CommitmentGateText =
        "Commitment gate: HFA3/FORUM Storage Commitment success is corlane-cloud only, after confirmed Corlane cloud "
        "mapping for the payload.";
    panel.EvidenceScopeText =
        "Evidence mixes persisted retained-index/commitment-journal counts with observed recent support-log counters for "
        "inbound HFA3 receive proof.";
    panel.NextStepText =
        "Next: verify the HFA3 AE, point HFA3 at the receiver AE/port, confirm Manual Data Export, send one test exam, "
        "refresh, then compare received, cloud-confirmed, duplicate/conflict, and commitment counters.";
    panel.SummaryArtifactText = "Optional support proof for the current HFA3-to-Corlane inbound counters.";
    // The durability policy comes from the remote entity's settings and not from the evidence, so
    // the policy counter works even without evidence.
    panel.Counters = BuildHfa3HistoricalExportCounters(&e, entity->StorageCommitmentDurabilityPolicy);
    // The flag and the panel are set together, so code that sees the flag also finds the panel
    // filled.
    row->HasHfa3HistoricalExportSurface = true;
    row->Hfa3HistoricalExport = std::move(panel);
}

} // namespace TalWinRT
