/*
 * Checks the evidence panel for HFA3 senders, which joins two sources: counts parsed from the
 * support-log tail and rows held in the local DICOM index. Tests produce the first by sending
 * files to a running listener or by appending log lines, and the second by the same sends or by
 * direct SQL. The evidence built from them feeds the counters, the readiness label and the summary
 * text. Log counts and index counts can fail apart, so each has its own expectations when the
 * index is full, empty or unreadable.
 */
#include "dashboard/service/ConnectionDashboardService.h"

#include "dashboard/service/DashboardHubFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

using namespace TalWinRT;
using Service = ConnectionDashboardService;

namespace {

// The DICOM SOP class UID for Raw Data Storage, one of the classes the retained counter covers;
// rows inserted by hand use it to be counted.
constexpr const char* kRawData = "1.2.840.10008.5.1.4.1.1.66";

class Hfa3EvidenceTest : public DashboardTest::DashboardHubFixture {
protected:
    // Built in memory only. The surface calls take it directly, while a snapshot sees it only
    // after it has been upserted into the configuration.
    static Entities::DicomRemoteApplicationEntity Hfa3Entity(const char* policy = "corlane-cloud") {
        Entities::DicomRemoteApplicationEntity e;
        e.FriendlyName = "Exam room HFA3";
        e.AETitle = "HFA3";
        e.Host = "192.0.2.7";
        e.Port = 104;
        e.ProfileId = "zeiss-hfa3-forum-replacement";
        e.StorageCommitmentDurabilityPolicy = policy;
        return e;
    }
    // Flattens label, count and status into text such as "Received=30 Ok", so a whole counter list
    // can be compared at once and a mismatch is readable.
    static std::string CounterLine(const ConnectionDashboardEvidenceCounterRow& c) {
        return c.Label.value_or("") + "=" + c.CountText.value_or("") + " " + Service::StatusKindName(c.StatusKind);
    }
};

} // namespace

