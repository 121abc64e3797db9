#include "dicomhub/services/CloudBridgeTestSupport.h"

#include "dicomhub/export/ExportService.h"
#include "dicomhub/services/DicomExportBridgeRegistration.h"
#include "platform/imaging/ImagingFixtures.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/StorageName.h"
#include "support/ForkedChild.h"
#include "support/WithoutFileAccessOverride.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <sys/stat.h>

using namespace CloudBridgeTest;
using namespace Dicomhub::Export;
using Platform::Runtime::Guid;
using TalWinRT::Patient;

namespace {

constexpr int64_t Capture = 1700000000000;

// The hub's own bridge, watched: the materialisations under way are counted, each image's
// call is noted, and the image named in `failing` fails with an exception.
class WatchedBridge : public IDicomExportBridge {
public:
    explicit WatchedBridge(std::shared_ptr<IDicomExportBridge> hub) : hub(std::move(hub)) {}
    std::shared_ptr<Patient> TryHydratePatientAsync(std::shared_ptr<Patient> p, const std::optional<std::string>& source,
                                                    const std::optional<std::string>& stage) override {
        return hub->TryHydratePatientAsync(std::move(p), source, stage);
    }
    DicomExportMaterialization MaterializeImageForDirectoryExportAsync(std::shared_ptr<Patient> p,
                                                                       std::shared_ptr<TalWinRT::Img> img) override {
        running += 1;
        struct Leave {
            std::atomic<int>& count;
            ~Leave() { count -= 1; }
        } leave{running};
        const std::string id = img->Id.ToString();
        {
            std::lock_guard hold(lock);
            calls.push_back(id);
        }
        if (id == failing) throw std::runtime_error("the cloud bridge broke");
        return hub->MaterializeImageForDirectoryExportAsync(std::move(p), std::move(img));
    }
    std::optional<std::string> BuildDate(int64_t millis) override { return hub->BuildDate(millis); }
    std::optional<std::string> BuildPatientSex(const Patient* p, const TalWinRT::Img* img) override {
        return hub->BuildPatientSex(p, img);
    }
    std::optional<std::string> BuildPatientAge(const Patient* p, const TalWinRT::Img* img) override {
        return hub->BuildPatientAge(p, img);
    }

    std::shared_ptr<IDicomExportBridge> hub;
    std::atomic<int> running{0};
    std::mutex lock;
    std::vector<std::string> calls;
    std::string failing;
};

class PackageRunTest : public CloudBridgeFixture {
protected:
    void SetUp() override {
        CloudBridgeFixture::SetUp();
        TalWinRT::DicomExportBridgeRegistration::Register();
        jpeg = Encoded(ImagingFixtures::Quadrants(8, 8), "jpg");
    }
    void TearDown() override {
        Platform::Storage::AtomicFile::BeforeRenameHookForTesting = nullptr;
        CloudBridgeFixture::TearDown();
    }

    std::shared_ptr<Patient> CloudPatient(const std::string& last) {
        auto p = std::make_shared<Patient>();
        p->id = AddPatient(last, "Pat", "EMR-" + last);
        p->Lastname = last;
        p->Firstname = "Pat";
        p->EMRId = "EMR-" + last;
        p->DOB = 946684800000;
        p->Gender = true;
        return p;
    }
    std::string Picture(const std::shared_ptr<Patient>& p, const std::string& modality, int64_t capture = Capture) {
        const std::string name = "p" + std::to_string(++served) + ".jpg";
        return AddImage(p->id, "JPG", Json{{"HdImgUrl", Serve(name, jpeg)}, {"modalityname", modality}, {"CaptureDate", capture}});
    }
    std::string Original(const std::shared_ptr<Patient>& p, const std::string& sop, const char* instanceNumber) {
        DcmFileFormat file;
        DcmDataset* ds = file.getDataset();
        ds->putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.77.1.5.1");
        ds->putAndInsertString(DCM_SOPInstanceUID, sop.c_str());
        ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.10.8.1");
        ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.10.8.1.1");
        ds->putAndInsertString(DCM_InstanceNumber, instanceNumber);
        ds->putAndInsertString(DCM_PatientName, "Original^Pat");
        const fs::path path = scratch.Path() / ("orig" + std::to_string(++served) + ".dcm");
        EXPECT_TRUE(file.saveFile(OFFilename(path.c_str()), EXS_LittleEndianExplicit).good());
        const std::string id =
            AddImage(p->id, "DCM", Json{{"HdImgUrl", Serve(path.filename().string(), ReadText(path))}, {"modalityname", "OCT"}});
        SetTags(id, "1.2.826.0.1.3680043.10.8.1", "1.2.826.0.1.3680043.10.8.1.1", sop);
        return id;
    }
    ExportService::PackageRunHost Host() {
        return {[this](const std::string& text) { progress.push_back(text); }, [this] { return picked; }};
    }
    fs::path OnlyPackage() {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(destination.Path()))
            if (e.path().filename().string().starts_with("dicom-export-vde-")) found.push_back(e.path());
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? fs::path() : found.front();
    }
    // Every recorded DICOM file is there with its hash, and no file under DICOM/ is unrecorded.
    void ExpectPackageConsistent(const fs::path& root, const VirtualDicomDirectoryManifest& m) {
        std::set<std::string> recorded, images;
        for (const auto& e : *m.Entries) {
            EXPECT_TRUE(images.insert(*e->ImageId).second) << "twice: " << *e->ImageId;
            if (!e->Dicom || e->Status != "exported") continue;
            recorded.insert(*e->Dicom->RelativePath);
            EXPECT_EQ(ExportService::ComputeSha256Async(StorageFile(root / *e->Dicom->RelativePath)), e->Dicom->FileSha256)
                << *e->Dicom->RelativePath;
        }
        for (const auto& f : fs::recursive_directory_iterator(root / "DICOM")) {
            if (!f.is_regular_file()) continue;
            // A second, temporary name of a placed file (left by a crash mid-placement) is no
            // file of its own.
            if (Platform::Storage::StorageName::IsTempName(f.path().filename().string()) && fs::hard_link_count(f.path()) > 1)
                continue;
            EXPECT_TRUE(recorded.count(fs::relative(f.path(), root).string())) << f.path();
        }
        const auto [status, out] = RunTool("dciodvfy '" + (root / "DICOMDIR").string() + "'");
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    }

