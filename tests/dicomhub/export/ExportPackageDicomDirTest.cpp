/*
 * Checks the files that accompany the exported DICOM objects in a package: the DICOMDIR, the
 * marker left when there is none, and the readme. Tests put real DICOM files into a temporary
 * package, describe them with manifest entries and call TryWriteDicomDirAsync, which reports
 * through the manifest's DicomDir fields, the support log and the disk. The three are compared
 * with each other and with what DCMTK and dciodvfy read back. The manifest carries state from one
 * call to the next, so a second call may keep, replace or remove what the first one wrote. The
 * remaining tests cover the naming rules without a package.
 */
#include "dicomhub/services/CloudBridgeTestSupport.h"

#include "appcore/App.h"
#include "dicomhub/export/ExportService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/security/Sha256.h"
#include "platform/storage/ApplicationData.h"
#include "support/TempDir.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <fstream>

using namespace Dicomhub::Export;
namespace fs = std::filesystem;

namespace {

using CloudBridgeTest::RunTool;

// The path goes through a command line, where the quotes keep a path with spaces in one argument.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// The generator writes into a buffer of the caller. A DICOM UID has at most 64 characters, so 100
// bytes hold it with its terminator, and NewUid copies the text out before the next call
// overwrites it.
char gUid[100];
std::string NewUid() { return dcmGenerateUniqueIdentifier(gUid, SITE_INSTANCE_UID_ROOT); }

// A small uncompressed object of the given class; tests compress or wrap it with DCMTK's tools.
void WriteObject(const fs::path& file, const char* sopClass, const std::string& patientName, bool withContentDate,
                 const char* studyId, bool withPixels) {
    DcmFileFormat format;
    DcmDataset& d = *format.getDataset();
    // A name outside ASCII needs its character set declared, here ISO_IR 192, which is UTF-8. In
    // "Müller" the letter ü is stored as the bytes C3 BC, and the C3 is what this test finds. A
    // plain name such as DOE^JOHN leaves the attribute out.
    if (patientName.find_first_of("\x80\xff") != std::string::npos || patientName.find('\xc3') != std::string::npos)
        d.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    d.putAndInsertString(DCM_SOPClassUID, sopClass);
    d.putAndInsertString(DCM_SOPInstanceUID, NewUid().c_str());
    // The study UID is fixed while series and instance get new ones, so the objects written by
    // this helper share one study and each has a series of its own.
    d.putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.10.1");
    d.putAndInsertString(DCM_SeriesInstanceUID, NewUid().c_str());
    d.putAndInsertString(DCM_PatientName, patientName.c_str());
    d.putAndInsertString(DCM_PatientID, "EMR42");
    d.putAndInsertString(DCM_StudyDate, "20260609");
    d.putAndInsertString(DCM_StudyTime, "101500");
    d.putAndInsertString(DCM_StudyID, studyId);
    d.putAndInsertString(DCM_Modality, "OT");
    d.putAndInsertString(DCM_InstanceNumber, "1");
    // Some callers leave the content date out, so that the DICOMDIR must also be built from
    // objects that lack it.
    if (withContentDate) {
        d.putAndInsertString(DCM_ContentDate, "20260609");
        d.putAndInsertString(DCM_ContentTime, "101500");
    }
    if (withPixels) {
        d.putAndInsertString(DCM_ConversionType, "WSD");
        d.putAndInsertUint16(DCM_SamplesPerPixel, 1);
        d.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        d.putAndInsertUint16(DCM_Rows, 8);
        d.putAndInsertUint16(DCM_Columns, 8);
        d.putAndInsertUint16(DCM_BitsAllocated, 8);
        d.putAndInsertUint16(DCM_BitsStored, 8);
        d.putAndInsertUint16(DCM_HighBit, 7);
        d.putAndInsertUint16(DCM_PixelRepresentation, 0);
        // 8 rows * 8 columns * 1 byte = 64 bytes, which has to agree with the attributes above.
        // The largest value is 63 * 4 = 252 and so fits into 8 bits.
        std::vector<Uint8> pixels(64);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<Uint8>(i * 4);
        d.putAndInsertUint8Array(DCM_PixelData, pixels.data(), pixels.size());
    }
    // A fatal assertion needs a function that returns void, and it leaves this helper alone: the
    // calling test runs on after a failed save.
    ASSERT_TRUE(format.saveFile(file.c_str(), EXS_LittleEndianExplicit).good());
}

// Gives each test an empty package with the one patient folder, a manifest with a fixed batch and
// run ID, and freshly reset settings. The IDs are fixed because they appear word for word in log
// lines and in the marker file.
class ExportPackageDicomDir : public ::testing::Test {
protected:
    void SetUp() override {
        TalWinRT::App::aDiagnosticsFolder = std::nullopt;
        // The settings live in a static service and outlive a test. They are reset here and again
        // in TearDown, so an AE title set by one test cannot reach the next.
        TalWinRT::DicomConfigService::ResetForTesting();
        fs::create_directories(dir / "DICOM" / "P0000001");
        manifest = ExportService::CreateNewManifest("vde-20260609-101500", {}, false, false, false, {});
        manifest->ActiveRunId = "run-20260609-101500";
    }
    void TearDown() override { TalWinRT::DicomConfigService::ResetForTesting(); }

