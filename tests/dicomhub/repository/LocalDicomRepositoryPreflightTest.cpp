/*
 * Checks what the local DICOM repository decides about a received file before the import handles
 * it: whether the import goes on, which outcome and hashes are reported, and whether a quarantine
 * copy is made. The tests write small DICOM files to a scratch folder, file one through the
 * service where a retained row is needed, then evaluate a file and compare the result with the
 * index, the database and the log. Two tests hand the service an instance that was already read,
 * to follow its staged form until it is filed or removed. Rows, files and log lines build up
 * within a test, so the order of its steps matters.
 */
#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/repository/LocalDicomIncomingInstance.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/repository/LocalDicomRetainedRecordClassifier.h"
#include "platform/security/Sha256.h"

#include <gtest/gtest.h>

#include <memory>

using namespace TalWinRT;
using Platform::Runtime::Guid;
namespace fs = std::filesystem;

namespace {

class Preflight : public HubTest::HubFixture {
protected:
    // Passes only a path, so the service has to read the file itself. The kind is what varies: the
    // same duplicate can go on as "dicom-c-store" and stop as "remote-get".
    LocalDicomRepositoryReceivePreflightResult Evaluate(const fs::path& file, const char* kind) {
        return LocalDicomRepositoryService::Instance()->TryEvaluateIncomingCachedDicomAsync(file, std::string("w.dcm"),
                                                                                           std::string(kind));
    }
    // Files the instance so that a later evaluation meets a duplicate. The row is looked up by
    // inst.Sop, so the file must carry that UID. Pass an image id if the test later records a
    // cloud mapping, because that update goes by image id.
    LocalDicomIndexRecord Retain(const fs::path& file, Guid image = Guid::Empty()) {
        EXPECT_TRUE(LocalDicomRepositoryService::Instance()->TryRegisterCachedDicomAsync(file, std::string("w.dcm"),
                                                                                         image, std::string("dicom-c-store")));
        return *LocalDicomIndexStore::Instance()->TryGetInstanceAsync(inst.Sop);
    }
    HubTest::Instance inst;
};

} // namespace

TEST_F(Preflight, OutcomesOfEachKindOfArrival) {
    const auto file = HubTest::WriteDicom(scratch / "in.dcm", inst);
    // Only the comment differs, so this file has the same SOP instance UID as the first but
    // another hash, which makes it a conflict and not a new instance.
    auto other = inst;
    other.Comment = "other bytes";
    const auto otherFile = HubTest::WriteDicom(scratch / "other.dcm", other);
    auto noSeries = inst;
    noSeries.Series.clear();
    const auto invalidFile = HubTest::WriteDicom(scratch / "invalid.dcm", noSeries);
    // 300 bytes reach past offset 128, where a DICOM file has its DICM mark, so it is not a lack
    // of length that makes this file unreadable.
    const auto garbage = scratch.WriteFile("garbage.dcm", std::string(300, 'x'));

    struct Case {
        const char* name;
        std::function<void()> arrange;
        fs::path file;
        const char* kind;
        std::string outcome;
        bool continues;
    };
    const Guid image = Guid::NewGuid();
    // The cases share one store and build on each other. "new" leaves no row behind, so the case
    // after it files the instance itself; the following two reuse that row, the next marks it
    // durable in the cloud, and the last two alter it by SQL. Moving a case changes the outcomes
    // to expect.
    const std::vector<Case> cases{
        {"no file", [] {}, fs::path(), "dicom-c-store", "missing-cached-file", true},
        {"unreadable", [] {}, garbage, "dicom-c-store", "preflight-exception", true},
        {"no series uid", [] {}, invalidFile, "dicom-c-store", "retained-invalid-quarantined", false},
        {"new", [] {}, file, "dicom-c-store", "new-instance", true},
        {"c-store duplicate, cloud not durable", [&] { Retain(file, image); }, file, "dicom-c-store",
         "retained-duplicate-needs-cloud-import", true},
        {"remote-get duplicate", [] {}, file, "remote-get", "retained-duplicate-skipped", false},
        {"pipeline duplicate", [] {}, file, "working-dicom-receive", "retained-duplicate-skipped", false},
        {"c-store duplicate, cloud durable",
         [&] {
             // This reaches the row because an earlier case retained it under the same image id.
             // Once the mapping is recorded, a c-store duplicate is skipped like one of the other
             // kinds.
             LocalDicomIndexStore::Instance()->TryUpdateCloudMappingAsync(image.ToString(), std::string("o.dcm"));
         },
         file, "DICOM-C-STORE", "retained-duplicate-skipped", false},
        {"other bytes", [] {}, otherFile, "dicom-c-store", "retained-conflict-quarantined", false},
        {"row not retained", [&] { Sql("UPDATE dicom_instances SET retention_state = 'purged';"); }, file,
         "dicom-c-store", "existing-row-needs-refresh", true},
        {"row without hash",
         [&] { Sql("UPDATE dicom_instances SET retention_state = 'retained', content_sha256 = '';"); }, file,
         "dicom-c-store", "existing-row-needs-refresh", true},
    };
    // The last case also sets the state back to retained, because the case before it left the row
    // purged. That way only the blank hash can be the cause of its refresh.
    for (const auto& c : cases) {
        c.arrange();
        const auto r = Evaluate(c.file, c.kind);
        EXPECT_EQ(r.Outcome, c.outcome) << c.name;
        EXPECT_EQ(r.ContinueProcessing, c.continues) << c.name;
        // A quarantine path is expected for exactly these two outcomes, so a skipped duplicate or
        // an unreadable file must not report one.
        EXPECT_EQ(r.QuarantinePath.has_value(),
                  c.outcome == "retained-invalid-quarantined" || c.outcome == "retained-conflict-quarantined")
            << c.name;
        if (c.outcome == "new-instance" || c.outcome == "existing-row-needs-refresh") {
            EXPECT_EQ(r.SopInstanceUid, inst.Sop) << c.name;
            EXPECT_TRUE(r.IncomingContentHash) << c.name;
        }
    }
    EXPECT_TRUE(fs::exists(file)); // the preflight never removes the incoming file
    // Of the eleven cases only "other bytes" adds a conflict row. The file without a series UID is
    // quarantined as well, but that does not count as a conflict.
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM dicom_instance_conflicts;"), "1\n");
}

