/*
 * Turns a row, its HFA3 surface, the gathered evidence, the settings and the listener status into
 * the two forms of the proof summary, an ordered JSON document and a markdown text. Both builders
 * first pass their arguments through Resolve, which fills in a missing surface or evidence record,
 * and then read from that one set. The row builders group, sort and cap the evidence lists for the
 * JSON document, and the markdown reuses the grouping by SOP class. Nothing is written to disk and
 * no state is kept between calls. Texts go through Normalize, so a missing value shows as null in
 * JSON and as a fallback wording in markdown.
 */
#include "dashboard/service/ConnectionDashboardService.h"

#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

#include <algorithm>
#include <climits>

namespace TalWinRT {

using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;
using Platform::Runtime::Text;
using Json = nlohmann::ordered_json;

namespace {

// These caps bound the lists in the JSON document only. The totals beside them come from the
// evidence record and are not cut by them.
constexpr int32_t kSampleRowLimit = 25;
constexpr int32_t kTransactionRowLimit = 20;
constexpr int32_t kReferenceRowLimit = 50;
constexpr const char* kCrLf = "\r\n";

// The UIDs serve both the name lookup and the payload scope of the two outputs, so a change here
// shows in all three places.
constexpr const char* kRawData = "1.2.840.10008.5.1.4.1.1.66";
constexpr const char* kEncapsulatedPdf = "1.2.840.10008.5.1.4.1.1.104.1";
constexpr const char* kOphthalmicPhotography8Bit = "1.2.840.10008.5.1.4.1.1.77.1.5.1";
constexpr const char* kVisualFieldStaticPerimetry = "1.2.840.10008.5.1.4.1.1.80.1";

// A value that Normalize drops is written as null instead of being left out, so readers find the
// same keys in each document.
Json N(const std::optional<std::string>& value) {
    const auto v = ConnectionDashboardService::Normalize(value);
    return v ? Json(*v) : Json(nullptr);
}

// Sort key in which a missing value counts as the empty text. It comes first in ascending order
// and last in descending order.
std::string Key(const std::optional<std::string>& value) { return ConnectionDashboardService::Normalize(value).value_or(""); }

bool LessIgnoreCase(const std::string& a, const std::string& b) { return ConnectionDashboardService::CompareIgnoreCase(a, b) < 0; }

// Row, Settings and Status are borrowed and may be null; the caller keeps them alive while a
// builder runs. Surface and Evidence are held by value, so the builders can read them without null
// checks.
struct Inputs {
    const ConnectionDashboardRow* Row;
    ConnectionDashboardHfa3HistoricalExportRunSurface Surface;
    Hfa3HistoricalExportEvidence Evidence;
    const ConnectionDashboardService::DicomSettings* Settings;
    const ConnectionDashboardService::ListenerStatus* Status;
};

// A surface passed in wins over the one held by the row, because the caller may have rebuilt it
// with newer counters. With neither, the surface stays at its defaults, and missing evidence gives
// a default record in the same way.
Inputs Resolve(const ConnectionDashboardRow* row, const ConnectionDashboardHfa3HistoricalExportRunSurface* surface,
               const Hfa3HistoricalExportEvidence* evidence, const ConnectionDashboardService::DicomSettings* settings,
               const ConnectionDashboardService::ListenerStatus* status) {
    Inputs in{row, {}, {}, settings, status};
    if (surface) {
        in.Surface = *surface;
    } else if (row && row->Hfa3HistoricalExport) {
        in.Surface = *row->Hfa3HistoricalExport;
    }
    if (evidence) {
        in.Evidence = *evidence;
    }
    return in;
}

// A missing status counts as not listening, and so does each state other than Running.
bool IsListening(const ConnectionDashboardService::ListenerStatus* status) {
    return status && status->State == DicomReceiver::ListenerState::Running;
}

std::string Digits(int64_t n) { return Formats::Integer(n); }

} // namespace

// The names are part of the written artifacts, so renaming one changes what readers of the JSON
// find under "kind" and "statusKind".
std::string ConnectionDashboardService::StatusKindName(StatusKind kind) {
    switch (kind) {
    case StatusKind::Ok: return "Ok";
    case StatusKind::Warn: return "Warn";
    case StatusKind::Err: return "Err";
    case StatusKind::Pending: return "Pending";
    case StatusKind::Idle: return "Idle";
    }
    // Reached only by a value outside the listed kinds, which is then written as its number.
    return Digits(static_cast<int32_t>(kind));
}

// A UID that is not among the four is returned itself, so the result still tells the reader which
// class it was. The comparison is exact, on the normalized text.
std::string ConnectionDashboardService::ResolveHfa3SopClassName(const std::optional<std::string>& sopClassUid) {
    const auto uid = Normalize(sopClassUid);
    if (!uid) return "Unknown SOP class";
    if (*uid == kVisualFieldStaticPerimetry) return "Ophthalmic Visual Field Static Perimetry";
    if (*uid == kEncapsulatedPdf) return "Encapsulated PDF";
    if (*uid == kRawData) return "Raw Data";
    if (*uid == kOphthalmicPhotography8Bit) return "Ophthalmic Photography 8-Bit";
    return *uid;
}

// Counts the records of each SOP class and how many of them are durable in the cloud. Two Raw Data
// records, one of them durable, and one record without a class give a "Raw Data" row with 2 and 1
// and an "unknown" row with 1 and, if that record is not durable, 0.
std::vector<Json> ConnectionDashboardService::BuildHfa3RetainedBySopClassRows(const std::vector<LocalDicomIndexRecord>& records) {
    struct Group {
        std::string Key;
        int32_t Count = 0;
        int32_t CloudConfirmed = 0;
    };
    std::vector<Group> groups;
    for (const auto& r : records) {
        // Records without a class share one group. Its key is a real text by the time the name is
        // looked up, so that row is named "unknown" and not "Unknown SOP class".
        const std::string key = Normalize(r.SopClassUid).value_or("unknown");
        // Keys that differ only in case fall into one group, which keeps the spelling seen first.
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return CompareIgnoreCase(g.Key, key) == 0; });
        if (it == groups.end()) {
            groups.push_back(Group{key});
            // push_back may move the elements and leave the old iterator invalid, so it is taken
            // anew before the counts are raised.
            it = groups.end() - 1;
        }
        ++it->Count;
        if (LocalDicomRepositoryService::IsCloudOriginalDurable(&r)) ++it->CloudConfirmed;
    }
    // Sorted by the name shown, not by UID. Groups with equal names keep the order in which they
    // were first seen.
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        return LessIgnoreCase(ResolveHfa3SopClassName(a.Key), ResolveHfa3SopClassName(b.Key));
    });
    std::vector<Json> rows;
    for (const auto& g : groups) {
        Json o;
        o["sopClassUid"] = g.Key;
        o["name"] = ResolveHfa3SopClassName(g.Key);
        o["count"] = g.Count;
        o["cloudConfirmedCount"] = g.CloudConfirmed;
        rows.push_back(std::move(o));
    }
    return rows;
}