    // The returned entry is shared with the manifest, so a test can change its hash or length
    // later and the next call sees it. Without a fileId the reference has to be derived from the
    // relative path.
    ManifestEntryPtr Add(const std::string& relativePath, const char* status = "exported",
                         std::optional<std::string> fileId = std::nullopt) {
        auto e = std::make_shared<VirtualDicomDirectoryManifestEntry>();
        e->Status = status;
        e->Dicom = VirtualDicomDirectoryDicomEntry{};
        e->Dicom->RelativePath = relativePath;
        e->Dicom->DicomDirReferencedFileId = fileId;
        manifest->Entries->push_back(e);
        return e;
    }
    std::string SupportLog() const {
        return TestKit::ReadFile(Platform::Storage::ApplicationData::LocalFolderPath() / "corlane-imaging" / "diagnostics" /
                                 "support.log");
    }
    StorageFolder Package() const { return StorageFolder(dir.Path()); }

    TestKit::ScopedDataRoot dataRoot;
    TestKit::TempDir dir;
    ManifestPtr manifest;
};

} // namespace

TEST_F(ExportPackageDicomDir, PackageOfMixedObjectsGivesAValidFileSet) {
    const fs::path p = dir / "DICOM" / "P0000001";
    WriteObject(dir / "plain-sc", UID_SecondaryCaptureImageStorage, "Müller^Jürgen", false, "", true);
    auto [jpegStatus, jpegOut] = RunTool("dcmcjpeg " + Quote(dir / "plain-sc") + " " + Quote(p / "I0000001"));
    ASSERT_EQ(jpegStatus, 0) << jpegOut;
    // Removed, like the PDF below, because the test ends by counting what is left in the package
    // root.
    fs::remove(dir / "plain-sc");
    {
        std::ofstream pdf(dir / "doc.pdf", std::ios::binary);
        pdf << "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n"
               "trailer<</Root 1 0 R>>\n%%EOF\n";
    }
    auto [pdfStatus, pdfOut] = RunTool("pdf2dcm --title 'Report' --patient-name 'DOE^JANE' --patient-id EMR42 " +
                                   Quote(dir / "doc.pdf") + " " + Quote(p / "I0000002"));
    ASSERT_EQ(pdfStatus, 0) << pdfOut;
    fs::remove(dir / "doc.pdf");
    WriteObject(p / "I0000003", UID_RawDataStorage, "DOE^JOHN", false, "", false);

    // The stored ID is written with backslashes here and with slashes for I0000003. Both forms
    // have to be accepted as naming the entry's own file.
    Add("DICOM/P0000001/I0000001", "exported", "DICOM\\P0000001\\I0000001");
    Add("dicom/p0000001/i0000001", "Exported"); // shares the file: referenced once
    Add("DICOM/P0000001/I0000002");
    Add("DICOM/P0000001/I0000003", "exported", "DICOM/P0000001/I0000003");
    // There is no such file on disk. The entry is passed over for its status, otherwise the whole
    // step would fail for a missing file.
    Add("DICOM/P0000001/I0000009", "failed");
    TalWinRT::DicomConfigService::EnsureDicomSettings();
    TalWinRT::DicomConfigService::dicomSettings()->AETitle("store-scp 1");

    ExportService::TryWriteDicomDirAsync(Package(), manifest.get());
    ASSERT_EQ(manifest->DicomDirStatus, "generated") << manifest->DicomDirDetail.value_or("");
    // Five entries give three references: two of them name the same file in different case, and
    // one has failed.
    EXPECT_EQ(manifest->DicomDirDetail, "Generated DICOMDIR with 3 referenced DICOM files.");
    EXPECT_EQ(manifest->DicomDirReferencedFileCount, 3);
    EXPECT_EQ(manifest->DicomDirFileLength, fs::file_size(dir / "DICOMDIR"));
    // The length and hash recorded in the manifest must describe the file as it finally lies on
    // disk, so they have to be taken after the last byte is written.
    EXPECT_EQ(manifest->DicomDirFileSha256, ExportService::ComputeSha256Async(StorageFile(dir / "DICOMDIR")));
    EXPECT_NE(SupportLog().find("message=stage=dicomdir-generated batchId=vde-20260609-101500 referencedFiles=3 fileLength=" +
                                std::to_string(manifest->DicomDirFileLength) + " fileSha256=" + *manifest->DicomDirFileSha256),
              std::string::npos)
        << SupportLog();

    auto [dumpStatus, dump] = RunTool("dcmdump " + Quote(dir / "DICOMDIR"));
    ASSERT_EQ(dumpStatus, 0) << dump;
    EXPECT_NE(dump.find("(0004,1130) CS [TALEXPORT]"), std::string::npos) << dump;
    // The configured title "store-scp 1" is reduced to characters that suit an AE title before it
    // goes into the file's meta header.
    EXPECT_NE(dump.find("(0002,0016) AE [STORESCP1]"), std::string::npos) << dump;
    for (const char* id : {"DICOM\\P0000001\\I0000001", "DICOM\\P0000001\\I0000002", "DICOM\\P0000001\\I0000003"})
        EXPECT_NE(dump.find(std::string("(0004,1500) CS [") + id + "]"), std::string::npos) << id;
    // The type of a directory record follows from the SOP class of the object: the picture gives
    // IMAGE, the wrapped PDF ENCAP DOC and the raw data object RAW DATA.
    EXPECT_NE(dump.find("(0004,1430) CS [IMAGE]"), std::string::npos);
    EXPECT_NE(dump.find("(0004,1430) CS [ENCAP DOC]"), std::string::npos);
    EXPECT_NE(dump.find("(0004,1430) CS [RAW DATA]"), std::string::npos);
    // The record repeats the transfer syntax of the referenced file, and dcmcjpeg writes lossless
    // JPEG unless told otherwise. An uncompressed syntax here would mean that the file's own
    // header was not read.
    EXPECT_NE(dump.find("(0004,1512) UI =JPEGLossless"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0008,0005) CS [ISO_IR 192]"), std::string::npos);

    auto [vfyStatus, vfy] = RunTool("dciodvfy " + Quote(dir / "DICOMDIR"));
    // The text of the report decides, so warnings are let through and a single line with "Error"
    // is not.
    EXPECT_EQ(vfy.find("Error"), std::string::npos) << vfy;
    EXPECT_FALSE(fs::exists(dir / "DICOMDIR-deferred.json"));
    // Nothing but the file-set and the DICOMDIR is left in the root.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 2);
}

TEST_F(ExportPackageDicomDir, FailedStepKeepsTheEarlierDicomDir) {
    WriteObject(dir / "DICOM" / "P0000001" / "I0000001", UID_SecondaryCaptureImageStorage, "DOE^JOHN", true, "1", true);
    Add("DICOM/P0000001/I0000001");
    ExportService::TryWriteDicomDirAsync(Package(), manifest.get());
    ASSERT_EQ(manifest->DicomDirStatus, "generated");
    // The bytes and the hash of a good DICOMDIR are kept for comparison. Each failure below has to
    // leave both untouched, on disk and in the manifest.
    const std::string before = TestKit::ReadFile(dir / "DICOMDIR");
    const auto hash = manifest->DicomDirFileSha256;

    struct Case { std::string path; std::optional<std::string> storedId; std::string problem; };
    // The first path has lower-case letters and a dot, which a File ID may not hold. The second is
    // well formed but no file is there, so the text adds the reason. In the next two the relative
    // path is fine and the stored ID is at fault, yet the message names the relative path. The
    // last path contains a parent step.
    const std::vector<Case> cases = {
        {"DICOM/P0000001/img001.dcm", std::nullopt, "DICOM/P0000001/img001.dcm"},
        {"DICOM/P0000001/I0000002", std::nullopt, "DICOM/P0000001/I0000002 (missing-file)"},
        // A stored ID that names another file, or a component media cannot hold, is not trusted.
        {"DICOM/P0000001/I0000001", std::string("DICOM\\P0000001\\I0000007"), "DICOM/P0000001/I0000001"},
        {"DICOM/P0000001/I0000001", std::string("DICOM\\..\\I0000001"), "DICOM/P0000001/I0000001"},
        {"DICOM/../P0000001/I0000001", std::nullopt, "DICOM/../P0000001/I0000001"},
    };
    for (const auto& c : cases) {
        // The entries are replaced for each case, so exactly one problem is reported and "First="
        // can mean nothing but that case.
        manifest->Entries->clear();
        Add(c.path, "exported", c.storedId);
        ExportService::TryWriteDicomDirAsync(Package(), manifest.get());
        EXPECT_EQ(manifest->DicomDirStatus, "failed") << c.path;
        EXPECT_EQ(manifest->DicomDirDetail,
                  "DICOMDIR was not generated because 1 exported DICOM files do not have readable media-safe file IDs. First=" +
                      c.problem);
        // This 1 is the count of the earlier, successful run. It still describes the DICOMDIR that
        // is on disk, so a failure does not set it to zero.
        EXPECT_EQ(manifest->DicomDirReferencedFileCount, 1);
        EXPECT_EQ(manifest->DicomDirFileSha256, hash);
        EXPECT_EQ(TestKit::ReadFile(dir / "DICOMDIR"), before);
        EXPECT_NE(SupportLog().find("stage=dicomdir-failed batchId=vde-20260609-101500 reason=missing-media-safe-file-id "
                                    "count=1 first=" + c.problem),
                  std::string::npos);
        // The marker says beside the package why the DICOMDIR was not renewed. Its status is
        // checked to be the first member, so a reader meets it at the top.
        auto marker = PackageJson::Parse(TestKit::ReadFile(dir / "DICOMDIR-deferred.json"));
        EXPECT_EQ(marker.begin().key(), "status");
        EXPECT_EQ(marker["status"], "failed");
        EXPECT_EQ(marker["activeRunId"], "run-20260609-101500");
    }

    // A file that is not DICOM fails the step with the toolkit's reason and keeps the old DICOMDIR.
    manifest->Entries->clear();
    // The name is a valid File ID and the file exists, so this gets past the checks above and
    // fails while the file is being read. That path has its own detail text and log line.
    dir.WriteFile("DICOM/P0000001/I0000004", "not dicom");
    Add("DICOM/P0000001/I0000004");
    ExportService::TryWriteDicomDirAsync(Package(), manifest.get());
    EXPECT_EQ(manifest->DicomDirStatus, "failed");
    EXPECT_TRUE(manifest->DicomDirDetail->starts_with("DICOMDIR generation failed: "));
    EXPECT_EQ(TestKit::ReadFile(dir / "DICOMDIR"), before);
    EXPECT_NE(SupportLog().find("stage=dicomdir-failed batchId=vde-20260609-101500 error="), std::string::npos);
    EXPECT_NE(SupportLog().find("exceptionType="), std::string::npos);
}

// A run whose files are the ones the DICOMDIR was built from keeps it (a resume that
// reuses every entry reads no file for it); any difference builds it anew.
TEST_F(ExportPackageDicomDir, UnchangedFilesKeepTheDicomDir) {
    // Adds an entry with the hash and length of its file. The choice between keeping and
    // rebuilding rests on these values, so an entry without them cannot lead to a kept DICOMDIR.
    const auto hashed = [&](const std::string& relativePath) {
        const fs::path file = dir / relativePath;
        auto e = Add(relativePath);
        e->Dicom->FileSha256 = Platform::Security::Sha256::HashFileHex(file);
        e->Dicom->FileLength = fs::file_size(file);
        return e;
    };
    // The inode tells a kept file from one replaced by a new file, even when both hold the same
    // bytes.
    const auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat((dir / "DICOMDIR").c_str(), &st), 0);
        return st.st_ino;
    };
    // Counts the log lines of runs that kept the file. The log grows over the whole test, so the
    // number is a running total and not that of the last call.
    const auto keptLines = [&] {
        const std::string log = SupportLog();
        size_t n = 0;
        for (size_t at = log.find("stage=dicomdir-kept"); at != std::string::npos; at = log.find("stage=dicomdir-kept", at + 1)) ++n;
        return n;
    };
    WriteObject(dir / "DICOM" / "P0000001" / "I0000001", UID_SecondaryCaptureImageStorage, "DOE^JOHN", true, "1", true);
    WriteObject(dir / "DICOM" / "P0000001" / "I0000002", UID_SecondaryCaptureImageStorage, "DOE^JOHN", true, "2", true);
    auto first = hashed("DICOM/P0000001/I0000001");
    ExportService::TryWriteDicomDirAsync(Package(), manifest.get());
    ASSERT_EQ(manifest->DicomDirStatus, "generated");
    // The digest stands for the entries the DICOMDIR was built from and the stamp for the file
    // itself. Both must be remembered, because either side can change without the other.
    ASSERT_TRUE(manifest->DicomDirInputDigest && manifest->DicomDirFileStamp);

    auto ino = inode();
    ExportService::TryWriteDicomDirAsync(Package(), manifest.get());
    EXPECT_EQ(manifest->DicomDirStatus, "generated");
    EXPECT_EQ(inode(), ino) << "kept, not written again";
    EXPECT_EQ(keptLines(), 1u);

    struct Case {
        const char* what;
        std::function<void()> change;
        int referenced;
    };
    // The cases build on each other and their order matters. The first adds a second entry, which
    // makes 2 references, and the next removes it again before it rewrites the remaining file. The
    // third leaves the entries alone and appends one byte to the DICOMDIR, so the digest still
    // fits but the stamp does not. The last one clears the hash, after which nothing can show that
    // the file is the same.
    const std::vector<Case> cases = {
        {"another file", [&] { hashed("DICOM/P0000001/I0000002"); }, 2},
        {"a file of other bytes",
         [&] {
             manifest->Entries->pop_back();
             WriteObject(dir / "DICOM" / "P0000001" / "I0000001", UID_SecondaryCaptureImageStorage, "DOE^JANE", true, "1", true);
             first->Dicom->FileSha256 = Platform::Security::Sha256::HashFileHex(dir / "DICOM" / "P0000001" / "I0000001");
             first->Dicom->FileLength = fs::file_size(dir / "DICOM" / "P0000001" / "I0000001");
         },
         1},
        {"the DICOMDIR itself changed", [&] { std::ofstream(dir / "DICOMDIR", std::ios::binary | std::ios::app) << "x"; }, 1},
        {"the DICOMDIR removed", [&] { fs::remove(dir / "DICOMDIR"); }, 1},
        {"a file whose bytes are unknown", [&] { first->Dicom->FileSha256.reset(); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ino = fs::exists(dir / "DICOMDIR") ? inode() : 0;
        c.change();
        // A removed file's inode number may come back for the new one: there, being there
        // again is the proof of the write.
        const bool present = fs::exists(dir / "DICOMDIR");
        ExportService::TryWriteDicomDirAsync(Package(), manifest.get());
        EXPECT_EQ(manifest->DicomDirStatus, "generated");
        EXPECT_EQ(manifest->DicomDirReferencedFileCount, c.referenced);
        if (present) {
            // As long as the old file exists its inode number is taken, so a new file written
            // beside it and moved into place has to have another one.
            EXPECT_NE(inode(), ino) << "written again, not kept";
        } else {
            EXPECT_TRUE(fs::exists(dir / "DICOMDIR"));
        }
        EXPECT_EQ(manifest->DicomDirFileSha256, Platform::Security::Sha256::HashFileHex(dir / "DICOMDIR"));
        // Still the one line from the unchanged run: none of the changes may be taken for "nothing
        // has changed".
        EXPECT_EQ(keptLines(), 1u);
    }
}

TEST_F(ExportPackageDicomDir, NoExportedFileSkipsAndRemovesTheOldDicomDir) {
    // An old DICOMDIR would point at files that this package does not hold, so it is removed when
    // there is nothing to reference. That differs from a failed step, which keeps the earlier
    // file.
    dir.WriteFile("DICOMDIR", "old");
    Add("DICOM/P0000001/I0000001", "skipped");
    Add("DICOM/P0000001/I0000002", "failed");
    // Left-over values from an earlier run, set so that the checks below prove they are cleared.
    // After the call they would describe a file that is gone.
    manifest->DicomDirReferencedFileCount = 4;
    manifest->DicomDirFileSha256 = "AB";
    ExportService::TryWriteDicomDirAsync(Package(), manifest.get());
    EXPECT_EQ(manifest->DicomDirStatus, "skipped");
    EXPECT_EQ(manifest->DicomDirDetail, "No exported DICOM files were available for DICOMDIR generation.");
    EXPECT_EQ(manifest->DicomDirReferencedFileCount, 0);
    EXPECT_EQ(manifest->DicomDirFileSha256, std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "DICOMDIR"));
    // The marker is compared byte for byte: CRLF line ends, two spaces of indent, a fixed order of
    // members and no line end after the last brace. The times are the minimum date because this
    // manifest's own were not set.
    EXPECT_EQ(TestKit::ReadFile(dir / "DICOMDIR-deferred.json"),
              "{\r\n"
              "  \"status\": \"skipped\",\r\n"
              "  \"detail\": \"No exported DICOM files were available for DICOMDIR generation.\",\r\n"
              "  \"batchId\": \"vde-20260609-101500\",\r\n"
              "  \"activeRunId\": \"run-20260609-101500\",\r\n"
              "  \"createdAtLocal\": \"0001-01-01T00:00:00+00:00\",\r\n"
              "  \"updatedAtLocal\": \"0001-01-01T00:00:00+00:00\"\r\n"
              "}");
    // Having nothing to reference is a normal outcome, so it leaves the marker but no line in the
    // support log.
    EXPECT_EQ(SupportLog().find("DicomDirectoryExport"), std::string::npos);
}