TEST_F(Preflight, DuplicateLinesNameTheRetainedCopyAndTheDurability) {
    const auto file = HubTest::WriteDicom(scratch / "in.dcm", inst);
    // Retained without an image id or a cloud mapping, so the durability fields in the log line
    // below show their unset values.
    const auto row = Retain(file);
    const auto r = Evaluate(file, "dicom-c-store");
    EXPECT_EQ(r.ExistingFilePath, row.FilePath);
    EXPECT_EQ(r.ExistingContentHash, row.ContentSha256);
    EXPECT_EQ(r.IncomingContentHash, row.ContentSha256);
    const std::string hashes = " existingHash=" + row.ContentSha256 + " incomingHash=" + row.ContentSha256;
    // This has to be checked before the next evaluation, which adds its own line and becomes the
    // last entry.
    EXPECT_EQ(LogMessages("LocalDicomRepository").back(),
              "stage=receive-preflight outcome=retained-duplicate-needs-cloud-import sopInstanceUid=" + inst.Sop +
                  hashes + " existingFile=" + row.FilePath +
                  " action=continue-talvane-import detail=exact-duplicate-retained-copy-is-not-yet-corlane-cloud-durable"
                  " cloudDurability=cloud-original-not-confirmed state=unknown hdUrlState=missing mappingSeen=missing");
    // The same duplicate under a kind that does not wait for the cloud: it is skipped, and its
    // line carries no durability fields.
    Evaluate(file, "remote-get");
    EXPECT_EQ(LogMessages("LocalDicomRepository").back(),
              "stage=receive-preflight outcome=retained-duplicate-skipped sopInstanceUid=" + inst.Sop + hashes +
                  " existingFile=" + row.FilePath + " detail=exact-duplicate-existing-retained-copy-preserved");
}