    // Runs run in a child process, killed once it has done `images` images and holds at the next.
    // A child stuck in the sanitizer's allocator after the fork is run once more after
    // `restore` put back what it started from; without restore, or stuck anywhere else, it is
    // a failure, shown with its stacks.
    void KillAfterImages(int images, const std::function<void(const ExportService::PackageRunHost&)>& run,
                         const std::function<void()>& restore = nullptr) {
        const TestKit::ForkedChild::Body child = [&](const TestKit::ForkedChild::Point& point) {
            int seen = 0;
            const ExportService::PackageRunHost host{[&](const std::string& text) {
                                                         if (text.find(": image ") == std::string::npos ||
                                                             ++seen <= images)
                                                             return;
                                                         point.Reached();
                                                     },
                                                     nullptr};
            run(host);
        };
        const auto outcome = restore ? TestKit::ForkedChild::RunOnceMoreAfterAllocatorHang(child, restore)
                                     : TestKit::ForkedChild::Run(child);
        if (outcome.end != TestKit::ForkedChild::End::Reached) {
            FAIL() << "the child did not reach image " << images + 1 << " in two minutes: " << outcome.Describe();
        }
    }

    // A new package of these patients in the destination, its run killed after that many
    // images; a run made again starts from an empty destination. (A resume is not run again:
    // a copy of the package it resumes has other file stamps, so the run would differ.)
    void KillNewPackageAfterImages(const std::vector<std::shared_ptr<Patient>>& patients, int images) {
        KillAfterImages(
            images,
            [&](const ExportService::PackageRunHost& host) {
                ExportService::ExportPatientsAsDicomPackageCore(host, patients, std::nullopt, false, false, false,
                                                                false, StorageFolder(destination.Path()), std::nullopt,
                                                                std::nullopt, std::nullopt, 0);
            },
            [&] {
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(destination.Path(), ec)) fs::remove_all(e.path(), ec);
            });
    }

    std::string jpeg;
    int served = 0;
    TestKit::TempDir destination, scratch;
    std::optional<StorageFolder> picked = StorageFolder(destination.Path());
    std::vector<std::string> progress;
};

TEST_F(PackageRunTest, CancelledPickerWritesNothing) {
    picked.reset();
    const auto result = ExportService::ExportPatientsAsDicomPackage(Host(), {CloudPatient("Cancel")}, std::nullopt, true);
    EXPECT_EQ(result->Status, "cancelled");
    EXPECT_FALSE(result->BatchId);
    EXPECT_TRUE(fs::is_empty(destination.Path()));

    picked = StorageFolder(scratch.Path());
    const auto resumed = ExportService::ExportPatientsAsDicomPackage(Host(), {}, std::nullopt, false, true);
    EXPECT_EQ(resumed->Status, "failed");
    EXPECT_EQ(resumed->Error, "Selected folder does not contain a readable virtual DICOM package manifest.json.");
    EXPECT_EQ(resumed->ManifestPath, (scratch / "manifest.json").string());
    EXPECT_TRUE(fs::is_empty(scratch.Path()));
}

