/*
 * Checks how received DICOM files are filed in the retained repository: a file is staged, its row
 * is committed to the index, and the staged copy is then renamed into a bucket folder named after
 * its hash. The tests register files through the service and compare the result, the database row,
 * the folders and the log with each other. They cover repeats, conflicting content under one UID,
 * unusable identities, lost files, parallel senders and rows the database refuses. Others stop or
 * disturb a registration at the points "staged" and "indexed", then reset the singletons and let
 * the repair run as a new process would. The rule behind them is that a row's hash must match a
 * file that can still be reached.
 */
#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/repository/LocalDicomRetainedCopy.h"
#include "platform/security/Sha256.h"
#include "support/ForkedChild.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <thread>

using namespace TalWinRT;
using Platform::Runtime::Guid;
namespace fs = std::filesystem;

namespace {

class Registration : public HubTest::HubFixture {
protected:
    // Uses the detailed call, because the tests need the failure detail, the hashes and the
    // quarantine path and not just success or failure. An empty image id stands for an arrival
    // that is not yet tied to an image.
    LocalDicomRepositoryRegistrationResult Register(const fs::path& file, const char* kind = "dicom-c-store",
                                                    Guid image = Guid::Empty()) {
        return LocalDicomRepositoryService::Instance()->TryRegisterCachedDicomDetailedAsync(file, std::string("w.dcm"),
                                                                                           image, std::string(kind));
    }
    // Looks up the store singleton on each call, so after a ResetInstance it reads through the new
    // store. The result is empty when the UID has no row, and tests that expect one must check
    // before they dereference it.
    std::optional<LocalDicomIndexRecord> RowOf(const std::string& sop) {
        return LocalDicomIndexStore::Instance()->TryGetInstanceAsync(sop);
    }
    HubTest::Instance inst;
};

} // namespace

TEST(RetainedLayout, BucketFoldersComeFromTheLeadingHashDigits) {
    struct Case {
        std::optional<std::string> hash;
        std::string bucket;
    };
    // Each folder level needs a full pair of digits, raised to upper case. "ABC" has one pair and
    // a lone digit, so it gives AB and then 00; "A" has no full pair, so both levels fall back to
    // 00, as they do for an empty or absent hash.
    for (const auto& c : std::vector<Case>{{"3fa9c0", "3F/A9"}, {"ABC", "AB/00"}, {"A", "00/00"},
                                           {"", "00/00"}, {std::nullopt, "00/00"}}) {
        EXPECT_EQ(LocalDicomRepositoryService::InstanceBucketRelativePath(c.hash), c.bucket) << c.hash.value_or("-");
    }
}

