/*
 * Checks how an export package names its patient folders and image files, and how a stored
 * relative path is turned back into a file. The allocator cases create an allocator from a
 * manifest or from null and read the paths that successive Allocate calls return. The allocator
 * keeps its counters between calls, so the order of calls within a test is part of the
 * expectation. The other cases call static ExportService functions, on plain strings and on
 * temporary folders holding real files and symbolic links.
 */
#include "appcore/App.h"
#include "dicomhub/export/VirtualDicomPackageMediaAllocator.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Dicomhub::Export;
using Platform::Runtime::Guid;

namespace {

// Dicom is given a value before its fields are written through the arrow. A null sop leaves
// SopInstanceUid unset, which gives an entry that has a path but no UID.
ManifestEntryPtr Exported(const char* patientId, const char* path, const char* sop) {
    auto e = std::make_shared<VirtualDicomDirectoryManifestEntry>();
    e->Status = "exported";
    e->PatientId = patientId;
    e->Dicom = VirtualDicomDirectoryDicomEntry{};
    e->Dicom->RelativePath = path;
    if (sop) e->Dicom->SopInstanceUid = sop;
    return e;
}

// The location id is static state, so it is set only while the Patient is constructed and cleared
// before returning. The id is assigned last and replaces whatever construction left there.
TalWinRT::Patient PatientWithId(const char* id) {
    TalWinRT::App::aLocationId = std::string("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    TalWinRT::Patient p;
    TalWinRT::App::aLocationId = std::nullopt;
    p.id = id;
    return p;
}

constexpr const char* kA = "11111111-1111-1111-1111-111111111111";
constexpr const char* kB = "22222222-2222-2222-2222-222222222222";
constexpr const char* kC = "33333333-3333-3333-3333-333333333333";

} // namespace

TEST(ExportPackageLayout, NewPackageNumbersPatientsAndFilesPackageWide) {
    auto allocator = VirtualDicomPackageMediaAllocator::Create(nullptr);
    auto a = PatientWithId(kA), b = PatientWithId(kB);
    // Both counters start at 1 and are padded to seven digits. The same location is given with
    // slashes as a relative path and with backslashes as the referenced file id.
    auto first = allocator.Allocate(&a, nullptr);
    EXPECT_EQ(first.PatientFolderName, "P0000001");
    EXPECT_EQ(first.FileName, "I0000001");
    EXPECT_EQ(first.RelativePath, "DICOM/P0000001/I0000001");
    EXPECT_EQ(first.ReferencedFileId, "DICOM\\P0000001\\I0000001");
    EXPECT_EQ(allocator.Allocate(&b, nullptr).RelativePath, "DICOM/P0000002/I0000002");
    // The file number does not restart per patient: a returns to its folder P0000001 but takes
    // number 3, because b used 2.
    EXPECT_EQ(allocator.Allocate(&a, nullptr).RelativePath, "DICOM/P0000001/I0000003");
}

TEST(ExportPackageLayout, ResumedPackageContinuesAfterWhatTheManifestRecords) {
    VirtualDicomDirectoryManifest m;
    // The highest upper-case ordinals are folder 9 and file 17, so numbering resumes at 10 and 18.
    // The null element must be tolerated.
    m.Entries = std::vector<ManifestEntryPtr>{
        Exported(kA, "DICOM/P0000003/I0000017", "1.2.3"),
        Exported(kB, "dicom/p0000005/i0000099", "1.2.4"),
        Exported(kA, "DICOM/P0000009/I0000001", "1.2.3"),
        nullptr,
    };
    auto allocator = VirtualDicomPackageMediaAllocator::Create(&m);
    auto a = PatientWithId(kA), c = PatientWithId(kC);
    // The patient keeps the first folder seen for it; a lower-case path moves no ordinal.
    EXPECT_EQ(allocator.Allocate(&a, nullptr).RelativePath, "DICOM/P0000003/I0000018");
    EXPECT_EQ(allocator.Allocate(&c, nullptr).RelativePath, "DICOM/P0000010/I0000019");
    // Two entries carry this UID, and the one listed first is returned.
    EXPECT_EQ(allocator.FindExportedBySop("1.2.3"), m.Entries->at(0));
    EXPECT_EQ(allocator.FindExportedBySop(" "), nullptr);

    // p0000005 is taken ignoring case, so the next new patient skips P0000005.
    VirtualDicomDirectoryManifest low;
    low.Entries = std::vector<ManifestEntryPtr>{Exported(kB, "DICOM/P0000004/I0000004", nullptr),
                                                Exported(kC, "dicom/p0000005/i0000099", nullptr)};
    auto skip = VirtualDicomPackageMediaAllocator::Create(&low);
    EXPECT_EQ(skip.Allocate(&a, nullptr).RelativePath, "DICOM/P0000006/I0000005");
}

TEST(ExportPackageLayout, PatientKeyFallsBackToTheImageThenUnknown) {
    auto allocator = VirtualDicomPackageMediaAllocator::Create(nullptr);
    auto empty = PatientWithId("00000000-0000-0000-0000-000000000000");
    // An image without a usable patient id falls through to the same shared folder as having no
    // patient and no image.
    TalWinRT::Img anonymous;
    anonymous.PatientId = Guid::Empty();
    TalWinRT::Img owned;
    owned.PatientId = Guid::ParseOrEmpty(kB);
    EXPECT_EQ(allocator.Allocate(nullptr, nullptr).PatientFolderName, "P0000001");
    EXPECT_EQ(allocator.Allocate(&empty, &anonymous).PatientFolderName, "P0000001");
    EXPECT_EQ(allocator.Allocate(&empty, &owned).PatientFolderName, "P0000002");
    auto b = PatientWithId(kB);
    // The folder created through the image's PatientId is found again through the patient's own
    // id, so both sources must produce the same key.
    EXPECT_EQ(allocator.Allocate(&b, nullptr).PatientFolderName, "P0000002");
}

TEST(ExportPackageLayout, SequencesRunOutWithTheirOwnMessages) {
    auto allocator = VirtualDicomPackageMediaAllocator::Create(nullptr);
    auto a = PatientWithId(kA), b = PatientWithId(kB);
    // Seven digits end at 9,999,999. This start leaves one folder and two file numbers, which the
    // next two calls use up.
    allocator.SetNextOrdinalsForTesting(9'999'999, 9'999'998);
    EXPECT_EQ(allocator.Allocate(&a, nullptr).RelativePath, "DICOM/P9999999/I9999998");
    EXPECT_EQ(allocator.Allocate(&a, nullptr).RelativePath, "DICOM/P9999999/I9999999");
    try {
        allocator.Allocate(&a, nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DICOMDIR media-safe instance sequence is exhausted.");
    }
    // File numbers are exhausted here too, yet b needs a new folder and gets the folder message,
    // so the folder is settled before the file number.
    try {
        allocator.Allocate(&b, nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DICOMDIR media-safe patient folder sequence is exhausted.");
    }
    EXPECT_EQ(VirtualDicomPackageMediaAllocator::AllocateFallback().ReferencedFileId, "DICOM\\P0000000\\I0000000");
}

TEST(ExportPackageLayout, NamesAndRelativePaths) {
    struct Case { std::optional<std::string> in; std::string out; };
    // Each forbidden character becomes one underscore, so the seven in the fourth case give seven.
    // Outer blanks are trimmed. The limit is 180 characters, not bytes: 179 letters plus one é
    // still fit, although é takes two bytes in UTF-8.
    const std::vector<Case> cases = {
        {std::nullopt, "unknown"},
        {"  ", "unknown"},
        {" a:b/c*d ", "a_b_c_d"},
        {"x\"<>|?\\\ty", "x_______y"},
        {std::string(200, 'n'), std::string(180, 'n')},
        {std::string(179, 'n') + "éé", std::string(179, 'n') + "é"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExportService::SafeFileName(c.in), c.out) << c.in.value_or("(absent)");
    EXPECT_EQ(ExportService::BuildPackageRelativePath(std::vector<Text>{"originals", " ", std::nullopt, "x.jpg"}),
              "originals/x.jpg");
    EXPECT_EQ(ExportService::BuildPackageRelativePath(std::nullopt), "");
}

TEST(ExportPackageLayout, FilesAreFoundOnlyInsideThePackage) {
    TestKit::TempDir outside;
    outside.WriteFile("secret", "s");
    TestKit::TempDir dir;
    dir.WriteFile("DICOM/P0000001/I0000001", "abc");
    // Both links lead to something that exists, so the refusals below come from the link itself
    // and not from a missing target.
    std::filesystem::create_symlink(outside / "secret", dir / "DICOM" / "link");
    std::filesystem::create_directory_symlink(outside.Path(), dir / "DICOM" / "away");
    StorageFolder package(dir.Path());

    // Another spelling finds the file under its own name, with the stat of that file.
    struct stat found {};
    auto otherCase = ExportService::TryGetPackageRelativeFileAsync(package, "dicom/p0000001/I0000001", &found);
    ASSERT_TRUE(otherCase);
    EXPECT_EQ(otherCase->Path(), dir / "DICOM" / "P0000001" / "I0000001");
    EXPECT_EQ(found.st_size, 3);

    auto byBackslash = ExportService::TryGetPackageRelativeFileAsync(package, "DICOM\\P0000001\\I0000001");
    auto bySlash = ExportService::TryGetPackageRelativeFileAsync(package, "DICOM//P0000001/I0000001");
    ASSERT_TRUE(byBackslash && bySlash);
    EXPECT_EQ(byBackslash->Path(), bySlash->Path());
    // This is the SHA-256 of the three bytes "abc" in upper-case hex; changing the file content
    // above means changing this and the length.
    EXPECT_EQ(ExportService::ComputeSha256Async(byBackslash),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(ExportService::GetFileLengthAsync(byBackslash), 3u);
    EXPECT_EQ(ExportService::ComputeSha256Async(std::nullopt), std::nullopt);
    EXPECT_EQ(ExportService::GetFileLengthAsync(std::nullopt), 0u);

    const std::string escape = "../" + outside.Path().filename().string() + "/secret";
    // A path with dot segments is refused even when it would resolve inside the package. The last
    // item exists but is a folder, not a file.
    for (const char* refused : {"", "  ", "/etc/passwd", "\\DICOM\\P0000001\\I0000001", "C:\\x",
                                "DICOM/../DICOM/P0000001/I0000001", "./DICOM/P0000001/I0000001",
                                "DICOM/P0000001/I0000001:x", "DICOM/P0000001/missing", "DICOM/link", "DICOM/away/secret",
                                "DICOM"}) {
        EXPECT_FALSE(ExportService::TryGetPackageRelativeFileAsync(package, refused)) << refused;
    }
    EXPECT_FALSE(ExportService::TryGetPackageRelativeFileAsync(package, escape));
    EXPECT_FALSE(ExportService::TryGetPackageRelativeFileAsync(std::nullopt, "DICOM/P0000001/I0000001"));
}
