/*
 * Judges storage commitment requests against the index of retained instances and journals the
 * verdicts. A request is checked as a whole, its callback destination is resolved from the
 * configuration, each referenced instance is evaluated, and the transaction is then written with
 * all its references. Before a report, stored verdicts can be evaluated again: successes against
 * the local file, pending ones against the cloud state. Both paths reuse EvaluateReferenceAsync
 * and write back through StoreReevaluatedReferences, which keeps the counts in step with the
 * references. The journal itself is reached only through the store given to the constructor.
 */
#include "dicomhub/services/LocalDicomStorageCommitmentService.h"

#include "appcore/App.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "dicomhub/settings/DicomHubText.h"
#include "platform/runtime/GuardedSlot.h"
#include "platform/runtime/Text.h"
#include "platform/sqlite/SqliteConnection.h"

#include <fmt/format.h>

#include <filesystem>
#include <stdexcept>

namespace TalWinRT {

namespace {

namespace Texts = LocalDicomStorageCommitmentTexts;
using Text = Platform::Runtime::Text;
using Transaction = LocalDicomStorageCommitmentTransactionRecord;
using Reference = LocalDicomStorageCommitmentReferenceRecord;

Platform::Runtime::GuardedSlot<LocalDicomStorageCommitmentService> gInstance;

// Uses the store's own rule, so that a text judged present here is also present for the journal.
std::optional<std::string> Norm(const std::optional<std::string>& v) {
    return LocalDicomStorageCommitmentStore::NormalizeText(v);
}

// A null reference or an absent state matches no state, so such a reference is neither success,
// failure nor pending.
bool StateIs(const Reference* r, const char* state) {
    return r && r->CommitmentState && Text::EqualsIgnoreCase(*r->CommitmentState, state);
}

// Two absent texts are equal, an absent and a present one are not, even when the present one is
// empty. Otherwise case is ignored.
bool SameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) {
        return a.has_value() == b.has_value();
    }
    return Text::EqualsIgnoreCase(*a, *b);
}

// For log lines, where a field without a value would be hard to read.
std::string OrPlaceholder(const std::optional<std::string>& v, const char* placeholder) {
    const auto n = Norm(v);
    return n ? *n : std::string(placeholder);
}

// Runs before the remaining checks, so a reference that fails later still records which file, hash
// and cloud mapping were found.
void SetFromRow(Reference& r, const LocalDicomIndexRecord& row) {
    r.RetainedFilePath = row.FilePath;
    r.RetainedContentSha256 = row.ContentSha256;
    LocalDicomStorageCommitmentService::ApplyCloudMapping(&r, &row);
}

// Sets state, reason and detail together, so that a failed reference always has a reason code. The
// file and cloud fields already filled in stay as they are.
void Fail(Reference& r, int32_t reason, const char* detail) {
    r.CommitmentState = LocalDicomStorageCommitmentService::CommitmentStateFailure;
    r.FailureReasonCode = reason;
    r.FailureDetail = detail;
}

} // namespace

LocalDicomStorageCommitmentService::LocalDicomStorageCommitmentService(
    std::shared_ptr<LocalDicomStorageCommitmentStore> store)
    : _store(std::move(store)) {}

// The service keeps the store that was current when it was created; resetting the store alone does
// not move an existing service to the new one.
std::shared_ptr<LocalDicomStorageCommitmentService> LocalDicomStorageCommitmentService::Instance() {
    return gInstance.GetOrCreate(
        [] { return std::make_shared<LocalDicomStorageCommitmentService>(LocalDicomStorageCommitmentStore::Instance()); });
}

// Reset the store first when both are to be fresh, since the store is fetched here. Callers that
// still hold the earlier shared pointer go on using the earlier service.
void LocalDicomStorageCommitmentService::ResetInstance() {
    gInstance.Set(std::make_shared<LocalDicomStorageCommitmentService>(LocalDicomStorageCommitmentStore::Instance()));
}

// ============================================================== journal

void LocalDicomStorageCommitmentService::InitializeAsync() { _store->InitializeAsync(); }

std::vector<Transaction> LocalDicomStorageCommitmentService::GetOutstandingTransactionsAsync(
    int maximumCount, const std::optional<std::string>& afterReceivedUtc,
    const std::optional<std::string>& afterTransactionUid) {
    return _store->GetOutstandingTransactionsAsync(maximumCount, afterReceivedUtc, afterTransactionUid);
}

