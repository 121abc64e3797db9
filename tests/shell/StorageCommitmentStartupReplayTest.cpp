/*
 * Checks the replay that, at program start, sends again the storage commitment reports still
 * outstanding in the journal. Tests journal transactions through the service, bend rows with SQL
 * to reach states that are hard to produce otherwise, run the replay and compare its log lines,
 * counters and attempt counts. Small receivers on loopback ports play the modality and answer,
 * refuse or stay silent. Most tests call RunReplay directly, which has finished when it returns;
 * the asynchronous entry point works once per process, so the fixture clears its flag around each
 * test.
 */
#include "dicomhub/services/StorageCommitmentFixture.h"

#include "shell/StorageCommitmentStartupReplay.h"

#include <gmock/gmock.h>

namespace {

using namespace TalWinRT;
using HubTest::EventReportReceiver;
using Replay = StorageCommitmentStartupReplay;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

class StorageCommitmentReplay : public HubTest::StorageCommitmentFixture {
protected:
    void SetUp() override {
        StorageCommitmentFixture::SetUp();
        App::aStorageCommitmentStartupReplayStarted = 0;
        // Retains the one instance that the journalled transactions refer to.
        Retain("1.9.1");
    }
    void TearDown() override {
        App::aStorageCommitmentStartupReplayStarted = 0;
        StorageCommitmentFixture::TearDown();
    }
    // Journals a transaction whose report goes to the given port.
    void Journal(const std::string& uid, int port, const std::string& policy = "local-retained") {
        RegisterRequestor(port, policy);
        ASSERT_TRUE(Service::Instance()->PrepareAndJournalAsync(Request(uid, {Item("1.9.1")})).Accepted) << uid;
    }
    std::vector<std::string> Lines() { return LogMessages("DicomStorageCommitment"); }
    static std::string At(int port) { return "MODALITY@127.0.0.1:" + std::to_string(port); }
};

TEST_F(StorageCommitmentReplay, AnEmptyJournalGivesOneScanLineAndASecondRunNothing) {
    EXPECT_TRUE(Replay::ReplayOutstandingStorageCommitmentTransactionsAsync());
    // The second call is refused by the flag the first one set, whether or not the first has
    // finished. That is why the log holds one scan line and not two.
    EXPECT_FALSE(Replay::ReplayOutstandingStorageCommitmentTransactionsAsync());
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    EXPECT_THAT(Lines(), ElementsAre("stage=startup-replay-scan outstandingCount=0"));
}

TEST_F(StorageCommitmentReplay, EachOutstandingTransactionIsTriedAndCounted) {
    // Four kinds of peer: one accepts, one refuses, one never responds, and one responds with
    // status 0x0110, which comes back in the log as "0110: Processing failure".
    EventReportReceiver answering, refusing(EventReportReceiver::Mode::Refuse),
        silent(EventReportReceiver::Mode::Silent), failing(EventReportReceiver::Mode::Answer, 0x0110);
    Journal("1.5.1", answering.Port());
    Journal("1.5.2", refusing.Port());
    Journal("1.5.3", silent.Port());
    Journal("1.5.4", failing.Port());
    Journal("1.5.5", answering.Port(), "corlane-cloud");
    Journal("1.5.6", answering.Port());
    // An empty host and port 0 stand for a transaction without a usable destination; the log shows
    // both as (unknown).
    JournalSql("UPDATE storage_commitment_transactions SET report_destination_host = '', report_destination_port = 0 "
               "WHERE transaction_uid = '1.5.6';");
    // Delivers 1.5.1 once for real, which raises its attempt count to 1, then marks it failed so
    // that the replay sees it as outstanding again.
    Service::Instance()->DeliverPendingEventReportAsync(std::string("1.5.1"));
    JournalSql("UPDATE storage_commitment_transactions SET report_delivery_state = 'event-report-failed' WHERE "
               "transaction_uid = '1.5.1';");

    Replay::RunReplay();
    const auto lines = Lines();
    ASSERT_GE(lines.size(), 17u);
    // Journalling and the first delivery log lines too, so the replay's own are taken from the
    // end. They add up to 17: one scan, two for 1.5.1, three each for 1.5.2 to 1.5.4, two each for
    // 1.5.5 and 1.5.6, and one summary.
    std::vector<std::string> tail(lines.end() - 17, lines.end());
    // The attempts are left out below; the refused one names DCMTK's own words. A report
    // refused or unanswered is tried again later while the program runs.
    EXPECT_EQ(tail[0], "stage=startup-replay-scan outstandingCount=6");
    EXPECT_EQ(tail[1], "stage=startup-replay-attempt transactionUid=1.5.1 priorState=event-report-failed "
                       "priorAttemptCount=1 callbackDestination=" + At(answering.Port()));
    EXPECT_EQ(tail[2], "stage=startup-replay-succeeded transactionUid=1.5.1 callbackDestination=" +
                           At(answering.Port()) + " detail=responseStatus=Success");
    EXPECT_EQ(tail[4], "stage=event-report-retry-scheduled transactionUid=1.5.2 failures=1 pauseSeconds=30");
    EXPECT_THAT(tail[5], StartsWith("stage=startup-replay-failed transactionUid=1.5.2 callbackDestination=" +
                                    At(refusing.Port()) + " detail=failureDetail=event-report-send-exception detail="));
    EXPECT_EQ(tail[7], "stage=event-report-retry-scheduled transactionUid=1.5.3 failures=1 pauseSeconds=30");
    EXPECT_EQ(tail[8], "stage=startup-replay-failed transactionUid=1.5.3 callbackDestination=" + At(silent.Port()) +
                           " detail=failureDetail=event-report-response-failed detail=response-missing");
    EXPECT_EQ(tail[10], "stage=event-report-retry-scheduled transactionUid=1.5.4 failures=1 pauseSeconds=30");
    EXPECT_EQ(tail[11], "stage=startup-replay-failed transactionUid=1.5.4 callbackDestination=" + At(failing.Port()) +
                           " detail=responseStatus=Failure [0110: Processing failure] failureDetail="
                           "event-report-response-failed detail=Failure [0110: Processing failure]");
    // The cloud policy holds this report back until its own condition is met, so it counts as
    // skipped and not as attempted or failed.
    EXPECT_EQ(tail[13], "stage=startup-replay-skipped transactionUid=1.5.5 callbackDestination=" +
                            At(answering.Port()) + " detail=attempted=false failureDetail=pending-corlane-cloud-durability");
    EXPECT_EQ(tail[14], "stage=startup-replay-attempt transactionUid=1.5.6 priorState=pending-event-report "
                        "priorAttemptCount=0 callbackDestination=MODALITY@(unknown):(unknown)");
    // Follows its attempt line directly: without a destination no retry is scheduled, unlike for
    // the three peers above.
    EXPECT_EQ(tail[15], "stage=startup-replay-failed transactionUid=1.5.6 callbackDestination=MODALITY@(unknown):"
                        "(unknown) detail=failureDetail=invalid-report-destination");
    // Six outstanding less the skipped 1.5.5 gives five attempted; 1.5.1 was delivered, and 1.5.2,
    // 1.5.3, 1.5.4 and 1.5.6 failed.
    EXPECT_EQ(tail[16], "stage=startup-replay-complete outstandingCount=6 attemptedCount=5 deliveredCount=1 "
                        "failedCount=4 skippedCount=1");
    // The answering receiver had the first report and the replayed one, no other.
    EXPECT_EQ(answering.Associations(), 2);
}

// The replay reads the journal in batches. Here a whole batch of older transactions must fail, and
// the one behind it must still be reached in the same run.
TEST_F(StorageCommitmentReplay, ReportsNoPeerTakesDoNotHoldBackNewerOnes) {
    EventReportReceiver answering;
    const int batch = App::StorageCommitmentStartupReplayBatchSize;
    RegisterRequestor(answering.Port());
    for (int i = 0; i < batch; ++i) {
        // UIDs run from 1.5.1000 upwards. The result is not checked here; the row count at the end
        // of the test shows that all were journalled.
        Service::Instance()->PrepareAndJournalAsync(Request("1.5." + std::to_string(1000 + i), {Item("1.9.1")}));
    }
    Journal("1.6.1", answering.Port());
    // The oldest ones point at a modality that was retired.
    JournalSql("UPDATE storage_commitment_transactions SET report_destination_port = 0 WHERE transaction_uid <> "
               "'1.6.1';");

    Replay::RunReplay();
    const auto lines = Lines();
    std::vector<std::string> summary;
    for (const auto& l : lines) {
        // rfind with position 0 matches only at the start of the line, so this is a prefix test.
        // The attempt and failure lines of the hundred bad transactions are left out.
        if (l.rfind("stage=startup-replay-scan", 0) == 0 || l.rfind("stage=startup-replay-complete", 0) == 0 ||
            l.rfind("stage=startup-replay-succeeded", 0) == 0) {
            summary.push_back(l);
        }
    }
    // The expected text is written for a batch size of 100: a full first batch, then a second with
    // the single newer transaction. Changing the constant means changing these numbers.
    EXPECT_THAT(summary, ElementsAre("stage=startup-replay-scan outstandingCount=100",
                                     "stage=startup-replay-scan outstandingCount=1",
                                     "stage=startup-replay-succeeded transactionUid=1.6.1 callbackDestination=" +
                                         At(answering.Port()) + " detail=responseStatus=Success",
                                     "stage=startup-replay-complete outstandingCount=101 attemptedCount=101 "
                                     "deliveredCount=1 failedCount=100 skippedCount=0"));
    // One attempt per row proves that the second scan did not pick up the failed ones again, which
    // could otherwise loop without end.
    EXPECT_EQ(JournalSql("SELECT COUNT(*) FROM storage_commitment_transactions WHERE report_attempt_count = 1;"),
              "101\n");
}

TEST_F(StorageCommitmentReplay, AnErrorOfOneDeliveryIsLoggedAndTheNextIsTried) {
    EventReportReceiver answering;
    Journal("1.5.1", answering.Port());
    Journal("1.5.2", answering.Port());
    // Without this table a delivery throws instead of returning a failed result, which exercises
    // the replay's own error handling.
    JournalSql("DROP TABLE storage_commitment_references;");
    Replay::RunReplay();
    const auto lines = Lines();
    // Six lines: the scan, an attempt and an error for each of the two transactions, and the
    // summary. An exception counts as failed but not as attempted, hence attemptedCount=0 with
    // failedCount=2.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
                ElementsAre(StartsWith("stage=startup-replay-attempt transactionUid=1.5.2 "),
                            "stage=startup-replay-error transactionUid=1.5.2 callbackDestination=" +
                                At(answering.Port()) + " detail=unexpected-replay-exception",
                            "stage=startup-replay-complete outstandingCount=2 attemptedCount=0 deliveredCount=0 "
                            "failedCount=2 skippedCount=0"));
    EXPECT_THAT(lines[lines.size() - 4], StartsWith("stage=startup-replay-error transactionUid=1.5.1 "));
    // The log line gives only a general detail; the exception type is found in the support log.
    EXPECT_THAT(HubTest::ReadFile(SupportLog()), ::testing::HasSubstr("exceptionType=TalWinRT::SqliteError"));
}