// Lists the newest records first, up to the limit. The sort moves pointers into the caller's
// vector, so no record is copied, and the rows made from them own their values.
std::vector<Json> ConnectionDashboardService::BuildHfa3RetainedSampleRows(const std::vector<LocalDicomIndexRecord>& records,
                                                                          int32_t maxRows) {
    std::vector<const LocalDicomIndexRecord*> sorted;
    for (const auto& r : records) sorted.push_back(&r);
    std::stable_sort(sorted.begin(), sorted.end(), [](const LocalDicomIndexRecord* a, const LocalDicomIndexRecord* b) {
        // The times are compared as text, so the order follows time only while the stamps share
        // one sortable form. Records without a time go to the end.
        const int byTime = CompareIgnoreCase(Key(a->ReceivedUtc), Key(b->ReceivedUtc));
        if (byTime != 0) return byTime > 0;
        // Equal times fall back to the instance UID in ascending order, so the choice of rows at
        // the cut does not hang on the input order unless the UIDs are equal too.
        return CompareIgnoreCase(Key(a->SopInstanceUid), Key(b->SopInstanceUid)) < 0;
    });
    // Zero or a negative number selects the default instead of an empty list: 0 gives 25 rows, 10
    // gives 10.
    const size_t limit = static_cast<size_t>(maxRows > 0 ? maxRows : kSampleRowLimit);
    std::vector<Json> rows;
    for (size_t i = 0; i < sorted.size() && i < limit; ++i) {
        const auto& r = *sorted[i];
        Json o;
        o["sopInstanceUid"] = N(r.SopInstanceUid);
        o["studyInstanceUid"] = N(r.StudyInstanceUid);
        o["seriesInstanceUid"] = N(r.SeriesInstanceUid);
        o["sopClassUid"] = N(r.SopClassUid);
        o["sopClassName"] = ResolveHfa3SopClassName(r.SopClassUid);
        o["patientId"] = N(r.PatientId);
        o["patientName"] = N(r.PatientName);
        o["studyDate"] = N(r.StudyDate);
        o["receivedUtc"] = N(r.ReceivedUtc);
        o["sourceKind"] = N(r.SourceKind);
        o["sourceWorkingName"] = N(r.SourceWorkingName);
        o["filePath"] = N(r.FilePath);
        o["fileSizeBytes"] = r.FileSizeBytes;
        o["contentSha256"] = N(r.ContentSha256);
        o["cloudOriginalState"] = N(r.CloudOriginalState);
        o["cloudMappingLastSeenUtc"] = N(r.CloudMappingLastSeenUtc);
        o["retentionState"] = N(r.RetentionState);
        rows.push_back(std::move(o));
    }
    return rows;
}