std::vector<LocalDicomStorageCommitmentTransactionSnapshot> LocalDicomStorageCommitmentService::GetRecentTransactionsAsync(
    const std::optional<std::string>& requestorAETitle, const std::vector<std::string>& sopClassUids,
    int maximumCount) {
    return _store->GetRecentTransactionsAsync(requestorAETitle, sopClassUids, maximumCount);
}

void LocalDicomStorageCommitmentService::UpdateReportDeliveryStateAsync(
    const std::optional<std::string>& transactionUid, LocalDicomStorageCommitmentReportDeliveryState state,
    const std::optional<std::string>& failureDetail, bool incrementAttempts) {
    _store->UpdateReportDeliveryStateAsync(transactionUid, state, failureDetail, incrementAttempts);
}

// ============================================================== preparation

std::unique_ptr<SqliteConnection> LocalDicomStorageCommitmentService::OpenIndex() {
    // The index has to be initialised before its path is opened directly, as this connection
    // bypasses the index store's own methods.
    LocalDicomIndexStore::Instance()->InitializeAsync();
    return std::make_unique<SqliteConnection>(LocalDicomIndexStore::DatabasePath());
}

// Leaves Transaction and ReferencedInstances empty; rejections in PrepareAndJournalAsync happen
// without anything being journalled.
LocalDicomStorageCommitmentPrepareResult LocalDicomStorageCommitmentService::CreateRejectedResult(
    const std::string& failureDetail) {
    LocalDicomStorageCommitmentPrepareResult r;
    r.Accepted = false;
    r.FailureDetail = failureDetail;
    return r;
}

// A missing request is a caller's error and throws; a request with missing or unacceptable content
// gives a rejected result. The cheap checks of the request come first, then the journal, then the
// configuration, and the index is opened only for a request that passed them all. A single bad
// instance does not reject the request: it is journalled as a failed reference next to the good
// ones.
LocalDicomStorageCommitmentPrepareResult LocalDicomStorageCommitmentService::PrepareAndJournalAsync(
    const std::optional<LocalDicomStorageCommitmentRequest>& request) {
    if (!request) {
        throw std::invalid_argument("request");
    }
    const auto uid = Norm(request->TransactionUid);
    const auto requestor = Norm(request->RequestorAETitle);
    const auto& instances = request->ReferencedInstances;
    if (!uid) {
        return CreateRejectedResult("missing-transaction-uid");
    }
    if (!requestor) {
        return CreateRejectedResult("missing-requestor-ae-title");
    }
    if (instances.empty()) {
        return CreateRejectedResult("missing-referenced-sops");
    }
    _store->InitializeAsync();
    // Catches the ordinary repeat before any instance is evaluated. It does not replace the
    // handling of the constraint error at the insert, because two requests can both pass this
    // point.
    if (_store->TryGetTransactionAsync(*uid)) {
        return CreateRejectedResult("duplicate-transaction-uid");
    }
    std::optional<DicomConfigService::RemoteAe> entity;
    std::string resolution;
    // Both a refusal and a missing entity reject the request, as the destination fields below are
    // read from the entity. The resolution text goes back to the caller in either outcome.
    if (!DicomConfigService::TryResolveEnabledDicomStorageCommitmentCallbackDestination(*requestor, entity,
                                                                                         resolution) ||
        !entity) {
        auto rejected = CreateRejectedResult("untrusted-callback-destination");
        rejected.CallbackResolutionDetail = resolution;
        return rejected;
    }
    // Normalised once here, so the policy journalled with the transaction is the one its
    // references were judged by.
    const std::string policy =
        DicomConfigService::NormalizeDicomStorageCommitmentDurabilityPolicy(entity->StorageCommitmentDurabilityPolicy);

    // The report goes to the registered entity of the requester, never to an address the
    // request could name.
    Transaction t;
    t.TransactionUid = *uid;
    t.RequestSopClassUid = Texts::PushModelSopClassUid;
    t.RequestSopInstanceUid = Texts::PushModelSopInstanceUid;
    t.RequestorAETitle = *requestor;
    t.ReportDestinationAETitle = entity->AETitle;
    t.ReportDestinationHost = entity->Host;
    t.ReportDestinationPort = entity->Port;
    t.RequestReceivedUtc = DicomHubText::UtcNowRoundTrip();
    t.ReportDeliveryState = Texts::PendingEventReport;
    t.DurabilityPolicy = policy;
    t.ReportAttemptCount = 0;

    std::vector<Reference> references;
    // One connection serves the whole loop; without it each reference would go through the index
    // store separately.
    const auto index = OpenIndex();
    for (size_t i = 0; i < instances.size(); ++i) {
        // The loop position becomes ReferenceIndex, so the order of the request survives in the
        // journal and an instance named twice gets two separate rows.
        references.push_back(EvaluateReferenceAsync(*uid, static_cast<int32_t>(i), instances[i], policy, index.get()));
    }
    // Counted only after every reference is judged. Pending references enter neither count, so the
    // sum can be lower than the number of references.
    t.SuccessCount = CountSuccessfulReferences(references);
    t.FailureCount = CountFailedReferences(references);
    try {
        _store->CreateTransactionAsync(t, references);
    } catch (const SqliteError& ex) {
        // Another request with this UID was journalled between the look-up and the insert.
        if ((ex.Code() & 0xFF) == 19) {
            // The low byte of an SQLite error is its primary code, and 19 is a constraint
            // violation. The extended code for a primary key, 1555, is 6 * 256 + 19, so it is
            // recognised too. Other errors go on to the caller.
            return CreateRejectedResult("duplicate-transaction-uid");
        }
        throw;
    }
    LocalDicomStorageCommitmentPrepareResult result;
    result.Accepted = true;
    result.CallbackResolutionDetail = resolution;
    result.Transaction = t;
    result.ReferencedInstances = std::move(references);
    return result;
}