TEST(ExportPackageDicomDirNames, SourceAeTitle) {
    struct Case { std::optional<std::string> hub; const char* want; };
    // Characters other than letters, digits and underscores are dropped, the rest is put in upper
    // case and cut to 16 characters, the most an AE title can hold. "dicom-hub-station-east-wing"
    // becomes DICOMHUBSTATIONEASTWING and then DICOMHUBSTATIONE. When nothing is left, as with "--
    // !! --", a blank or no title, TALVANE is used.
    for (const Case& c : {Case{"store-scp 1", "STORESCP1"}, Case{"dicom-hub-station-east-wing", "DICOMHUBSTATIONE"},
                         Case{"-- !! --", "TALVANE"}, Case{std::nullopt, "TALVANE"}, Case{" ", "TALVANE"},
                         Case{"my_ae", "MY_AE"}}) {
        EXPECT_EQ(ExportService::BuildDicomDirSourceAeTitle(c.hub), c.want) << c.hub.value_or("(none)");
    }
}

// A File ID is what media can hold: up to eight components of up to eight upper-case
// letters, digits or underscores; a deeper path is not referenced from the DICOMDIR.
TEST(ExportPackageDicomDirNames, FileIdsHoldAtMostEightComponents) {
    struct Case { const char* path; bool safe; };
    // Eight components pass and nine do not. P00000001 fails with its nine characters, and the
    // leading slash fails because it makes an empty first component. Slash and backslash both
    // separate components.
    for (const Case c : {Case{"DICOM/P0000001/I0000001", true}, Case{"A/B/C/D/E/F/G/H", true},
                         Case{"A/B/C/D/E/F/G/H/I", false}, Case{"DICOM\\P0000001\\I0000001", true},
                         Case{"DICOM/p0000001/I0000001", false}, Case{"DICOM/P00000001/I0000001", false},
                         Case{"/DICOM/I0000001", false}, Case{" ", false}}) {
        EXPECT_EQ(ExportService::IsDicomDirMediaSafeRelativePath(std::string(c.path)), c.safe) << c.path;
    }
    VirtualDicomDirectoryManifestEntry deep;
    deep.Dicom.emplace();
    deep.Dicom->RelativePath = "A/B/C/D/E/F/G/H/I";
    // A path too deep for media gives no ID at all instead of a shortened one, which would name
    // another file. An ID that is given uses backslashes, the separator DICOM sets between the
    // parts of a File ID.
    EXPECT_EQ(ExportService::GetDicomDirReferencedFileId(deep), std::nullopt);
    deep.Dicom->RelativePath = "A/B/C/D/E/F/G/H";
    EXPECT_EQ(ExportService::GetDicomDirReferencedFileId(deep), "A\\B\\C\\D\\E\\F\\G\\H");
}

