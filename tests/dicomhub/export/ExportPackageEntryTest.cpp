/*
 * Runs single images through ExportService into real temporary package folders and checks the
 * manifest entry, the files on disk and the support log lines that result. The first tests cover
 * the export itself: names, shared SOP instances, leftover files and failures. The later ones take
 * such entries, or hand-made ones, through a resume, where an entry is looked up, its files are
 * judged reusable by stamp, hash or length, and ledger rows are replayed over the manifest. Export
 * and fixture state meet in the media allocator, which hands out the P/I file names and has to be
 * told of an entry before a later image can share its file. The export bridge is registered
 * globally, so a test that swaps it relies on the fixture to put the usual one back.
 */
#include "dicomhub/services/CloudBridgeTestSupport.h"

#include "dicomhub/export/ExportService.h"
#include "dicomhub/export/VirtualDicomDirectoryManifestEntryIndex.h"
#include "dicomhub/export/VirtualDicomPackageMediaAllocator.h"
#include "dicomhub/services/DicomExportBridgeRegistration.h"
#include "platform/imaging/ImagingFixtures.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

using namespace CloudBridgeTest;
using namespace Dicomhub::Export;
using Platform::Runtime::Guid;
using TalWinRT::Img;
using TalWinRT::Patient;

namespace {

// DicomOriginalBytes writes these two UIDs into the file and Original sets them as the image's
// tags, so an entry's expected study and series agree with the bytes it exports.
constexpr const char* Study = "1.2.826.0.1.3680043.10.7.1";
constexpr const char* Series = "1.2.826.0.1.3680043.10.7.1.1";

// A DICOM original as a modality stored it; the instance number makes equal UIDs with other bytes.
std::string DicomOriginalBytes(const TestKit::TempDir& dir, const std::string& sop, const char* instanceNumber = "1") {
    // The dataset holds identifiers and no pixels. With the same sop and instance number "1" or
    // "2", the two files differ in bytes but claim to be the same object, which is what the
    // conflict test needs.
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.77.1.5.1");
    ds->putAndInsertString(DCM_SOPInstanceUID, sop.c_str());
    ds->putAndInsertString(DCM_StudyInstanceUID, Study);
    ds->putAndInsertString(DCM_SeriesInstanceUID, Series);
    ds->putAndInsertString(DCM_InstanceNumber, instanceNumber);
    // The instance number is part of the name, so two variants of one SOP instance can sit side by
    // side in the same folder.
    const fs::path path = dir.Path() / (sop + "-" + instanceNumber + ".dcm");
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns a string.
    EXPECT_TRUE(file.saveFile(OFFilename(path.c_str()), EXS_LittleEndianExplicit).good());
    return ReadText(path);
}

// Gives back what it is told to, for the failure codes the real bridge never leaves blank.
class ScriptedBridge : public IDicomExportBridge {
public:
    // Hands the patient back unchanged, so the export goes on to the materialization step with the
    // data the test set.
    std::shared_ptr<Patient> TryHydratePatientAsync(std::shared_ptr<Patient> p, const std::optional<std::string>&,
                                                    const std::optional<std::string>&) override {
        return p;
    }
    DicomExportMaterialization MaterializeImageForDirectoryExportAsync(std::shared_ptr<Patient>, std::shared_ptr<Img>) override {
        // Returns a copy of next, so a test changes the outcome of the following export by editing
        // that member between calls.
        return next;
    }
    std::optional<std::string> BuildDate(int64_t) override { return std::nullopt; }
    std::optional<std::string> BuildPatientSex(const Patient*, const Img*) override { return std::nullopt; }
    std::optional<std::string> BuildPatientAge(const Patient*, const Img*) override { return std::nullopt; }
    // Starts default-constructed; a test sets just the parts it wants to see handled, such as a
    // failure code alone with no detail.
    DicomExportMaterialization next;
};

// Gives each test an empty package with a DICOM folder, one patient known to the base fixture, and
// helpers that build images and export them.
class PackageEntryTest : public CloudBridgeFixture {
protected:
    // The order counts: the base comes first, and package has to hold a folder before the DICOM
    // folder can be created from it.
    void SetUp() override {
        CloudBridgeFixture::SetUp();
        TalWinRT::DicomExportBridgeRegistration::Register();
        package.emplace(packageDir.Path());
        dicom.emplace(package->CreateFolderAsync("DICOM"));
        patient = std::make_shared<Patient>();
        patient->id = patientId;
        patient->Lastname = "Smith";
        patient->Firstname = "Anne";
        // Milliseconds since the epoch: 59 days (31 in January, 28 in February) times 86400000 is
        // 5097600000. It shows up as "19700301" in both the entry's birth date and the sidecar
        // names.
        patient->DOB = 5097600000; // 1970-03-01
        patient->EMRId = "EMR-9";
        patient->Gender = true;
    }
    void TearDown() override {
        // Runs even when a test stops at a failed ASSERT, so a ScriptedBridge registered by that
        // test does not stay in place for the next one.
        TalWinRT::DicomExportBridgeRegistration::Register();
        CloudBridgeFixture::TearDown();
    }