// Keeps the order of the request by sorting on ReferenceIndex before the cut, so a long list loses
// its highest indexes. A limit of zero or less means 50.
std::vector<Json> ConnectionDashboardService::BuildHfa3CommitmentReferenceRows(
    const std::vector<LocalDicomStorageCommitmentReferenceRecord>& references, int32_t maxRows) {
    std::vector<const LocalDicomStorageCommitmentReferenceRecord*> sorted;
    for (const auto& r : references) sorted.push_back(&r);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->ReferenceIndex < b->ReferenceIndex; });
    const size_t limit = static_cast<size_t>(maxRows > 0 ? maxRows : kReferenceRowLimit);
    std::vector<Json> rows;
    for (size_t i = 0; i < sorted.size() && i < limit; ++i) {
        const auto& r = *sorted[i];
        Json o;
        o["referenceIndex"] = r.ReferenceIndex;
        o["sopClassUid"] = N(r.SopClassUid);
        o["sopClassName"] = ResolveHfa3SopClassName(r.SopClassUid);
        o["sopInstanceUid"] = N(r.SopInstanceUid);
        o["commitmentState"] = N(r.CommitmentState);
        // Null says that no code was recorded, which keeps it apart from a recorded code of 0.
        o["failureReasonCode"] = r.FailureReasonCode ? Json(*r.FailureReasonCode) : Json(nullptr);
        o["failureDetail"] = N(r.FailureDetail);
        o["retainedFilePath"] = N(r.RetainedFilePath);
        o["retainedContentSha256"] = N(r.RetainedContentSha256);
        o["cloudOriginalState"] = N(r.CloudOriginalState);
        o["cloudMappingLastSeenUtc"] = N(r.CloudMappingLastSeenUtc);
        rows.push_back(std::move(o));
    }
    return rows;
}

// Newest request first, compared as text like the retained rows; requests with equal times stay in
// input order. A limit of zero or less means 20.
std::vector<Json> ConnectionDashboardService::BuildHfa3CommitmentTransactionRows(
    const std::vector<LocalDicomStorageCommitmentTransactionSnapshot>& snapshots, int32_t maxRows) {
    std::vector<const LocalDicomStorageCommitmentTransactionSnapshot*> sorted;
    for (const auto& s : snapshots) sorted.push_back(&s);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        return CompareIgnoreCase(Key(a->Transaction.RequestReceivedUtc), Key(b->Transaction.RequestReceivedUtc)) > 0;
    });
    const size_t limit = static_cast<size_t>(maxRows > 0 ? maxRows : kTransactionRowLimit);
    std::vector<Json> rows;
    for (size_t i = 0; i < sorted.size() && i < limit; ++i) {
        const auto& t = sorted[i]->Transaction;
        Json o;
        o["transactionUid"] = N(t.TransactionUid);
        o["requestorAETitle"] = N(t.RequestorAETitle);
        o["reportDestinationAETitle"] = N(t.ReportDestinationAETitle);
        o["reportDestinationHost"] = N(t.ReportDestinationHost);
        o["reportDestinationPort"] = t.ReportDestinationPort;
        o["requestReceivedUtc"] = N(t.RequestReceivedUtc);
        o["reportDeliveryState"] = N(t.ReportDeliveryState);
        o["durabilityPolicy"] = N(t.DurabilityPolicy);
        o["successCount"] = t.SuccessCount;
        o["failureCount"] = t.FailureCount;
        o["reportAttemptCount"] = t.ReportAttemptCount;
        o["lastReportAttemptUtc"] = N(t.LastReportAttemptUtc);
        o["lastReportCompletedUtc"] = N(t.LastReportCompletedUtc);
        o["lastReportFailureDetail"] = N(t.LastReportFailureDetail);
        // The cap applies to each transaction on its own. With 20 transactions of 50 references,
        // the document holds at most 1000 reference rows.
        o["referencedInstances"] = BuildHfa3CommitmentReferenceRows(sorted[i]->ReferencedInstances, kReferenceRowLimit);
        rows.push_back(std::move(o));
    }
    return rows;
}