TEST(ExportPackageReadme, TextIsFixedLineByLine) {
    auto m = ExportService::CreateNewManifest("vde-1", {}, false, false, false, {});
    // A blank status and a missing one are tried together; both have to read "unknown" in the text
    // instead of leaving a gap after the colon.
    m->Status = " ";
    m->DicomDirStatus.reset();
    const std::string text = ExportService::BuildPackageReadmeText(*m);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        // The last line must end in CRLF too: any text after the final line end finds no further
        // one and fails here. The loop moves on by 2, the length of the line end.
        ASSERT_NE(end, std::string::npos);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    // Fatal, because the checks below index up to lines[53].
    ASSERT_EQ(lines.size(), 54u);
    // The first line feed has to be the one of the first CRLF, so no bare line feed comes before
    // it.
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
    EXPECT_EQ(lines[0], "Talvane DICOM Export Package");
    EXPECT_EQ(lines[1], std::string(34, '='));
    EXPECT_EQ(lines[7], "Status: unknown");
    EXPECT_EQ(lines[8], "DICOM files: 0");
    EXPECT_EQ(lines[11], "DICOMDIR status: unknown (0 files)");
    EXPECT_EQ(lines[12], "Package bytes written by export: 0");
    EXPECT_EQ(lines[19], "DICOM\\");
    EXPECT_EQ(lines[21], "  DICOM\\P0000001\\I0000001 with no .dcm extension. This is expected for");
    EXPECT_EQ(lines[51], std::string(18, '-'));
    EXPECT_EQ(lines[53], "The manifest and checkpoint include package size and export service estimate details for support and "
                         "billing review.");
    // The whole text, fixed: any change of wording shows here.
    EXPECT_EQ(Platform::Security::Sha256::HashHex(text), "00026A2A2695EF2A3015B0CAA3D8D676481D0DB6BEB2465A875B8BD06A570357");
}