    // A non-DICOM image that has to be wrapped to become a DICOM file. Its name argument is also
    // the served file name, whose extension the original sidecar takes over in the same case.
    std::shared_ptr<Img> Picture(const std::string& name) {
        auto img = std::make_shared<Img>();
        img->Id = Guid::NewGuid();
        img->PatientId = Guid::ParseOrEmpty(patientId);
        img->FileType = "JPG";
        img->ModalityName = "Fundus";
        img->CaptureDate = 1700000000000;
        img->IsDirty = false;
        img->HdImgUrl = Serve(name, Encoded(ImagingFixtures::Quadrants(8, 8), "jpg"));
        return img;
    }
    // Each call makes an image with a new Id, so two calls with one sop give two distinct images
    // that are the same DICOM object. Serving under the Id keeps their downloads apart even though
    // their SOP instance is equal.
    std::shared_ptr<Img> Original(const std::string& sop, const char* instanceNumber = "1") {
        auto img = std::make_shared<Img>();
        img->Id = Guid::NewGuid();
        img->PatientId = Guid::ParseOrEmpty(patientId);
        img->FileType = "DCM";
        img->IsDirty = false;
        img->HdImgUrl = Serve(img->Id.ToStringN() + ".dcm", DicomOriginalBytes(scratch, sop, instanceNumber));
        SetTags(img->Id.ToString(), Study, Series, sop);
        return img;
    }
    // Exports one image and returns its finished entry. A null allocator selects the single fixed
    // file name, and replaced is the older entry of the same image that this export is to take the
    // place of.
    ManifestEntryPtr Export(const std::shared_ptr<Img>& img, VirtualDicomPackageMediaAllocator* allocator,
                            bool originals = false, bool patientInfo = false, bool copies = false,
                            const ManifestEntryPtr& replaced = nullptr) {
        // The two optional folders are created only when their flag is set, so a test without them
        // finds no extra folders in the package. OpenIfExists is needed because one test may
        // export several images into the same package.
        return ExportService::ExportImageAsDicomPackageEntryAsync(
            patient, img, *package, *dicom, originals ? std::optional(package->CreateFolderAsync("originals", Platform::Storage::CreationCollisionOption::OpenIfExists)) : std::nullopt,
            copies ? std::optional(package->CreateFolderAsync("dicom-compatibility", Platform::Storage::CreationCollisionOption::OpenIfExists)) : std::nullopt,
            allocator, originals, patientInfo, copies, replaced);
    }
    // Counts regular files at any depth; folders add 0. The iterator throws when root does not
    // exist, so call it after something has created the folder.
    size_t FilesUnder(const fs::path& root) {
        size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file();
        return n;
    }