TEST_F(Hfa3EvidenceTest, CountsTheListenersRealTrafficAndShowsReadiness) {
    // The status is kept because the surface calls further down take it as an argument.
    const auto running = StartListening();
    ASSERT_EQ(running.State, DicomReceiver::ListenerState::Running) << running.Message;

    // Thirty exams in one association: more than the feed shows.
    std::vector<std::filesystem::path> files;
    for (int i = 1; i <= 30; ++i) {
        // A new instance each round, with only the SOP instance UID changed, so the thirty files
        // count as thirty exams.
        HubTest::Instance inst;
        inst.Sop = "1.2.826.0.1.3680043.10.1." + std::to_string(i);
        files.push_back(Fixture("exam" + std::to_string(i) + ".dcm", inst));
    }
    const auto sent = Store("HFA3", files);
    ASSERT_EQ(sent.ExitCode, 0) << sent.Output;
    // The recent feed stops at 24, while the evidence below reaches 30, so the counts cannot be
    // taken from the feed.
    EXPECT_EQ(Service::TryGetRecentDicomTrafficAsync().size(), 24u);

    // The first exam reaches the cloud; sent again it is an exact duplicate.
    Sql("UPDATE dicom_instances SET cloud_original_state='confirmed', cloud_hd_img_url='https://blob/1', "
        "cloud_mapping_last_seen_utc='2024-05-01T10:00:00.0000000Z' WHERE sop_instance_uid='1.2.826.0.1.3680043.10.1.1'");
    ASSERT_EQ(Store("HFA3", {files[0]}).ExitCode, 0);
    // Another sender's exam, and a commitment report only waiting for the cloud.
    AppendLogLine("DicomReceive", "stage=c-store-accepted requestorAe=OTHER sopInstanceUid=9.9.9 cStoreStatus=0x0000");
    AppendLogLine("DicomStorageCommitment",
                  "stage=event-report transactionUid=7.7 requestorAe=HFA3 event-report-failed pendingDurability=True");
    // Taken before the conflicting file is sent, so the evidence built from it stays free of
    // conflicts whatever happens later.
    const auto beforeConflict = Service::TryGetDicomTrafficTailAsync();

    const auto evidence = Service::TryBuildHfa3HistoricalExportEvidenceAsync(beforeConflict, " HFA3 ");
    EXPECT_EQ(evidence.SourceAETitle, "HFA3");
    // Thirty and not 31: the resent exam has a UID that was already counted, and it appears under
    // duplicates instead.
    EXPECT_EQ(evidence.RecentReceivedCount, 30);
    EXPECT_EQ(evidence.RecentDuplicateCount, 1);
    EXPECT_EQ(evidence.RecentConflictCount, 0);
    EXPECT_EQ(evidence.RecentFailedCommitmentCount, 0);
    EXPECT_TRUE(evidence.RetainedIndexAvailable);
    EXPECT_TRUE(evidence.RetainedIndexSourceScoped);
    EXPECT_EQ(evidence.RetainedIndexCount, 30);
    EXPECT_EQ(evidence.CloudConfirmedIndexCount, 1);
    EXPECT_FALSE(evidence.RetainedIndexCapped);
    EXPECT_TRUE(evidence.CommitmentJournalAvailable);
    // Pending commitments are read from the journal, which is available but empty; the log line
    // about a held-back report adds nothing here.
    EXPECT_EQ(evidence.PendingCommitmentCount, 0);
    EXPECT_EQ(evidence.SupportLogScopeText,
              "Recent support-log tail filtered to peer AE HFA3 when peer identity was present.");
    const auto all = Service::TryBuildHfa3HistoricalExportEvidenceAsync(beforeConflict, std::nullopt);
    // Without a source the thirty HFA3 exams and the one from OTHER add up to 31.
    EXPECT_EQ(all.RecentReceivedCount, 31);
    EXPECT_FALSE(all.RetainedIndexSourceScoped);
    EXPECT_EQ(all.SupportLogScopeText, "Recent support-log tail was not scoped to a single source AE.");

    const auto settings = DicomConfigService::LoadDicomSettings();
    const auto entity = Hfa3Entity();
    ConnectionDashboardRow row;
    Service::ApplyHfa3HistoricalExportSurface(&row, &entity, settings.get(), &running, &evidence);
    ASSERT_TRUE(row.HasHfa3HistoricalExportSurface);
    ASSERT_TRUE(row.Hfa3HistoricalExport);
    EXPECT_EQ(row.Hfa3HistoricalExport->ReadinessKind, StatusKind::Ok);
    EXPECT_EQ(row.Hfa3HistoricalExport->ReadinessLabel, "Test evidence observed");
    EXPECT_EQ(row.Hfa3HistoricalExport->SenderText, "HFA3 sender Exam room HFA3 | HFA3 | 192.0.2.7:104");
    // The bind address is a wildcard, which a sender cannot use as a destination, so the text asks
    // for a reachable address and gives the bind only as a detail.
    EXPECT_EQ(row.Hfa3HistoricalExport->ReceiverText,
              "Talvane receiver AE STORESCP | port " + std::to_string(mPort) +
                  " | Use this workstation's reachable IP or DNS as the HFA3 destination | listener bind 0.0.0.0:" +
                  std::to_string(mPort));
    std::vector<std::string> counters;
    for (const auto& c : row.Hfa3HistoricalExport->Counters) counters.push_back(CounterLine(c));
    // The order of the counters is fixed, and code below picks them by position. One duplicate
    // turns its own counter to Warn but leaves the readiness at Ok.
    EXPECT_EQ(counters, (std::vector<std::string>{"Commitment policy=corlane-cloud Ok", "Received=30 Ok", "Retained=30 Ok",
                                                  "Accepted=0 Idle", "Cloud confirmed=1 Ok", "Duplicates=1 Warn",
                                                  "Conflicts=0 Idle", "Commitments pending=0 Idle",
                                                  "Commitments succeeded=0 Idle", "Commitments failed=0 Idle"}));
    EXPECT_EQ(row.Hfa3HistoricalExport->Counters[2].DetailText,
              "Persisted HFA3 Raw Data, Encapsulated PDF, Ophthalmic Photography, and OPV edge rows.");

    // The second exam's UID with other bytes: quarantined, and the panel asks for review.
    HubTest::Instance changed;
    // Exam 2's UID with another comment: the same identity with different content, which makes it
    // a conflict and not a duplicate.
    changed.Sop = "1.2.826.0.1.3680043.10.1.2";
    changed.Comment = "edited";
    // The sender still ends with code 0, so the conflict shows only in the evidence.
    ASSERT_EQ(Store("HFA3", {Fixture("changed.dcm", changed)}).ExitCode, 0);
    const auto withConflict =
        Service::TryBuildHfa3HistoricalExportEvidenceAsync(Service::TryGetDicomTrafficTailAsync(), "HFA3");
    EXPECT_EQ(withConflict.RecentConflictCount, 1);
    // The conflicting file adds no retained row, so the index count stays where it was.
    EXPECT_EQ(withConflict.RetainedIndexCount, 30);
    ConnectionDashboardRow reviewed;
    Service::ApplyHfa3HistoricalExportSurface(&reviewed, &entity, settings.get(), &running, &withConflict);
    EXPECT_EQ(reviewed.Hfa3HistoricalExport->ReadinessKind, StatusKind::Warn);
    EXPECT_EQ(reviewed.Hfa3HistoricalExport->ReadinessLabel, "Review evidence");

    // A stopped listener comes first; a source outside the HFA3 profile gets no panel.
    DicomReceiver::ListenerStatus stopped;
    ConnectionDashboardRow offline;
    Service::ApplyHfa3HistoricalExportSurface(&offline, &entity, settings.get(), &stopped, &withConflict);
    EXPECT_EQ(offline.Hfa3HistoricalExport->ReadinessLabel, "Listener offline");
    auto pacs = entity;
    // Only the profile differs; the AE title is still HFA3, so it is the profile that decides
    // whether there is a panel.
    pacs.ProfileId = "generic-remote-pacs-pull";
    ConnectionDashboardRow plain;
    Service::ApplyHfa3HistoricalExportSurface(&plain, &pacs, settings.get(), &running, &withConflict);
    EXPECT_FALSE(plain.HasHfa3HistoricalExportSurface);
    EXPECT_FALSE(plain.Hfa3HistoricalExport);
}