// The first check that fails decides the verdict, so their order matters: identity, index row, SOP
// class, quarantined conflict, local file, and last the cloud original. Pending durability is thus
// reached only by an instance that is fully retained locally. A null index makes the look-ups go
// through the index store instead of a shared connection. Nothing is written here; storing the
// result is up to the caller.
Reference LocalDicomStorageCommitmentService::EvaluateReferenceAsync(
    const std::optional<std::string>& transactionUid, int32_t referenceIndex,
    const std::optional<LocalDicomStorageCommitmentRequestedInstance>& instance,
    const std::optional<std::string>& durabilityPolicy, SqliteConnection* index) {
    const auto sopClass = instance ? Norm(instance->SopClassUid) : std::nullopt;
    const auto sopInstance = instance ? Norm(instance->SopInstanceUid) : std::nullopt;
    // Callers may hand over the policy as raw text, so it is normalised here even if
    // PrepareAndJournalAsync has done so already.
    const std::string policy = DicomConfigService::NormalizeDicomStorageCommitmentDurabilityPolicy(durabilityPolicy);

    Reference r;
    r.TransactionUid = transactionUid;
    r.ReferenceIndex = referenceIndex;
    r.SopClassUid = sopClass;
    r.SopInstanceUid = sopInstance;
    // The UIDs that are present were copied already, so the failed reference shows which of the
    // two was missing.
    if (!sopClass || !sopInstance) {
        Fail(r, FailureReasonInvalidObjectInstance, "missing-sop-identity");
        return r;
    }
    const auto row = index ? LocalDicomIndexStore::TryGetInstanceWith(*index, *sopInstance)
                           : LocalDicomIndexStore::Instance()->TryGetInstanceAsync(*sopInstance);
    if (!row) {
        Fail(r, FailureReasonNoSuchObjectInstance, "missing-retained-instance");
        return r;
    }
    SetFromRow(r, *row);
    // The comparison ignores case. A row whose own class normalises to nothing fails as well,
    // because the requested class is known to be present here.
    if (!SameText(Norm(row->SopClassUid), sopClass)) {
        Fail(r, FailureReasonClassInstanceConflict, "sop-class-mismatch");
        return r;
    }
    // The requester's last copy had other bytes and was quarantined (its C-STORE still
    // answered Success): what the hub holds is not what was just sent, so it commits
    // nothing until the retained bytes arrive again.
    const auto conflict = index ? LocalDicomIndexStore::TryGetLatestConflictUtcWith(*index, *sopInstance)
                                : LocalDicomIndexStore::Instance()->TryGetLatestConflictUtcAsync(*sopInstance);
    // An equal time counts as a conflict. Only a copy seen after the latest conflict clears it:
    // conflict 10:05 and last seen 10:05 fails, last seen 10:06 passes.
    if (conflict && *conflict >= row->LastSeenUtc) {
        Fail(r, FailureReasonProcessingFailure, "retained-conflict-quarantined");
        return r;
    }
    if (!IsRetainedLocally(&*row)) {
        Fail(r, FailureReasonNoSuchObjectInstance, "retained-copy-unavailable");
        return r;
    }
    // Only the cloud policy asks for a durable cloud original. Its absence is not a failure: no
    // reason code is set, and the detail says what is still awaited.
    if (Text::EqualsIgnoreCase(policy, Texts::CorlaneCloud) && !LocalDicomRepositoryService::IsCloudOriginalDurable(&*row)) {
        r.CommitmentState = CommitmentStatePendingDurability;
        r.FailureDetail = LocalDicomRepositoryService::DescribeCloudOriginalDurability(&*row);
        return r;
    }
    r.CommitmentState = CommitmentStateSuccess;
    return r;
}