    // Initialized while the fixture is constructed, which is after the base constructor but before
    // any SetUp, so AddPatient cannot depend on work done in SetUp.
    std::string patientId = AddPatient("Smith", "Anne", "EMR-9");
    // The generated originals go to scratch, outside the package, so they cannot be counted or
    // picked up as package files.
    TestKit::TempDir packageDir, scratch;
    // Held as optionals because the folders are made in SetUp, when the temporary directory's path
    // is known.
    std::optional<StorageFolder> package, dicom;
    std::shared_ptr<Patient> patient;
};

TEST_F(PackageEntryTest, WrapperEntryCarriesItsIdentityFilesAndSidecars) {
    auto img = Picture("photo.JPG");
    // An allocator created from nullptr knows no earlier entries, so the first file it names is
    // P0000001/I0000001.
    auto allocator = VirtualDicomPackageMediaAllocator::Create(nullptr);
    const auto e = Export(img, &allocator, true, true, true);
    // An ASSERT, since the checks below dereference optionals that are filled only for an exported
    // entry; the entry's own error is printed if it was not.
    ASSERT_EQ(e->Status, "exported") << e->Error.value_or("");
    EXPECT_EQ(e->Disposition, "exported");
    EXPECT_EQ(e->LedgerStatus, "recorded-in-manifest");
    EXPECT_EQ(e->VirtualIdentityStatus, "GeneratedBitmapCandidate");
    EXPECT_EQ(e->EntryKey, "sop:" + *e->ExpectedSopInstanceUid);
    EXPECT_EQ(e->PatientName, "Smith^Anne");
    EXPECT_EQ(e->PatientBirthDate, "19700301");
    // This is the application's own patient id, not the "EMR-9" the patient also carries.
    EXPECT_EQ(e->PatientId, patientId);
    ASSERT_TRUE(e->Dicom);
    EXPECT_EQ(e->Dicom->RelativePath, "DICOM/P0000001/I0000001");
    // A DICOMDIR file ID is written with backslashes between its components, while the manifest's
    // relative path uses forward slashes; both must name the same file.
    EXPECT_EQ(e->Dicom->DicomDirReferencedFileId, "DICOM\\P0000001\\I0000001");
    EXPECT_EQ(e->Dicom->SopInstanceUid, e->ExpectedSopInstanceUid);
    // The recorded hash is compared with one computed from the file on disk, so it describes what
    // was really written.
    EXPECT_EQ(e->Dicom->FileSha256, ExportService::ComputeSha256Async(StorageFile(packageDir / "DICOM/P0000001/I0000001")));
    EXPECT_EQ(e->Dicom->MaterializationType, "virtual-generated-dicom");

    ASSERT_TRUE(e->Original);
    EXPECT_EQ(e->Original->Status, "exported");
    EXPECT_EQ(e->Original->FileNameMode, "patient-info");
    EXPECT_EQ(e->Original->SourceUrlKind, "hd");
    // With patient info on, the name is last name, first name, birth date and image Id; "photo" is
    // dropped and only its extension ".JPG" survives.
    EXPECT_EQ(e->Original->RelativePath, "originals/SMITH_ANNE_19700301_" + img->Id.ToStringN() + ".JPG");
    EXPECT_TRUE(fs::exists(packageDir / *e->Original->RelativePath));

    ASSERT_TRUE(e->CompatibilityCopy);
    EXPECT_EQ(e->CompatibilityCopy->Status, "exported");
    // The copy's name is the last two parts of the DICOM path joined by an underscore, which keeps
    // copy and source easy to match.
    EXPECT_EQ(e->CompatibilityCopy->RelativePath, "dicom-compatibility/P0000001_I0000001.dcm");
    EXPECT_EQ(e->CompatibilityCopy->SourceRelativePath, "DICOM/P0000001/I0000001");
    EXPECT_EQ(e->CompatibilityCopy->FileNameMode, "dicomdir-file-id");
    EXPECT_EQ(e->CompatibilityCopy->FileSha256, e->Dicom->FileSha256);
}

TEST_F(PackageEntryTest, FileNameRules) {
    // An apostrophe vanishes without leaving a gap, a hyphen or a run of spaces becomes one
    // underscore, and the closing full stop leaves nothing behind.
    EXPECT_EQ(ExportService::NormalizeFileNameToken(std::string("O'Brien-Smith  Jr."), "X"), "OBRIEN_SMITH_JR");
    // Input made only of separators and apostrophes leaves an empty token, so the fallback is
    // used, just as for a value that is not set.
    EXPECT_EQ(ExportService::NormalizeFileNameToken(std::string(" _-'- "), "UNKNOWNLAST"), "UNKNOWNLAST");
    EXPECT_EQ(ExportService::NormalizeFileNameToken(std::nullopt, "DOBUNKNOWN"), "DOBUNKNOWN");
    // Upper-casing goes beyond ASCII, and " - " counts as a single run of separators, giving one
    // underscore instead of three.
    EXPECT_EQ(ExportService::NormalizeFileNameToken(std::string("müller - o'neil"), "X"), "MÜLLER_ONEIL");

    Img img;
    img.Id = Guid::ParseOrEmpty("0f8fad5b-d9cb-469f-a165-70867728950e");
    const std::string digits = "0f8fad5bd9cb469fa16570867728950e";
    // Without patient info the Id comes first and the source name is kept whole after it, so no
    // patient data enters the name.
    EXPECT_EQ(ExportService::BuildOriginalSidecarFileName(patient.get(), &img, std::string("photo.JPG"), std::nullopt, false),
              digits + "_photo.JPG");
    EXPECT_EQ(ExportService::BuildOriginalSidecarFileName(patient.get(), &img, std::string("photo.JPG"), std::nullopt, true),
              "SMITH_ANNE_19700301_" + digits + ".JPG");
    // The name never passes 180 characters; the id and extension stay whole.
    Patient longName = *patient;
    longName.Lastname = std::string(300, 'a');
    const auto cut = ExportService::BuildOriginalSidecarFileName(&longName, &img, std::string("p.JPG"), std::nullopt, true);
    // The fixed tail is an underscore, 32 digits and ".JPG", 37 characters in all, which leaves
    // 143 for the patient part. Cutting from the end instead would lose the Id that keeps names
    // unique.
    EXPECT_EQ(cut.size(), 180u);
    EXPECT_TRUE(cut.ends_with("_" + digits + ".JPG")) << cut;
    // The dot and forty letters make 41 characters, and the result is held to 32.
    EXPECT_EQ(ExportService::BuildOriginalSidecarFileExtension("scan." + std::string(40, 'x'), std::nullopt).size(), 32u);
    EXPECT_EQ(ExportService::BuildOriginalSidecarFileExtension(std::string("noextension"), std::nullopt), ".bin");
    // A cached file without an extension does not help either, so the result is still ".bin".
    const fs::path typeless = scratch / "cachedfile";
    std::ofstream(typeless) << "x";
    EXPECT_EQ(ExportService::BuildOriginalSidecarFileExtension(std::string("noextension"), StorageFile(typeless)), ".bin");

    VirtualDicomDirectoryManifestEntry entry;
    entry.ImageId = "image-1";
    entry.Dicom.emplace();
    entry.Dicom->RelativePath = "DICOM/P0000003/I0000012";
    // The short name is built only from a path with exactly seven digits after a capital P and a
    // capital I.
    EXPECT_EQ(ExportService::BuildDicomCompatibilityFileName(entry), "P0000003_I0000012.dcm");
    // One path has a lower-case p, the other eight digits. Each falls back to the image id, so the
    // name never rests on a path of another form.
    for (const char* notMediaSafe : {"DICOM/p0000003/I0000012", "DICOM/P00000003/I0000012"}) {
        entry.Dicom->RelativePath = notMediaSafe;
        EXPECT_EQ(ExportService::BuildDicomCompatibilityFileName(entry), "image-1.dcm") << notMediaSafe;
    }
}

TEST_F(PackageEntryTest, SameSopInstanceSharesEqualBytesAndRefusesOthers) {
    const std::string sop = "1.2.826.0.1.3680043.10.7.1.1.5";
    auto allocator = VirtualDicomPackageMediaAllocator::Create(nullptr);
    const auto first = Export(Original(sop), &allocator);
    ASSERT_EQ(first->Status, "exported") << first->Error.value_or("");
    // A DICOM original's identity is known only from its file.
    EXPECT_EQ(first->VirtualIdentityStatus, "Unsupported");
    // The entry has no predicted identity, yet the expected UIDs below are filled with those of
    // the file. Its key was built from the image instead, hence the "image:" prefix.
    EXPECT_EQ(first->UnsupportedReason, "dicom-original-uses-api-identity");
    EXPECT_EQ(first->ExpectedSopInstanceUid, sop);
    EXPECT_EQ(first->ExpectedStudyInstanceUid, Study);
    EXPECT_TRUE(first->EntryKey->starts_with("image:"));
    EXPECT_EQ(first->Dicom->MaterializationType, "cloud-materialized");
    // Makes this entry known to the allocator as the holder of the SOP instance UID; the exports
    // below are judged against it.
    allocator.RememberExportedEntry(first);

    const auto twin = Export(Original(sop), &allocator);
    ASSERT_EQ(twin->Status, "exported");
    // The second image gets an entry of its own, but that entry points to the file already
    // written, so the package holds one file for two images.
    EXPECT_EQ(twin->Dicom->RelativePath, first->Dicom->RelativePath);
    EXPECT_TRUE(twin->Dicom->MaterializationDetail->ends_with(" duplicateSop=existing-file"));
    EXPECT_EQ(FilesUnder(packageDir / "DICOM"), 1u);

    const auto firstBytes = ReadText(packageDir / *first->Dicom->RelativePath);
    // Same UID, instance number "2": the bytes differ, and one SOP instance cannot stand for two
    // contents. The later image is skipped, gets no Dicom record, and the first file keeps its
    // bytes.
    const auto other = Export(Original(sop, "2"), &allocator);
    EXPECT_EQ(other->Status, "skipped");
    EXPECT_EQ(other->SkipReason, "duplicate-sop-instance-conflict");
    EXPECT_EQ(other->MaterializationFailureCode, "duplicate-sop-instance-conflict");
    EXPECT_TRUE(other->MaterializationFailureDetail->starts_with(
        "Existing package file has the same SOP Instance UID but different bytes. existingLength="));
    EXPECT_FALSE(other->Dicom);
    EXPECT_EQ(ReadText(packageDir / *first->Dicom->RelativePath), firstBytes);
    EXPECT_TRUE(AnyLineContains(SupportLines("DicomDirectoryExport"),
                                "stage=duplicate-sop-instance-conflict imageId=" + *other->ImageId + " sopInstanceUid=" + sop +
                                    " existingLength="));

    // With the remembered entry's file gone there is nothing to compare against, so even an image
    // with equal bytes is skipped instead of being written under the UID that entry still claims.
    fs::remove(packageDir / *first->Dicom->RelativePath);
    const auto gone = Export(Original(sop), &allocator);
    EXPECT_EQ(gone->Status, "skipped");
    EXPECT_EQ(gone->MaterializationFailureDetail,
              "Existing manifest entry has the same SOP Instance UID, but the referenced package file is missing. "
              "existingRelativePath=DICOM/P0000001/I0000001");
    EXPECT_TRUE(AnyLineContains(SupportLines("DicomDirectoryExport"),
                                "existingRelativePath=DICOM/P0000001/I0000001 reason=existing-manifest-file-missing"));

    // The image's own entry, being replaced because its file is gone, does not block it.
    const auto again = Export(Original(sop), &allocator, false, false, false, first);
    ASSERT_EQ(again->Status, "exported");
    // I0000001 was handed out once and is not handed out again, though its file no longer exists.
    EXPECT_EQ(again->Dicom->RelativePath, "DICOM/P0000001/I0000002");
}

TEST_F(PackageEntryTest, LeftoverFileOfAStoppedRunIsAdoptedOrStepsAside) {
    auto img = Picture("left.jpg");
    // What the first attempt wrote before the process died; no entry names it.
    auto probe = VirtualDicomPackageMediaAllocator::Create(nullptr);
    // Also yields the reference bytes and hash. The later comparisons hold because exporting the
    // same image again gives identical bytes.
    const auto reference = Export(img, &probe);
    ASSERT_EQ(reference->Status, "exported");
    const std::string bytes = ReadText(packageDir / "DICOM/P0000001/I0000001");

    // A new allocator starts from the first name again and so runs into the file left by the
    // earlier export. Equal bytes mean it can be taken over, with no second file written.
    auto allocator = VirtualDicomPackageMediaAllocator::Create(nullptr);
    const auto adopted = Export(img, &allocator);
    ASSERT_EQ(adopted->Status, "exported") << adopted->Error.value_or("");
    EXPECT_EQ(adopted->Dicom->RelativePath, "DICOM/P0000001/I0000001");
    EXPECT_EQ(adopted->Dicom->FileSha256, reference->Dicom->FileSha256);
    EXPECT_EQ(FilesUnder(packageDir / "DICOM"), 1u);

    // Now the file under the first name has other bytes, as after an interrupted write. The export
    // moves on to I0000002 and leaves the old file as it is, since it may belong to something
    // else.
    std::ofstream(packageDir / "DICOM/P0000001/I0000001", std::ios::binary | std::ios::trunc) << "partial";
    auto fresh = VirtualDicomPackageMediaAllocator::Create(nullptr);
    const auto stepped = Export(img, &fresh);
    ASSERT_EQ(stepped->Status, "exported") << stepped->Error.value_or("");
    EXPECT_EQ(stepped->Dicom->RelativePath, "DICOM/P0000001/I0000002");
    EXPECT_EQ(ReadText(packageDir / "DICOM/P0000001/I0000001"), "partial");
    EXPECT_EQ(ReadText(packageDir / "DICOM/P0000001/I0000002"), bytes);
    EXPECT_EQ(stepped->Dicom->FileSha256, ExportService::ComputeSha256Async(StorageFile(packageDir / "DICOM/P0000001/I0000002")));

    // Without an allocator there is one name only: what holds it other than the same bytes
    // fails the entry (rather than being tried again for ever) and is left as it was.
    const fs::path only = packageDir / "DICOM/P0000000/I0000000";
    // Each holder occupies the one possible name in its own way. The lower-case folder could
    // coexist with I0000000 on a case-sensitive file system, but it is refused too, as the names
    // would clash where case is ignored.
    const std::pair<const char*, std::function<void()>> holders[] = {
        {"a file of other bytes", [&] { fs::create_directories(only.parent_path()); std::ofstream(only) << "other"; }},
        {"a folder", [&] { fs::create_directories(only); }},
        {"a folder spelled in other case", [&] { fs::create_directories(only.parent_path() / "i0000000"); }},
    };
    for (const auto& [what, hold] : holders) {
        SCOPED_TRACE(what);
        // Clears the parent folder first, so the holder made next is the only thing in the way and
        // the previous one cannot cause the refusal.
        fs::remove_all(only.parent_path());
        hold();
        const auto refused = Export(img, nullptr);
        EXPECT_EQ(refused->Status, "failed");
        EXPECT_EQ(refused->Error, "Package file DICOM/P0000000/I0000000 exists already with other content.");
        // The count shows that nothing was added: one file when the holder is itself a file, none
        // when it is a folder. Converting to std::string compares the text; comparing the pointers
        // would not.
        EXPECT_EQ(FilesUnder(only.parent_path()), std::string(what) == "a file of other bytes" ? 1u : 0u);
    }
}

TEST_F(PackageEntryTest, FailuresEndInTheEntry) {
    auto scripted = std::make_shared<ScriptedBridge>();
    // Takes the place of the registered bridge for every export until another one is registered.
    IDicomExportBridge::Register(scripted);
    auto allocator = VirtualDicomPackageMediaAllocator::Create(nullptr);
    // A code of blanks counts as no code, so the entry gets the general "materialization-failed"
    // and a general detail in place of unset text. The skip reason stays a separate, broader
    // value.
    scripted->next.FailureCode = "  ";
    const auto none = Export(Picture("a.jpg"), &allocator);
    EXPECT_EQ(none->Status, "skipped");
    EXPECT_EQ(none->Disposition, "skipped");
    EXPECT_EQ(none->Error, "dicom-materialization-unavailable");
    EXPECT_EQ(none->SkipReason, "dicom-materialization-unavailable");
    EXPECT_EQ(none->MaterializationFailureCode, "materialization-failed");
    EXPECT_EQ(none->MaterializationFailureDetail, "DICOM materialization failed before a package file could be written.");
    EXPECT_EQ(none->LedgerStatus, "recorded-in-manifest");
    // The remaining cases need real materialization, so the usual bridge goes back in before them.
    TalWinRT::DicomExportBridgeRegistration::Register();

    auto unreachable = Picture("b.jpg");
    unreachable->HdImgUrl.reset();
    unreachable->FileType = "PNG";
    // Here the bridge does give a reason: a PNG without an HD URL cannot be wrapped, and that
    // specific code reaches the entry unchanged.
    EXPECT_EQ(Export(unreachable, &allocator)->MaterializationFailureCode, "generated-wrapper-not-eligible");

    // A sidecar that cannot be written fails the entry, whose DICOM file stays recorded.
    // (a file standing where the folder should be: the test may run as root, which permissions do not stop)
    std::ofstream(packageDir / "originals-blocked") << "x";
    const StorageFolder originals(packageDir / "originals-blocked");
    // Called directly because the Export helper would create a usable originals folder, and this
    // case needs one that cannot be written to.
    const auto failed = ExportService::ExportImageAsDicomPackageEntryAsync(patient, Picture("c.jpg"), *package, *dicom, originals,
                                                                           std::nullopt, &allocator, true, false, false);
    EXPECT_EQ(failed->Status, "failed");
    EXPECT_EQ(failed->Disposition, "failed");
    EXPECT_EQ(failed->MaterializationFailureCode, "export-entry-exception");
    EXPECT_EQ(failed->Error, failed->MaterializationFailureDetail);
    // A failed entry carries an error and no skip reason, so the two outcomes can be told apart by
    // more than Status.
    EXPECT_FALSE(failed->SkipReason);
    ASSERT_TRUE(failed->Dicom);
    // The DICOM file is written before the sidecar is tried. Keeping it in the failed entry means
    // the file on disk still has a record that names it.
    EXPECT_TRUE(fs::exists(packageDir / *failed->Dicom->RelativePath));

    // A compatibility copy that fails marks only its own record.
    const StorageFolder gone(packageDir / "no-such-folder");
    // The copies folder is only a path that was never created, so writing the copy fails after the
    // DICOM file is complete. The entry stays "exported" because the copy is an extra, and the
    // reason goes into the copy's own Detail.
    const auto copyFailed = ExportService::ExportImageAsDicomPackageEntryAsync(patient, Picture("d.jpg"), *package, *dicom,
                                                                               std::nullopt, gone, &allocator, false, false, true);
    EXPECT_EQ(copyFailed->Status, "exported");
    EXPECT_EQ(copyFailed->CompatibilityCopy->Status, "skipped");
    EXPECT_TRUE(copyFailed->CompatibilityCopy->Detail->starts_with("compatibility-copy-failed: "));
}

// ---- Resume ----

ManifestEntryPtr Stored(const std::string& sop, const std::string& key, const std::string& imageId) {
    auto e = std::make_shared<VirtualDicomDirectoryManifestEntry>();
    e->Status = "exported";
    // An empty sop leaves the UID unset, while key and imageId are stored as given even when
    // empty. Lookups below use this to search by one property at a time.
    e->ExpectedSopInstanceUid = sop.empty() ? Text() : Text(sop);
    e->EntryKey = key;
    e->ImageId = imageId;
    return e;
}

// Two images that are one DICOM object share a SOP instance and a "sop:" key; each keeps its
// own entry, and a key or SOP shared with another image finds nothing for a new image.
TEST(ManifestEntryIndex, FindsTheImagesOwnEntryFirstAndNeverAnotherImages) {
    auto m = ExportService::CreateNewManifest("vde-1", {}, false, false, false, {});
    auto a = Stored("1.2.3", "sop:1.2.3", "img-a");
    auto b = Stored("1.2.3", "sop:1.2.3", "img-b");
    auto c = Stored("", "image:ABC", "img-c");
    auto twinOfA = Stored("1.2.3", "sop:1.2.3", "img-a");
    // The order matters: a precedes b and twinOfA, and the first entry wins where several share an
    // image, key or SOP instance.
    m->Entries = std::vector<ManifestEntryPtr>{a, b, c, twinOfA};
    auto index = ExportService::BuildManifestEntryIndex(m.get());
    // Asking with b returns b, although a comes earlier under the same key and UID: the image id
    // is tried before the shared identifiers. The comparison is of pointers, so an equal-looking
    // entry would not pass.
    EXPECT_EQ(ExportService::FindExistingEntry(&index, b.get()), b);
    // The image id is matched without regard to case, so "IMG-A" finds a, not twinOfA.
    EXPECT_EQ(ExportService::FindExistingEntry(&index, Stored("1.2.3", "sop:1.2.3", "IMG-A").get()), a)
        << "the first entry of an image keeps it";
    EXPECT_EQ(ExportService::FindExistingEntry(&index, Stored("1.2.3", "sop:1.2.3", "img-new").get()), nullptr);
    // The key matches entry c apart from case, but the probe names image "x" and c belongs to
    // "img-c", so the match is refused. The next line drops the image id and the same key then
    // finds c.
    EXPECT_EQ(ExportService::FindExistingEntry(&index, Stored("", "IMAGE:abc", "x").get()), nullptr);
    EXPECT_EQ(ExportService::FindExistingEntry(&index, Stored("", "IMAGE:abc", "").get()), c);
    EXPECT_EQ(ExportService::FindExistingEntry(&index, Stored("1.2.3", "", "").get()), a);
    EXPECT_EQ(ExportService::FindExistingEntry(&index, Stored("", "", "IMG-C").get()), c);
    EXPECT_EQ(ExportService::FindExistingEntry(&index, Stored("", "", "").get()), nullptr);
    EXPECT_EQ(ExportService::FindExistingEntry(nullptr, a.get()), nullptr);

    // Has no expected SOP UID, only the one recorded for its DICOM file, so the probe for "9.9"
    // below shows that the index also files entries under the recorded UID.
    auto retried = Stored("", "image:abc", "img-c");
    retried->Dicom.emplace();
    retried->Dicom->SopInstanceUid = "9.9";
    // The manifest's list and the index are separate. Both have to be given the replacement, or
    // lookups would go on returning the entry that was removed from the list.
    ExportService::ReplaceOrAddManifestEntry(m.get(), c, retried);
    index.Replace(c, retried);
    // The replacement takes the old slot, so the order of the entries is unchanged.
    EXPECT_EQ(m->Entries->at(2), retried);
    for (const auto& probe : {Stored("9.9", "", ""), Stored("", "image:abc", ""), Stored("", "", "img-c")})
        EXPECT_EQ(index.Find(probe.get()), retried);
}

// Adds nothing to the fixture; it gives the resume tests a suite name of their own.
class ResumeTest : public PackageEntryTest {};

TEST_F(ResumeTest, ReuseChecksRunInOrderAndLeaveTheEntryElse) {
    auto allocator = VirtualDicomPackageMediaAllocator::Create(nullptr);
    // Exported with an original but without patient info or copies. The cases below depend on
    // this: asking for patient info later is a mode mismatch, and asking for copies needs a
    // folder.
    const auto made = Export(Picture("r.jpg"), &allocator, true, false, false);
    ASSERT_EQ(made->Status, "exported");
    const auto copies = package->CreateFolderAsync("dicom-compatibility");
    const std::string dicomPath = (packageDir / *made->Dicom->RelativePath).string();
    const std::string good = ReadText(dicomPath);

    // One way of making the entry unfit for reuse, with the options of the resuming run. The
    // copyFolder is left unset in all cases, which is what the last one is about.
    struct Case {
        const char* reason;
        std::function<void(VirtualDicomDirectoryManifestEntry&)> damage;
        bool originals = false, patientInfo = false, copies = false;
        std::optional<StorageFolder> copyFolder;
    };
    // Listed with the DICOM checks first, then the original, then the copies folder. The length
    // case clears the hash as well, so that only the length, off by one, is left to object.
    const std::vector<Case> cases = {
        {"existing-dicom-missing", [](auto& e) { e.Dicom->RelativePath = "DICOM/P0000001/I0000099"; }},
        {"existing-dicom-hash-mismatch", [](auto& e) { e.Dicom->FileSha256 = std::string(64, 'A'); }},
        {"existing-dicom-length-mismatch", [](auto& e) { e.Dicom->FileSha256.reset(); e.Dicom->FileLength += 1; }},
        {"existing-original-unavailable", [](auto& e) { e.Original.reset(); }, true},
        {"existing-original-filename-mode-mismatch", [](auto&) {}, true, true},
        {"existing-original-missing", [](auto& e) { e.Original->RelativePath = "originals/none.jpg"; }, true},
        {"existing-original-hash-mismatch", [](auto& e) { e.Original->FileSha256 = std::string(64, 'B'); }, true},
        {"existing-compatibility-folder-unavailable", [](auto&) {}, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        auto entry = std::make_shared<VirtualDicomDirectoryManifestEntry>(*made);
        c.damage(*entry);
        // The whole entry is captured as JSON. After the call the old SkipReason is put back and
        // the texts are compared, so a change to any other serialized field would show.
        const auto before = RecordJson::ToJson(*entry);
        EXPECT_FALSE(ExportService::TryMarkExistingEntryReusedAsync(*package, entry, c.originals, c.patientInfo, c.copies,
                                                                    c.copyFolder, std::string("run-2")));
        EXPECT_EQ(entry->SkipReason, c.reason);
        auto after = RecordJson::ToJson(*entry);
        after["SkipReason"] = before["SkipReason"];
        EXPECT_EQ(PackageJson::Write(after, false), PackageJson::Write(before, false));
    }

    // Nothing recorded to compare: the file's presence is enough; copies are made afresh.
    auto bare = std::make_shared<VirtualDicomDirectoryManifestEntry>(*made);
    bare->Dicom->FileSha256.reset();
    bare->Dicom->FileLength = 0;
    // Set so that the check further down can show that reusing an entry does not count as another
    // attempt.
    bare->RunAttempts = 1;
    // Unlike in the last case above, copies are wanted and a folder is given, so reuse succeeds
    // and the copy is written from the DICOM file already in the package.
    ASSERT_TRUE(ExportService::TryMarkExistingEntryReusedAsync(*package, bare, true, false, true, copies, std::string("run-2")));
    EXPECT_EQ(bare->Disposition, "skipped-existing");
    EXPECT_EQ(bare->LastRunAction, "reused");
    EXPECT_EQ(bare->LastRunDisposition, "reused-existing-dicom");
    EXPECT_EQ(bare->SkipReason, "existing-matching-hash");
    EXPECT_EQ(bare->LastRunId, "run-2");
    EXPECT_EQ(bare->Status, "exported");
    EXPECT_EQ(bare->RunAttempts, 1);
    EXPECT_EQ(bare->CompatibilityCopy->Status, "exported");
    EXPECT_EQ(ReadText(packageDir / *bare->CompatibilityCopy->RelativePath), good);
    EXPECT_TRUE(AnyLineContains(SupportLines("DicomDirectoryExport"),
                                "stage=reused-existing-dicom runId=run-2 imageId=" + *made->ImageId +
                                    " sopInstanceUid=" + *made->Dicom->SopInstanceUid));

    auto notExported = std::make_shared<VirtualDicomDirectoryManifestEntry>(*made);
    notExported->Status = "failed";
    EXPECT_FALSE(ExportService::TryMarkExistingEntryReusedAsync(*package, notExported, false, false, false, std::nullopt,
                                                                std::string("run-2")));
    // An entry that was not exported is turned down without a reason of its own; it keeps whatever
    // SkipReason it had.
    EXPECT_EQ(notExported->SkipReason, made->SkipReason);
}

// A resume takes a stamped file without reading it only while nothing about the file has
// changed since its bytes were hashed; any other file is read and judged by its hash.
TEST_F(ResumeTest, FileStampVouchesOnlyForTheFileAsHashed) {
    auto allocator = VirtualDicomPackageMediaAllocator::Create(nullptr);
    const auto made = Export(Picture("s.jpg"), &allocator, true, false, false);
    ASSERT_EQ(made->Status, "exported");
    ASSERT_TRUE(made->Dicom->FileStamp);
    ASSERT_TRUE(made->Original && made->Original->FileStamp);
    const fs::path dicomPath = packageDir / *made->Dicom->RelativePath;
    const fs::path originalPath = packageDir / *made->Original->RelativePath;
    const std::string dicomBytes = ReadText(dicomPath);
    const std::string originalBytes = ReadText(originalPath);
    // Originals are asked for, so both the DICOM file and the sidecar must pass before the entry
    // counts as reusable.
    const auto reuse = [&](const ManifestEntryPtr& e) {
        return ExportService::TryMarkExistingEntryReusedAsync(*package, e, true, false, false, std::nullopt,
                                                              std::string("run-2"));
    };
    // Each try gets its own copy, because a resume writes its outcome, and possibly a new stamp,
    // into the entry it is given.
    const auto fresh = [&] { return std::make_shared<VirtualDicomDirectoryManifestEntry>(*made); };
    // The same length, other bytes, in place: what a stamp of size and times alone could miss.
    const auto scribble = [](const fs::path& path, const std::string& bytes) {
        std::string other = bytes;
        // XOR with a non-zero value is certain to change the middle byte, and the length stays the
        // same.
        other[other.size() / 2] = static_cast<char>(other[other.size() / 2] ^ 0x5A);
        // Opening for both reading and writing does not truncate, so the same inode is overwritten
        // in place.
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out.write(other.data(), static_cast<std::streamsize>(other.size()));
    };
    const auto restore = [](const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };

    {
        auto e = fresh();
        EXPECT_TRUE(reuse(e));
        // Stamps that come back unchanged show that untouched files were not stamped again.
        EXPECT_EQ(e->Dicom->FileStamp, made->Dicom->FileStamp);
        EXPECT_EQ(e->Original->FileStamp, made->Original->FileStamp);
    }

    struct Case {
        const char* what;
        std::function<void()> change;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"dicom rewritten at once", [&] { scribble(dicomPath, dicomBytes); }, "existing-dicom-hash-mismatch"},
        {"dicom rewritten and dated back",
         [&] {
             // The times are read before the overwrite and put back after it, so size, inode and
             // modification time look as they did. utimensat itself moves the inode's change time,
             // which it cannot set back.
             struct stat before {};
             ASSERT_EQ(::stat(dicomPath.c_str(), &before), 0);
             scribble(dicomPath, dicomBytes);
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, dicomPath.c_str(), times, 0), 0);
         },
         "existing-dicom-hash-mismatch"},
        {"original rewritten at once", [&] { scribble(originalPath, originalBytes); }, "existing-original-hash-mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is changed before the entry is copied and tried, so the recorded stamp and hash
        // describe the earlier bytes.
        c.change();
        auto e = fresh();
        EXPECT_FALSE(reuse(e));
        EXPECT_EQ(e->SkipReason, c.reason);
        // Both files get their bytes back so that the next case has a single bad file. The write
        // moves the file times on, so a file that is whole again has to pass by its hash.
        restore(dicomPath, dicomBytes);
        restore(originalPath, originalBytes);
    }