TEST(StorageCommitmentReplayTexts, DestinationAndDetail) {
    LocalDicomStorageCommitmentTransactionRecord t;
    EXPECT_EQ(Replay::DescribeStorageCommitmentReplayDestination(std::nullopt), "n/a");
    EXPECT_EQ(Replay::DescribeStorageCommitmentReplayDestination(t), "(unknown)@(unknown):(unknown)");
    t.ReportDestinationAETitle = " PACS ";
    t.ReportDestinationHost = "10.0.0.2";
    t.ReportDestinationPort = 11112;
    EXPECT_EQ(Replay::DescribeStorageCommitmentReplayDestination(t), "PACS@10.0.0.2:11112");
    LocalDicomStorageCommitmentReportDeliveryResult r;
    EXPECT_EQ(Replay::BuildStorageCommitmentReplayDetail(std::nullopt), "missing-delivery-result");
    r.Attempted = true;
    // An attempted delivery with no status and no failure leaves nothing to tell. Had Attempted
    // stayed false, the text would carry "attempted=false", as in the skipped line of the test
    // above.
    EXPECT_EQ(Replay::BuildStorageCommitmentReplayDetail(r), "n/a");
    r.ResponseStatus = " Success ";
    r.FailureDetail = "a=b c";
    // The blanks around the status are trimmed, while the failure detail keeps its own "=" and
    // space, so the text cannot be split reliably at those characters.
    EXPECT_EQ(Replay::BuildStorageCommitmentReplayDetail(r), "responseStatus=Success failureDetail=a=b c");
}

} // namespace