TEST_F(Registration, SameBytesTwiceFileOnceAndUpdateTheRowWithoutTouchingItsFirstReception) {
    const auto file = HubTest::WriteDicom(scratch / "in.dcm", inst);
    const Guid image = Guid::NewGuid();
    ASSERT_TRUE(Register(file, "dicom-c-store", image).Succeeded);
    const auto first = *RowOf(inst.Sop);

    const auto retained = fs::path(first.FilePath);
    // The expected path is rebuilt from the row's own hash and UID, so the row, the folder layout
    // and the file name must all agree.
    EXPECT_EQ(retained, StoreFolder() / "instances" /
                            LocalDicomRepositoryService::InstanceBucketRelativePath(first.ContentSha256) /
                            (inst.Sop + ".dcm"));
    // Hash and size describe the retained file, not the received one. The two can differ, because
    // the retained copy gets a file header of its own.
    EXPECT_EQ(first.ContentSha256, Platform::Security::Sha256::HashFileHex(retained));
    EXPECT_EQ(first.FileSizeBytes, static_cast<int64_t>(fs::file_size(retained)));
    EXPECT_TRUE(std::regex_match(first.ContentSha256, std::regex("[0-9A-F]{64}")));
    EXPECT_EQ(first.AppImageId, image.ToString());
    EXPECT_EQ(first.SourceKind, "dicom-c-store");
    EXPECT_EQ(first.SeriesNumber, 3);
    EXPECT_EQ(first.InstanceNumber, 7);
    EXPECT_EQ(first.TransferSyntaxUid, "1.2.840.10008.1.2.1");
    EXPECT_EQ(first.CloudOriginalState, "unknown");

    // Reads the retained copy with a separate program, dcmdump from DCMTK, so that the file is
    // judged by something other than the code that wrote it.
    const auto dump = HubTest::Run("dcmdump '" + retained.string() + "'");
    ASSERT_EQ(dump.ExitCode, 0) << dump.Output;
    EXPECT_NE(dump.Output.find("(0008,0018) UI [" + inst.Sop + "]"), std::string::npos);
    EXPECT_NE(dump.Output.find("(0010,0010) PN [DOE^JANE]"), std::string::npos);

    // Re-registered by the pipeline without an image id and with the default kind.
    ASSERT_TRUE(LocalDicomRepositoryService::Instance()->TryRegisterCachedDicomAsync(file, std::string("w2.dcm"),
                                                                                     Guid::Empty()));
    const auto second = *RowOf(inst.Sop);
    // The second registration replaces the working name and the source kind, but keeps the time of
    // first reception. The empty image id must not wipe out the id stored before.
    EXPECT_EQ(second.ReceivedUtc, first.ReceivedUtc);
    EXPECT_EQ(second.FilePath, first.FilePath);
    EXPECT_EQ(second.AppImageId, image.ToString());
    EXPECT_EQ(second.SourceKind, "imginbox-cache");
    EXPECT_EQ(second.SourceWorkingName, "w2.dcm");
    EXPECT_EQ(FilesUnder(StoreFolder() / "instances").size(), 1u);
}

TEST_F(Registration, TheSameInstanceFromTwoSendersHashesAlike) {
    auto a = inst;
    a.SourceAe = "FUNDUS_CAM";
    auto b = inst;
    b.SourceAe = "OCT_ROOM_2";
    const auto fa = HubTest::WriteDicom(scratch / "a.dcm", a);
    const auto fb = HubTest::WriteDicom(scratch / "b.dcm", b);
    // Makes sure the premise holds: the two files really differ as received. Without that, equal
    // treatment below would prove nothing.
    ASSERT_NE(Platform::Security::Sha256::HashFileHex(fa), Platform::Security::Sha256::HashFileHex(fb));

    ASSERT_TRUE(Register(fa).Succeeded);
    // The sender's title is kept in the file header and not in the data set. The retained form
    // leaves it out, so both files come to the same hash and the second is a plain duplicate
    // instead of a conflict.
    const auto r = Register(fb);
    EXPECT_TRUE(r.Succeeded) << r.FailureDetail.value_or("");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM dicom_instance_conflicts;"), "0\n");

    const auto dump = HubTest::Run("dcmdump -M '" + RowOf(inst.Sop)->FilePath + "'").Output;
    // Tag (0002,0016) is the source application entity title, which must be gone, while
    // (0002,0012) must name the repository's own implementation class in place of the sender's.
    EXPECT_EQ(dump.find("(0002,0016)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0002,0012) UI [" + std::string(LocalDicomRetainedCopy::ImplementationClassUid) + "]"),
              std::string::npos)
        << dump;
}

