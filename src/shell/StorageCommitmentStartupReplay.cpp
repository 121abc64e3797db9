/*
 * Re-sends the event reports still owed for storage commitments, as one background pass over the
 * journal. The entry point claims a flag and posts the pass to the thread pool, where RunReplay
 * loads the DICOM settings and pages through the outstanding transactions with a cursor. Each
 * transaction goes to the local commitment service once, and its result is counted and logged. The
 * three text helpers turn optional fields into fixed placeholders, so that a log line has the same
 * shape whatever the record lacks.
 */
#include "shell/StorageCommitmentStartupReplay.h"

#include "appcore/App.h"
#include "dicomhub/services/LocalDicomStorageCommitmentService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/ThreadPool.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

namespace TalWinRT {

namespace {

constexpr const char* kCategory = "DicomStorageCommitment";

// Progress lines leave ex null; the catch blocks pass std::current_exception() so that the cause
// is logged with the stage.
void Log(const std::string& message, std::exception_ptr ex = nullptr) {
    App::AppendSupportDiagnosticAsync(kCategory, message, ex);
}

} // namespace

bool StorageCommitmentStartupReplay::ReplayOutstandingStorageCommitmentTransactionsAsync() {
    // The exchange sets the flag and reads its old value in one step, so of two callers one sees 0
    // and goes on. The flag is not put back here: a later call returns false even after the replay
    // has ended.
    if (App::aStorageCommitmentStartupReplayStarted.exchange(1) != 0) {
        return false;
    }
    // Reports go out on associations of their own, which may wait on their peers: never
    // on the UI thread.
    return Platform::Runtime::ThreadPool::Default()->Post([] {
        try {
            RunReplay();
        } catch (...) {
            // A failing scan or completion line ends the replay; nobody waits for it.
        }
    });
}

void StorageCommitmentStartupReplay::RunReplay() {
    // A failed settings load is logged but does not stop the replay, which goes on with the
    // settings already in place.
    try {
        DicomConfigService::LoadDicomSettings();
    } catch (...) {
        Log("stage=startup-replay-settings-load-failed detail=failed-to-load-dicom-settings", std::current_exception());
    }
    const auto service = LocalDicomStorageCommitmentService::Instance();
    const int batchSize = App::StorageCommitmentStartupReplayBatchSize;
    int outstanding = 0, attempted = 0, delivered = 0, failed = 0, skipped = 0;
    // The place of the last record read. Both are empty for the first query, which therefore
    // starts at the beginning of the journal.
    std::optional<std::string> afterUtc, afterUid;
    // The first round differs in how it ends: with nothing to read it returns without totals,
    // while a later round breaks out, so that the work already done still gets its completion
    // line.
    for (bool first = true;; first = false) {
        std::vector<LocalDicomStorageCommitmentTransactionRecord> batch;
        try {
            batch = service->GetOutstandingTransactionsAsync(batchSize, afterUtc, afterUid);
        } catch (...) {
            Log("stage=startup-replay-query-failed detail=failed-to-read-outstanding-transactions",
                std::current_exception());
            if (first) {
                return;
            }
            break;
        }
        // An empty first scan is logged as outstandingCount=0; an empty later one is just the end.
        // With a batch size of 10 and 20 transactions, the third query comes back empty and adds
        // no line.
        if (first || !batch.empty()) {
            Log(fmt::format("stage=startup-replay-scan outstandingCount={}", batch.size()));
        }
        if (batch.empty()) {
            if (first) {
                return;
            }
            break;
        }
        outstanding += static_cast<int>(batch.size());
        // Moved on before any delivery, so the walk advances past these records whether or not
        // their reports get through. A missing field becomes an empty string, which keeps the
        // cursor set.
        afterUtc = batch.back().RequestReceivedUtc.value_or("");
        afterUid = batch.back().TransactionUid.value_or("");
        for (const auto& t : batch) {
            const std::string uid = NormalizeStorageCommitmentReplayText(t.TransactionUid, "(none)");
            const std::string prior = NormalizeStorageCommitmentReplayText(t.ReportDeliveryState, "(unknown)");
            const std::string destination = DescribeStorageCommitmentReplayDestination(t);
            // The try covers a single transaction: an exception counts it as failed and the loop
            // goes on to the next one.
            try {
                Log(fmt::format("stage=startup-replay-attempt transactionUid={} priorState={} priorAttemptCount={} "
                                "callbackDestination={}",
                                uid, prior, t.ReportAttemptCount, destination));
                const auto result = service->DeliverPendingEventReportAsync(uid);
                // A delivery that throws never gets here, so it counts as failed but not as
                // attempted. One delivered, one tried in vain and one that threw give attempted 2,
                // delivered 1, failed 2.
                attempted += result.Attempted ? 1 : 0;
                const char* stage = "startup-replay-skipped";
                if (result.Delivered) {
                    ++delivered;
                    stage = "startup-replay-succeeded";
                } else if (result.Attempted) {
                    ++failed;
                    stage = "startup-replay-failed";
                } else {
                    ++skipped;
                }
                // The record returned with the result is preferred for the destination; the one
                // read in the batch stands in when there is none.
                Log(fmt::format("stage={} transactionUid={} callbackDestination={} detail={}", stage, uid,
                                DescribeStorageCommitmentReplayDestination(result.Transaction ? result.Transaction
                                                                                              : std::optional(t)),
                                BuildStorageCommitmentReplayDetail(result)));
            } catch (...) {
                ++failed;
                Log(fmt::format("stage=startup-replay-error transactionUid={} callbackDestination={} "
                                "detail=unexpected-replay-exception",
                                uid, destination),
                    std::current_exception());
            }
        }
        // A batch that is not full is the last: 7 records for a batch size of 10 end the walk
        // without another query.
        if (static_cast<int>(batch.size()) < batchSize) {
            break;
        }
    }
    Log(fmt::format("stage=startup-replay-complete outstandingCount={} attemptedCount={} deliveredCount={} "
                    "failedCount={} skippedCount={}",
                    outstanding, attempted, delivered, failed, skipped));
}

std::string StorageCommitmentStartupReplay::NormalizeStorageCommitmentReplayText(const std::optional<std::string>& value,
                                                                                const std::string& fallback) {
    // An absent value has to count as blank here, because the line after this check dereferences
    // it.
    if (Platform::Runtime::Text::IsBlank(value)) {
        return fallback;
    }
    return Platform::Runtime::Text::Trim(*value);
}

std::string StorageCommitmentStartupReplay::DescribeStorageCommitmentReplayDestination(
    const std::optional<LocalDicomStorageCommitmentTransactionRecord>& t) {
    if (!t) {
        return "n/a";
    }
    // A part that is missing keeps its place: a blank host gives "ARCHIVE@(unknown):104", and a
    // port of 0 or less also prints as "(unknown)".
    return NormalizeStorageCommitmentReplayText(t->ReportDestinationAETitle, "(unknown)") + "@" +
           NormalizeStorageCommitmentReplayText(t->ReportDestinationHost, "(unknown)") + ":" +
           (t->ReportDestinationPort > 0 ? std::to_string(t->ReportDestinationPort) : std::string("(unknown)"));
}

std::string StorageCommitmentStartupReplay::BuildStorageCommitmentReplayDetail(
    const std::optional<LocalDicomStorageCommitmentReportDeliveryResult>& result) {
    if (!result) {
        return "missing-delivery-result";
    }
    // Only what says something is added, joined by single spaces, such as "attempted=false
    // failureDetail=timeout". An attempted delivery with neither status nor failure text leaves
    // the list empty and reads "n/a".
    std::vector<std::string> parts;
    if (!result->Attempted) {
        parts.push_back("attempted=false");
    }
    if (!Platform::Runtime::Text::IsBlank(result->ResponseStatus)) {
        parts.push_back("responseStatus=" + Platform::Runtime::Text::Trim(*result->ResponseStatus));
    }
    if (!Platform::Runtime::Text::IsBlank(result->FailureDetail)) {
        parts.push_back("failureDetail=" + Platform::Runtime::Text::Trim(*result->FailureDetail));
    }
    return parts.empty() ? std::string("n/a") : fmt::format("{}", fmt::join(parts, " "));
}

} // namespace TalWinRT
