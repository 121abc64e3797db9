#pragma once

#include "dicomhub/repository/LocalDicomIndexRecord.h"
#include "dicomhub/services/LocalDicomStorageCommitmentRecords.h"
#include "dicomhub/services/LocalDicomStorageCommitmentStore.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class DcmDataset;

namespace Platform::Runtime {
class ThreadPoolTimer;
}

namespace TalWinRT {

class SqliteConnection;

// The N-EVENT-REPORT the hub sends as the answer to a commitment request.
struct LocalDicomStorageCommitmentEventReportRequest {
    std::string AffectedSopClassUid;
    std::string AffectedSopInstanceUid;
    uint16_t EventTypeId = 1;
    std::shared_ptr<DcmDataset> DataSet;
};

// What came back for a report: nothing when the association ended without an answer.
struct LocalDicomStorageCommitmentEventReportResponse {
    uint16_t Status = 0;
    std::optional<std::string> ErrorComment;
};

// Bounds of one report association, so that a silent destination cannot hold a delivery
// (or the start-up replay behind it).
struct LocalDicomStorageCommitmentReportTimeouts {
    int ConnectSeconds = 15;
    int AcseSeconds = 30;
    int DimseSeconds = 30;
};

// The pauses before a refused or failed report is sent again while the program runs: the
// first, doubled after each further failure up to the longest.
struct LocalDicomStorageCommitmentReportRetryPauses {
    std::chrono::milliseconds First{std::chrono::seconds(30)};
    std::chrono::milliseconds Longest{std::chrono::minutes(30)};
};

// Storage commitment (Push Model) as SCP: the journalling and judgement of a request and
// the delivery of its event report. Outcomes are results; errors of the journal, the
// index and the file system reach the caller.
class LocalDicomStorageCommitmentService
    : public std::enable_shared_from_this<LocalDicomStorageCommitmentService> {
public:
    static constexpr const char* LogCategory = "DicomStorageCommitment";
    static constexpr const char* CommitmentStateSuccess = "success";
    static constexpr const char* CommitmentStateFailure = "failure";
    static constexpr const char* CommitmentStatePendingDurability = "pending-durability";
    static constexpr int32_t FailureReasonProcessingFailure = 272;
    static constexpr int32_t FailureReasonNoSuchObjectInstance = 274;
    static constexpr int32_t FailureReasonInvalidObjectInstance = 279;
    static constexpr int32_t FailureReasonClassInstanceConflict = 281;

    using Transaction = LocalDicomStorageCommitmentTransactionRecord;
    using Reference = LocalDicomStorageCommitmentReferenceRecord;

    explicit LocalDicomStorageCommitmentService(std::shared_ptr<LocalDicomStorageCommitmentStore> store);

    static std::shared_ptr<LocalDicomStorageCommitmentService> Instance();
    // Installs a fresh service on the current store (tests).
    static void ResetInstance();

    // ---- journal, forwarded
    void InitializeAsync();
    std::vector<Transaction> GetOutstandingTransactionsAsync(
        int maximumCount, const std::optional<std::string>& afterReceivedUtc = std::nullopt,
        const std::optional<std::string>& afterTransactionUid = std::nullopt);
    std::vector<LocalDicomStorageCommitmentTransactionSnapshot> GetRecentTransactionsAsync(
        const std::optional<std::string>& requestorAETitle, const std::vector<std::string>& sopClassUids,
        int maximumCount);
    void UpdateReportDeliveryStateAsync(const std::optional<std::string>& transactionUid,
                                        LocalDicomStorageCommitmentReportDeliveryState state,
                                        const std::optional<std::string>& failureDetail, bool incrementAttempts);

    // ---- preparation and evaluation
    LocalDicomStorageCommitmentPrepareResult PrepareAndJournalAsync(
        const std::optional<LocalDicomStorageCommitmentRequest>& request);
    Reference EvaluateReferenceAsync(const std::optional<std::string>& transactionUid, int32_t referenceIndex,
                                     const std::optional<LocalDicomStorageCommitmentRequestedInstance>& instance,
                                     const std::optional<std::string>& durabilityPolicy,
                                     SqliteConnection* index = nullptr);
    std::vector<Reference> RevalidateLocalRetainedReferencesBeforeReportAsync(Transaction* transaction,
                                                                              const std::vector<Reference>& references);
    std::vector<Reference> RefreshPendingCorlaneCloudReferencesAsync(Transaction* transaction,
                                                                     const std::vector<Reference>& references);
    // Writes references a re-check changed, and the transaction's counts that follow from them.
    void StoreReevaluatedReferences(Transaction* transaction, const std::vector<Reference>& references);

    static void ApplyCloudMapping(Reference* reference, const LocalDicomIndexRecord* record);
    static bool IsRetainedLocally(const LocalDicomIndexRecord* record);
    static bool HasReferenceChanged(const Reference* before, const Reference* after);
    static bool IsSuccessfulReference(const Reference* reference);
    static bool IsFailedReference(const Reference* reference);
    static bool IsPendingReference(const Reference* reference);
    static int32_t CountSuccessfulReferences(const std::vector<Reference>& references);
    static int32_t CountFailedReferences(const std::vector<Reference>& references);
    static int32_t CountPendingReferences(const std::vector<Reference>& references);
    static LocalDicomStorageCommitmentPrepareResult CreateRejectedResult(const std::string& failureDetail);

    // ---- event reports
    // One attempt for one transaction. Attempts for one transaction UID run one at a time
    // in the process, so overlapping triggers never send a report twice. A report the
    // requester refused or could not be reached for is tried again after a pause that
    // grows with each failure (ReportRetryPauses), for as long as this service lives.
    LocalDicomStorageCommitmentReportDeliveryResult DeliverPendingEventReportAsync(
        const std::optional<std::string>& transactionUid);
    int DeliverPendingEventReportsForSopAsync(const std::optional<std::string>& sopInstanceUid);

    static LocalDicomStorageCommitmentEventReportRequest BuildEventReportRequest(const Transaction& transaction,
                                                                                const std::vector<Reference>& references);
    static std::shared_ptr<DcmDataset> BuildEventReportDataset(const Transaction& transaction,
                                                               const std::vector<Reference>& references);
    static bool IsSuccessfulEventReportResponse(const std::optional<LocalDicomStorageCommitmentEventReportResponse>& r);
    static std::string BuildEventReportFailureDetail(const std::optional<std::string>& code,
                                                     const std::optional<std::string>& detail);
    static LocalDicomStorageCommitmentReportDeliveryResult CreateDeliveryResult(
        bool attempted, bool delivered, const std::optional<std::string>& failureDetail,
        const std::optional<std::string>& responseStatus, const std::optional<Transaction>& transaction,
        bool pendingDurability, int32_t pendingCount);

    // The sender of one report: opens an association to host:port (TLS when useTls),
    // sends the request and returns the response (nothing when none came). Association
    // and send errors are thrown. Replaceable by tests.
    using EventReportSender = std::function<std::optional<LocalDicomStorageCommitmentEventReportResponse>(
        const std::string& host, int32_t port, bool useTls, const std::string& callingAETitle,
        const std::string& calledAETitle, const LocalDicomStorageCommitmentEventReportRequest& request)>;
    static std::optional<LocalDicomStorageCommitmentEventReportResponse> SendEventReportOverDicom(
        const std::string& host, int32_t port, bool useTls, const std::string& callingAETitle,
        const std::string& calledAETitle, const LocalDicomStorageCommitmentEventReportRequest& request);
    static void SetReportTimeouts(const LocalDicomStorageCommitmentReportTimeouts& timeouts);
    static LocalDicomStorageCommitmentReportTimeouts ReportTimeouts();
    static void SetReportRetryPauses(const LocalDicomStorageCommitmentReportRetryPauses& pauses);
    static LocalDicomStorageCommitmentReportRetryPauses ReportRetryPauses();

private:
    // One connection to the retained index for the references of a whole request.
    static std::unique_ptr<SqliteConnection> OpenIndex();
    LocalDicomStorageCommitmentReportDeliveryResult DeliverLocked(const std::string& transactionUid);
    std::shared_ptr<std::mutex> TransactionLock(const std::string& transactionUid);

    void ScheduleRetry(const std::string& transactionUid);
    void ForgetRetry(const std::string& transactionUid);

    std::shared_ptr<LocalDicomStorageCommitmentStore> _store;
    std::mutex mDeliveryLocksLock;
    std::map<std::string, std::weak_ptr<std::mutex>> mDeliveryLocks;
    struct Retry {
        int Failures = 0;
        std::shared_ptr<Platform::Runtime::ThreadPoolTimer> Timer;
    };
    std::mutex mRetriesLock;
    std::map<std::string, Retry> mRetries;
};

} // namespace TalWinRT