TEST_F(Registration, OtherBytesUnderARetainedUidAreQuarantinedAndJournalled) {
    ASSERT_TRUE(Register(HubTest::WriteDicom(scratch / "a.dcm", inst)).Succeeded);
    const auto before = *RowOf(inst.Sop);
    // The bytes are kept in memory so that the retained file can be compared in full after the
    // conflict, not only by its row.
    const std::string retainedBytes = HubTest::ReadFile(before.FilePath);

    auto changed = inst;
    changed.Comment = "retake";
    const auto incoming = HubTest::WriteDicom(scratch / "b.dcm", changed);
    const auto r = Register(incoming);
    EXPECT_FALSE(r.Succeeded);
    EXPECT_EQ(r.FailureDetail, "retained-conflict-quarantined");
    EXPECT_EQ(r.ExistingContentHash, before.ContentSha256);
    ASSERT_TRUE(r.IncomingContentHash && r.QuarantinePath);
    EXPECT_NE(*r.IncomingContentHash, before.ContentSha256);
    const fs::path q(*r.QuarantinePath);
    EXPECT_EQ(q.parent_path(), StoreFolder() / "quarantine");
    // The name is a 14-digit time stamp, an underscore and the first 12 digits of the incoming
    // hash. The hash part keeps two different files apart when they arrive within one second.
    EXPECT_TRUE(std::regex_match(q.filename().string(),
                                 std::regex("\\d{14}_" + r.IncomingContentHash->substr(0, 12) + "\\.dcm")));
    EXPECT_EQ(HubTest::ReadFile(q), HubTest::ReadFile(incoming)); // the incoming bytes as they came

    // Queried while there has been a single conflict, since the expected text has room for one row
    // only.
    EXPECT_EQ(Sql("SELECT sop_instance_uid, existing_content_sha256, incoming_content_sha256, incoming_temp_path, "
                  "resolution_state FROM dicom_instance_conflicts;"),
              inst.Sop + "|" + before.ContentSha256 + "|" + *r.IncomingContentHash + "|" + q.string() + "|quarantined\n");
    const auto after = *RowOf(inst.Sop);
    EXPECT_EQ(after.ContentSha256, before.ContentSha256);
    // A refused arrival does not count as seeing the instance again, so even the last-seen time
    // has to stay.
    EXPECT_EQ(after.LastSeenUtc, before.LastSeenUtc);
    EXPECT_EQ(HubTest::ReadFile(after.FilePath), retainedBytes);
    EXPECT_EQ(LogMessages("LocalDicomRepository").back(),
              "stage=receive-preflight outcome=retained-conflict-quarantined sopInstanceUid=" + inst.Sop +
                  " existingHash=" + before.ContentSha256 + " incomingHash=" + *r.IncomingContentHash +
                  " quarantineFile=" + q.string() + " detail=same-sop-different-hash-existing-retained-copy-preserved");

    // The same bytes offered again keep the one copy; other conflicting bytes in the same
    // second get a name of their own.
    const auto again = Register(incoming);
    ASSERT_TRUE(again.QuarantinePath);
    EXPECT_EQ(*again.QuarantinePath, q.string());
    auto other = inst;
    other.Comment = "second retake";
    const auto otherFile = HubTest::WriteDicom(scratch / "c.dcm", other);
    const auto third = Register(otherFile);
    ASSERT_TRUE(third.QuarantinePath);
    EXPECT_NE(*third.QuarantinePath, q.string());
    EXPECT_EQ(HubTest::ReadFile(*third.QuarantinePath), HubTest::ReadFile(otherFile));
    // Three refused registrations leave two files, because the repeated one was matched to the
    // copy already in quarantine.
    EXPECT_EQ(FilesUnder(StoreFolder() / "quarantine").size(), 2u);
    EXPECT_EQ(HubTest::ReadFile(q), HubTest::ReadFile(incoming));
}