TEST_F(ExportPackageDicomDir, ReadmeIsReplacedWholeAndAFailureIsOnlyLogged) {
    // Filler of another length, so that the comparison of the whole file would show any old bytes
    // left after the new text.
    dir.WriteFile("README-DICOM-EXPORT.txt", std::string(5000, 'x'));
    manifest->Status = "completed";
    ExportService::TryWritePackageReadmeAsync(Package(), manifest.get());
    EXPECT_EQ(TestKit::ReadFile(dir / "README-DICOM-EXPORT.txt"), ExportService::BuildPackageReadmeText(*manifest));

    // A plain file with that very text is left as it is; one of the same length with other
    // bytes, or a link to the same text, is replaced by the text in a file of its own.
    const fs::path readme = dir / "README-DICOM-EXPORT.txt";
    const std::string text = ExportService::BuildPackageReadmeText(*manifest);
    // stat follows a link, so this gives the inode of the target. 0 stands for a file that is not
    // there.
    const auto inode = [&] {
        struct stat st {};
        return ::stat(readme.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto kept = inode();
    ExportService::TryWritePackageReadmeAsync(Package(), manifest.get());
    EXPECT_EQ(inode(), kept);
    std::string altered = text;
    // One changed byte keeps the length the same, so a comparison by size alone would wrongly keep
    // this file.
    altered[10] = '#';
    dir.WriteFile("README-DICOM-EXPORT.txt", altered);
    ExportService::TryWritePackageReadmeAsync(Package(), manifest.get());
    EXPECT_EQ(TestKit::ReadFile(readme), text);
    TestKit::TempDir elsewhere;
    elsewhere.WriteFile("r.txt", text);
    fs::remove(readme);
    // Read through the link, the content matches exactly. The readme must still be replaced, since
    // a package that is copied elsewhere would take along a link and not the text.
    fs::create_symlink(elsewhere / "r.txt", readme);
    ExportService::TryWritePackageReadmeAsync(Package(), manifest.get());
    EXPECT_FALSE(fs::is_symlink(readme));
    EXPECT_EQ(TestKit::ReadFile(readme), text);

    // The folder does not exist, so the write fails. The call must return normally and leave a log
    // line, because a missing readme is no reason to fail an export.
    ExportService::TryWritePackageReadmeAsync(StorageFolder(dir / "gone"), manifest.get());
    EXPECT_NE(SupportLog().find("stage=package-readme-failed batchId=vde-20260609-101500 error="), std::string::npos);
    // A null manifest has to be accepted quietly; the check is that the call returns without
    // throwing.
    ExportService::TryWritePackageReadmeAsync(Package(), nullptr);
}