// Works from hand-written log lines without a listener, so the wording of each line is the only
// thing that decides how it is counted.
TEST_F(Hfa3EvidenceTest, CommitmentLinesAndUniqueCounting) {
    AppendLogLine("DicomStorageCommitment", "stage=event-report transactionUid=1.1 event-report-succeeded delivered=True");
    AppendLogLine("DicomStorageCommitment", "stage=event-report transactionUid=1.1 responseStatus=Success");
    // "failed" anywhere counts, even beside a success word; a held-back report never does.
    AppendLogLine("DicomStorageCommitment", "stage=event-report transactionUid=2.2 event-report-succeeded then failed");
    AppendLogLine("DicomStorageCommitment", "stage=event-report transactionUid=3.3 event-report-failed pending-corlane-cloud-durability");
    AppendLogLine("DicomStorageCommitment", "stage=event-report-send-exception detail=timeout");
    // The two lines spell the UID key differently but name the same instance, so together they
    // count as one received exam. The accept line that follows feeds a counter of its own.
    AppendLogLine("DicomReceive", "stage=c-store-accepted requestorAe=HFA3 sopInstanceUid=5.5");
    AppendLogLine("DicomReceive", "stage=c-store-accepted requestorAe=HFA3 sopInstanceUID=5.5");
    AppendLogLine("RemoteDicomScu", "stage=accept-complete sourceAeTitle=HFA3 sopInstanceUid=5.5 reason=auto detail=accepted-into-talvane");
    const auto e = Service::TryBuildHfa3HistoricalExportEvidenceAsync(Service::TryGetDicomTrafficTailAsync(), std::nullopt);
    EXPECT_EQ(e.RecentSucceededCommitmentCount, 2);
    EXPECT_EQ(e.RecentFailedCommitmentCount, 2); // 2.2 and the line without a transaction
    EXPECT_EQ(e.RecentReceivedCount, 1);
    EXPECT_EQ(e.RecentAcceptedCount, 1);
    // Five commitment lines, two receive lines and one accept line make 8: each parsed line counts
    // here, even where several merge into one in the counters above.
    EXPECT_EQ(e.SupportLogParsedEventCount, 8);
    // The index was read and holds nothing, so it prints 0. With no evidence at all, as in the
    // next check, index and journal figures print n/a because they are unknown, while observed
    // counts still print 0.
    EXPECT_EQ(Service::BuildHfa3EvidenceSummary(&e),
              "Evidence: received observed 1, retained index 0, accepted observed 1, cloud-confirmed index 0, duplicate "
              "observed 0, conflict observed 0, commitments pending journal 0, succeeded observed 2, failed observed 2");
    EXPECT_EQ(Service::BuildHfa3EvidenceSummary(nullptr),
              "Evidence: received observed 0, retained index n/a, accepted observed 0, cloud-confirmed index n/a, "
              "duplicate observed 0, conflict observed 0, commitments pending journal n/a, succeeded observed 0, failed "
              "observed 0");
}