TEST_F(Preflight, ADuplicateWhoseRetainedFileVanishedIsFiledAgainAndGoesOn) {
    const auto file = HubTest::WriteDicom(scratch / "in.dcm", inst);
    const Guid image = Guid::NewGuid();
    const auto row = Retain(file, image);
    // With a confirmed cloud original and the kind "remote-get", this duplicate would be skipped
    // if its file were still there. The missing file is therefore the only reason to go on.
    LocalDicomIndexStore::Instance()->TryUpdateCloudMappingAsync(image.ToString(), std::string("o.dcm"));
    fs::remove(row.FilePath);
    const size_t linesBefore = LogMessages("LocalDicomRepository").size();

    const auto r = Evaluate(file, "remote-get");
    EXPECT_EQ(r.Outcome, "retained-duplicate-restored-continue-import");
    EXPECT_TRUE(r.ContinueProcessing);
    EXPECT_EQ(r.ExistingFilePath, row.FilePath);
    // The copy comes back under the old path because that path is made from the content hash and
    // the UID, and neither has changed.
    EXPECT_TRUE(fs::exists(row.FilePath));
    // The evaluation is given no image id, so the restore must leave the id and the confirmed
    // cloud state in the row as they were.
    const auto after = *LocalDicomIndexStore::Instance()->TryGetInstanceAsync(inst.Sop);
    EXPECT_EQ(after.CloudOriginalState, "confirmed");
    EXPECT_EQ(after.AppImageId, image.ToString());

    const auto log = LogMessages("LocalDicomRepository");
    // The preflight's two lines, with the registration's stale-path line between them.
    ASSERT_EQ(log.size(), linesBefore + 3);
    EXPECT_NE(log[linesBefore + 1].find("outcome=stale-index-path-replaced"), std::string::npos);
    const std::string hashes = " existingHash=" + row.ContentSha256 + " incomingHash=" + row.ContentSha256;
    EXPECT_EQ(log[linesBefore], "stage=receive-preflight outcome=retained-index-file-missing sopInstanceUid=" + inst.Sop +
                                    hashes + " existingFile=" + row.FilePath +
                                    " action=restore-retained-copy-and-continue-talvane-import "
                                    "detail=stale-retained-index-path-not-used-for-skip");
    EXPECT_EQ(log[linesBefore + 2],
              "stage=receive-preflight outcome=retained-duplicate-restored-continue-import sopInstanceUid=" + inst.Sop +
                  hashes + " staleFile=" + row.FilePath + " restoredFile=" + row.FilePath +
                  " action=continue-talvane-import detail=incoming-copy-re-retained-after-stale-index-path");
}

TEST_F(Preflight, AFailedRestoreStillLetsTheImportGoOn) {
    const auto file = HubTest::WriteDicom(scratch / "in.dcm", inst);
    const auto row = Retain(file);
    fs::remove(row.FilePath);
    // The bucket cannot be created again: a file sits where its folder would be.
    const fs::path bucket = fs::path(row.FilePath).parent_path();
    // A retained path ends like 3F/A9/uid.dcm, so the bucket is the A9 folder and this clears the
    // 3F folder above it. A plain file then takes the 3F name, and no folder can be created below
    // it.
    fs::remove_all(bucket.parent_path());
    scratch.WriteFile("blocker", "x");
    fs::copy_file(scratch / "blocker", bucket.parent_path());

    const auto r = Evaluate(file, "dicom-c-store");
    EXPECT_EQ(r.Outcome, "retained-index-file-missing-continue-import");
    EXPECT_TRUE(r.ContinueProcessing);
    // The result still names the path from the index, although nothing exists there any more.
    EXPECT_EQ(r.ExistingFilePath, row.FilePath);
    EXPECT_NE(LogMessages("LocalDicomRepository").back().find(
                  " action=continue-talvane-import restoreFailure=registration-exception "
                  "detail=stale-retained-index-path-not-used-for-skip"),
              std::string::npos);
}

TEST_F(Preflight, ClassifierTellsOriginalsFromGeneratedWrappers) {
    // One wrapper is marked by its model name and the other only by its comment, so either field
    // alone must be enough.
    auto wrapper = inst;
    wrapper.Sop = "1.2.9";
    wrapper.Model = "Local DICOM Hub Generated Wrapper";
    auto byComment = inst;
    byComment.Sop = "1.2.10";
    byComment.Comment = "A GENERATED WRAPPER of a cloud image";
    struct Case {
        std::string path;
        std::string state;
        bool present, wrapper, original;
    };
    // The retained state also counts in upper case, while a blank path, a missing file or another
    // state makes the record absent. A present file that is not DICOM counts as an original, since
    // nothing marks it as a wrapper.
    const std::vector<Case> cases{
        {HubTest::WriteDicom(scratch / "o.dcm", inst).string(), "retained", true, false, true},
        {HubTest::WriteDicom(scratch / "w.dcm", wrapper).string(), "RETAINED", true, true, false},
        {HubTest::WriteDicom(scratch / "c.dcm", byComment).string(), "retained", true, true, false},
        {scratch.WriteFile("x.dcm", "not dicom").string(), "retained", true, false, true},
        {(scratch / "gone.dcm").string(), "retained", false, false, false},
        {HubTest::WriteDicom(scratch / "p.dcm", inst).string(), "purged", false, false, false},
        {" ", "retained", false, false, false},
    };
    for (const auto& c : cases) {
        // Only the path and the state are filled in, so the wrapper mark can come from nowhere but
        // the file itself.
        LocalDicomIndexRecord r;
        r.FilePath = c.path;
        r.RetentionState = c.state;
        EXPECT_EQ(LocalDicomRetainedRecordClassifier::IsLocallyPresent(&r), c.present) << c.path;
        EXPECT_EQ(LocalDicomRetainedRecordClassifier::IsGeneratedWrapper(&r), c.wrapper) << c.path;
        EXPECT_EQ(LocalDicomRetainedRecordClassifier::IsLocallyPresentOriginal(&r), c.original) << c.path;
    }
    EXPECT_FALSE(LocalDicomRetainedRecordClassifier::IsLocallyPresent(nullptr));
}