TEST_F(PackageRunTest, RunOverTheCloudWithFiltersDuplicatesAndFlushes) {
    auto a = CloudPatient("Alpha");
    auto b = CloudPatient("Beta");
    for (int i = 0; i < 56; ++i) Picture(a, i == 3 ? "oct" : "OCT");
    Picture(a, "Fundus Photo");
    Picture(a, "OCT", Capture - 86400000LL * 400);
    const std::string sop = "1.2.826.0.1.3680043.10.8.1.1.9";
    Original(a, sop, "1");
    Original(a, sop, "1");
    const std::string conflicting = Original(a, sop, "2");
    Picture(b, "OCT");
    auto blank = std::make_shared<Patient>();
    blank->id = Guid().ToString();

    std::vector<int> ledgerRowsAtManifestWrites;
    fs::path packageRoot;
    Platform::Storage::AtomicFile::BeforeRenameHookForTesting = [&](const fs::path& temp) {
        if (ReadText(temp).find("\"taluwp-virtual-dicom-directory-export-v1\"") == std::string::npos) return;
        const std::string ledger = ReadText(temp.parent_path() / "ledger.ndjson");
        ledgerRowsAtManifestWrites.push_back(static_cast<int>(std::count(ledger.begin(), ledger.end(), '\n')));
    };
    const auto result = ExportService::ExportPatientsAsDicomPackageCore(
        Host(), {a, blank, b}, std::vector<std::string>{"OCT"}, false, false, false, false, std::nullopt,
        Capture - 86400000LL, Capture + 86400000LL, std::nullopt, 0);
    Platform::Storage::AtomicFile::BeforeRenameHookForTesting = nullptr;

    EXPECT_EQ(result->Status, "completed") << result->Error.value_or("");
    EXPECT_EQ(result->Mode, "create");
    EXPECT_EQ(result->SelectionMode, std::nullopt);
    EXPECT_TRUE(result->DateFilterApplied);
    EXPECT_EQ(result->TotalEntries, 60);
    EXPECT_EQ(result->ExportedDicomCount, 59);
    EXPECT_EQ(result->SkippedCount, 1);
    EXPECT_EQ(result->DuplicateSopConflictCount, 1);
    EXPECT_EQ(result->DateFilteredImageSkippedCount, 1);
    EXPECT_EQ(result->FailedCount, 0);
    EXPECT_EQ(result->UniqueDicomFileCount, 58);
    EXPECT_EQ(result->NativeDicomPassThroughCount, 2);
    EXPECT_EQ(result->ConvertedToDicomCount, 57);
    EXPECT_EQ(result->DicomDirStatus, "generated");
    EXPECT_EQ(result->DicomDirReferencedFileCount, 58);
    EXPECT_EQ(ledgerRowsAtManifestWrites, (std::vector<int>{0, 25, 50, 60}));

    EXPECT_NE(std::find(progress.begin(), progress.end(), "Exporting DICOM package patient 1/3"), progress.end());
    EXPECT_NE(std::find(progress.begin(), progress.end(), "Exporting DICOM package patient 3/3: image 1/1"), progress.end());
    EXPECT_EQ(std::find(progress.begin(), progress.end(), "Exporting DICOM package patient 2/3"), progress.end());
    EXPECT_EQ(progress.back(), "");

    packageRoot = OnlyPackage();
    EXPECT_EQ(result->BatchFolderPath, packageRoot.string());
    EXPECT_EQ("dicom-export-" + *result->BatchId, packageRoot.filename().string());
    auto m = ExportService::TryReadManifestAsync(StorageFolder(packageRoot));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Status, "completed");
    EXPECT_EQ(m->ActiveRunId, result->RunId);
    ASSERT_EQ(m->RunHistory->size(), 1u);
    EXPECT_EQ(m->RunHistory->at(0)->Status, "completed");
    EXPECT_EQ(m->RunHistory->at(0)->ProcessedCount, 60);
    for (const auto& e : *m->Entries) {
        if (e->ImageId == conflicting) { EXPECT_EQ(e->SkipReason, "duplicate-sop-instance-conflict"); }
        EXPECT_EQ(e->LastRunAction, "exported");
        EXPECT_EQ(e->RunAttempts, 1);
    }
    ExpectPackageConsistent(packageRoot, *m);
    EXPECT_TRUE(fs::exists(packageRoot / "README-DICOM-EXPORT.txt"));
    EXPECT_TRUE(fs::exists(packageRoot / "checkpoint.json"));

    const auto lines = SupportLines("DicomDirectoryExport");
    EXPECT_TRUE(AnyLineContains(lines, "stage=started batchId=" + *result->BatchId + " runId=" + *result->RunId +
                                           " mode=create includeOriginals=False originalPatientInfoFilenames=False "
                                           "dicomCompatibilityCopies=False materializerInputs=0 manifestFlushInterval=25 "
                                           "ledgerReplayApplied=0 destination=" + packageRoot.string()));
    EXPECT_TRUE(AnyLineContains(lines, " mode=create selectionMode= status=completed originalPatientInfoFilenames=False "
                                       "dicomCompatibilityCopies=False materializerInputs=0 exportedDicom=59 reusedDicom=0 "
                                       "exportedOriginals=0 exportedCompatibilityDicomCopies=0 failed=0 skipped=1 "
                                       "dateFilteredSkipped=1 duplicateSopConflicts=1 packageBytesWritten="));
    EXPECT_TRUE(AnyLineContains(lines, " dicomDirStatus=generated dicomDirReferencedFiles=58 internalAzureCostUsd="));
}

TEST_F(PackageRunTest, EmptyMaterializationAfterInputsFailsThePackage) {
    auto p = CloudPatient("Outside");
    Picture(p, "OCT", Capture - 86400000LL * 30);
    for (const int inputs : {5, 0}) {
        SCOPED_TRACE(inputs);
        TestKit::TempDir where;
        const auto result = ExportService::ExportPatientsAsDicomPackageCore(
            Host(), {p}, std::nullopt, false, false, false, false, StorageFolder(where.Path()), Capture, Capture + 1,
            std::string("date-range-scope"), inputs);
        EXPECT_EQ(result->DateFilteredImageSkippedCount, 1);
        if (inputs) {
            EXPECT_EQ(result->Status, "failed");
            EXPECT_EQ(result->Error, "DICOM export had 5 patient materializer inputs, but no image entries were processed. "
                                     "The package was marked failed to preserve the empty-materialization evidence.");
            EXPECT_TRUE(AnyLineContains(SupportLines("DicomDirectoryExport"),
                                        "stage=materializer-empty-after-inputs batchId=" + *result->BatchId +
                                            " runId=" + *result->RunId +
                                            " selectionMode=date-range-scope materializerInputs=5 processed=0 entries=0"));
        } else {
            EXPECT_NE(result->Status, "failed");
            EXPECT_FALSE(result->Error);
        }
    }
}

