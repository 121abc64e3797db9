/*
 * Carries the data of storage commitment between the service that judges requests, the SQLite
 * journal and the delivery of reports, with no behaviour of its own. A request comes in as
 * optional texts, is judged into one transaction record and one reference record per instance, and
 * goes back to the caller in a prepare result. The same two records are what the journal reads
 * back.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// One journalled commitment request (a row of storage_commitment_transactions, in
// column order). Every text may be absent.
struct LocalDicomStorageCommitmentTransactionRecord {
    std::optional<std::string> TransactionUid;
    std::optional<std::string> RequestSopClassUid;
    std::optional<std::string> RequestSopInstanceUid;
    std::optional<std::string> RequestorAETitle;
    std::optional<std::string> ReportDestinationAETitle;
    std::optional<std::string> ReportDestinationHost;
    int32_t ReportDestinationPort = 0;
    // Kept as text and compared as text when outstanding transactions are ordered, so its form has
    // to sort by time.
    std::optional<std::string> RequestReceivedUtc;
    std::optional<std::string> ReportDeliveryState;
    std::optional<std::string> DurabilityPolicy;
    // References still waiting for durability are in neither count: of 5 with 3 successes and 1
    // still pending, the counts are 3 and 1.
    int32_t SuccessCount = 0;
    int32_t FailureCount = 0;
    int32_t ReportAttemptCount = 0;
    std::optional<std::string> LastReportAttemptUtc;
    // Written only when the delivery state becomes succeeded.
    std::optional<std::string> LastReportCompletedUtc;
    std::optional<std::string> LastReportFailureDetail;
};

// One requested SOP instance of a transaction (a row of storage_commitment_references).
struct LocalDicomStorageCommitmentReferenceRecord {
    std::optional<std::string> TransactionUid;
    // Zero-based position in the request; with the transaction UID it picks the row that an update
    // changes.
    int32_t ReferenceIndex = 0;
    std::optional<std::string> SopClassUid;
    std::optional<std::string> SopInstanceUid;
    std::optional<std::string> CommitmentState;
    // Set together with a failure state; absent for success and for pending durability.
    std::optional<int32_t> FailureReasonCode;
    std::optional<std::string> FailureDetail;
    std::optional<std::string> RetainedFilePath;
    std::optional<std::string> RetainedContentSha256;
    std::optional<std::string> CloudHdImgUrl;
    std::optional<std::string> CloudMappingLastSeenUtc;
    std::optional<std::string> CloudOriginalState;
};

struct LocalDicomStorageCommitmentTransactionSnapshot {
    LocalDicomStorageCommitmentTransactionRecord Transaction;
    std::vector<LocalDicomStorageCommitmentReferenceRecord> ReferencedInstances;
};

// The journal stores the matching texts below, not these numbers. A failed report still counts as
// outstanding.
enum class LocalDicomStorageCommitmentReportDeliveryState {
    PendingEventReport = 0,
    EventReportSucceeded = 1,
    EventReportFailed = 2
};

struct LocalDicomStorageCommitmentRequestedInstance {
    std::optional<std::string> SopClassUid;
    std::optional<std::string> SopInstanceUid;
};

struct LocalDicomStorageCommitmentRequest {
    std::optional<std::string> TransactionUid;
    std::optional<std::string> RequestorAETitle;
    std::vector<LocalDicomStorageCommitmentRequestedInstance> ReferencedInstances;
};

// When not accepted, FailureDetail holds a short code and Transaction stays absent.
struct LocalDicomStorageCommitmentPrepareResult {
    bool Accepted = false;
    std::optional<std::string> FailureDetail;
    std::optional<std::string> CallbackResolutionDetail;
    std::optional<LocalDicomStorageCommitmentTransactionRecord> Transaction;
    std::vector<LocalDicomStorageCommitmentReferenceRecord> ReferencedInstances;
};

struct LocalDicomStorageCommitmentReportDeliveryResult {
    bool Attempted = false;
    bool Delivered = false;
    std::optional<std::string> FailureDetail;
    std::optional<std::string> ResponseStatus;
    bool PendingDurability = false;
    int32_t PendingReferenceCount = 0;
    std::optional<LocalDicomStorageCommitmentTransactionRecord> Transaction;
};

// The texts the journal stores.
namespace LocalDicomStorageCommitmentTexts {
constexpr const char* PendingEventReport = "pending-event-report";
constexpr const char* EventReportSucceeded = "event-report-succeeded";
constexpr const char* EventReportFailed = "event-report-failed";
constexpr const char* PushModelSopClassUid = "1.2.840.10008.1.20.1";
// The same fixed instance for every request; transactions are told apart by their transaction UID.
constexpr const char* PushModelSopInstanceUid = "1.2.840.10008.1.20.1.1";
constexpr const char* LocalRetained = "local-retained";
constexpr const char* CorlaneCloud = "corlane-cloud";
} // namespace LocalDicomStorageCommitmentTexts

} // namespace TalWinRT
