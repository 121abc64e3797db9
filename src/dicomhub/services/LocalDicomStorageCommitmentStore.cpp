/*
 * Keeps the commitment journal in an SQLite file with one table for transactions and one for their
 * references. Each operation makes sure that the file and schema are ready, opens its own
 * connection and runs prepared statements, so no connection is shared between calls. Records are
 * written by parameter name but read by column position, which ties the column lists to the two
 * read functions. Writes of several rows run in one SQLite transaction. A transaction counts as
 * outstanding in any delivery state other than succeeded.
 */
#include "dicomhub/services/LocalDicomStorageCommitmentStore.h"

#include "appcore/AppFolders.h"
#include "dicomhub/services/LocalDicomStorageCommitmentSchema.sql.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "dicomhub/settings/DicomHubText.h"
#include "platform/runtime/GuardedSlot.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteStoreFile.h"
#include "platform/sqlite/SqliteSchema.h"
#include "platform/sqlite/SqliteTransaction.h"
#include "platform/storage/ApplicationData.h"

#include <fmt/format.h>

#include <fmt/ranges.h>

#include <algorithm>
#include <stdexcept>

namespace TalWinRT {

namespace {

namespace Texts = LocalDicomStorageCommitmentTexts;
using Transaction = LocalDicomStorageCommitmentTransactionRecord;
using Reference = LocalDicomStorageCommitmentReferenceRecord;

Platform::Runtime::GuardedSlot<LocalDicomStorageCommitmentStore> gInstance;

// The order is relied on in two places: ReadTransaction reads by position, where durability_policy
// is column 9, and the VALUES list of the insert follows it. A new column has to be added to all
// three.
constexpr const char* kTransactionColumns[] = {
    "transaction_uid",        "request_sop_class_uid",     "request_sop_instance_uid", "requestor_ae_title",
    "report_destination_ae_title", "report_destination_host", "report_destination_port", "request_received_utc",
    "report_delivery_state",  "durability_policy",         "success_count",            "failure_count",
    "report_attempt_count",   "last_report_attempt_utc",   "last_report_completed_utc", "last_report_failure_detail"};

// Puts the prefix before each name, so "t." gives "t.transaction_uid, t.request_sop_class_uid,
// ..." for queries that use a table alias; an empty prefix gives the bare list that an insert
// needs.
std::string TransactionColumns(const char* prefix) {
    std::string out;
    for (const char* c : kTransactionColumns) {
        if (!out.empty()) {
            out += ", ";
        }
        out += prefix;
        out += c;
    }
    return out;
}

// ReadReference reads these by position as well: failure_reason_code is column 5 and
// cloud_original_state column 11. The insert's VALUES list follows the same order.
constexpr const char* kReferenceColumns =
    "transaction_uid, reference_index, sop_class_uid, sop_instance_uid, commitment_state, failure_reason_code, "
    "failure_detail, retained_file_path, retained_content_sha256, cloud_hd_img_url, cloud_mapping_last_seen_utc, "
    "cloud_original_state";

// Files made before the journal recorded a version have both tables, and the oldest of
// them lack the columns added later; the statements of the schema create only what is
// missing.
void AdoptUnversionedFile(SqliteConnection& c) { c.Execute(std::string(EmbeddedSql::LocalDicomStorageCommitmentSchema)); }

// The durability policy of the transaction and the cloud mapping of each reference,
// added to files in use with their rows kept; old transactions read "local-retained".
void AddDurabilityColumns(SqliteConnection& c) {
    // SQLite adds a NOT NULL column to an existing table only with a non-null default, hence the
    // default on the policy. The cloud columns may be null and need none.
    struct Column {
        const char* Table;
        const char* Name;
        const char* Definition;
    };
    for (const Column& col : {Column{"storage_commitment_transactions", "durability_policy",
                                     "TEXT NOT NULL DEFAULT 'local-retained'"},
                              Column{"storage_commitment_references", "cloud_hd_img_url", "TEXT NULL"},
                              Column{"storage_commitment_references", "cloud_mapping_last_seen_utc", "TEXT NULL"},
                              Column{"storage_commitment_references", "cloud_original_state", "TEXT NULL"}}) {
        // SQLite has no "add column if missing" and fails on a duplicate name. The check lets the
        // step run on a file that has some or all of these columns already.
        if (!SqliteHasColumn(c, col.Table, col.Name)) {
            c.Execute(fmt::format("ALTER TABLE {} ADD COLUMN {} {};", col.Table, col.Name, col.Definition));
        }
    }
}

// Built once, on first use. The steps depend on their order: the first creates tables that are
// missing, the second alters those tables.
const SqliteSchema& JournalSchema() {
    static const SqliteSchema schema{"storage-commitment journal",
                                     2,
                                     EmbeddedSql::LocalDicomStorageCommitmentSchema,
                                     {{1, AdoptUnversionedFile}, {2, AddDurabilityColumns}}};
    return schema;
}

// For updates, where a missing UID is a caller's error and throws. The look-ups treat the same
// case as nothing found.
std::string RequireUid(const std::optional<std::string>& uid) {
    auto v = LocalDicomStorageCommitmentStore::NormalizeText(uid);
    if (!v) {
        throw std::invalid_argument("transactionUid");
    }
    return *v;
}

// The required columns get an empty text for an absent value, and only the last three stay
// optional. A record read back therefore has an empty text where an absent one was written.
void BindTransaction(SqliteStatement& s, const Transaction& t) {
    s.BindText("$transactionUid", t.TransactionUid.value_or(""));
    s.BindText("$requestSopClassUid", t.RequestSopClassUid.value_or(""));
    s.BindText("$requestSopInstanceUid", t.RequestSopInstanceUid.value_or(""));
    s.BindText("$requestorAETitle", t.RequestorAETitle.value_or(""));
    s.BindText("$reportDestinationAETitle", t.ReportDestinationAETitle.value_or(""));
    s.BindText("$reportDestinationHost", t.ReportDestinationHost.value_or(""));
    s.BindInt64("$reportDestinationPort", t.ReportDestinationPort);
    s.BindText("$requestReceivedUtc", t.RequestReceivedUtc.value_or(DicomHubText::UtcNowRoundTrip()));
    // A record without a state is stored as pending, so its report still turns up among the
    // outstanding ones.
    s.BindText("$reportDeliveryState", t.ReportDeliveryState.value_or(Texts::PendingEventReport));
    s.BindText("$durabilityPolicy", DicomConfigService::NormalizeDicomStorageCommitmentDurabilityPolicy(t.DurabilityPolicy));
    s.BindInt64("$successCount", t.SuccessCount);
    s.BindInt64("$failureCount", t.FailureCount);
    s.BindInt64("$reportAttemptCount", t.ReportAttemptCount);
    s.BindText("$lastReportAttemptUtc", t.LastReportAttemptUtc);
    s.BindText("$lastReportCompletedUtc", t.LastReportCompletedUtc);
    s.BindText("$lastReportFailureDetail", t.LastReportFailureDetail);
}

// Serves both the insert and the update of a reference, so both statements must use exactly these
// parameter names.
void BindReference(SqliteStatement& s, const Reference& r) {
    s.BindText("$transactionUid", r.TransactionUid.value_or(""));
    s.BindInt64("$referenceIndex", r.ReferenceIndex);
    s.BindText("$sopClassUid", r.SopClassUid.value_or(""));
    s.BindText("$sopInstanceUid", r.SopInstanceUid.value_or(""));
    // A reference that was never judged is stored as a failure, so it cannot be taken for a
    // committed instance.
    s.BindText("$commitmentState", r.CommitmentState.value_or("failure"));
    s.BindInt("$failureReasonCode", r.FailureReasonCode);
    s.BindText("$failureDetail", r.FailureDetail);
    s.BindText("$retainedFilePath", r.RetainedFilePath);
    s.BindText("$retainedContentSha256", r.RetainedContentSha256);
    s.BindText("$cloudHdImgUrl", r.CloudHdImgUrl);
    s.BindText("$cloudMappingLastSeenUtc", r.CloudMappingLastSeenUtc);
    s.BindText("$cloudOriginalState", r.CloudOriginalState);
}

// The positions are those of kTransactionColumns, with or without a prefix. The row must already
// have been stepped to. Only columns 13 to 15 can come back absent.
Transaction ReadTransaction(const SqliteStatement& s) {
    Transaction t;
    t.TransactionUid = s.GetString(0);
    t.RequestSopClassUid = s.GetString(1);
    t.RequestSopInstanceUid = s.GetString(2);
    t.RequestorAETitle = s.GetString(3);
    t.ReportDestinationAETitle = s.GetString(4);
    t.ReportDestinationHost = s.GetString(5);
    t.ReportDestinationPort = static_cast<int32_t>(s.GetInt64(6));
    t.RequestReceivedUtc = s.GetString(7);
    t.ReportDeliveryState = s.GetString(8);
    t.DurabilityPolicy = s.GetString(9);
    t.SuccessCount = static_cast<int32_t>(s.GetInt64(10));
    t.FailureCount = static_cast<int32_t>(s.GetInt64(11));
    t.ReportAttemptCount = static_cast<int32_t>(s.GetInt64(12));
    t.LastReportAttemptUtc = s.GetNullableString(13);
    t.LastReportCompletedUtc = s.GetNullableString(14);
    t.LastReportFailureDetail = s.GetNullableString(15);
    return t;
}

// The positions are those of kReferenceColumns. The first five columns come back present; the
// reason code and everything after it may be absent.
Reference ReadReference(const SqliteStatement& s) {
    Reference r;
    r.TransactionUid = s.GetString(0);
    r.ReferenceIndex = static_cast<int32_t>(s.GetInt64(1));
    r.SopClassUid = s.GetString(2);
    r.SopInstanceUid = s.GetString(3);
    r.CommitmentState = s.GetString(4);
    r.FailureReasonCode = s.GetNullableInt(5);
    r.FailureDetail = s.GetNullableString(6);
    r.RetainedFilePath = s.GetNullableString(7);
    r.RetainedContentSha256 = s.GetNullableString(8);
    r.CloudHdImgUrl = s.GetNullableString(9);
    r.CloudMappingLastSeenUtc = s.GetNullableString(10);
    r.CloudOriginalState = s.GetNullableString(11);
    return r;
}

// Runs body inside one SQLite transaction; a failure rolls back all of it.
template <class F>
void InTransaction(SqliteConnection& c, F&& body) {
    SqliteTransaction tx(c);
    body();
    tx.Commit();
}

} // namespace

std::shared_ptr<LocalDicomStorageCommitmentStore> LocalDicomStorageCommitmentStore::Instance() {
    return gInstance.GetOrCreate([] { return std::make_shared<LocalDicomStorageCommitmentStore>(); });
}

// Later callers of Instance get the new store. A service created earlier holds its own shared
// pointer and stays on the former one until it is reset too.
void LocalDicomStorageCommitmentStore::ResetInstance() {
    gInstance.Set(std::make_shared<LocalDicomStorageCommitmentStore>());
}

// Worked out on each call instead of being cached, so it follows the local data folder as it is at
// that moment.
std::filesystem::path LocalDicomStorageCommitmentStore::DatabasePath() {
    return AppFolders::PathsUnder(Platform::Storage::ApplicationData::LocalFolderPath()).DicomIndex / DatabaseFileName;
}

// Public because the service uses it too, which keeps the meaning of a missing text the same in
// the checks and in the journal.
std::optional<std::string> LocalDicomStorageCommitmentStore::NormalizeText(const std::optional<std::string>& value) {
    return DicomHubText::TrimmedOrNull(value);
}

// The default covers pending and any value outside the enumeration; both stay outstanding and are
// not lost as delivered.
std::string LocalDicomStorageCommitmentStore::SerializeDeliveryState(LocalDicomStorageCommitmentReportDeliveryState state) {
    switch (state) {
        case LocalDicomStorageCommitmentReportDeliveryState::EventReportSucceeded: return Texts::EventReportSucceeded;
        case LocalDicomStorageCommitmentReportDeliveryState::EventReportFailed: return Texts::EventReportFailed;
        default: return Texts::PendingEventReport;
    }
}

// The operations below call this themselves before they open a connection, so callers need no
// initialisation of their own.
void LocalDicomStorageCommitmentStore::InitializeAsync() {
    _file.EnsureReady(DatabasePath(), JournalSchema());
}

// Writes the transaction and its references together, so a reader does not find a transaction
// without its references. A UID that is already journalled surfaces as an SqliteError, which the
// service turns into a rejected result. An empty reference list is accepted here; refusing it is
// the service's task.
void LocalDicomStorageCommitmentStore::CreateTransactionAsync(const std::optional<Transaction>& transaction,
                                                              const std::vector<Reference>& references) {
    if (!transaction) {
        throw std::invalid_argument("transaction");
    }
    InitializeAsync();
    SqliteConnection c(DatabasePath());
    InTransaction(c, [&] {
        auto t = c.Prepare(fmt::format(
            "INSERT INTO storage_commitment_transactions ({}) VALUES ($transactionUid, $requestSopClassUid, "
            "$requestSopInstanceUid, $requestorAETitle, $reportDestinationAETitle, $reportDestinationHost, "
            "$reportDestinationPort, $requestReceivedUtc, $reportDeliveryState, $durabilityPolicy, $successCount, "
            "$failureCount, $reportAttemptCount, $lastReportAttemptUtc, $lastReportCompletedUtc, "
            "$lastReportFailureDetail);",
            TransactionColumns("")));
        // The transaction row goes in first, so a repeated UID fails before any reference is
        // written.
        BindTransaction(t, *transaction);
        t.Run();
        for (const auto& r : references) {
            auto s = c.Prepare(fmt::format(
                "INSERT INTO storage_commitment_references ({}) VALUES ($transactionUid, $referenceIndex, "
                "$sopClassUid, $sopInstanceUid, $commitmentState, $failureReasonCode, $failureDetail, "
                "$retainedFilePath, $retainedContentSha256, $cloudHdImgUrl, $cloudMappingLastSeenUtc, "
                "$cloudOriginalState);",
                kReferenceColumns));
            BindReference(s, r);
            s.Run();
        }
    });
}

// Each row is found by the UID and index inside the reference itself; the argument is only checked
// for being present, so every reference must carry its own transaction UID. Those two key columns
// are not changed. A reference without a matching row updates nothing and raises no error.
void LocalDicomStorageCommitmentStore::UpdateReferencesAsync(const std::optional<std::string>& transactionUid,
                                                             const std::vector<Reference>& references) {
    RequireUid(transactionUid);
    InitializeAsync();
    SqliteConnection c(DatabasePath());
    InTransaction(c, [&] {
        for (const auto& r : references) {
            auto s = c.Prepare(
                "UPDATE storage_commitment_references SET sop_class_uid = $sopClassUid, sop_instance_uid = "
                "$sopInstanceUid, commitment_state = $commitmentState, failure_reason_code = $failureReasonCode, "
                "failure_detail = $failureDetail, retained_file_path = $retainedFilePath, retained_content_sha256 = "
                "$retainedContentSha256, cloud_hd_img_url = $cloudHdImgUrl, cloud_mapping_last_seen_utc = "
                "$cloudMappingLastSeenUtc, cloud_original_state = $cloudOriginalState WHERE transaction_uid = "
                "$transactionUid AND reference_index = $referenceIndex;");
            BindReference(s, r);
            s.Run();
        }
    });
}

// Stores the given numbers without counting the references, so the caller derives them from the
// full list after updating it. An unknown UID changes no row and raises no error.
void LocalDicomStorageCommitmentStore::UpdateTransactionCountsAsync(const std::optional<std::string>& transactionUid,
                                                                    int32_t successCount, int32_t failureCount) {
    const std::string uid = RequireUid(transactionUid);
    InitializeAsync();
    SqliteConnection c(DatabasePath());
    auto s = c.Prepare(
        "UPDATE storage_commitment_transactions SET success_count = $successCount, failure_count = $failureCount "
        "WHERE transaction_uid = $transactionUid;");
    s.BindInt64("$successCount", successCount);
    s.BindInt64("$failureCount", failureCount);
    s.BindText("$transactionUid", uid);
    s.Run();
}

// One statement serves all outcomes; flags decide for each column whether it is set, cleared or
// kept. A failed attempt with detail "x" and incrementAttempts raises the count from 2 to 3, sets
// the attempt time and the detail, and keeps the completion time. A later success sets the
// completion time and clears the detail. Without incrementAttempts the count and the attempt time
// stay as they are.
void LocalDicomStorageCommitmentStore::UpdateReportDeliveryStateAsync(const std::optional<std::string>& transactionUid,
                                                                      LocalDicomStorageCommitmentReportDeliveryState state,
                                                                      const std::optional<std::string>& failureDetail,
                                                                      bool incrementAttempts) {
    const std::string uid = RequireUid(transactionUid);
    InitializeAsync();
    // Read once, so a successful attempt has the same attempt and completion time.
    const std::string now = DicomHubText::UtcNowRoundTrip();
    const bool completed = state == LocalDicomStorageCommitmentReportDeliveryState::EventReportSucceeded;
    const auto detail = NormalizeText(failureDetail);
    SqliteConnection c(DatabasePath());
    auto s = c.Prepare(
        "UPDATE storage_commitment_transactions SET report_delivery_state = $reportDeliveryState, "
        "report_attempt_count = report_attempt_count + $attemptIncrement, last_report_attempt_utc = CASE WHEN "
        "$setLastReportAttemptUtc = 1 THEN $lastReportAttemptUtc ELSE last_report_attempt_utc END, "
        "last_report_completed_utc = CASE WHEN $setLastReportCompletedUtc = 1 THEN $lastReportCompletedUtc ELSE "
        "last_report_completed_utc END, last_report_failure_detail = CASE WHEN $clearLastReportFailureDetail = 1 "
        "THEN NULL WHEN $setLastReportFailureDetail = 1 THEN $lastReportFailureDetail ELSE "
        "last_report_failure_detail END WHERE transaction_uid = $transactionUid;");
    s.BindText("$reportDeliveryState", SerializeDeliveryState(state));
    // Added inside the statement instead of reading the count first, so two updates cannot both
    // start from the same old value and lose an attempt.
    s.BindInt64("$attemptIncrement", incrementAttempts ? 1 : 0);
    s.BindInt64("$setLastReportAttemptUtc", incrementAttempts ? 1 : 0);
    s.BindText("$lastReportAttemptUtc", incrementAttempts ? std::optional<std::string>(now) : std::nullopt);
    s.BindInt64("$setLastReportCompletedUtc", completed ? 1 : 0);
    s.BindText("$lastReportCompletedUtc", completed ? std::optional<std::string>(now) : std::nullopt);
    // Clearing is tested before setting in the statement, so a success ends with no failure detail
    // even if one was passed.
    s.BindInt64("$clearLastReportFailureDetail", completed ? 1 : 0);
    // A failure reported without a detail keeps the earlier text instead of blanking it.
    s.BindInt64("$setLastReportFailureDetail", detail ? 1 : 0);
    s.BindText("$lastReportFailureDetail", detail);
    s.BindText("$transactionUid", uid);
    s.Run();
}

// A missing UID and an unknown one both give nothing, and the first does so without opening the
// database. PrepareAndJournalAsync uses this to recognise a repeated request.
std::optional<Transaction> LocalDicomStorageCommitmentStore::TryGetTransactionAsync(
    const std::optional<std::string>& transactionUid) {
    if (!NormalizeText(transactionUid)) {
        return std::nullopt;
    }
    InitializeAsync();
    SqliteConnection c(DatabasePath());
    auto s = c.Prepare(fmt::format("SELECT {} FROM storage_commitment_transactions WHERE transaction_uid = "
                                   "$transactionUid;",
                                   TransactionColumns("")));
    s.BindText("$transactionUid", *transactionUid);
    if (!s.Step()) {
        return std::nullopt;
    }
    return ReadTransaction(s);
}

// Sorted by index, so the references come back in the order of the request. A missing UID and a
// transaction without references both give an empty list.
std::vector<Reference> LocalDicomStorageCommitmentStore::GetReferencesAsync(
    const std::optional<std::string>& transactionUid) {
    const auto uid = NormalizeText(transactionUid);
    if (!uid) {
        return {};
    }
    InitializeAsync();
    SqliteConnection c(DatabasePath());
    auto s = c.Prepare(fmt::format("SELECT {} FROM storage_commitment_references WHERE transaction_uid = "
                                   "$transactionUid ORDER BY reference_index;",
                                   kReferenceColumns));
    s.BindText("$transactionUid", *uid);
    std::vector<Reference> out;
    while (s.Step()) {
        out.push_back(ReadReference(s));
    }
    return out;
}

// Reads in batches: the caller passes the receive time and UID of the last row it got. With a
// limit of 2 and rows A, B and C all received at 10:00, the first call gives A and B, and the call
// after (10:00, B) gives C. As the position is a key and not an offset, rows that are delivered
// between two calls do not shift the next batch.
std::vector<Transaction> LocalDicomStorageCommitmentStore::GetOutstandingTransactionsAsync(
    int maximumCount, const std::optional<std::string>& afterReceivedUtc,
    const std::optional<std::string>& afterTransactionUid) {
    InitializeAsync();
    SqliteConnection c(DatabasePath());
    // The receive time alone decides whether this is a continuation; a UID passed without it is
    // ignored.
    const bool after = afterReceivedUtc.has_value();
    // The transaction UID breaks ties of the receive time, so that batches continue
    // exactly where the previous one ended.
    auto s = c.Prepare(fmt::format(
        "SELECT {} FROM storage_commitment_transactions WHERE report_delivery_state <> $completedState {}"
        "ORDER BY request_received_utc, transaction_uid LIMIT $limit;",
        TransactionColumns(""),
        after ? "AND (request_received_utc > $afterReceivedUtc OR (request_received_utc = $afterReceivedUtc AND "
                "transaction_uid > $afterTransactionUid)) "
              : ""));
    // Everything except succeeded is selected, so failed reports come back next to those never
    // sent.
    s.BindText("$completedState", std::string(Texts::EventReportSucceeded));
    // SQLite takes a negative LIMIT as no limit and 0 as no rows, so both are replaced by a batch
    // of 100.
    s.BindInt64("$limit", maximumCount <= 0 ? 100 : maximumCount);
    if (after) {
        s.BindText("$afterReceivedUtc", *afterReceivedUtc);
        // An empty text sorts before every UID, so without a UID all rows of the given receive
        // time are returned again rather than skipped.
        s.BindText("$afterTransactionUid", afterTransactionUid.value_or(""));
    }
    std::vector<Transaction> out;
    while (s.Step()) {
        out.push_back(ReadTransaction(s));
    }
    return out;
}

// Finds the transactions that a new cloud mapping of one instance may release. Only references
// still pending count: a transaction in which this instance is already decided is left out, even
// if others in it are waiting. A request may name the same instance twice, and DISTINCT keeps its
// UID from being returned twice. The oldest request comes first.
std::vector<std::string> LocalDicomStorageCommitmentStore::GetOutstandingTransactionUidsForSopAsync(
    const std::optional<std::string>& sopInstanceUid) {
    const auto uid = NormalizeText(sopInstanceUid);
    if (!uid) {
        return {};
    }
    InitializeAsync();
    SqliteConnection c(DatabasePath());
    // DISTINCT with the order column in the result, since SQLite orders a DISTINCT result
    // only by what it selects; a transaction has one receive time, so each UID is one row.
    auto s = c.Prepare(
        "SELECT DISTINCT t.transaction_uid, t.request_received_utc FROM storage_commitment_transactions t INNER JOIN "
        "storage_commitment_references r ON r.transaction_uid = t.transaction_uid WHERE t.report_delivery_state <> "
        "$completedState AND r.sop_instance_uid = $sopInstanceUid AND r.commitment_state = $pendingState ORDER BY "
        "t.request_received_utc;");
    s.BindText("$completedState", std::string(Texts::EventReportSucceeded));
    s.BindText("$sopInstanceUid", *uid);
    // Has to equal the service's CommitmentStatePendingDurability, the text written to this
    // column; if the two differed, no waiting transaction would be found.
    s.BindText("$pendingState", std::string("pending-durability"));
    std::vector<std::string> out;
    while (s.Step()) {
        out.push_back(s.GetString(0));
    }
    return out;
}

// Both filters are optional and combine with AND; with neither, the newest transactions of all
// requesters are returned. The text of the query is built from fixed parts and parameter names,
// while the values are bound, so nothing a caller passes becomes part of the SQL.
std::vector<LocalDicomStorageCommitmentTransactionSnapshot> LocalDicomStorageCommitmentStore::GetRecentTransactionsAsync(
    const std::optional<std::string>& requestorAETitle, const std::vector<std::string>& sopClassUids,
    int maximumCount) {
    const auto requestor = NormalizeText(requestorAETitle);
    std::vector<std::string> classes;
    for (const auto& raw : sopClassUids) {
        const auto v = NormalizeText(raw);
        // Repeated and missing class UIDs are dropped, so the IN list has one parameter for each
        // distinct class. If none is left, the class filter is omitted, because an empty list
        // would match nothing.
        if (v && std::find(classes.begin(), classes.end(), *v) == classes.end()) {
            classes.push_back(*v);
        }
    }
    std::vector<std::string> conditions;
    if (requestor) {
        conditions.push_back("t.requestor_ae_title = $requestorAETitle");
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < classes.size(); ++i) {
        // Two classes give $sopClassUid0 and $sopClassUid1. The position in names matches the one
        // in classes, which the binding below relies on.
        names.push_back("$sopClassUid" + std::to_string(i));
    }
    if (!names.empty()) {
        // EXISTS gives one row for each transaction however many of its references match. A join
        // would repeat the transaction, and LIMIT would then count references.
        conditions.push_back(
            fmt::format("EXISTS (SELECT 1 FROM storage_commitment_references r WHERE r.transaction_uid = "
                        "t.transaction_uid AND r.sop_class_uid IN ({}))",
                        fmt::join(names, ", ")));
    }
    // Ends with a space because ORDER BY follows directly in the query text.
    const std::string where =
        conditions.empty() ? std::string() : fmt::format("WHERE {} ", fmt::join(conditions, " AND "));
    InitializeAsync();
    std::vector<Transaction> transactions;
    {
        // The inner block closes the statement and the connection before the references are read,
        // as GetReferencesAsync opens a connection of its own for each transaction.
        SqliteConnection c(DatabasePath());
        auto s = c.Prepare(fmt::format("SELECT {} FROM storage_commitment_transactions t {}ORDER BY "
                                       "t.request_received_utc DESC LIMIT $limit;",
                                       TransactionColumns("t."), where));
        if (requestor) {
            s.BindText("$requestorAETitle", *requestor);
        }
        for (size_t i = 0; i < classes.size(); ++i) {
            s.BindText(names[i].c_str(), classes[i]);
        }
        // As for the outstanding list, 0 or less does not mean unlimited; here it means 20.
        s.BindInt64("$limit", maximumCount <= 0 ? 20 : maximumCount);
        while (s.Step()) {
            transactions.push_back(ReadTransaction(s));
        }
    }
    std::vector<LocalDicomStorageCommitmentTransactionSnapshot> out;
    for (auto& t : transactions) {
        LocalDicomStorageCommitmentTransactionSnapshot snap;
        // Read before the transaction is moved from, since its UID is needed here. The class
        // filter chooses transactions, not references: a snapshot holds all references of a
        // matching transaction, including those of other classes.
        snap.ReferencedInstances = GetReferencesAsync(t.TransactionUid);
        snap.Transaction = std::move(t);
        out.push_back(std::move(snap));
    }
    return out;
}

} // namespace TalWinRT