TEST_F(PackageRunTest, KilledRunResumesAndRestoresDamagedFiles) {
    std::vector<std::shared_ptr<Patient>> patients = {CloudPatient("Kill"), CloudPatient("Resume")};
    for (int i = 0; i < 60; ++i) Picture(patients[i / 30], "OCT");

    // 37 images are done when the child is killed.
    KillNewPackageAfterImages(patients, 37);

    const fs::path root = OnlyPackage();
    auto stopped = ExportService::TryReadManifestAsync(StorageFolder(root));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->Status, "running");
    EXPECT_EQ(stopped->Entries->size(), 25u);
    EXPECT_FALSE(fs::exists(root / "DICOMDIR"));

    picked = StorageFolder(root);
    const auto resumed = ExportService::ExportPatientsAsDicomPackage(Host(), patients, std::nullopt, false, true);
    EXPECT_EQ(resumed->Status, "completed") << resumed->Error.value_or("");
    EXPECT_EQ(resumed->Mode, "resume");
    // The manifest flushed after 25 images holds them; the 12 rows after it are applied.
    EXPECT_EQ(resumed->LedgerReplayAppliedCount, 12);
    EXPECT_EQ(resumed->ReusedDicomCount, 37);
    EXPECT_EQ(resumed->ExportedDicomCount, 23);
    EXPECT_EQ(resumed->TotalEntries, 60);
    auto m = ExportService::TryReadManifestAsync(StorageFolder(root));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->RunHistory->size(), 2u);
    ExpectPackageConsistent(root, *m);

    // One file deleted and one cut short: both images are written again, to new names.
    const auto deleted = m->Entries->at(3);
    const auto truncated = m->Entries->at(40);
    fs::remove(root / *deleted->Dicom->RelativePath);
    fs::resize_file(root / *truncated->Dicom->RelativePath, 10);
    const auto again = ExportService::ExportPatientsAsDicomPackage(Host(), patients, std::nullopt, false, true);
    EXPECT_EQ(again->Status, "completed");
    EXPECT_EQ(again->ReusedDicomCount, 58);
    EXPECT_EQ(again->ExportedDicomCount, 2);
    m = ExportService::TryReadManifestAsync(StorageFolder(root));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->Entries->size(), 60u);
    for (const auto& [index, old] : {std::pair{3, deleted}, std::pair{40, truncated}}) {
        const auto& e = m->Entries->at(index);
        EXPECT_EQ(e->ImageId, old->ImageId);
        EXPECT_EQ(e->Status, "exported");
        EXPECT_EQ(e->LastRunAction, "retried");
        EXPECT_EQ(e->Disposition, "retry-exported");
        EXPECT_EQ(e->RetryCount, 1);
        EXPECT_NE(e->Dicom->RelativePath, old->Dicom->RelativePath);
        EXPECT_EQ(ExportService::ComputeSha256Async(StorageFile(root / *e->Dicom->RelativePath)), e->Dicom->FileSha256);
    }
    EXPECT_EQ(m->RunHistory->back()->RetriedCount, 2);
    EXPECT_EQ(m->RunHistory->back()->RetrySucceededCount, 2);
    const auto [dirStatus, dirOut] = RunTool("dciodvfy '" + (root / "DICOMDIR").string() + "'");
    EXPECT_EQ(dirOut.find("Error"), std::string::npos) << dirOut;
}

