/*
 * Exercises the journal store beneath the commitment service, mostly by writing records straight
 * into it and reading them back through the store and through raw SQL. Raw SQL shows what is on
 * disk, apart from how the store maps it. Covered are the upgrade of an older file, the
 * bookkeeping of delivery attempts, the order and filters of the list queries, and the rollback of
 * a duplicate insert.
 */
#include "dicomhub/services/StorageCommitmentFixture.h"

#include "platform/sqlite/SqliteConnection.h"

#include <gmock/gmock.h>

namespace {

using namespace TalWinRT;
using ::testing::HasSubstr;
using State = LocalDicomStorageCommitmentReportDeliveryState;

class StorageCommitmentJournal : public HubTest::StorageCommitmentFixture {
protected:
    // Fills a record directly, without the checks the service makes, so a test can choose the
    // received time and the delivery state. The time is text in one fixed-width UTC form, for
    // which text order equals time order.
    static LocalDicomStorageCommitmentTransactionRecord Tx(const std::string& uid, const std::string& received,
                                                           const char* state = "pending-event-report") {
        LocalDicomStorageCommitmentTransactionRecord t;
        t.TransactionUid = uid;
        t.RequestSopClassUid = "1.2.840.10008.1.20.1";
        t.RequestSopInstanceUid = "1.2.840.10008.1.20.1.1";
        t.RequestorAETitle = "MODALITY";
        t.ReportDestinationAETitle = "MODALITY";
        t.ReportDestinationHost = "127.0.0.1";
        t.ReportDestinationPort = 104;
        t.RequestReceivedUtc = received;
        t.ReportDeliveryState = state;
        return t;
    }
    // The reason decides the state: without one the reference is a success, with one such as 274
    // it is a failure. The index also forms the instance UID, so index 5 gives 1.9.5.
    static LocalDicomStorageCommitmentReferenceRecord Ref(const std::string& uid, int index, const std::string& cls,
                                                          std::optional<int32_t> reason = std::nullopt) {
        LocalDicomStorageCommitmentReferenceRecord r;
        r.TransactionUid = uid;
        r.ReferenceIndex = index;
        r.SopClassUid = cls;
        r.SopInstanceUid = "1.9." + std::to_string(index);
        r.CommitmentState = reason ? "failure" : "success";
        r.FailureReasonCode = reason;
        return r;
    }
};

TEST_F(StorageCommitmentJournal, AFileWithoutTheDurabilityColumnsUpgradesWithItsRowsKept) {
    // SQLite creates a missing database file but not a missing directory, and the store has not
    // run yet to prepare one.
    std::filesystem::create_directories(JournalPath().parent_path());
    // Writes the older tables before the store first opens the file, so the store has to upgrade
    // them instead of creating its own. The rows hold values in the columns checked below, to show
    // that the upgrade carries them over.
    JournalSql(
        "CREATE TABLE storage_commitment_transactions (transaction_uid TEXT PRIMARY KEY, request_sop_class_uid TEXT "
        "NOT NULL, request_sop_instance_uid TEXT NOT NULL, requestor_ae_title TEXT NOT NULL, "
        "report_destination_ae_title TEXT NOT NULL, report_destination_host TEXT NOT NULL, report_destination_port "
        "INTEGER NOT NULL, request_received_utc TEXT NOT NULL, report_delivery_state TEXT NOT NULL, success_count "
        "INTEGER NOT NULL, failure_count INTEGER NOT NULL, report_attempt_count INTEGER NOT NULL, "
        "last_report_attempt_utc TEXT NULL, last_report_completed_utc TEXT NULL, last_report_failure_detail TEXT "
        "NULL); CREATE TABLE storage_commitment_references (transaction_uid TEXT NOT NULL, reference_index INTEGER "
        "NOT NULL, sop_class_uid TEXT NOT NULL, sop_instance_uid TEXT NOT NULL, commitment_state TEXT NOT NULL, "
        "failure_reason_code INTEGER NULL, failure_detail TEXT NULL, retained_file_path TEXT NULL, "
        "retained_content_sha256 TEXT NULL, PRIMARY KEY (transaction_uid, reference_index)); INSERT INTO "
        "storage_commitment_transactions VALUES ('1.5.1','c','i','MOD','MOD','h',104,'2024-01-01T00:00:00.0000000Z',"
        "'event-report-failed',1,0,2,NULL,NULL,'old'); INSERT INTO storage_commitment_references VALUES "
        "('1.5.1',0,'1.2','1.3','success',NULL,NULL,'/r/1.3.dcm',NULL);");

    // The first use of the store in this test, and so the point where the upgrade happens. A limit
    // of 0 means no limit.
    const auto outstanding = Service::Instance()->GetOutstandingTransactionsAsync(0);
    ASSERT_EQ(outstanding.size(), 1u);
    // The old table has no such column, so the upgraded row has to receive this value as its
    // default.
    EXPECT_EQ(outstanding[0].DurabilityPolicy, "local-retained");
    EXPECT_EQ(outstanding[0].ReportAttemptCount, 2);
    EXPECT_EQ(outstanding[0].LastReportFailureDetail, "old");
    const auto refs = Store::Instance()->GetReferencesAsync(std::string("1.5.1"));
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].RetainedFilePath, "/r/1.3.dcm");
    // An old reference gets no cloud state, which keeps "not recorded" distinct from any real
    // state.
    EXPECT_EQ(refs[0].CloudOriginalState, std::nullopt);
    EXPECT_EQ(JournalSql("PRAGMA user_version;"), "2\n");
    EXPECT_THAT(JournalSql("PRAGMA table_info(storage_commitment_references);"), HasSubstr("cloud_original_state"));
    // SQLite stores WAL mode in the database file, so a separate connection sees it too.
    EXPECT_EQ(JournalSql("PRAGMA journal_mode;"), "wal\n");

    // A second process start finds nothing to do.
    Store::ResetInstance();
    Store::Instance()->InitializeAsync();
    EXPECT_EQ(JournalSql("SELECT COUNT(*) FROM storage_commitment_transactions;"), "1\n");
}