TEST_F(Hfa3EvidenceTest, OneClassAtItsLimitIsCappedAndAnUnreadableIndexIsNotAvailable) {
    // No listener runs in this test, so the store is initialised by hand before the insert, which
    // needs the table to exist.
    LocalDicomIndexStore::Instance()->InitializeAsync();
    Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO dicom_instances (sop_instance_uid, study_instance_uid, series_instance_uid, sop_class_uid, "
        "received_utc, last_seen_utc, file_path, file_size_bytes, content_sha256, source_kind, source_working_name, "
        "retention_state) SELECT '1.2.3.' || i, '1.2', '1.2.1', '" + std::string(kRawData) +
        "', '2024-05-01T10:00:00Z', '2024-05-01T10:00:00Z', '/r/' || i || '.dcm', 10, 'AB', 'dicom-receive', 'HFA3', "
        "'retained' FROM n");
    // An empty tail, so what is counted here comes from the index alone.
    const auto capped = Service::TryBuildHfa3HistoricalExportEvidenceAsync({}, "HFA3");
    EXPECT_EQ(capped.RetainedIndexCount, 2000);
    EXPECT_TRUE(capped.RetainedIndexCapped);
    // No policy is passed, which the first counter reports as "not set" with a warning.
    const auto counters = Service::BuildHfa3HistoricalExportCounters(&capped, std::nullopt);
    EXPECT_EQ(counters[0].CountText, "not set");
    EXPECT_EQ(counters[0].StatusKind, StatusKind::Warn);
    EXPECT_EQ(counters[2].DetailText,
              "Persisted HFA3 Raw Data, Encapsulated PDF, Ophthalmic Photography, and OPV edge rows; count may be capped.");
    // The plus sign marks a capped count, and the comma in the search text makes sure nothing else
    // follows it.
    EXPECT_NE(Service::BuildHfa3EvidenceSummary(&capped).find("retained index 2000+,"), std::string::npos);
    // The same rows seen for another source: none of them match.
    EXPECT_EQ(Service::TryBuildHfa3HistoricalExportEvidenceAsync({}, "OTHER").RetainedIndexCount, 0);

    // An index that is not a database: "n/a", while the traffic still counts.
    LocalDicomIndexStore::ResetInstance();
    // SQLite keeps recent writes in these side files; left in place, they could bring old pages
    // back into the overwritten database.
    std::filesystem::remove(DbPath().string() + "-wal");
    std::filesystem::remove(DbPath().string() + "-shm");
    // 4096 letters carry no SQLite header, so the file exists but cannot be read as a database.
    std::ofstream(DbPath(), std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
    AppendLogLine("DicomReceive", "stage=c-store-accepted requestorAe=HFA3 sopInstanceUid=5.5");
    const auto broken = Service::TryBuildHfa3HistoricalExportEvidenceAsync(Service::TryGetDicomTrafficTailAsync(), "HFA3");
    EXPECT_FALSE(broken.RetainedIndexAvailable);
    // The log is read independently of the index, so this count survives the broken database.
    EXPECT_EQ(broken.RecentReceivedCount, 1);
    const auto brokenCounters = Service::BuildHfa3HistoricalExportCounters(&broken, "corlane-cloud");
    // Positions 2 and 4, retained and cloud confirmed, both come from the index, so both must say
    // n/a; a 0 would claim that the index had been read.
    EXPECT_EQ(brokenCounters[2].CountText, "n/a");
    EXPECT_EQ(brokenCounters[2].DetailText, "Retained index unavailable during dashboard refresh.");
    EXPECT_EQ(brokenCounters[4].CountText, "n/a");
    EXPECT_EQ(brokenCounters[4].DetailText, "Cloud mapping index unavailable during dashboard refresh.");
}

TEST_F(Hfa3EvidenceTest, EachHfa3SenderIsJudgedOnItsOwnTraffic) {
    const auto running = StartListening();
    ASSERT_EQ(running.State, DicomReceiver::ListenerState::Running) << running.Message;
    auto sending = Hfa3Entity();
    auto silent = Hfa3Entity();
    silent.AETitle = "HFA3ROOM2";
    silent.FriendlyName = "Room 2 HFA3";
    silent.Host = "192.0.2.8";
    // The snapshot takes its senders from the saved configuration, so both have to be registered
    // there first.
    for (const auto& e : {sending, silent}) DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(e, std::nullopt);

    // Only the first sender sends a test exam.
    HubTest::Instance inst;
    inst.Sop = "1.2.826.0.1.3680043.10.2.1";
    ASSERT_EQ(Store("HFA3", {Fixture("room1.dcm", inst)}).ExitCode, 0);

    const auto snapshot = ConnectionDashboardService::Instance()->GetSnapshotAsync();
    // The map points into snapshot.Connections, so the snapshot has to stay alive and unchanged
    // while the rows are used.
    std::map<std::string, const ConnectionDashboardRow*> rows;
    for (const auto& row : snapshot.Connections) {
        // Rows without the panel are skipped, which lets the counter lookup below dereference the
        // panel without testing for it.
        if (row.HasHfa3HistoricalExportSurface) rows[row.SourceAETitle.value_or("")] = &row;
    }
    // Has to be fatal: operator[] on a missing key would insert a null pointer, and the lines
    // below would dereference it.
    ASSERT_EQ(rows.size(), 2u);
    // Finds a counter by label instead of position. "(missing)" can never equal a number, so a
    // renamed label fails the check visibly.
    const auto counter = [](const ConnectionDashboardRow& row, const std::string& label) {
        for (const auto& c : row.Hfa3HistoricalExport->Counters) {
            if (c.Label == label) return c.CountText.value_or("");
        }
        return std::string("(missing)");
    };
    EXPECT_EQ(rows["HFA3"]->Hfa3HistoricalExport->ReadinessLabel, "Test evidence observed");
    EXPECT_EQ(counter(*rows["HFA3"], "Received"), "1");
    // The silent one's own counters say nothing arrived, and so does its readiness.
    EXPECT_EQ(rows["HFA3ROOM2"]->Hfa3HistoricalExport->ReadinessLabel, "Test exam required");
    EXPECT_EQ(counter(*rows["HFA3ROOM2"], "Received"), "0");
    EXPECT_EQ(counter(*rows["HFA3ROOM2"], "Retained"), "0");

    // The proof document of the silent sender reads its readiness from its own counters too.
    const auto proof = ConnectionDashboardService::Instance()->WriteHfa3MigrationRunSummaryAsync(rows["HFA3ROOM2"]);
    ASSERT_TRUE(proof.Succeeded) << proof.Detail.value_or("");
    std::ifstream in(proof.JsonArtifactPath.value_or(""));
    const auto document = nlohmann::json::parse(in);
    // Searches the whole document, because the other sender's readiness text must not turn up in
    // any field of it.
    EXPECT_EQ(document.dump().find("Test evidence observed"), std::string::npos) << document.dump();
}

// The snapshot reads every HFA3 sender's retained rows in one pass per class; each sender
// must still get exactly what its own query gives: the same rows in the same order, the
// same cap, nothing of another source (nor of one that differs only in case).
TEST_F(Hfa3EvidenceTest, RetainedRowsReadForAllSendersAtOnceAreEachSendersOwn) {
    LocalDicomIndexStore::Instance()->InitializeAsync();
    // Inserts a block of rows for one class and source; the prefix keeps UIDs and paths of
    // different blocks apart. All rows share one received time, so the row-by-row comparison below
    // cannot lean on time for its order.
    const auto rows = [&](const std::string& prefix, int count, const std::string& sopClass, const std::string& source) {
        Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
            ") INSERT INTO dicom_instances (sop_instance_uid, study_instance_uid, series_instance_uid, sop_class_uid, "
            "patient_id, received_utc, last_seen_utc, file_path, file_size_bytes, content_sha256, source_kind, "
            "source_working_name, retention_state) SELECT '" + prefix + ".' || i, '1.2', '1.2.1', '" + sopClass +
            "', 'P' || (i % 7), '2024-05-01T10:00:00Z', '2024-05-01T10:00:00Z', '/r/" + prefix +
            "' || i || '.dcm', 10, 'AB', 'dicom-receive', '" + source + "', 'retained' FROM n");
    };
    rows("1.1", 2001, kRawData, "HFA3");                          // past the per-class limit
    rows("1.2", 3, "1.2.840.10008.5.1.4.1.1.104.1", "HFA3");      // a second class
    rows("2.1", 5, kRawData, "HFA3ROOM2");
    rows("3.1", 4, kRawData, "hfa3room2");                        // another source, by case only
    rows("4.1", 6, kRawData, "OTHER");
    // QUIET has no rows at all but must still get an entry in the result, or at() would throw
    // further down.
    const std::vector<std::string> senders = {"HFA3", "HFA3ROOM2", "QUIET"};
    const auto all = Service::TryGetHfa3RetainedIndexRecordsBySourceAsync(senders);
    ASSERT_EQ(all.size(), senders.size());
    for (const auto& sender : senders) {
        SCOPED_TRACE(sender);
        bool capped = false;
        // The single-sender query is the reference: the combined read has to agree with it on cap,
        // count and order.
        const auto own = Service::TryGetHfa3RetainedIndexRecordsAsync(sender, &capped);
        const auto& together = all.at(sender);
        EXPECT_EQ(together.Capped, capped);
        // Fatal, so the loop below never indexes past the end of the shorter list.
        ASSERT_EQ(together.Records.size(), own.size());
        for (size_t i = 0; i < own.size(); ++i) {
            ASSERT_EQ(together.Records[i].SopInstanceUid, own[i].SopInstanceUid) << "row " << i;
        }
    }
    // 2001 rows of the first class are cut to 2000 and the 3 of the second are added. The limit
    // applies per class; a limit on the total would have lost those three.
    EXPECT_EQ(all.at("HFA3").Records.size(), 2003u);
    EXPECT_TRUE(all.at("HFA3").Capped);
    // Five and not nine: the four rows stored under the lower-case name belong to another source.
    EXPECT_EQ(all.at("HFA3ROOM2").Records.size(), 5u);
    EXPECT_TRUE(all.at("QUIET").Records.empty());
}
