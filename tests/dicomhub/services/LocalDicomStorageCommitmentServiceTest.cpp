/*
 * Runs the storage commitment service from request to report. A request is prepared and journalled
 * with a verdict per reference, the report is delivered to a receiver owned by the test, and the
 * outcome is checked in the returned result, at the receiver and in the SQLite journal. Order
 * matters throughout: the requestor is registered before Prepare, because the destination is fixed
 * in the journal at that point, and instances are retained before it, because the references are
 * judged there. The later tests cover retries on a virtual clock, files that vanish before the
 * report, commitments held until a cloud mapping exists, and triggers that overlap.
 */
#include "dicomhub/services/StorageCommitmentFixture.h"

#include "dicomhub/TlsPeers.h"

#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/services/LocalDicomStorageCommitmentPendingReports.h"
#include "platform/runtime/VirtualClock.h"

#include <gmock/gmock.h>

#include <future>

namespace {

using namespace TalWinRT;
using HubTest::EventReportReceiver;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// GoogleTest builds a new fixture object for each test, so the receiver starts with no
// associations and the absolute counts below hold.
class StorageCommitmentService : public HubTest::StorageCommitmentFixture {
protected:
    // Leaves the AE title of the request to the default of Request, so a test has to register that
    // requestor first or the request is refused. Cases that need another title call Request
    // directly.
    LocalDicomStorageCommitmentPrepareResult Prepare(const std::string& uid,
                                                     std::vector<LocalDicomStorageCommitmentRequestedInstance> items) {
        return Service::Instance()->PrepareAndJournalAsync(Request(uid, std::move(items)));
    }
    EventReportReceiver receiver;
};

TEST_F(StorageCommitmentService, EachReferenceIsJudgedAgainstTheRetainedIndex) {
    RegisterRequestor(receiver.Port());
    Retain("1.9.1");
    Retain("1.9.2", "1.2.840.10008.5.1.4.1.1.7");
    // Retain returns the path of the stored file. Deleting it leaves the index entry behind, which
    // sets "file gone" (1.9.3) apart from "never retained" (1.9.4).
    std::filesystem::remove(Retain("1.9.3"));
    // One request mixes five outcomes in a fixed order, since the reference index follows the
    // position in this list. The padded transaction UID must come back trimmed, and the blank
    // instance UID counts as missing rather than as a UID to look up.
    const auto r = Prepare(" 1.5.1 ", {Item("1.9.1"), {HubTest::Instance().SopClass, std::string(" ")}, Item("1.9.2"),
                                       Item("1.9.3"), Item("1.9.4")});
    // An ASSERT, because the lines below dereference Transaction.
    ASSERT_TRUE(r.Accepted);
    EXPECT_EQ(r.CallbackResolutionDetail, "resolved");
    EXPECT_EQ(r.Transaction->TransactionUid, "1.5.1");
    EXPECT_EQ(r.Transaction->ReportDestinationPort, receiver.Port());
    EXPECT_EQ(r.Transaction->SuccessCount, 1);
    EXPECT_EQ(r.Transaction->FailureCount, 4);
    std::vector<std::string> judged;
    // Each row is flattened to "index state code detail path". An absent code prints as 0 and an
    // absent detail as a dash, so the one success reads "0 success 0 - path".
    for (const auto& ref : Store::Instance()->GetReferencesAsync(std::string("1.5.1"))) {
        judged.push_back(std::to_string(ref.ReferenceIndex) + " " + *ref.CommitmentState + " " +
                         std::to_string(ref.FailureReasonCode.value_or(0)) + " " + ref.FailureDetail.value_or("-") +
                         " " + (ref.RetainedFilePath ? "path" : "no-path"));
    }
    // Code 274 covers both a lost file and an instance missing from the index, so the detail is
    // what separates them. The path column shows whether an index entry was found: the class
    // mismatch and the lost file keep their path, while the blank and the unknown instance have
    // none.
    EXPECT_THAT(judged, ElementsAre("0 success 0 - path", "1 failure 279 missing-sop-identity no-path",
                                    "2 failure 281 sop-class-mismatch path", "3 failure 274 retained-copy-unavailable path",
                                    "4 failure 274 missing-retained-instance no-path"));
}

TEST_F(StorageCommitmentService, RefusalsJournalNothing) {
    RegisterRequestor(receiver.Port());
    // Puts 1.5.1 in the journal, so that the duplicate case below has something to collide with.
    ASSERT_TRUE(Prepare("1.5.1", {Item("1.9.1")}).Accepted);
    struct Case {
        LocalDicomStorageCommitmentRequest request;
        std::string failure;
        std::optional<std::string> resolution;
    };
    // Each case breaks one thing and leaves the rest valid, so the expected detail names that
    // fault. The unknown AE title is the one refusal with a callback resolution; the other four
    // are expected to leave it empty.
    for (const auto& c : std::vector<Case>{
             {Request(" ", {Item("1.9.1")}), "missing-transaction-uid", std::nullopt},
             {Request("1.5.2", {Item("1.9.1")}, " "), "missing-requestor-ae-title", std::nullopt},
             {Request("1.5.2", {}), "missing-referenced-sops", std::nullopt},
             {Request("1.5.1", {Item("1.9.1")}), "duplicate-transaction-uid", std::nullopt},
             {Request("1.5.2", {Item("1.9.1")}, "STRANGER"), "untrusted-callback-destination",
              std::string("unknown-destination")}}) {
        const auto r = Service::Instance()->PrepareAndJournalAsync(c.request);
        EXPECT_FALSE(r.Accepted) << c.failure;
        EXPECT_EQ(r.FailureDetail, c.failure);
        EXPECT_EQ(r.CallbackResolutionDetail, c.resolution) << c.failure;
    }
    // There is no WHERE clause, so a row journalled by any refused request would add a line to
    // this output.
    EXPECT_EQ(JournalSql("SELECT transaction_uid, report_delivery_state FROM storage_commitment_transactions;"),
              "1.5.1|pending-event-report\n");
}

TEST_F(StorageCommitmentService, ReportCarriesSuccessesAndFailuresAndIsSentOnce) {
    RegisterRequestor(receiver.Port());
    Retain("1.9.1");
    Retain("1.9.2");
    // The instance that was not retained sits between two good ones, so the report has to split
    // the list while the successes keep their request order.
    const auto prepared = Prepare("1.5.1", {Item("1.9.1"), Item("1.9.7"), Item("1.9.2")});
    const auto r = Service::Instance()->DeliverPendingEventReportAsync(std::string("1.5.1"));
    EXPECT_TRUE(r.Attempted);
    EXPECT_TRUE(r.Delivered);
    EXPECT_EQ(r.ResponseStatus, "Success");
    // An ASSERT, because the next line indexes the list.
    ASSERT_EQ(receiver.Reports().size(), 1u);
    const auto report = receiver.Reports()[0];
    EXPECT_EQ(report.CallingAe, "STORESCP");
    EXPECT_EQ(report.EventTypeId, 2);
    EXPECT_EQ(report.TransactionUid, "1.5.1");
    EXPECT_THAT(report.Succeeded, ElementsAre("1.9.1", "1.9.2"));
    EXPECT_THAT(report.Failed, ElementsAre(Pair("1.9.7", 274)));

    // A repeated call for a delivered transaction answers from the recorded outcome: Delivered
    // stays true and the status is still given, but Attempted is false and the receiver sees no
    // second association.
    const auto again = Service::Instance()->DeliverPendingEventReportAsync(std::string("1.5.1"));
    EXPECT_FALSE(again.Attempted);
    EXPECT_TRUE(again.Delivered);
    EXPECT_EQ(again.ResponseStatus, "Success");
    EXPECT_EQ(receiver.Associations(), 1);
    EXPECT_EQ(JournalSql("SELECT report_delivery_state, report_attempt_count FROM storage_commitment_transactions;"),
              "event-report-succeeded|1\n");

    // All committed: Event Type ID 1 without a Failed SOP Sequence.
    Prepare("1.5.2", {Item("1.9.1")});
    EXPECT_TRUE(Service::Instance()->DeliverPendingEventReportAsync(std::string("1.5.2")).Delivered);
    ASSERT_EQ(receiver.Reports().size(), 2u);
    EXPECT_EQ(receiver.Reports()[1].EventTypeId, 1);
    EXPECT_TRUE(receiver.Reports()[1].Failed.empty());
}

// Every failure is checked twice, in the result handed to the caller and in the journal row,
// because the detail must be the same in both.
TEST_F(StorageCommitmentService, FailedDeliveriesAreCountedWithTheirDetail) {
    EventReportReceiver refusing(EventReportReceiver::Mode::Refuse);
    struct Case {
        EventReportReceiver::Mode mode;
        uint16_t status;
        std::string comment;
        std::string failure;
        std::optional<std::string> responseStatus;
    };
    // The detail is a fixed prefix plus the status text, and the receiver's comment follows after
    // "->" when there is one. A warning status counts as not delivered, just like a failure.
    // Closing the connection and staying silent both end as response-missing, with no response
    // status at all.
    const std::vector<Case> cases{
        {EventReportReceiver::Mode::Answer, 0x0110, "disk full",
         "event-report-response-failed detail=Failure [0110: Processing failure] -> disk full",
         std::string("Failure [0110: Processing failure] -> disk full")},
        {EventReportReceiver::Mode::Answer, 0x0001, "", "event-report-response-failed detail=Warning [0001: "
         "Requested optional Attributes are not supported]", std::string("Warning [0001: Requested optional "
         "Attributes are not supported]")},
        {EventReportReceiver::Mode::Close, 0, "", "event-report-response-failed detail=response-missing", std::nullopt},
        {EventReportReceiver::Mode::Silent, 0, "", "event-report-response-failed detail=response-missing",
         std::nullopt},
    };
    Retain("1.9.1");
    RegisterRequestor(receiver.Port());
    int n = 0;
    for (const auto& c : cases) {
        receiver.SetMode(c.mode, c.status, c.comment);
        // A new UID per case keeps each attempt count at 1; reusing one transaction would add the
        // attempts up.
        const std::string uid = "1.5." + std::to_string(++n);
        Prepare(uid, {Item("1.9.1")});
        const auto r = Service::Instance()->DeliverPendingEventReportAsync(uid);
        EXPECT_TRUE(r.Attempted) << c.failure;
        EXPECT_FALSE(r.Delivered) << c.failure;
        EXPECT_EQ(r.FailureDetail, c.failure);
        EXPECT_EQ(r.ResponseStatus, c.responseStatus) << c.failure;
        EXPECT_EQ(JournalSql("SELECT report_delivery_state, report_attempt_count, last_report_failure_detail FROM "
                             "storage_commitment_transactions WHERE transaction_uid = '" + uid + "';"),
                  "event-report-failed|1|" + c.failure + "\n");
    }

    // A destination that refuses the association, one where nothing listens, and one without a port.
    RegisterRequestor(refusing.Port());
    Prepare("1.6.1", {Item("1.9.1")});
    const auto refused = Service::Instance()->DeliverPendingEventReportAsync(std::string("1.6.1"));
    // Just the prefix is compared, as the rest of the text comes from the exception that was
    // raised.
    EXPECT_THAT(*refused.FailureDetail, HasSubstr("event-report-send-exception detail="));
    EXPECT_EQ(refusing.Associations(), 1);
    // Borrows a port from a short-lived receiver. Once the scope ends nothing listens there, which
    // gives a valid port number that cannot be connected to.
    int closedPort = 0;
    {
        EventReportReceiver gone;
        closedPort = gone.Port();
    }
    RegisterRequestor(closedPort);
    Prepare("1.6.2", {Item("1.9.1")});
    EXPECT_THAT(*Service::Instance()->DeliverPendingEventReportAsync(std::string("1.6.2")).FailureDetail,
                HasSubstr("event-report-send-exception detail="));
    // The port is changed in the journal row because delivery uses the destination stored there,
    // not the current registration. By now the requestor is registered with the closed port, yet
    // this transaction fails on its own port 0.
    JournalSql("UPDATE storage_commitment_transactions SET report_destination_port = 0 WHERE transaction_uid = '1.6.1';");
    const auto noPort = Service::Instance()->DeliverPendingEventReportAsync(std::string("1.6.1"));
    EXPECT_EQ(noPort.FailureDetail, "invalid-report-destination");
    // Still 1 from the refused attempt, so an invalid port is caught before any connection is
    // opened.
    EXPECT_EQ(refusing.Associations(), 1);
    // The first attempt was refused and the second had no usable port. Both count, even though the
    // second sent nothing.
    EXPECT_EQ(Store::Instance()->TryGetTransactionAsync(std::string("1.6.1"))->ReportAttemptCount, 2);
    EXPECT_EQ(Service::Instance()->DeliverPendingEventReportAsync(std::string("1.7.9")).FailureDetail,
              "missing-transaction");
}

// A requester whose entry asks for TLS gets its report over TLS, and only when its
// certificate is of its trust and was issued for the host the report goes to: one of the
// same authority for another name does not pass for it.
TEST_F(StorageCommitmentService, AReportOverTlsGoesOnlyToACertificateIssuedForTheRequestersHost) {
    HubTest::PrivatePki pki;
    const std::string right = pki.Issue("modality", "DNS:localhost,IP:127.0.0.1");
    // Issued by the same authority, so the chain is accepted and the name alone can make the
    // second round fail.
    const std::string other = pki.Issue("other", "DNS:modality.elsewhere.example");
    Retain("1.9.1");
    int n = 0;
    for (const auto& [served, delivered] : {std::pair{right, true}, std::pair{other, false}}) {
        SCOPED_TRACE(served);
        EventReportReceiver requester(EventReportReceiver::Mode::Answer, 0, {},
                                      EventReportReceiver::TlsIdentity{pki.P(served + ".key"), pki.P(served + ".pem")});
        // Built by hand because this entry needs the TLS fields. Both rounds use the same AE
        // title, so the upsert has to replace the port of the first receiver with that of the
        // second.
        Entities::DicomRemoteApplicationEntity e;
        e.AETitle = "MODALITY";
        e.Host = "127.0.0.1";
        e.Port = requester.Port();
        e.StorageCommitmentDurabilityPolicy = "local-retained";
        e.UseTls = true;
        e.TlsCaFile = pki.P("ca.pem");
        DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(e);
        const std::string uid = "1.5." + std::to_string(++n);
        ASSERT_TRUE(Prepare(uid, {Item("1.9.1")}).Accepted);
        const auto r = Service::Instance()->DeliverPendingEventReportAsync(uid);
        // A rejected certificate still counts as an attempt; it surfaces as a send exception, and
        // no report reaches the requester.
        EXPECT_TRUE(r.Attempted);
        EXPECT_EQ(r.Delivered, delivered) << r.FailureDetail.value_or("");
        EXPECT_EQ(requester.Reports().size(), delivered ? 1u : 0u);
        if (!delivered) {
            EXPECT_THAT(r.FailureDetail.value_or(""), HasSubstr("event-report-send-exception"));
        }
    }
}

// A requester that refuses a report, or cannot be reached, gets it again while the
// program runs, after a pause that doubles up to the longest; a delivered report stops.
TEST_F(StorageCommitmentService, ARefusedReportIsSentAgainAfterAGrowingPause) {
    using namespace std::chrono_literals;
    // The virtual clock goes in before the first delivery, so that retries are scheduled on it.
    // The checks right after each AdvanceBy rely on due retries having run by the time it returns.
    auto clock = std::make_shared<Platform::Runtime::VirtualClock>();
    Platform::Runtime::ScopedClock scoped(clock);
    // First pause and longest pause. The waits after each failure are 10 s, then 20 s, then 25 s,
    // because doubling to 40 s would pass the limit.
    Service::SetReportRetryPauses({10s, 25s});
    Retain("1.9.1");
    RegisterRequestor(receiver.Port());
    receiver.SetMode(EventReportReceiver::Mode::Answer, 0x0110, "busy");
    Prepare("1.5.1", {Item("1.9.1")});
    EXPECT_FALSE(Service::Instance()->DeliverPendingEventReportAsync(std::string("1.5.1")).Delivered);
    // Each pause is tested from both sides. The first send fails at 0 s; nothing happens at 9 s,
    // the second goes out at 10 s, nothing at 29 s, the third at 30 s, and nothing yet at 54 s.
    // The fourth falls due at 55 s.
    const struct {
        std::chrono::seconds Advance;
        int Associations;
    } steps[] = {{9s, 1}, {1s, 2}, {19s, 2}, {1s, 3}, {24s, 3}};
    for (const auto& step : steps) {
        clock->AdvanceBy(step.Advance);
        EXPECT_EQ(receiver.Associations(), step.Associations) << step.Advance.count();
    }
    // The receiver has to accept before the clock reaches the fourth send, so that this retry ends
    // the series.
    receiver.SetMode(EventReportReceiver::Mode::Answer, 0);
    clock->AdvanceBy(1s); // the pause stays at the longest, 25 s
    EXPECT_EQ(receiver.Associations(), 4);
    EXPECT_EQ(JournalSql("SELECT report_delivery_state, report_attempt_count FROM storage_commitment_transactions;"),
              "event-report-succeeded|4\n");
    // An hour is far beyond the longest pause, so a retry still scheduled after the success would
    // show up as a fifth association.
    clock->AdvanceBy(1h);
    EXPECT_EQ(receiver.Associations(), 4);
    EXPECT_THAT(LogMessages("DicomStorageCommitment"),
                Contains("stage=event-report-retry-scheduled transactionUid=1.5.1 failures=3 pauseSeconds=25"));
    // The pauses are set on the class and not on this fixture, so they would otherwise carry over
    // into later tests in the same process.
    Service::SetReportRetryPauses({});
}

TEST_F(StorageCommitmentService, ARetainedFileGoneBeforeTheReportIsReportedAsFailed) {
    RegisterRequestor(receiver.Port());
    Retain("1.9.1");
    const auto gone = Retain("1.9.2");
    // Both files exist at this point and both references are judged a success. The file is removed
    // afterwards, so the failure can come only from the second look taken at delivery.
    Prepare("1.5.1", {Item("1.9.1"), Item("1.9.2")});
    std::filesystem::remove(gone);
    EXPECT_TRUE(Service::Instance()->DeliverPendingEventReportAsync(std::string("1.5.1")).Delivered);
    ASSERT_EQ(receiver.Reports().size(), 1u);
    EXPECT_EQ(receiver.Reports()[0].EventTypeId, 2);
    EXPECT_THAT(receiver.Reports()[0].Failed, ElementsAre(Pair("1.9.2", 274)));
    // The counts move from 2|0 to 1|1, so the journal is rewritten to agree with the report that
    // was sent.
    EXPECT_EQ(JournalSql("SELECT success_count, failure_count FROM storage_commitment_transactions;"), "1|1\n");
    EXPECT_EQ(JournalSql("SELECT failure_detail FROM storage_commitment_references WHERE reference_index = 1;"),
              "retained-copy-unavailable-before-event-report\n");
    // Compares the last message of this category, so a message logged after the recheck would
    // break the test.
    EXPECT_EQ(LogMessages("DicomStorageCommitment").back(),
              "stage=event-report-preflight outcome=local-retained-reference-revalidated transactionUid=1.5.1 "
              "sopInstanceUid=1.9.2 beforeState=success afterState=failure retainedFile=" + gone.string() +
                  " failureDetail=retained-copy-unavailable-before-event-report "
                  "detail=local-retained-file-presence-checked-before-report");
}

TEST_F(StorageCommitmentService, CloudPolicyWaitsForTheMappingThenDelivers) {
    RegisterRequestor(receiver.Port(), "corlane-cloud");
    // Connects the repository to the pending reports. The reconcile call further down relies on
    // this link to start the delivery by itself.
    LocalDicomRepositoryService::SetPendingCommitmentReports(
        std::make_shared<LocalDicomStorageCommitmentPendingReports>());
    Retain("1.9.1");
    const auto prepared = Prepare("1.5.1", {Item("1.9.1")});
    // Under the cloud policy a retained file is not enough, so the reference is undecided and
    // counts as neither a success nor a failure.
    EXPECT_EQ(prepared.Transaction->SuccessCount, 0);
    EXPECT_EQ(prepared.Transaction->FailureCount, 0);
    // Holding back is not a failed delivery: no association is opened, the attempt count stays 0
    // and the state remains pending.
    const auto held = Service::Instance()->DeliverPendingEventReportAsync(std::string("1.5.1"));
    EXPECT_FALSE(held.Attempted);
    EXPECT_TRUE(held.PendingDurability);
    EXPECT_EQ(held.PendingReferenceCount, 1);
    EXPECT_EQ(held.FailureDetail, "pending-corlane-cloud-durability");
    EXPECT_EQ(receiver.Associations(), 0);
    EXPECT_EQ(JournalSql("SELECT report_delivery_state, report_attempt_count FROM storage_commitment_transactions;"),
              "pending-event-report|0\n");
    // A blank UID and one that no transaction refers to both yield zero deliveries instead of an
    // error.
    EXPECT_EQ(Service::Instance()->DeliverPendingEventReportsForSopAsync(std::string(" ")), 0);
    EXPECT_EQ(Service::Instance()->DeliverPendingEventReportsForSopAsync(std::string("1.9.9")), 0);

    // No delivery is requested after this. Recording the cloud location is what releases the held
    // report, so the receiver must have it when the call returns.
    ASSERT_TRUE(LocalDicomRepositoryService::Instance()->TryReconcileCloudOriginalAsync(
        image, std::string("https://blob.example.test/hd.dcm")));
    ASSERT_EQ(receiver.Reports().size(), 1u);
    EXPECT_EQ(receiver.Reports()[0].EventTypeId, 1);
    EXPECT_EQ(LogMessages("DicomStorageCommitment").back(),
              "stage=cloud-mapping-trigger transactionUid=1.5.1 sopInstanceUid=1.9.1 delivered=True "
              "pendingDurability=False pendingReferences=0 failureDetail=n/a");
    EXPECT_EQ(JournalSql("SELECT commitment_state, cloud_original_state FROM storage_commitment_references;"),
              "success|confirmed\n");
}

TEST_F(StorageCommitmentService, OverlappingTriggersSendOneReport) {
    RegisterRequestor(receiver.Port());
    Retain("1.9.1");
    Prepare("1.5.1", {Item("1.9.1")});
    auto& pool = *Platform::Runtime::ThreadPool::Default();
    std::vector<std::future<LocalDicomStorageCommitmentReportDeliveryResult>> runs;
    for (int i = 0; i < 4; ++i) {
        // Four deliveries of the same transaction may run at once on the pool, so they compete for
        // a single send.
        runs.push_back(pool.Run([] { return Service::Instance()->DeliverPendingEventReportAsync(std::string("1.5.1")); }));
    }
    int attempted = 0;
    for (auto& f : runs) {
        const auto r = f.get();
        // The runs that did not send must also see the finished delivery, not an intermediate
        // state. Summing Attempted then shows that exactly one of the four sent it.
        EXPECT_TRUE(r.Delivered);
        attempted += r.Attempted ? 1 : 0;
    }
    EXPECT_EQ(attempted, 1);
    EXPECT_EQ(receiver.Associations(), 1);
    EXPECT_EQ(JournalSql("SELECT report_delivery_state, report_attempt_count FROM storage_commitment_transactions;"),
              "event-report-succeeded|1\n");
}

} // namespace