TEST_F(StorageCommitmentJournal, DeliveryStateUpdatesKeepCountTimesAndDetail) {
    auto& store = *Store::Instance();
    store.CreateTransactionAsync(Tx("1.5.1", "2024-01-01T00:00:00.0000000Z"), {Ref("1.5.1", 0, "1.2", 274)});
    // The last argument counts this update as an attempt, so the two failures here bring the count
    // to 2. Both the UID and the detail are trimmed before use.
    store.UpdateReportDeliveryStateAsync(std::string(" 1.5.1 "), State::EventReportFailed, std::string(" first "), true);
    store.UpdateReportDeliveryStateAsync(std::string("1.5.1"), State::EventReportFailed, std::nullopt, true);
    auto t = store.TryGetTransactionAsync(std::string("1.5.1"));
    EXPECT_EQ(t->ReportDeliveryState, "event-report-failed");
    EXPECT_EQ(t->ReportAttemptCount, 2);
    EXPECT_EQ(t->LastReportFailureDetail, "first"); // a failure without a detail keeps the last one
    EXPECT_TRUE(t->LastReportAttemptUtc.has_value());
    // A failed attempt sets the attempt time but not the completion time, which appears with the
    // success below.
    EXPECT_FALSE(t->LastReportCompletedUtc.has_value());

    // Success is the third attempt. It clears the old failure detail, which a failure without a
    // detail had left in place.
    store.UpdateReportDeliveryStateAsync(std::string("1.5.1"), State::EventReportSucceeded, std::nullopt, true);
    t = store.TryGetTransactionAsync(std::string("1.5.1"));
    EXPECT_EQ(t->ReportDeliveryState, "event-report-succeeded");
    EXPECT_EQ(t->ReportAttemptCount, 3);
    EXPECT_FALSE(t->LastReportFailureDetail.has_value());
    EXPECT_TRUE(t->LastReportCompletedUtc.has_value());
    // The reason code stays absent, not 0.
    EXPECT_EQ(JournalSql("SELECT failure_reason_code IS NULL, failure_reason_code FROM storage_commitment_references;"),
              "0|274\n");
    EXPECT_EQ(store.GetReferencesAsync(std::string("1.5.1"))[0].FailureReasonCode, 274);

    // An update with a blank UID is a caller error and throws, while a lookup with one simply
    // finds nothing.
    EXPECT_THROW(store.UpdateReportDeliveryStateAsync(std::string(" "), State::EventReportFailed, std::nullopt, true),
                 std::invalid_argument);
    EXPECT_FALSE(store.TryGetTransactionAsync(std::string("  ")).has_value());
    // A value outside the enum falls back to the pending text, so it is written as a state that is
    // still outstanding.
    EXPECT_EQ(Store::SerializeDeliveryState(static_cast<State>(7)), "pending-event-report");
}