    // The same bytes under a new inode (a package copied back from a backup): read, found
    // whole, reused and stamped anew; the next resume takes it on the new stamp.
    const fs::path twin = dicomPath.string() + ".twin";
    // Writing a second file and renaming it over the first puts a different inode at the same
    // path; rewriting in place would have kept the old one.
    restore(twin, dicomBytes);
    fs::rename(twin, dicomPath);
    auto e = fresh();
    ASSERT_TRUE(reuse(e));
    ASSERT_TRUE(e->Dicom->FileStamp);
    EXPECT_NE(e->Dicom->FileStamp, made->Dicom->FileStamp);
    EXPECT_TRUE(ExportService::FileMatchesStamp(StorageFile(dicomPath), e->Dicom->FileStamp, e->Dicom->FileSha256));
    // The bytes and the hash are still right, yet the old stamp no longer fits the file. That
    // costs one more read and does not by itself make the entry unusable.
    EXPECT_FALSE(ExportService::FileMatchesStamp(StorageFile(dicomPath), made->Dicom->FileStamp, made->Dicom->FileSha256));
    // A stamp vouches for the hash it was made with, never for another one.
    EXPECT_FALSE(ExportService::FileMatchesStamp(StorageFile(dicomPath), e->Dicom->FileStamp, std::string(64, 'a')));
}