// A run syncs its ledger only every so many rows and so much time, so a lost power can take
// the rows after the last sync while their files, each flushed before it took its name, stay.
// Here the ledger loses every row after the manifest's last write (the most a lost power
// could take): the resume removes the files no row names and copies those images again, and
// the package is the one a straight run makes, with no file twice.
TEST_F(PackageRunTest, RowsLostAfterAKillAreRebuiltFromTheFilesTheyNamed) {
    std::vector<std::shared_ptr<Patient>> patients = {CloudPatient("Unsynced"), CloudPatient("Rows")};
    for (int i = 0; i < 60; ++i) Picture(patients[i / 30], "OCT");

    KillNewPackageAfterImages(patients, 37);

    const fs::path root = OnlyPackage();
    auto stopped = ExportService::TryReadManifestAsync(StorageFolder(root));
    ASSERT_TRUE(stopped);
    ASSERT_EQ(stopped->Entries->size(), 25u);
    // The 38th image's copy was made before the kill and waits under a temporary name.
    std::set<std::string> placed, waiting;
    for (const auto& f : fs::recursive_directory_iterator(root / "DICOM")) {
        if (!f.is_regular_file()) continue;
        const std::string name = fs::relative(f.path(), root).string();
        (Platform::Storage::StorageName::IsTempName(f.path().filename().string()) ? waiting : placed).insert(name);
    }
    ASSERT_EQ(placed.size(), 37u);
    EXPECT_EQ(waiting.size(), 1u);
    fs::resize_file(root / "ledger.ndjson", stopped->Ledger->ManifestLedgerLength);
    // A crash mid-placement on a file system without a journal can leave a placed file
    // under its temporary name too: it goes with the placed name it shares.
    const std::string twice = *placed.rbegin();
    const std::string twiceBytes = ReadText(root / twice);
    const fs::path alsoTemporary =
        root / "DICOM" / (std::string(Platform::Storage::StorageName::kTempPrefix) + "9999-0001.tmp");
    fs::create_hard_link(root / twice, alsoTemporary);

    picked = StorageFolder(root);
    const auto resumed = ExportService::ExportPatientsAsDicomPackage(Host(), patients, std::nullopt, false, true);
    EXPECT_EQ(resumed->Status, "completed") << resumed->Error.value_or("");
    EXPECT_EQ(resumed->LedgerReplayAppliedCount, 0);
    EXPECT_EQ(resumed->ReusedDicomCount, 25);
    EXPECT_EQ(resumed->ExportedDicomCount, 35);
    EXPECT_EQ(resumed->TotalEntries, 60);
    EXPECT_EQ(resumed->UniqueDicomFileCount, 60);
    const auto m = ExportService::TryReadManifestAsync(StorageFolder(root));
    ASSERT_TRUE(m);
    ExpectPackageConsistent(root, *m);
    std::set<std::string> recorded;
    for (const auto& e : *m->Entries) recorded.insert(*e->Dicom->RelativePath);
    // The copies without a row were made again under the names they had.
    for (const auto& path : placed) EXPECT_TRUE(recorded.count(path)) << "not made again: " << path;
    for (const auto& path : waiting) EXPECT_FALSE(fs::exists(root / path)) << "left: " << path;
    EXPECT_EQ(ReadText(root / twice), twiceBytes);
    EXPECT_FALSE(fs::exists(alsoTemporary));
}

// Copies placed before their rows were written, by a run then resumed with another
// selection: the patient folder they lie in goes to another patient. They are removed
// before any folder is given out, so that no copy stays unrecorded in another's folder.
TEST_F(PackageRunTest, CopiesPlacedWithoutARowNeverStayInAnotherPatientsFolder) {
    std::vector<std::shared_ptr<Patient>> patients = {CloudPatient("First"), CloudPatient("Dropped"),
                                                      CloudPatient("Added")};
    for (int i = 0; i < 30; ++i) Picture(patients[0], "OCT");
    for (int i = 0; i < 10; ++i) Picture(patients[1], "OCT");
    for (int i = 0; i < 10; ++i) Picture(patients[2], "OCT");
    KillNewPackageAfterImages({patients[0], patients[1]}, 35);

    const fs::path root = OnlyPackage();
    auto stopped = ExportService::TryReadManifestAsync(StorageFolder(root));
    ASSERT_TRUE(stopped);
    ASSERT_EQ(stopped->Entries->size(), 25u);
    fs::resize_file(root / "ledger.ndjson", stopped->Ledger->ManifestLedgerLength);
    ASSERT_TRUE(fs::is_directory(root / "DICOM" / "P0000002"));

    picked = StorageFolder(root);
    const auto resumed =
        ExportService::ExportPatientsAsDicomPackage(Host(), {patients[0], patients[2]}, std::nullopt, false, true);
    EXPECT_EQ(resumed->Status, "completed") << resumed->Error.value_or("");
    EXPECT_EQ(resumed->TotalEntries, 40);
    const auto m = ExportService::TryReadManifestAsync(StorageFolder(root));
    ASSERT_TRUE(m);
    ExpectPackageConsistent(root, *m);
}

// A resume whose sweep of waiting copies meets a placed folder it can list but not search
// (mode 0400) removes no temporary, any of which may be a placed file's other name, and one
// support line names the folder that stops it, which would otherwise stop it for good unseen.
TEST_F(PackageRunTest, AResumeThatCannotSearchAPlacedFolderKeepsItsTemporariesAndNamesTheFolder) {
    auto p = CloudPatient("Locked");
    for (int i = 0; i < 2; ++i) Picture(p, "OCT");
    const auto created = ExportService::ExportPatientsAsDicomPackage(Host(), {p}, std::nullopt, false);
    ASSERT_EQ(created->Status, "completed") << created->Error.value_or("");
    const fs::path root = OnlyPackage();
    fs::path series; // the folder of a placed file
    for (const auto& e : fs::recursive_directory_iterator(root / "DICOM")) {
        if (e.is_regular_file() && e.path().parent_path() != root / "DICOM") series = e.path().parent_path();
    }
    ASSERT_FALSE(series.empty());
    const fs::path stray = root / "DICOM" / (std::string(Platform::Storage::StorageName::kTempPrefix) + "9999-0002.tmp");
    std::ofstream(stray) << "a copy whose placement nobody can see";
    fs::permissions(series, fs::perms::owner_read);
    picked = StorageFolder(root);
    TestKit::WithoutFileAccessOverride(
        [&] { ExportService::ExportPatientsAsDicomPackage(Host(), {p}, std::nullopt, false, true); });
    fs::permissions(series, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(stray));
    EXPECT_TRUE(AnyLineContains(SupportLines("DicomDirectoryExport"),
                                "stage=resume-temporaries-kept batchId=" + *created->BatchId +
                                    " detail=folder-cannot-be-read folder=" + fs::relative(series, root).generic_string()));
}