// Builds the document section by section. The JSON type keeps keys in the order of insertion, so
// the order of the statements is the order in the file. Row, settings and status may each be null;
// their fields then become null, zero, false or a default.
Json ConnectionDashboardService::BuildHfa3MigrationRunSummaryArtifact(
    const ConnectionDashboardRow* row, const ConnectionDashboardHfa3HistoricalExportRunSurface* surface,
    const Hfa3HistoricalExportEvidence* evidence, const DicomSettings* settings, const ListenerStatus* status,
    const DateTimeOffset& collectedAt) {
    const Inputs in = Resolve(row, surface, evidence, settings, status);
    const auto& e = in.Evidence;
    const auto& s = in.Surface;

    Json doc;
    doc["artifactType"] = "hfa3-inbound-proof-summary";
    doc["collectedAtLocal"] = Formats::RoundTrip(collectedAt);
    doc["collectedLocalDate"] = Formats::Format(collectedAt, "yyyy-MM-dd");
    doc["purpose"] = "Field/support evidence for inbound HFA3 historical DICOM received by Talvane and saved to Corlane cloud.";

    Json source;
    source["displayName"] = N(row ? row->Name : std::nullopt);
    source["aeTitle"] = N(row ? row->SourceAETitle : std::nullopt);
    source["endpoint"] = N(row ? row->Endpoint : std::nullopt);
    source["host"] = N(row ? row->Host : std::nullopt);
    source["port"] = row ? row->Port : 0;
    source["profileId"] = N(row ? row->ProfileId : std::nullopt);
    source["role"] = N(row ? row->Role : std::nullopt);
    source["direction"] = N(row ? row->Direction : std::nullopt);
    source["allowsStorageCommitmentCallback"] = row ? row->AllowsStorageCommitmentCallback : false;
    source["storageCommitmentDurabilityPolicy"] = N(row ? row->StorageCommitmentDurabilityPolicy : std::nullopt);
    doc["source"] = std::move(source);

    Json listener;
    listener["isListening"] = IsListening(status);
    // The title reported by the listener is offered ahead of the configured one, so the settings
    // serve as the fallback when there is no status.
    const auto listenerAe = Coalesce({status ? status->AETitle : std::nullopt,
                                      settings ? std::optional<std::string>(settings->AETitle()) : std::nullopt});
    listener["aeTitle"] = listenerAe ? Json(*listenerAe) : Json(nullptr);
    listener["host"] = Normalize(status ? status->IPAddress : std::nullopt).value_or("0.0.0.0");
    // A status port of 0 counts as not known. With status port 0 and 11112 in the settings the
    // result is 11112; with neither source it is 0.
    listener["port"] = status && status->Port > 0 ? status->Port : (settings ? settings->Port() : 0);
    listener["message"] = N(status ? std::optional<std::string>(status->Message) : std::nullopt);
    doc["localListener"] = std::move(listener);

    Json readiness;
    readiness["kind"] = StatusKindName(s.ReadinessKind);
    readiness["label"] = N(s.ReadinessLabel);
    readiness["senderText"] = N(s.SenderText);
    readiness["receiverText"] = N(s.ReceiverText);
    readiness["testExamGate"] = N(s.TestExamGateText);
    readiness["acceptanceGate"] = N(s.AcceptanceGateText);
    readiness["commitmentGate"] = N(s.CommitmentGateText);
    readiness["evidenceScope"] = N(s.EvidenceScopeText);
    readiness["nextStep"] = N(s.NextStepText);
    doc["readiness"] = std::move(readiness);

    auto payload = Json::array();
    // A fixed list that does not depend on what was received. The last entry carries a scope label
    // here, while the name lookup gives the same UID its full class name.
    for (const auto& [uid, name] : {std::pair{kRawData, "Raw Data"}, std::pair{kEncapsulatedPdf, "Encapsulated PDF"},
                                    std::pair{kOphthalmicPhotography8Bit, "Ophthalmic Photography 8-Bit"},
                                    std::pair{kVisualFieldStaticPerimetry, "OPV compatibility edge"}}) {
        Json o;
        o["sopClassUid"] = uid;
        o["name"] = name;
        payload.push_back(std::move(o));
    }
    doc["payloadScope"] = std::move(payload);

    // Keeps "could not be read" apart from "read and found none": an unavailable index gives null,
    // an available one with no records gives 0.
    const auto nullableCount = [](bool available, int32_t n) { return available ? Json(n) : Json(nullptr); };
    Json counters;
    counters["receivedRecentTail"] = e.RecentReceivedCount;
    counters["acceptedRecentTail"] = e.RecentAcceptedCount;
    counters["duplicateRecentTail"] = e.RecentDuplicateCount;
    counters["conflictRecentTail"] = e.RecentConflictCount;
    counters["retainedIndex"] = nullableCount(e.RetainedIndexAvailable, e.RetainedIndexCount);
    counters["cloudConfirmedIndex"] = nullableCount(e.RetainedIndexAvailable, e.CloudConfirmedIndexCount);
    counters["pendingCommitmentsJournal"] = nullableCount(e.CommitmentJournalAvailable, e.PendingCommitmentCount);
    counters["succeededCommitmentsRecentTail"] = e.RecentSucceededCommitmentCount;
    counters["failedCommitmentsRecentTail"] = e.RecentFailedCommitmentCount;
    doc["evidenceCounters"] = std::move(counters);

    Json retained;
    retained["available"] = e.RetainedIndexAvailable;
    retained["sourceScoped"] = e.RetainedIndexSourceScoped;
    retained["sourceWorkingName"] = N(e.SourceAETitle);
    retained["capped"] = e.RetainedIndexCapped;
    // Written as a plain number even when the index is not available, unlike the counter above, so
    // it has to be read together with "available". With "capped" set, the evidence summary line
    // marks the same count with a plus.
    retained["total"] = e.RetainedIndexCount;
    retained["cloudConfirmed"] = e.CloudConfirmedIndexCount;
    // Groups all rows held in the evidence, while the sample below stops at 25, so the group
    // counts can add up to more than the sample shows.
    retained["bySopClass"] = BuildHfa3RetainedBySopClassRows(e.RetainedIndexRows);
    retained["sampleRows"] = BuildHfa3RetainedSampleRows(e.RetainedIndexRows, kSampleRowLimit);
    doc["retainedIndex"] = std::move(retained);

    Json commitment;
    commitment["available"] = e.CommitmentJournalAvailable;
    // Derived from the AE title alone: it is true when the evidence names a sender, whether or not
    // the journal could be read.
    commitment["sourceScoped"] = !Text::IsBlank(e.SourceAETitle);
    commitment["requestorAETitle"] = N(e.SourceAETitle);
    commitment["pendingCount"] = e.PendingCommitmentCount;
    commitment["transactions"] = BuildHfa3CommitmentTransactionRows(e.CommitmentTransactions, kTransactionRowLimit);
    doc["storageCommitment"] = std::move(commitment);

    Json supportLog;
    // The size limit of the log tail, not the number of bytes read in this run. It tells the
    // reader how far back the recent counters can reach.
    supportLog["tailBytes"] = MaxTrafficLogTailBytes;
    supportLog["parsedEventCount"] = e.SupportLogParsedEventCount;
    supportLog["scopeNote"] = N(e.SupportLogScopeText);
    doc["supportLog"] = std::move(supportLog);

    // Starting from an array makes a surface without counters appear as an empty list and not as
    // null. These are the display texts of the surface, while "evidenceCounters" holds the plain
    // numbers.
    auto counterRows = Json::array();
    for (const auto& c : s.Counters) {
        Json o;
        o["label"] = N(c.Label);
        o["countText"] = N(c.CountText);
        o["detailText"] = N(c.DetailText);
        o["statusKind"] = StatusKindName(c.StatusKind);
        counterRows.push_back(std::move(o));
    }
    doc["counters"] = std::move(counterRows);

    // Fixed texts, written whatever the evidence says. The markdown has its own list with partly
    // different wording, so a change of meaning has to be made in both.
    doc["fieldSafetyCaveats"] = Json::array({
        "This summary is support evidence only; the product workflow is HFA3 sending historical DICOM into Talvane/Corlane cloud.",
        "Storage Commitment success must remain gated by confirmed Corlane cloud durability for the HFA3 payload.",
        "Run a single test exam and review duplicate/conflict/commitment evidence before any historical batch.",
        "HFA3 DICOM network evidence is Raw Data and EPDF/report focused; OPV is treated as a filesystem/media compatibility edge.",
    });
    return doc;
}