// An instance read once serves the preflight and the registration: the staged form the
// preflight hashed is what gets filed, also after the received file has moved, and
// nothing stays staged whether the instance is filed or turned away.
TEST_F(Preflight, AnInstanceReadOnceIsStagedByThePreflightAndFiledByTheRegistration) {
    auto service = LocalDicomRepositoryService::Instance();
    const auto received = HubTest::WriteDicom(scratch / "received.dcm", inst);
    // Built before the rename, so it was read from a path that no longer exists when the service
    // gets it. It is held by pointer so that its life can end before the staging folder is
    // checked.
    auto incoming = std::make_unique<LocalDicomIncomingInstance>(received);
    const auto moved = scratch / "moved.dcm";
    fs::rename(received, moved);

    // The same incoming object goes to this call and to the registration, and it carries the
    // staged form from one to the other.
    const auto preflight =
        service->TryEvaluateIncomingCachedDicomAsync(moved, std::string("w.dcm"), std::string("remote-get"), *incoming);
    ASSERT_EQ(preflight.Outcome, "new-instance");
    const auto image = Guid::NewGuid();
    const auto reg = service->TryRegisterCachedDicomDetailedAsync(moved, std::string("w.dcm"), image,
                                                                  std::string("remote-get"), *incoming);
    ASSERT_TRUE(reg.Succeeded);
    incoming.reset();
    const auto row = *LocalDicomIndexStore::Instance()->TryGetInstanceAsync(inst.Sop);
    // The recorded hash must be the one the preflight reported, and the next check ties the file
    // on disk to it as well.
    EXPECT_EQ(row.ContentSha256, *preflight.IncomingContentHash);
    EXPECT_EQ(Platform::Security::Sha256::HashFileHex(row.FilePath), row.ContentSha256);
    EXPECT_EQ(row.AppImageId, image.ToString());
    EXPECT_EQ(row.SourceKind, "remote-get");
    EXPECT_TRUE(fs::is_empty(LocalDicomRepositoryService::StagingFolderPath()));

    // The same instance again: the preflight stops, and stages nothing, as the retained
    // copy is already this data set.
    LocalDicomIncomingInstance again(moved);
    const auto duplicate =
        service->TryEvaluateIncomingCachedDicomAsync(moved, std::string("w.dcm"), std::string("remote-get"), again);
    EXPECT_EQ(duplicate.Outcome, "retained-duplicate-skipped");
    // The second incoming object is still alive here, so the folder is empty because nothing was
    // staged and not because a destructor cleared it.
    EXPECT_TRUE(fs::is_empty(LocalDicomRepositoryService::StagingFolderPath()));
}

TEST_F(Preflight, AStagedFormThatIsNeverFiledIsRemoved) {
    const auto file = HubTest::WriteDicom(scratch / "in.dcm", inst);
    {
        // The inner scope ends this object's life without a registration, so the staged form has
        // to be gone by the closing brace.
        LocalDicomIncomingInstance incoming(file);
        LocalDicomRepositoryService::Instance()->TryEvaluateIncomingCachedDicomAsync(
            file, std::string("w.dcm"), std::string("dicom-c-store"), incoming);
    }
    EXPECT_TRUE(fs::is_empty(LocalDicomRepositoryService::StagingFolderPath()));
    // An evaluation alone leaves no row, so the next arrival of this instance is still a new one.
    EXPECT_FALSE(LocalDicomIndexStore::Instance()->TryGetInstanceAsync(inst.Sop));
}