TEST(ManifestResume, NormalizeAndReplayTheLedger) {
    TestKit::TempDir dir;
    StorageFolder folder(dir.Path());
    auto m = std::make_shared<VirtualDicomDirectoryManifest>();
    // Unset entries and an interval of 0 stand for a manifest that lacks usable values; the
    // normalizing call has to supply them before a resume can work with it.
    m->Entries.reset();
    m->ManifestFlushInterval = 0;
    ExportService::NormalizeManifestForResume(m.get());
    EXPECT_EQ(m->ManifestFlushInterval, 25);
    EXPECT_EQ(m->SelectionMode, "selected-patients");
    ASSERT_TRUE(m->Ledger);
    EXPECT_EQ(m->Ledger->RowCount, 0);
    EXPECT_EQ(m->Ledger->SchemaVersion, "taluwp-vde-ledger-v1");
    EXPECT_EQ(m->DicomDirStatus, "pending");
    EXPECT_TRUE(m->CostPolicy && m->CostEstimate && m->Summary && m->Entries && m->RunHistory);

    auto first = Stored("1.2.3", "sop:1.2.3", "img-a");
    auto other = Stored("4.5.6", "sop:4.5.6", "img-b");
    m->Entries = std::vector<ManifestEntryPtr>{first, other};
    const auto ledger = ExportService::CreateLedgerFileAsync(folder);
    VirtualDicomDirectoryRunSummary run;
    // Three rows follow: img-a failed, img-a exported, then img-c. The second must win over the
    // first, because rows are applied in the order they were written.
    auto failed = Stored("1.2.3", "sop:1.2.3", "img-a");
    failed->Status = "failed";
    auto exported = Stored("1.2.3", "sop:1.2.3", "img-a");
    auto added = Stored("7.8.9", "sop:7.8.9", "img-c");
    // The rows are counted in this separate manifest, so m knows nothing about them and the replay
    // has to find all of them in the file.
    auto scratch = ExportService::CreateNewManifest("vde-1", {}, false, false, false, {});
    for (const auto& row : {failed, exported, added})
        ExportService::AppendLedgerRecordAsync(ledger, scratch.get(), std::string("create"), row.get(), &run);
    const std::string text = ReadText(dir / "ledger.ndjson");
    // The last row was cut off by a crash.
    std::ofstream(dir / "ledger.ndjson", std::ios::binary | std::ios::trunc) << text.substr(0, text.size() - 40);

    // Cutting 40 characters damages only the row for img-c. The two whole rows are applied and the
    // broken one is passed over instead of failing the replay.
    EXPECT_EQ(ExportService::ReplayLedgerEntriesAsync(folder, m.get()), 2);
    // Both applied rows concern img-a and update the same slot, so the manifest still has two
    // entries; img-c was not added.
    ASSERT_EQ(m->Entries->size(), 2u);
    EXPECT_EQ(m->Entries->at(0)->ImageId, "img-a");
    EXPECT_EQ(m->Entries->at(0)->Status, "exported");
    EXPECT_EQ(m->Entries->at(1), other);
    EXPECT_EQ(m->Ledger->RowCount, 2);
    // Failed and exported rows both count as terminal, hence 2 even though they describe one
    // image.
    EXPECT_EQ(m->Ledger->TerminalRowCount, 2);
    EXPECT_EQ(m->Ledger->LastSequence, 2);
    // Counted from the entries after the replay: img-a, now exported, and the untouched img-b.
    EXPECT_EQ(m->Summary->ExportedDicomCount, 2);

    TestKit::TempDir empty;
    // A folder without a ledger applies nothing, and the count left over from the previous replay
    // goes back to 0.
    EXPECT_EQ(ExportService::ReplayLedgerEntriesAsync(StorageFolder(empty.Path()), m.get()), 0);
    EXPECT_EQ(m->Ledger->RowCount, 0);
}