TEST_F(Registration, FilesWithoutIdentityOrWithAnUnsafeUidAreQuarantinedNotFiled) {
    struct Case {
        const char* what;
        std::function<void(HubTest::Instance&)> change;
        std::string detail;
    };
    // ".." consists only of characters that a UID may hold, so checking the characters is not
    // enough. The last UID has 2 + 63 = 65 characters, one more than the 64 that DICOM allows. The
    // one with slashes, joined to a bucket such as instances/3F/A9, would climb out to
    // instances/escape.dcm.
    const std::vector<Case> cases{
        {"no series", [](auto& i) { i.Series.clear(); }, "missing-record"},
        {"no sop", [](auto& i) { i.Sop.clear(); }, "missing-record"},
        {"path in uid", [](auto& i) { i.Sop = "1.2/../../../escape"; }, "invalid-sop-instance-uid"},
        {"dot-dot", [](auto& i) { i.Sop = ".."; }, "invalid-sop-instance-uid"},
        {"letters", [](auto& i) { i.Sop = "1.2.abc"; }, "invalid-sop-instance-uid"},
        {"too long", [](auto& i) { i.Sop = "1." + std::string(63, '1'); }, "invalid-sop-instance-uid"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto i = inst;
        c.change(i);
        const auto file = HubTest::WriteDicom(scratch / ("bad" + std::to_string(n++) + ".dcm"), i);
        const auto r = Register(file);
        EXPECT_FALSE(r.Succeeded) << c.what;
        EXPECT_EQ(r.FailureDetail, c.detail) << c.what;
        ASSERT_TRUE(r.QuarantinePath) << c.what;
        const fs::path q(*r.QuarantinePath);
        EXPECT_EQ(q.parent_path(), StoreFolder() / "quarantine") << c.what;
        // A file without identity keeps its own name behind the time stamp. For a bad UID the name
        // ends in 32 hex digits, so the text of the UID never becomes part of a path.
        const std::string expectedName = c.detail == "missing-record"
                                             ? "\\d{14}_missing-record_" + file.filename().string()
                                             : "\\d{14}_invalid-sop-instance-uid_[0-9a-f]{32}\\.dcm";
        EXPECT_TRUE(std::regex_match(q.filename().string(), std::regex(expectedName))) << q;
        // Quarantine takes a copy; the received file stays where it was.
        EXPECT_TRUE(fs::exists(file)) << c.what;
    }
    EXPECT_TRUE(FilesUnder(StoreFolder() / "instances").empty());
    EXPECT_TRUE(FilesUnder(StoreFolder() / "escape").empty());
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM dicom_instances;"), "0\n");
    const auto log = LogMessages("LocalDicomRepository");
    ASSERT_GE(log.size(), 2u);
    // The first two entries belong to the first case, so the list has to start with a case that
    // ends as "missing-record".
    EXPECT_EQ(log[0], "Skipping retained registration because the cached DICOM is missing required identity tags.");
    EXPECT_EQ(log[1], "Quarantined cached DICOM because retained identity metadata was incomplete.");

    // An empty path is reported before any reading. Text that is not DICOM fails while it is read,
    // and that exception is turned into a failure detail instead of reaching the caller.
    EXPECT_EQ(Register(fs::path()).FailureDetail, "missing-cached-file");
    const auto notDicom = scratch.WriteFile("notes.dcm", "hello");
    EXPECT_EQ(Register(notDicom).FailureDetail, "registration-exception");
    EXPECT_EQ(LogMessages("LocalDicomRepository").back(), "Failed to register cached DICOM into the retained repository.");
}

TEST_F(Registration, ARowWhoseFileVanishedGetsTheFileBackAndTheNewPath) {
    const auto file = HubTest::WriteDicom(scratch / "a.dcm", inst);
    ASSERT_TRUE(Register(file).Succeeded);
    const auto before = *RowOf(inst.Sop);
    // The data folder moved: the row points at an old place that no longer exists.
    Sql("UPDATE dicom_instances SET file_path = '/old/place/" + inst.Sop + ".dcm';");
    // Now neither the path in the row nor the real bucket path leads to a file, so the copy can
    // only come from the received file.
    fs::remove(before.FilePath);

    ASSERT_TRUE(Register(file).Succeeded);
    const auto after = *RowOf(inst.Sop);
    // The new path is worked out from the hash and the UID, not taken from the stale row, so it
    // equals the one from before the move.
    EXPECT_EQ(after.FilePath, before.FilePath);
    EXPECT_TRUE(fs::exists(after.FilePath));
    EXPECT_EQ(LogMessages("LocalDicomRepository").back(),
              "stage=retained-registration outcome=stale-index-path-replaced sopInstanceUid=" + inst.Sop +
                  " contentHash=" + before.ContentSha256 + " staleFile=/old/place/" + inst.Sop +
                  ".dcm retainedFile=" + before.FilePath +
                  " detail=existing-index-path-missing-registration-will-store-current-retained-path");
}

// A process that registers and dies at the given point, as a power cut would stop it.
TEST_F(Registration, ACrashBetweenFileAndRowLosesNothing) {
    for (const char* point : {"staged", "indexed"}) {
        SCOPED_TRACE(point);
        auto i = inst;
        // The length of the point's name gives each round a UID of its own, .6 for "staged" and .7
        // for "indexed", so the second round does not meet the row of the first.
        i.Sop += std::string(".") + std::to_string(std::string(point).size());
        const auto file = HubTest::WriteDicom(scratch / (std::string(point) + ".dcm"), i);

        // The registration runs in a forked child, so the fault point and the sudden exit affect
        // only that process, while the files and the database it wrote remain for this one.
        const auto child = TestKit::ForkedChild::Run([&](const TestKit::ForkedChild::Point&) {
            LocalDicomRepositoryService::SetFaultPointForTesting([point](const char* at) {
                if (std::string(at) == point) {
                    ::_exit(42);
                }
            });
            Register(file);
        });
        ASSERT_TRUE(child.ExitedWith(42)) << child.Describe();
        // _exit runs no destructors, so the staged file is still there. Without it, the repair
        // below would have nothing to work on.
        ASSERT_FALSE(FilesUnder(LocalDicomRepositoryService::StagingFolderPath()).empty());

        // Start-up of the next process.
        LocalDicomIndexStore::ResetInstance();
        LocalDicomRepositoryService::ResetInstance();
        // Settles each staged file by its row: without a row the file is dropped, with a row it is
        // moved to where the row says. Either way the staging folder ends up empty.
        LocalDicomRepositoryService::Instance()->RepairInterruptedRegistrationsAsync();
        EXPECT_TRUE(FilesUnder(LocalDicomRepositoryService::StagingFolderPath()).empty());

        const auto row = RowOf(i.Sop);
        if (std::string(point) == "staged") {
            // Nothing was promised to the sender yet; its copy is still there to send again.
            EXPECT_FALSE(row);
            ASSERT_TRUE(Register(file).Succeeded);
        } else {
            // The crash came after the commit, so the row already counts and the repair had to
            // supply its file. No second arrival is needed.
            ASSERT_TRUE(row);
            EXPECT_TRUE(fs::exists(row->FilePath));
            EXPECT_EQ(Platform::Security::Sha256::HashFileHex(row->FilePath), row->ContentSha256);
            EXPECT_NE(LogMessages("LocalDicomRepository").back().find("outcome=interrupted-registration-completed"),
                      std::string::npos);
        }
        const auto done = *RowOf(i.Sop);
        EXPECT_EQ(Platform::Security::Sha256::HashFileHex(done.FilePath), done.ContentSha256);
        // One more arrival after the recovery must be accepted as an ordinary duplicate.
        EXPECT_TRUE(Register(file).Succeeded);
    }
}

// The row is committed and the rename into the bucket fails: the staged copy is the
// row's only retained form and must wait for the repair, not be deleted.
TEST_F(Registration, AFailedFilingKeepsTheStagedCopyForTheRepair) {
    auto i = inst;
    i.Sop += ".88";
    const auto file = HubTest::WriteDicom(scratch / "filing.dcm", i);
    fs::path blocker;
    // The fault point serves as a hook inside this process here: it runs between the commit of the
    // row and the rename, which is the only time when the destination can be blocked with the row
    // already in place.
    LocalDicomRepositoryService::SetFaultPointForTesting([&](const char* at) {
        if (std::string(at) == "indexed") {
            // Something (not a file) took the destination name: the rename cannot replace it.
            const auto bucket = StoreFolder() / "instances" /
                                LocalDicomRepositoryService::InstanceBucketRelativePath(
                                    Platform::Security::Sha256::HashFileHex(
                                        FilesUnder(LocalDicomRepositoryService::StagingFolderPath()).at(0)));
            // The staged file has the same bytes as the copy to be filed, so its hash gives the
            // bucket. Taking the first file is enough because only this registration is under way.
            blocker = bucket / (i.Sop + ".dcm");
            fs::create_directories(blocker / "occupied");
        }
    });
    const auto r = Register(file);
    // The hook refers to local variables of this test, so it must be removed before they go out of
    // scope, and before the repair runs.
    LocalDicomRepositoryService::SetFaultPointForTesting(nullptr);
    EXPECT_FALSE(r.Succeeded);
    EXPECT_EQ(r.FailureDetail, "registration-exception");
    // This is the opposite of a refused row, where the staged file is deleted: here the row is
    // committed and points at content that exists only in staging.
    ASSERT_EQ(FilesUnder(LocalDicomRepositoryService::StagingFolderPath()).size(), 1u);

    // With the obstacle gone, the repair can do the rename that failed before, using the same
    // staged file.
    fs::remove_all(blocker);
    LocalDicomIndexStore::ResetInstance();
    LocalDicomRepositoryService::ResetInstance();
    LocalDicomRepositoryService::Instance()->RepairInterruptedRegistrationsAsync();
    EXPECT_TRUE(FilesUnder(LocalDicomRepositoryService::StagingFolderPath()).empty());
    const auto row = RowOf(i.Sop);
    ASSERT_TRUE(row);
    ASSERT_TRUE(fs::exists(row->FilePath));
    EXPECT_EQ(Platform::Security::Sha256::HashFileHex(row->FilePath), row->ContentSha256);
}

// The instance a crash left in staging arrives again before anything else ran in the new
// process: the preflight files the staged copy first, so the arrival meets the retained
// instance instead of restoring it from the new bytes.
TEST_F(Registration, AnArrivalAfterACrashMeetsTheRepairedInstance) {
    auto i = inst;
    i.Sop += ".77";
    const auto file = HubTest::WriteDicom(scratch / "again.dcm", i);
    const auto child = TestKit::ForkedChild::Run([&](const TestKit::ForkedChild::Point&) {
        LocalDicomRepositoryService::SetFaultPointForTesting([](const char* at) {
            if (std::string(at) == "indexed") {
                ::_exit(42);
            }
        });
        Register(file);
    });
    ASSERT_TRUE(child.ExitedWith(42)) << child.Describe();

    LocalDicomIndexStore::ResetInstance();
    LocalDicomRepositoryService::ResetInstance();
    // This is the first call on the new service, and the repair is deliberately not called before
    // it, so the evaluation has to start the repair itself.
    const auto r = LocalDicomRepositoryService::Instance()->TryEvaluateIncomingCachedDicomAsync(
        file, std::string("w.dcm"), std::string("imginbox-cache"));
    // A restore outcome would mean that the row was found without its file, so the new bytes were
    // used while the staged copy was still waiting.
    EXPECT_NE(r.Outcome, "retained-duplicate-restored-continue-import");
    EXPECT_TRUE(FilesUnder(LocalDicomRepositoryService::StagingFolderPath()).empty());
    const auto row = RowOf(i.Sop);
    ASSERT_TRUE(row);
    EXPECT_TRUE(fs::exists(row->FilePath));
}

// Several associations at once: rows of one commit group must each reach their caller,
// and the same instance arriving on several threads must still be filed once.
TEST_F(Registration, ConcurrentRegistrationsEachGetTheirOwnRowFileAndResult) {
    constexpr int kThreads = 4;
    constexpr int kEach = 8;
    // Each list holds the thread's own files at 0 to 7 and the shared instance at 8. For the first
    // two threads a rival file follows at 9. The checks after the join rely on these positions.
    std::vector<std::vector<fs::path>> files(kThreads);
    std::vector<std::string> sops;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            auto own = inst;
            own.Sop = inst.Sop + "." + std::to_string(t) + "." + std::to_string(i);
            sops.push_back(own.Sop);
            files[t].push_back(HubTest::WriteDicom(scratch / ("own" + own.Sop + ".dcm"), own));
        }
        // Every thread also sends the shared instance, and two send rival bytes under one UID.
        files[t].push_back(HubTest::WriteDicom(scratch / ("shared" + std::to_string(t) + ".dcm"), inst));
        if (t < 2) {
            // The two rivals have one UID but different comments, so whichever is committed first
            // becomes the retained copy and the other has to be a conflict.
            auto rival = inst;
            rival.Sop = inst.Sop + ".99";
            rival.Comment = "take " + std::to_string(t);
            files[t].push_back(HubTest::WriteDicom(scratch / ("rival" + std::to_string(t) + ".dcm"), rival));
        }
    }

    // Sized before the threads start, and each thread appends only to its own entry, so the
    // results need no lock.
    std::vector<std::vector<LocalDicomRepositoryRegistrationResult>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop variable has moved on by the
        // time the thread reads it.
        threads.emplace_back([&, t] {
            for (const auto& f : files[t]) {
                results[t].push_back(Register(f));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }

    int rivalWins = 0;
    int rivalConflicts = 0;
    for (int t = 0; t < kThreads; ++t) {
        // The bound includes kEach on purpose: position 8 is the shared instance, which must
        // succeed on all four threads although it is filed once.
        for (int i = 0; i <= kEach; ++i) {
            EXPECT_TRUE(results[t][i].Succeeded) << files[t][i] << " " << results[t][i].FailureDetail.value_or("");
        }
        if (t < 2) {
            // The rival was registered last, so its result is at the end. Which thread wins is
            // left to chance, so only the totals are checked: one success and one conflict.
            const auto& r = results[t].back();
            rivalWins += r.Succeeded;
            rivalConflicts += r.FailureDetail == std::optional<std::string>("retained-conflict-quarantined");
        }
    }
    EXPECT_EQ(rivalWins, 1);
    EXPECT_EQ(rivalConflicts, 1);

    // The list now has 4 * 8 = 32 own UIDs, the shared one and the rival one, so 34 rows and 34
    // files are expected.
    sops.push_back(inst.Sop);
    sops.push_back(inst.Sop + ".99");
    for (const auto& sop : sops) {
        const auto row = RowOf(sop);
        ASSERT_TRUE(row) << sop;
        EXPECT_EQ(Platform::Security::Sha256::HashFileHex(row->FilePath), row->ContentSha256) << sop;
    }
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM dicom_instances;"), std::to_string(sops.size()) + "\n");
    EXPECT_EQ(FilesUnder(StoreFolder() / "instances").size(), sops.size());
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM dicom_instance_conflicts;"), "1\n");
}

// A row the database refuses fails its own registration only, whether SQLite keeps the
// commit group's transaction (ABORT) or throws it away (ROLLBACK); nothing is left staged
// or filed for it, and the next registration commits normally.
TEST_F(Registration, ARefusedRowFailsItsRegistrationAndLeavesTheNextOneWorking) {
    // The trigger is created through plain SQL, so the dicom_instances table must exist before the
    // first registration would have made it.
    LocalDicomIndexStore::Instance()->InitializeAsync();
    int n = 0;
    for (const char* action : {"ABORT", "ROLLBACK"}) {
        SCOPED_TRACE(action);
        // The trigger refuses only UIDs that end in .666 and stays in place for the rest of the
        // round, so the next registration succeeds because its UID ends in .7. Dropping it first
        // lets the second round create it again with the other action.
        Sql(std::string("DROP TRIGGER IF EXISTS refuse; CREATE TRIGGER refuse BEFORE INSERT ON dicom_instances WHEN "
                        "NEW.sop_instance_uid LIKE '%.666' BEGIN SELECT RAISE(") +
            action + ", 'refused'); END;");
        auto refused = inst;
        refused.Sop = inst.Sop + "." + std::to_string(n) + ".666";
        const auto r = Register(HubTest::WriteDicom(scratch / ("refused" + std::to_string(n) + ".dcm"), refused));
        EXPECT_FALSE(r.Succeeded);
        EXPECT_EQ(r.FailureDetail, "registration-exception");
        EXPECT_FALSE(RowOf(refused.Sop));
        // Without a row there is nothing for a later repair to complete, so the staged file has to
        // be removed at once.
        EXPECT_TRUE(FilesUnder(LocalDicomRepositoryService::StagingFolderPath()).empty());

        auto next = inst;
        next.Sop = inst.Sop + "." + std::to_string(n) + ".7";
        // Uses the same store without a reset, so it would fail if the refused row had left a
        // broken or still open transaction behind.
        ASSERT_TRUE(Register(HubTest::WriteDicom(scratch / ("next" + std::to_string(n) + ".dcm"), next)).Succeeded);
        ASSERT_TRUE(RowOf(next.Sop));
        EXPECT_TRUE(fs::exists(RowOf(next.Sop)->FilePath));
        ++n;
    }
    // One file for each of the two accepted instances; the refused ones must not have reached a
    // bucket.
    EXPECT_TRUE(FilesUnder(StoreFolder() / "instances").size() == 2u);
}