// A resume that finds every file as it left it changes nothing but the manifest: no ledger
// row, one manifest write, the README left as it is. A file whose stamp no longer holds is
// read, found whole and stamped anew, and that alone gets a row.
TEST_F(PackageRunTest, ResumeReusingEveryEntryWritesOnlyTheManifest) {
    auto p = CloudPatient("Reuse");
    for (int i = 0; i < 30; ++i) Picture(p, "OCT");
    const auto created = ExportService::ExportPatientsAsDicomPackage(Host(), {p}, std::nullopt, false);
    ASSERT_EQ(created->Status, "completed") << created->Error.value_or("");
    const fs::path root = OnlyPackage();
    picked = StorageFolder(root);
    struct stat readmeBefore {};
    ASSERT_EQ(::stat((root / "README-DICOM-EXPORT.txt").c_str(), &readmeBefore), 0);

    int manifestWrites = 0;
    Platform::Storage::AtomicFile::BeforeRenameHookForTesting = [&](const fs::path& temp) {
        if (ReadText(temp).find("\"taluwp-virtual-dicom-directory-export-v1\"") != std::string::npos) manifestWrites += 1;
    };
    const std::string ledgerBefore = ReadText(root / "ledger.ndjson");
    const auto resumed = ExportService::ExportPatientsAsDicomPackage(Host(), {p}, std::nullopt, false, true);
    Platform::Storage::AtomicFile::BeforeRenameHookForTesting = nullptr;
    EXPECT_EQ(resumed->Status, "completed") << resumed->Error.value_or("");
    EXPECT_EQ(resumed->ReusedDicomCount, 30);
    EXPECT_EQ(resumed->LedgerReplayAppliedCount, 0);
    EXPECT_EQ(manifestWrites, 1);
    EXPECT_EQ(ReadText(root / "ledger.ndjson"), ledgerBefore);
    struct stat readmeAfter {};
    ASSERT_EQ(::stat((root / "README-DICOM-EXPORT.txt").c_str(), &readmeAfter), 0);
    EXPECT_EQ(readmeAfter.st_ino, readmeBefore.st_ino);
    EXPECT_EQ(readmeAfter.st_mtim.tv_nsec, readmeBefore.st_mtim.tv_nsec);
    auto m = ExportService::TryReadManifestAsync(StorageFolder(root));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Status, "completed");
    EXPECT_EQ(m->Ledger->RowCount, 30);
    for (const auto& e : *m->Entries) {
        EXPECT_EQ(e->LastRunId, resumed->RunId);
        EXPECT_EQ(e->LastRunAction, "reused");
    }
    ExpectPackageConsistent(root, *m);

    // A touched file: read, found whole, stamped anew; its row is the only one added.
    const auto touched = m->Entries->at(7);
    const fs::path touchedPath = root / *touched->Dicom->RelativePath;
    fs::last_write_time(touchedPath, fs::last_write_time(touchedPath) - std::chrono::hours(1));
    const auto again = ExportService::ExportPatientsAsDicomPackage(Host(), {p}, std::nullopt, false, true);
    EXPECT_EQ(again->ReusedDicomCount, 30);
    const std::string ledgerAfter = ReadText(root / "ledger.ndjson");
    ASSERT_TRUE(ledgerAfter.starts_with(ledgerBefore));
    const std::string added = ledgerAfter.substr(ledgerBefore.size());
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1);
    EXPECT_NE(added.find("\"ImageId\":\"" + *touched->ImageId + "\""), std::string::npos);
    m = ExportService::TryReadManifestAsync(StorageFolder(root));
    ASSERT_TRUE(m);
    EXPECT_TRUE(ExportService::FileMatchesStamp(StorageFile(touchedPath), m->Entries->at(7)->Dicom->FileStamp,
                                                m->Entries->at(7)->Dicom->FileSha256));
    EXPECT_EQ(m->Ledger->RowCount, 31);
}

// A larger package writes its manifest after a quarter of the entries it holds once that is
// more than the interval: 0, 25, 50, 75, 100, then 133 and 177. Killed at 170, the manifest
// holds 133 entries and the ledger the 37 after them; the resume takes both and
// finishes the package as a straight run would have.
TEST_F(PackageRunTest, KilledLargePackageResumesFromItsLastManifestAndTheLedger) {
    std::vector<std::shared_ptr<Patient>> patients = {CloudPatient("Large"), CloudPatient("Grown")};
    for (int i = 0; i < 180; ++i) Picture(patients[i / 90], "OCT");

    KillNewPackageAfterImages(patients, 170);

    const fs::path root = OnlyPackage();
    auto stopped = ExportService::TryReadManifestAsync(StorageFolder(root));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->Status, "running");
    EXPECT_EQ(stopped->Entries->size(), 133u);

    picked = StorageFolder(root);
    const auto resumed = ExportService::ExportPatientsAsDicomPackage(Host(), patients, std::nullopt, false, true);
    EXPECT_EQ(resumed->Status, "completed") << resumed->Error.value_or("");
    EXPECT_EQ(resumed->LedgerReplayAppliedCount, 37);
    EXPECT_EQ(resumed->ReusedDicomCount, 170);
    EXPECT_EQ(resumed->ExportedDicomCount, 10);
    EXPECT_EQ(resumed->TotalEntries, 180);
    EXPECT_EQ(resumed->UniqueDicomFileCount, 180);
    auto m = ExportService::TryReadManifestAsync(StorageFolder(root));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Ledger->RowCount, 180);
    ExpectPackageConsistent(root, *m);
}