TEST_F(StorageCommitmentJournal, OutstandingRecentAndDuplicates) {
    auto& store = *Store::Instance();
    // Received out of order; the second holds a success.
    store.CreateTransactionAsync(Tx("1.5.3", "2024-01-03T00:00:00.0000000Z", "event-report-failed"),
                                 {Ref("1.5.3", 0, "1.2.A")});
    store.CreateTransactionAsync(Tx("1.5.2", "2024-01-02T00:00:00.0000000Z", "event-report-succeeded"),
                                 {Ref("1.5.2", 0, "1.2.B")});
    store.CreateTransactionAsync(Tx("1.5.1", "2024-01-01T00:00:00.0000000Z"), {Ref("1.5.1", 0, "1.2.B")});

    const auto uids = [](const auto& list) {
        std::vector<std::string> out;
        for (const auto& t : list) {
            out.push_back(*t.TransactionUid);
        }
        return out;
    };
    // Oldest first, although 1.5.3 was inserted first; the delivered 1.5.2 is left out.
    EXPECT_EQ(uids(store.GetOutstandingTransactionsAsync(0)), (std::vector<std::string>{"1.5.1", "1.5.3"}));
    EXPECT_EQ(uids(store.GetOutstandingTransactionsAsync(1)), (std::vector<std::string>{"1.5.1"}));
    // Time and UID together mark where the previous page ended. The marked row itself is excluded,
    // so paging on from 1.5.1 gives 1.5.3.
    EXPECT_EQ(uids(store.GetOutstandingTransactionsAsync(5, std::string("2024-01-01T00:00:00.0000000Z"),
                                                         std::string("1.5.1"))),
              (std::vector<std::string>{"1.5.3"}));

    std::vector<std::string> recent;
    // Recent transactions run newest first and include delivered ones, unlike the outstanding
    // list.
    for (const auto& s : store.GetRecentTransactionsAsync(std::nullopt, {}, 0)) {
        recent.push_back(*s.Transaction.TransactionUid);
        EXPECT_EQ(s.ReferencedInstances.size(), 1u);
    }
    EXPECT_EQ(recent, (std::vector<std::string>{"1.5.3", "1.5.2", "1.5.1"}));
    recent.clear();
    // The AE title and the class filters are trimmed, and the empty class matches nothing extra.
    // Both remaining entries mean 1.2.B, so 1.5.3 with class 1.2.A drops out and neither match is
    // listed twice.
    for (const auto& s : store.GetRecentTransactionsAsync(std::string(" MODALITY "), {" 1.2.B", "1.2.B ", ""}, 0)) {
        recent.push_back(*s.Transaction.TransactionUid);
    }
    EXPECT_EQ(recent, (std::vector<std::string>{"1.5.2", "1.5.1"}));
    EXPECT_TRUE(store.GetRecentTransactionsAsync(std::string("OTHER"), {}, 0).empty());

    // A second insert of a journalled UID fails whole, with SQLite's constraint code.
    try {
        // Indexes 5 and 6 do not clash with the stored index 0, so the transaction UID is the only
        // key in conflict. Had the references been kept despite the error, the count below would
        // be 3 instead of 1.
        store.CreateTransactionAsync(Tx("1.5.1", "2025-01-01T00:00:00.0000000Z"),
                                     {Ref("1.5.1", 5, "1.2.C"), Ref("1.5.1", 6, "1.2.C")});
        ADD_FAILURE() << "a duplicate transaction was journalled";
    } catch (const SqliteError& ex) {
        // SQLite's extended codes carry the primary code in the low byte. For example, 1555 & 0xFF
        // is 19, the constraint code, so the check holds for either form.
        EXPECT_EQ(ex.Code() & 0xFF, 19);
    }
    EXPECT_EQ(JournalSql("SELECT COUNT(*) FROM storage_commitment_references WHERE transaction_uid = '1.5.1';"), "1\n");
    // The earlier received time shows that the failed insert did not overwrite the first row.
    EXPECT_EQ(store.TryGetTransactionAsync(std::string("1.5.1"))->RequestReceivedUtc, "2024-01-01T00:00:00.0000000Z");
}

} // namespace