// Catches files that disappeared between the journalling and the report. Only successes are judged
// again; failed and pending references pass through as they are, in their old positions. Changes
// are stored, and the caller's transaction record gets the new counts. The returned list is the
// one to report from.
std::vector<Reference> LocalDicomStorageCommitmentService::RevalidateLocalRetainedReferencesBeforeReportAsync(
    Transaction* transaction, const std::vector<Reference>& references) {
    if (!transaction || references.empty()) {
        return references;
    }
    std::vector<Reference> out;
    std::unique_ptr<SqliteConnection> index;
    bool changed = false;
    for (const auto& old : references) {
        if (!IsSuccessfulReference(&old)) {
            out.push_back(old);
            continue;
        }
        LocalDicomStorageCommitmentRequestedInstance instance{old.SopClassUid, old.SopInstanceUid};
        // Opened at the first success, so a transaction without one leaves the index alone.
        if (!index) {
            index = OpenIndex();
        }
        // Evaluated as local-retained whatever the transaction's policy, so the cloud original is
        // not asked for again and a success does not fall back to pending here.
        Reference now =
            EvaluateReferenceAsync(old.TransactionUid, old.ReferenceIndex, instance, Texts::LocalRetained, index.get());
        // Renamed before the comparison below, so the journal and the log show that the file was
        // lost after the request had been accepted.
        if (IsFailedReference(&now) && now.FailureDetail == std::optional<std::string>("retained-copy-unavailable")) {
            now.FailureDetail = "retained-copy-unavailable-before-event-report";
        }
        if (HasReferenceChanged(&old, &now)) {
            changed = true;
            App::AppendSupportDiagnosticAsync(
                LogCategory,
                fmt::format("stage=event-report-preflight outcome=local-retained-reference-revalidated "
                            "transactionUid={} sopInstanceUid={} beforeState={} afterState={} retainedFile={} "
                            "failureDetail={} detail=local-retained-file-presence-checked-before-report",
                            OrPlaceholder(transaction->TransactionUid, "(unknown)"),
                            OrPlaceholder(Norm(now.SopInstanceUid) ? now.SopInstanceUid : old.SopInstanceUid,
                                          "(unknown)"),
                            OrPlaceholder(old.CommitmentState, "(unknown)"),
                            OrPlaceholder(now.CommitmentState, "(unknown)"),
                            OrPlaceholder(Norm(now.RetainedFilePath) ? now.RetainedFilePath : old.RetainedFilePath,
                                          "(missing)"),
                            OrPlaceholder(now.FailureDetail, "n/a")));
        }
        out.push_back(std::move(now));
    }
    // One write for the whole list after the loop, rather than one for each changed reference.
    if (changed) {
        StoreReevaluatedReferences(transaction, out);
    }
    return out;
}

// Tries pending references again under the cloud policy; each becomes a success, a failure (for
// example when the local file is gone) or stays pending. References already decided are not
// touched, so a repeated call with nothing pending costs no index access.
std::vector<Reference> LocalDicomStorageCommitmentService::RefreshPendingCorlaneCloudReferencesAsync(
    Transaction* transaction, const std::vector<Reference>& references) {
    if (!transaction || references.empty()) {
        return references;
    }
    std::vector<Reference> out;
    std::unique_ptr<SqliteConnection> index;
    bool changed = false;
    for (const auto& old : references) {
        if (!IsPendingReference(&old)) {
            out.push_back(old);
            continue;
        }
        LocalDicomStorageCommitmentRequestedInstance instance{old.SopClassUid, old.SopInstanceUid};
        if (!index) {
            index = OpenIndex();
        }
        Reference now =
            EvaluateReferenceAsync(old.TransactionUid, old.ReferenceIndex, instance, Texts::CorlaneCloud, index.get());
        // Compares less than HasReferenceChanged. A reference whose only news is a later mapping
        // time or another file path is returned with the new values but does not by itself cause a
        // write.
        if (!SameText(old.CommitmentState, now.CommitmentState) || !SameText(old.FailureDetail, now.FailureDetail) ||
            !SameText(old.CloudOriginalState, now.CloudOriginalState) ||
            !SameText(old.CloudHdImgUrl, now.CloudHdImgUrl)) {
            changed = true;
        }
        out.push_back(std::move(now));
    }
    if (changed) {
        StoreReevaluatedReferences(transaction, out);
    }
    return out;
}