// A resume killed after reusing half the package and writing part of the rest: the reused
// entries left no rows, the new ones rows after the manifest's last write. The next resume
// takes both and finishes the package as a straight run would have.
TEST_F(PackageRunTest, ResumeKilledAfterReusesAndNewWorkIsCompletedByTheNext) {
    std::vector<std::shared_ptr<Patient>> patients = {CloudPatient("Kept"), CloudPatient("Lost")};
    for (int i = 0; i < 60; ++i) Picture(patients[i / 30], "OCT");
    const auto created = ExportService::ExportPatientsAsDicomPackage(Host(), patients, std::nullopt, false);
    ASSERT_EQ(created->Status, "completed") << created->Error.value_or("");
    const fs::path root = OnlyPackage();
    auto before = ExportService::TryReadManifestAsync(StorageFolder(root));
    ASSERT_TRUE(before);
    for (int i = 30; i < 60; ++i) fs::remove(root / *before->Entries->at(i)->Dicom->RelativePath);

    // 30 reused and 15 written again.
    KillAfterImages(45, [&](const ExportService::PackageRunHost& host) {
        ExportService::ExportPatientsAsDicomPackageCore(host, patients, std::nullopt, false, false, false, true,
                                                        StorageFolder(root), std::nullopt, std::nullopt, std::nullopt, 0);
    });

    auto stopped = ExportService::TryReadManifestAsync(StorageFolder(root));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->Status, "running");

    picked = StorageFolder(root);
    const auto resumed = ExportService::ExportPatientsAsDicomPackage(Host(), patients, std::nullopt, false, true);
    EXPECT_EQ(resumed->Status, "completed") << resumed->Error.value_or("");
    EXPECT_EQ(resumed->LedgerReplayAppliedCount, 15);
    EXPECT_EQ(resumed->ReusedDicomCount, 45);
    EXPECT_EQ(resumed->ExportedDicomCount, 15);
    EXPECT_EQ(resumed->TotalEntries, 60);
    EXPECT_EQ(resumed->UniqueDicomFileCount, 60);
    auto m = ExportService::TryReadManifestAsync(StorageFolder(root));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Ledger->RowCount, 60 + 30);
    ExpectPackageConsistent(root, *m);
}

// A resume that adds compatibility copies writes them while reusing entries, so it records
// that it does before the first: killed after a few, the package still asks for copies, and
// a later resume that does not ask for them again completes every copy.
TEST_F(PackageRunTest, ResumeAddingCopiesKilledEarlyStillCompletesThem) {
    auto p = CloudPatient("Copies");
    for (int i = 0; i < 12; ++i) Picture(p, "OCT");
    const auto created = ExportService::ExportPatientsAsDicomPackage(Host(), {p}, std::nullopt, false);
    ASSERT_EQ(created->Status, "completed") << created->Error.value_or("");
    const fs::path root = OnlyPackage();

    KillAfterImages(4, [&](const ExportService::PackageRunHost& host) {
        ExportService::ExportPatientsAsDicomPackageCore(host, {p}, std::nullopt, false, false, true, true,
                                                        StorageFolder(root), std::nullopt, std::nullopt, std::nullopt, 0);
    });
    auto stopped = ExportService::TryReadManifestAsync(StorageFolder(root));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->Status, "running");
    EXPECT_TRUE(stopped->IncludeDicomCompatibilityCopies);

    picked = StorageFolder(root);
    const auto resumed = ExportService::ExportPatientsAsDicomPackage(Host(), {p}, std::nullopt, false, true);
    EXPECT_EQ(resumed->Status, "completed") << resumed->Error.value_or("");
    EXPECT_EQ(resumed->ReusedDicomCount, 12);
    EXPECT_EQ(resumed->ExportedCompatibilityDicomCopyCount, 12);
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "dicom-compatibility"), {}), 12);
}