// Writes the line even when there is no value, so a gap in the evidence stays visible: a missing
// AE title gives "- Source AE: (not recorded)".
void ConnectionDashboardService::AppendMarkdownField(std::string& builder, const std::string& label,
                                                     const std::optional<std::string>& value) {
    builder += "- " + label + ": " + Normalize(value).value_or("(not recorded)") + kCrLf;
}

// Gives the same inputs as the JSON document in a form for reading. It leaves out the sample
// records and the single transactions and shows group counts and totals instead.
std::string ConnectionDashboardService::BuildHfa3MigrationRunSummaryMarkdown(
    const ConnectionDashboardRow* row, const ConnectionDashboardHfa3HistoricalExportRunSurface* surface,
    const Hfa3HistoricalExportEvidence* evidence, const DicomSettings* settings, const ListenerStatus* status,
    const DateTimeOffset& collectedAt) {
    const Inputs in = Resolve(row, surface, evidence, settings, status);
    const auto& e = in.Evidence;
    const auto& s = in.Surface;
    // Takes the field as a member pointer, so the null check for the row stands in one place and a
    // missing row reads as "(not recorded)".
    const auto rowText = [&](std::optional<std::string> ConnectionDashboardRow::*field) {
        return row ? row->*field : std::nullopt;
    };
    const std::string host = Normalize(status ? status->IPAddress : std::nullopt).value_or("0.0.0.0");
    // Stays unset when neither source has a port above zero, so the endpoint is joined without a
    // port number. The JSON document writes 0 in that case.
    std::optional<std::string> port;
    if (status && status->Port > 0) {
        port = Digits(status->Port);
    } else if (settings && settings->Port() > 0) {
        port = Digits(settings->Port());
    }
    const auto endpoint = JoinDisplayParts(":", {host, port});
    const auto line = [](std::string& b, const std::string& text) { b += text + kCrLf; };

    std::string b;
    line(b, "# HFA3 inbound proof summary");
    line(b, "");
    AppendMarkdownField(b, "Collected", Formats::RoundTrip(collectedAt));
    AppendMarkdownField(b, "Source", rowText(&ConnectionDashboardRow::Name));
    AppendMarkdownField(b, "Source AE", rowText(&ConnectionDashboardRow::SourceAETitle));
    AppendMarkdownField(b, "Source endpoint", rowText(&ConnectionDashboardRow::Endpoint));
    AppendMarkdownField(b, "Profile", rowText(&ConnectionDashboardRow::ProfileId));
    AppendMarkdownField(b, "Local listener AE",
                        Coalesce({status ? status->AETitle : std::nullopt,
                                  settings ? std::optional<std::string>(settings->AETitle()) : std::nullopt}));
    AppendMarkdownField(b, "Local listener endpoint", endpoint);
    AppendMarkdownField(b, "Local listener state", std::string(IsListening(status) ? "listening" : "not listening"));
    line(b, "");
    line(b, "## Readiness");
    // The label has its own fallback because the kind in front of it makes the value non-empty, so
    // the one in AppendMarkdownField would not apply.
    AppendMarkdownField(b, "State", StatusKindName(s.ReadinessKind) + " - " + Normalize(s.ReadinessLabel).value_or("not recorded"));
    AppendMarkdownField(b, "Sender", s.SenderText);
    AppendMarkdownField(b, "Receiver", s.ReceiverText);
    AppendMarkdownField(b, "Test exam gate", s.TestExamGateText);
    AppendMarkdownField(b, "Acceptance gate", s.AcceptanceGateText);
    AppendMarkdownField(b, "Commitment gate", s.CommitmentGateText);
    AppendMarkdownField(b, "Evidence scope", s.EvidenceScopeText);
    AppendMarkdownField(b, "Next step", s.NextStepText);
    line(b, "");
    line(b, "## Payload Scope");
    line(b, std::string("- Raw Data: ") + kRawData);
    line(b, std::string("- Encapsulated PDF: ") + kEncapsulatedPdf);
    line(b, std::string("- Ophthalmic Photography 8-Bit: ") + kOphthalmicPhotography8Bit);
    line(b, std::string("- OPV compatibility edge: ") + kVisualFieldStaticPerimetry);
    line(b, "");
    line(b, "## Evidence Counters");
    AppendMarkdownField(b, "Support-log scope", e.SupportLogScopeText);
    AppendMarkdownField(b, "Parsed support-log events", Digits(e.SupportLogParsedEventCount));
    AppendMarkdownField(b, "Received recent tail", Digits(e.RecentReceivedCount));
    AppendMarkdownField(b, "Accepted recent tail", Digits(e.RecentAcceptedCount));
    AppendMarkdownField(b, "Duplicate recent tail", Digits(e.RecentDuplicateCount));
    AppendMarkdownField(b, "Conflict recent tail", Digits(e.RecentConflictCount));
    // The flag goes along with the count, so an index that could not be read is not shown as if it
    // had been counted. The counts from the log tail have no such flag and are printed directly.
    AppendMarkdownField(b, "Retained index", FormatAvailableCounter(e.RetainedIndexAvailable, e.RetainedIndexCount));
    AppendMarkdownField(b, "Cloud-confirmed index", FormatAvailableCounter(e.RetainedIndexAvailable, e.CloudConfirmedIndexCount));
    AppendMarkdownField(b, "Pending commitments", FormatAvailableCounter(e.CommitmentJournalAvailable, e.PendingCommitmentCount));
    AppendMarkdownField(b, "Succeeded commitments recent tail", Digits(e.RecentSucceededCommitmentCount));
    AppendMarkdownField(b, "Failed commitments recent tail", Digits(e.RecentFailedCommitmentCount));
    line(b, "");
    line(b, "## Retained Index");
    AppendMarkdownField(b, "Available", std::string(e.RetainedIndexAvailable ? "True" : "False"));
    AppendMarkdownField(b, "Source-scoped", std::string(e.RetainedIndexSourceScoped ? "True" : "False"));
    AppendMarkdownField(b, "Capped", std::string(e.RetainedIndexCapped ? "True" : "False"));
    // Reads the rows back from the builder used for the JSON document, so both files group alike.
    // The key names and the int32_t type must stay in step with that builder, since they are
    // looked up here by text.
    for (const auto& group : BuildHfa3RetainedBySopClassRows(e.RetainedIndexRows)) {
        line(b, "- " + group["name"].get<std::string>() + ": " + Digits(group["count"].get<int32_t>()) + " retained, " +
                    Digits(group["cloudConfirmedCount"].get<int32_t>()) + " cloud-confirmed");
    }
    line(b, "");
    line(b, "## Storage Commitment");
    AppendMarkdownField(b, "Available", std::string(e.CommitmentJournalAvailable ? "True" : "False"));
    AppendMarkdownField(b, "Pending count", Digits(e.PendingCommitmentCount));
    // Counts all transactions in the evidence, before any cap. With 35 of them this line says 35,
    // while the JSON document lists the newest 20.
    AppendMarkdownField(b, "Recent transactions", Digits(static_cast<int64_t>(e.CommitmentTransactions.size())));
    line(b, "");
    line(b, "## Counters");
    for (const auto& c : s.Counters) {
        // Each part has its own fallback, so a counter without texts still gives a full line, such
        // as "- Counter: n/a (Idle)".
        line(b, "- " + Normalize(c.Label).value_or("Counter") + ": " + Normalize(c.CountText).value_or("n/a") + " (" +
                    StatusKindName(c.StatusKind) + ")");
        // The detail is indented as a bullet below its counter and is left out when missing,
        // unlike the fields above, which would say "(not recorded)".
        if (const auto detail = Normalize(c.DetailText)) {
            line(b, "  - " + *detail);
        }
    }
    line(b, "");
    line(b, "## Field Safety Caveats");
    line(b, "- This summary is support evidence only; it does not approve HFA3 delete/reset.");
    line(b, "- corlane-cloud completion remains gated by confirmed Corlane cloud mapping for the HFA3 payload.");
    line(b, "- Run a single test exam and review duplicate/conflict/commitment evidence before any historical batch.");
    line(b, "- HFA3 DICOM network evidence is Raw Data and EPDF/report focused; OPV is treated as a filesystem/media "
            "compatibility edge.");
    return b;
}

} // namespace TalWinRT