// A manifest written after rows a and b holds them (and something newer about a than its
// row says); row c came after it. A resume applies c alone, unless the ledger no longer
// starts with what the manifest counted: then it reads the ledger whole, as it reads one
// under a manifest that never recorded the ledger's length.
TEST(ManifestResume, ReplayStartsAfterTheRowsTheManifestHolds) {
    // The change is made to the manifest as read back, or to the ledger file, just before the
    // replay. The applied count covers the rows used in this replay, while rowCount covers the
    // rows the ledger holds.
    struct Case {
        const char* name;
        std::function<void(VirtualDicomDirectoryManifest&, const fs::path& ledger, uint64_t firstRowLength)> change;
        int32_t applied, rowCount;
        int64_t lastSequence;
        // Tells which version of entry a survived: "run-later" comes from the manifest, "run-row"
        // from the ledger row, so it shows whether the first row was applied again.
        const char* runOfA;
        size_t entries;
    };
    // As written, two of three rows are already held, so one is applied and a keeps "run-later".
    // Where the length is 0, the last sequence is 7 instead of 2, or the length falls 5 bytes
    // inside row b, all three are applied. Cut to the first row, the ledger gives one row and no
    // img-c, leaving two entries.
    const Case cases[] = {
        {"as written", [](auto&, auto&, auto) {}, 1, 3, 3, "run-later", 3},
        {"manifest from before the length was kept",
         [](auto& m, auto&, auto) { m.Ledger->ManifestLedgerLength = 0; }, 3, 3, 3, "run-row", 3},
        {"ledger cut short before that length",
         [](auto&, auto& ledger, auto firstRow) { fs::resize_file(ledger, firstRow); }, 1, 1, 1, "run-row", 2},
        {"manifest counted another last row",
         [](auto& m, auto&, auto) { m.Ledger->LastSequence = 7; }, 3, 3, 3, "run-row", 3},
        {"length inside a row", [](auto& m, auto&, auto) { m.Ledger->ManifestLedgerLength -= 5; }, 3, 3, 3, "run-row", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestKit::TempDir dir;
        StorageFolder folder(dir.Path());
        const fs::path ledgerPath = dir / "ledger.ndjson";
        auto m = ExportService::CreateNewManifest("vde-1", {}, false, false, false, {});
        const auto ledger = ExportService::CreateLedgerFileAsync(folder);
        VirtualDicomDirectoryRunSummary run;
        run.RunId = "run-row";
        auto a = Stored("1.2.3", "sop:1.2.3", "img-a");
        a->LastRunId = "run-row";
        auto b = Stored("4.5.6", "sop:4.5.6", "img-b");
        ExportService::AppendLedgerRecordAsync(ledger, m.get(), std::string("create"), a.get(), &run);
        // Measured between the two appends, so it is exactly the end of row a and the cut-short
        // case leaves one whole row.
        const uint64_t firstRow = fs::file_size(ledgerPath);
        ExportService::AppendLedgerRecordAsync(ledger, m.get(), std::string("create"), b.get(), &run);
        // A copy of a that differs in its run id and is put into the manifest without a ledger
        // row, which makes the manifest newer than the ledger for this image.
        auto newer = std::make_shared<VirtualDicomDirectoryManifestEntry>(*a);
        newer->LastRunId = "run-later";
        m->Entries = std::vector<ManifestEntryPtr>{newer, b};
        // Writes the manifest, including the ledger length reached so far. It must come after rows
        // a and b and before row c, or the manifest would count the wrong rows.
        ExportService::FlushPackageStateAsync(folder, m.get());
        const uint64_t flushedLength = fs::file_size(ledgerPath);
        // Row c goes only to the ledger, because the manifest on disk is not flushed again; this
        // is the state left by a run that stopped between flushes.
        ExportService::AppendLedgerRecordAsync(ledger, m.get(), std::string("resume"), Stored("7.8.9", "sop:7.8.9", "img-c").get(),
                                               &run);

        // Read from disk on purpose: m in memory has already counted row c, whereas a resume sees
        // only what was flushed.
        auto read = ExportService::TryReadManifestAsync(folder);
        ASSERT_TRUE(read);
        ASSERT_EQ(read->Ledger->ManifestLedgerLength, flushedLength);
        // Applied before normalizing, so the normalizing call sees the altered manifest just as it
        // would see one found in that state.
        c.change(*read, ledgerPath, firstRow);
        ExportService::NormalizeManifestForResume(read.get());
        EXPECT_EQ(ExportService::ReplayLedgerEntriesAsync(folder, read.get()), c.applied);
        EXPECT_EQ(read->Ledger->RowCount, c.rowCount);
        EXPECT_EQ(read->Ledger->TerminalRowCount, c.rowCount);
        EXPECT_EQ(read->Ledger->LastSequence, c.lastSequence);
        ASSERT_EQ(read->Entries->size(), c.entries);
        EXPECT_EQ(read->Entries->at(0)->ImageId, "img-a");
        EXPECT_EQ(read->Entries->at(0)->LastRunId, c.runOfA);
    }
}

} // namespace