// Two cloud images that are one DICOM object (the same original twice) and a third with the
// same SOP instance but other bytes, processed after the last manifest flush: a resume after
// kill -9 and one after the run ended keep each image once, with the totals and the charge
// of a package that ran straight through.
TEST_F(PackageRunTest, ResumesKeepEachImageOfASharedSopInstanceOnce) {
    auto p = CloudPatient("Shared");
    std::set<std::string> images;
    for (int i = 0; i < 25; ++i) images.insert(Picture(p, "OCT"));
    const std::string sop = "1.2.826.0.1.3680043.10.8.1.1.7";
    images.insert(Original(p, sop, "1"));
    images.insert(Original(p, sop, "1"));
    images.insert(Original(p, sop, "2"));
    for (int i = 0; i < 5; ++i) images.insert(Picture(p, "OCT"));
    const std::vector<std::shared_ptr<Patient>> patients = {p};

    // The reference runs with the cache filled, as the runs below do: source bytes count reads.
    TestKit::TempDir warmUp, straightThrough;
    ExportService::ExportPatientsAsDicomPackageCore(Host(), patients, std::nullopt, false, false, false, false,
                                                    StorageFolder(warmUp.Path()), std::nullopt, std::nullopt,
                                                    std::nullopt, 0);
    const auto reference = ExportService::ExportPatientsAsDicomPackageCore(
        Host(), patients, std::nullopt, false, false, false, false, StorageFolder(straightThrough.Path()), std::nullopt,
        std::nullopt, std::nullopt, 0);
    ASSERT_EQ(reference->Status, "completed") << reference->Error.value_or("");
    ASSERT_EQ(reference->TotalEntries, 33);
    ASSERT_EQ(reference->DuplicateSopConflictCount, 1);
    ASSERT_EQ(reference->UniqueDicomFileCount, 31);
    auto totals = [](const ExportResultPtr& r) {
        return fmt::format("entries={} exported={} skipped={} conflicts={} files={} bytes={} sourceBytes={} charge={}",
                           r->TotalEntries, r->ExportedDicomCount + r->ReusedDicomCount, r->SkippedCount,
                           r->DuplicateSopConflictCount, r->UniqueDicomFileCount, r->PackageBytesWritten,
                           r->SourceBytesRead, r->EstimatedCustomerChargeUsd.ToString());
    };

    // 29 images done, the three of the shared SOP among them.
    KillNewPackageAfterImages(patients, 29);

    const fs::path root = OnlyPackage();
    picked = StorageFolder(root);
    for (const char* after : {"kill -9", "the end of the run"}) {
        SCOPED_TRACE(after);
        const auto resumed = ExportService::ExportPatientsAsDicomPackage(Host(), patients, std::nullopt, false, true);
        EXPECT_EQ(resumed->Status, "completed") << resumed->Error.value_or("");
        EXPECT_EQ(totals(resumed), totals(reference));
        auto m = ExportService::TryReadManifestAsync(StorageFolder(root));
        ASSERT_TRUE(m);
        std::set<std::string> listed;
        for (const auto& e : *m->Entries) listed.insert(*e->ImageId);
        EXPECT_EQ(listed, images);
        ExpectPackageConsistent(root, *m);
    }
}

TEST_F(PackageRunTest, FailuresWhileLaterImagesAreMaterialisedAheadEndAsInOrder) {
    auto p = CloudPatient("Ahead");
    std::vector<std::string> ids;
    for (int i = 0; i < 12; ++i) ids.push_back(Picture(p, "OCT"));
    auto bridge = std::make_shared<WatchedBridge>(IDicomExportBridge::Current());
    IDicomExportBridge::Register(bridge);

    // A materialisation that throws fails its own entry; every image is materialised once
    // and the entries keep the images' order.
    bridge->failing = ids[3];
    const auto result = ExportService::ExportPatientsAsDicomPackageCore(Host(), {p}, std::nullopt, false, false, false, false,
                                                                        std::nullopt, std::nullopt, std::nullopt,
                                                                        std::nullopt, 0);
    EXPECT_EQ(bridge->running, 0);
    EXPECT_EQ(result->Status, "completed-with-errors");
    EXPECT_EQ(result->ExportedDicomCount, 11);
    EXPECT_EQ(result->FailedCount, 1);
    std::vector<std::string> called = bridge->calls, expected = ids;
    std::sort(called.begin(), called.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(called, expected);
    const auto m = ExportService::TryReadManifestAsync(StorageFolder(OnlyPackage()));
    ASSERT_TRUE(m);
    std::vector<std::string> order;
    for (const auto& e : *m->Entries) order.push_back(e->ImageId.value_or(""));
    EXPECT_EQ(order, ids);
    EXPECT_EQ(m->Entries->at(3)->Status, "failed");
    EXPECT_EQ(m->Entries->at(3)->Error, "the cloud bridge broke");
    ExpectPackageConsistent(OnlyPackage(), *m);

    // A failure leaving the run at image 6: once it is out nothing is materialising, no image
    // beyond the few prepared ahead was touched, and the package holds the first five images
    // as a run taking one image at a time leaves them.
    TestKit::TempDir where;
    bridge->failing.clear();
    bridge->calls.clear();
    const ExportService::PackageRunHost stopping{[](const std::string& text) {
                                                     if (text.ends_with(": image 6/12")) throw std::runtime_error("stop");
                                                 },
                                                 nullptr};
    EXPECT_THROW(ExportService::ExportPatientsAsDicomPackageCore(stopping, {p}, std::nullopt, false, false, false, false,
                                                                 StorageFolder(where.Path()), std::nullopt, std::nullopt,
                                                                 std::nullopt, 0),
                 std::runtime_error);
    EXPECT_EQ(bridge->running, 0);
    EXPECT_GE(bridge->calls.size(), 6u);
    EXPECT_LE(bridge->calls.size(), 10u);
    fs::path root;
    for (const auto& e : fs::directory_iterator(where.Path())) root = e.path();
    std::vector<std::string> rows;
    std::istringstream ledger(ReadText(root / "ledger.ndjson"));
    for (std::string line; std::getline(ledger, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 5u);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_NE(rows[i].find(ids[i]), std::string::npos) << i;
    size_t files = 0;
    for (const auto& f : fs::recursive_directory_iterator(root / "DICOM")) files += f.is_regular_file();
    EXPECT_EQ(files, 5u);
}

} // namespace