// Needs the full list of the transaction's references, not just the changed ones, because the
// counts are taken from it. With 3 successes of which one was re-checked, passing that one alone
// would store a success count of 1. The transaction must not be null.
void LocalDicomStorageCommitmentService::StoreReevaluatedReferences(Transaction* transaction,
                                                                   const std::vector<Reference>& references) {
    _store->UpdateReferencesAsync(transaction->TransactionUid, references);
    transaction->SuccessCount = CountSuccessfulReferences(references);
    transaction->FailureCount = CountFailedReferences(references);
    _store->UpdateTransactionCountsAsync(transaction->TransactionUid, transaction->SuccessCount,
                                         transaction->FailureCount);
}

// Copies the three cloud fields as a set, so that address, time and state come from the same index
// row.
void LocalDicomStorageCommitmentService::ApplyCloudMapping(Reference* reference, const LocalDicomIndexRecord* record) {
    if (!reference || !record) {
        return;
    }
    reference->CloudHdImgUrl = record->CloudHdImgUrl;
    reference->CloudMappingLastSeenUtc = record->CloudMappingLastSeenUtc;
    reference->CloudOriginalState = record->CloudOriginalState;
}

// Needs the retained state, a path and a regular file at that path. Only presence is checked: the
// content is not read or hashed.
bool LocalDicomStorageCommitmentService::IsRetainedLocally(const LocalDicomIndexRecord* record) {
    if (!record || !Text::EqualsIgnoreCase(record->RetentionState, "retained") || Text::IsBlank(record->FilePath)) {
        return false;
    }
    // With the error code overload an unreachable path gives false instead of an exception, so the
    // instance counts as unavailable and the rest of the request is still judged.
    std::error_code ec;
    return std::filesystem::is_regular_file(record->FilePath, ec);
}

// Decides whether a re-check is logged and stored. TransactionUid, ReferenceIndex and the SOP UIDs
// are left out, as a re-check takes them over from the old reference.
bool LocalDicomStorageCommitmentService::HasReferenceChanged(const Reference* before, const Reference* after) {
    if (!before || !after) {
        // Two null pointers count as unchanged, one null pointer as changed.
        return before != after;
    }
    return !SameText(before->CommitmentState, after->CommitmentState) ||
           before->FailureReasonCode != after->FailureReasonCode ||
           !SameText(before->FailureDetail, after->FailureDetail) ||
           !SameText(before->RetainedFilePath, after->RetainedFilePath) ||
           !SameText(before->RetainedContentSha256, after->RetainedContentSha256) ||
           !SameText(before->CloudOriginalState, after->CloudOriginalState) ||
           !SameText(before->CloudHdImgUrl, after->CloudHdImgUrl) ||
           !SameText(before->CloudMappingLastSeenUtc, after->CloudMappingLastSeenUtc);
}

bool LocalDicomStorageCommitmentService::IsSuccessfulReference(const Reference* r) {
    return StateIs(r, CommitmentStateSuccess);
}
bool LocalDicomStorageCommitmentService::IsFailedReference(const Reference* r) {
    return StateIs(r, CommitmentStateFailure);
}
bool LocalDicomStorageCommitmentService::IsPendingReference(const Reference* r) {
    return StateIs(r, CommitmentStatePendingDurability);
}

// The three counts are taken by state text, so a reference with an unknown or absent state is in
// none of them.
int32_t LocalDicomStorageCommitmentService::CountSuccessfulReferences(const std::vector<Reference>& references) {
    int32_t n = 0;
    for (const auto& r : references) {
        n += IsSuccessfulReference(&r) ? 1 : 0;
    }
    return n;
}
int32_t LocalDicomStorageCommitmentService::CountFailedReferences(const std::vector<Reference>& references) {
    int32_t n = 0;
    for (const auto& r : references) {
        n += IsFailedReference(&r) ? 1 : 0;
    }
    return n;
}
int32_t LocalDicomStorageCommitmentService::CountPendingReferences(const std::vector<Reference>& references) {
    int32_t n = 0;
    for (const auto& r : references) {
        n += IsPendingReference(&r) ? 1 : 0;
    }
    return n;
}

} // namespace TalWinRT
