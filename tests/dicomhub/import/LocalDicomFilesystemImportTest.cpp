/*
 * Imports folders of loose DICOM files into the local repository and checks what is counted,
 * retained and refused. Each test writes files under a scratch folder, runs the import service on
 * it, and then compares the result's counters and items, the last log line and the rows of the
 * index. Service, repository and index are reached as shared instances, so whatever a test
 * registers or imports earlier affects its later imports.
 */
#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/import/LocalDicomFilesystemImportService.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "support/HostileDicom.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace TalWinRT;
namespace fs = std::filesystem;

namespace {

class LooseImport : public HubTest::HubFixture {
protected:
    // The UID ends in n, so calling this twice with the same n describes the same instance; the
    // tests make duplicates that way. Changing another field afterwards, such as Comment, gives
    // other bytes under the same UID, which is a conflict.
    HubTest::Instance Numbered(int n) {
        HubTest::Instance i;
        i.Sop = fmt::format("1.2.826.0.1.3680043.10.1.{}", n);
        i.InstanceNumber = std::to_string(n);
        return i;
    }
    // The request is taken by value, so it outlives the call that is given its address. Despite
    // the name of the service's method, the result comes back directly and there is nothing to
    // wait for.
    LocalDicomFilesystemImportResult Import(LocalDicomFilesystemImportRequest request) {
        return LocalDicomFilesystemImportService::Instance()->ImportLooseFolderAsync(&request);
    }
    fs::path media = scratch / "media";
};

} // namespace

// Puts one file of each kind in a single tree, so that the counters have to keep the kinds apart.
// The numbers can be traced by the instance numbers: 1 and 2 are retained beforehand, 3 comes
// twice, 4 is new, 5 is broken, and 6 and 9 must not be picked up.
TEST_F(LooseImport, AFolderTreeWithDuplicatesConflictsAndOtherFiles) {
    // Retained before the import: instance 1 as it is, instance 2 with other bytes.
    HubTest::WriteDicom(scratch / "pre1.dcm", Numbered(1));
    auto changed = Numbered(2);
    changed.Comment = "earlier version";
    HubTest::WriteDicom(scratch / "pre2.dcm", changed);
    for (const char* f : {"pre1.dcm", "pre2.dcm"}) {
        ASSERT_TRUE(LocalDicomRepositoryService::Instance()->TryRegisterCachedDicomAsync(
            scratch / f, std::string("pre"), Platform::Runtime::Guid::Empty(), std::string("dicom-c-store")));
    }

    HubTest::WriteDicom(media / "IMG0001.DCM", Numbered(1));            // already retained
    HubTest::WriteDicom(media / "study" / "IMG0002.dcm", Numbered(2));  // conflict
    HubTest::WriteDicom(media / "study" / "IMG0003.ima", Numbered(3));  // new
    HubTest::WriteDicom(media / "study" / "series" / "00000004", Numbered(4)); // new, no extension
    HubTest::WriteDicom(media / "study" / "copy-of-3.dcm", Numbered(3)); // same as IMG0003
    auto noSeries = Numbered(5);
    noSeries.Series.clear();
    HubTest::WriteDicom(media / "broken.dcm", noSeries);                  // invalid
    HubTest::WriteDicom(media / "notes.txt", Numbered(6));                 // not probed
    scratch.WriteFile("media/readme", "plain text, no preamble");        // probed, not DICOM
    // A DICOM file has a 128-byte preamble and then the 4 bytes "DICM". At 131 bytes this file is
    // one short of that, so a probe that reads 132 bytes must cope with the early end.
    scratch.WriteFile("media/short", std::string(131, '\0'));
    // A DICOM file (PS3.10) under the name of a file-set directory: never a candidate, or
    // instance 9 would appear in the index.
    HubTest::WriteDicom(media / "DICOMDIR", Numbered(9));

    LocalDicomFilesystemImportRequest request;
    request.SourceFolder = media;
    const auto r = Import(request);

    EXPECT_TRUE(r.Attempted);
    // One conflict or invalid file is enough to deny success, although the other files were
    // imported.
    EXPECT_FALSE(r.Succeeded);
    EXPECT_EQ(r.FailureDetail, "conflicts=1 invalid-candidates=1");
    EXPECT_EQ(r.SourceLabel, "media");
    // Ten files are scanned and six are candidates: 1, 2, 3, 4, the copy of 3 and the broken one.
    // Without the broken one 5 are valid, and without the conflict 4 of these are registered. Only
    // 3 and 4 are imported as new. Already retained are 1, 2 and the copy of 3.
    EXPECT_EQ(r.ScannedFileCount, 10);
    EXPECT_EQ(r.CandidateFileCount, 6);
    EXPECT_EQ(r.ValidDicomFileCount, 5);
    EXPECT_EQ(r.RegisteredInstanceCount, 4);
    EXPECT_EQ(r.ImportedInstanceCount, 2);
    EXPECT_EQ(r.AlreadyRetainedInstanceCount, 3); // the conflicting UID was retained too
    EXPECT_EQ(r.ConflictCount, 1);
    EXPECT_EQ(r.InvalidCandidateCount, 1);
    EXPECT_EQ(r.SkippedFileCount, 2);
    EXPECT_FALSE(r.CandidateLimitReached);
    EXPECT_FALSE(r.RegistrationLimitReached);

    std::vector<std::string> names;
    for (const auto& item : r.Items) {
        names.push_back(item.SourceFileName);
    }
    // The files of a folder come before its subfolders, and names sort by their bytes, so
    // "IMG0001.DCM" precedes "broken.dcm". The indexes used below rely on this order.
    EXPECT_EQ(names, (std::vector<std::string>{"IMG0001.DCM", "broken.dcm", "IMG0002.dcm", "IMG0003.ima",
                                               "copy-of-3.dcm", "00000004"}));
    EXPECT_EQ(r.Items[1].FailureDetail, "missing-required-dicom-identity");
    EXPECT_TRUE(r.Items[2].ConflictQuarantined);
    ASSERT_TRUE(r.Items[2].FailureArtifactPath);
    EXPECT_TRUE(fs::exists(*r.Items[2].FailureArtifactPath));
    EXPECT_TRUE(r.Items[3].Imported);
    EXPECT_FALSE(r.Items[4].Imported);
    // "Before" is meant per file: instance 3 was retained by this same import, two items earlier.
    EXPECT_TRUE(r.Items[4].AlreadyRetainedBeforeImport);
    EXPECT_EQ(r.Items[5].RetainedSourceKind, "filesystem-dicom");

    EXPECT_EQ(LogMessages("LocalDicomFilesystemImport").back(),
              "stage=loose-folder-import result=warning sourceLabel=media scanned=10 candidates=6 valid=5 registered=4 "
              "imported=2 alreadyRetained=3 conflicts=1 invalid=1 folderErrors=0 candidateLimit=False "
              "registrationLimit=False");

    // Importing the same bytes again moves instance 1 from "dicom-c-store" to "filesystem-dicom"
    // and gives it the new label, while the conflicting instance 2 keeps its first source. The
    // absence of 5, 6 and 9 shows that the broken file, the .txt file and the DICOMDIR were not
    // registered.
    EXPECT_EQ(Sql("SELECT sop_instance_uid, source_kind, source_working_name FROM dicom_instances ORDER BY 1;"),
              "1.2.826.0.1.3680043.10.1.1|filesystem-dicom|media\n"
              "1.2.826.0.1.3680043.10.1.2|dicom-c-store|pre\n"
              "1.2.826.0.1.3680043.10.1.3|filesystem-dicom|media\n"
              "1.2.826.0.1.3680043.10.1.4|filesystem-dicom|media\n");
    const auto row4 = LocalDicomIndexStore::Instance()->TryGetInstanceAsync(std::string("1.2.826.0.1.3680043.10.1.4"));
    const auto dump = HubTest::Run("dcmdump '" + row4->FilePath + "'");
    // Reads the retained file itself, as the index row alone would not show that the right content
    // was stored.
    EXPECT_NE(dump.Output.find("(0020,0013) IS [4]"), std::string::npos) << dump.Output;
    EXPECT_TRUE(fs::exists(media / "study" / "series" / "00000004")); // sources are left in place
}

TEST_F(LooseImport, ProbingExtensionsAndLimits) {
    HubTest::WriteDicom(media / "a.txt", Numbered(1));
    HubTest::WriteDicom(media / "b.img", Numbered(2));

    // Both files hold real DICOM data, but their extensions keep them out unless the request asks
    // for probing or names the extension.
    LocalDicomFilesystemImportRequest plain;
    plain.SourceFolder = media;
    EXPECT_EQ(Import(plain).CandidateFileCount, 0);

    LocalDicomFilesystemImportRequest probing = plain;
    probing.ProbeUnknownFileTypes = true;
    EXPECT_EQ(Import(probing).CandidateFileCount, 2);

    LocalDicomFilesystemImportRequest extra = plain;
    // The entry needs no dot and matches whatever its case or surrounding blanks, so only b.img is
    // added. The blank entries must add nothing.
    extra.AdditionalFileExtensions = {" IMG ", "", "  "};
    EXPECT_EQ(Import(extra).CandidateFileCount, 1);

    for (int n = 10; n < 15; ++n) {
        HubTest::WriteDicom(media / "set" / fmt::format("{}.dcm", n), Numbered(n));
    }
    LocalDicomFilesystemImportRequest limited;
    // The five files lie in a folder of their own, so a.txt and b.img do not enter the counts.
    limited.SourceFolder = media / "set";
    limited.MaxRegisteredInstances = 2;
    // Zero does not empty the list: all five candidates are still reported below, including the
    // three beyond the registration limit.
    limited.MaxItemResults = 0;
    limited.SourceLabel = "  usb stick ";
    const auto r = Import(limited);
    // Stopping at the registration limit is no failure; it shows in its own flag and in the detail
    // of the items left out.
    EXPECT_TRUE(r.Succeeded);
    EXPECT_FALSE(r.FailureDetail);
    EXPECT_EQ(r.ImportedInstanceCount, 2);
    EXPECT_EQ(r.SkippedFileCount, 3);
    EXPECT_TRUE(r.RegistrationLimitReached);
    ASSERT_EQ(r.Items.size(), 5u);
    EXPECT_EQ(r.Items[4].FailureDetail, "registration-limit-reached");
    EXPECT_NE(LogMessages("LocalDicomFilesystemImport").back().find("sourceLabel=usb stick "), std::string::npos);

    LocalDicomFilesystemImportRequest capped;
    capped.SourceFolder = media / "set";
    capped.MaxFileCandidates = 3;
    const auto c = Import(capped);
    EXPECT_EQ(c.CandidateFileCount, 3);
    // The fourth file is counted as scanned before the candidate limit stops the walk, and the
    // fifth is not reached.
    EXPECT_EQ(c.ScannedFileCount, 4);
    EXPECT_TRUE(c.CandidateLimitReached);

    // Called directly, because the fixture's Import passes the address of a real request and so
    // cannot pass null.
    EXPECT_EQ(LocalDicomFilesystemImportService::Instance()->ImportLooseFolderAsync(nullptr).FailureDetail,
              "missing-request");
    EXPECT_EQ(Import(LocalDicomFilesystemImportRequest{}).FailureDetail, "missing-source-folder");
    LocalDicomFilesystemImportRequest missing;
    missing.SourceFolder = scratch / "nowhere";
    const auto m = Import(missing);
    EXPECT_EQ(m.FailureDetail, "folder-errors=1");
    ASSERT_EQ(m.FolderErrors.size(), 1u);
    EXPECT_EQ(m.FolderErrors[0].FolderPath, (scratch / "nowhere").string());
    // Only the start of the text is compared, since the rest is the library's wording. A folder
    // that does not exist ends up as an entry in the result and not as an exception.
    EXPECT_EQ(m.FolderErrors[0].FailureDetail.rfind("filesystem_error: ", 0), 0u) << m.FolderErrors[0].FailureDetail;
}

// DCMTK's parser recurses once per nested sequence: 8,000 levels overflow its stack. In a
// folder, such a file is one invalid candidate with its reason; the rest of the folder is
// imported and the process goes on.
TEST_F(LooseImport, ADeeplyNestedFileIsAnInvalidCandidateAndTheRestIsImported) {
    fs::create_directories(media);
    TestKit::HostileDicom::WriteNestedSequences(media / "nested.dcm", 8000);
    HubTest::WriteDicom(media / "next.dcm", Numbered(1));

    LocalDicomFilesystemImportRequest request;
    request.SourceFolder = media;
    const auto r = Import(request);

    EXPECT_FALSE(r.Succeeded);
    EXPECT_EQ(r.FailureDetail, "invalid-candidates=1");
    EXPECT_EQ(r.InvalidCandidateCount, 1);
    EXPECT_EQ(r.ImportedInstanceCount, 1);
    ASSERT_EQ(r.Items.size(), 2u);
    // Finds the nested file without relying on the order of the items; the size check above makes
    // both indexes valid.
    const auto& nested = r.Items[0].SourceFileName == "nested.dcm" ? r.Items[0] : r.Items[1];
    EXPECT_EQ(nested.SourceFileName, "nested.dcm");
    EXPECT_FALSE(nested.ValidDicom);
    EXPECT_FALSE(nested.Registered);
    ASSERT_TRUE(nested.FailureDetail);
    // The reason has to name the depth limit. Any other parse error would also make the file
    // invalid, but would not show that the nesting was what stopped it.
    EXPECT_NE(nested.FailureDetail->find("sequences nested deeper than 32 levels"), std::string::npos)
        << *nested.FailureDetail;
    EXPECT_NE(LogMessages("LocalDicomFilesystemImport").back().find("imported=1 alreadyRetained=0 conflicts=0 invalid=1"),
              std::string::npos)
        << LogMessages("LocalDicomFilesystemImport").back();
    EXPECT_EQ(Sql("SELECT sop_instance_uid FROM dicom_instances;"), "1.2.826.0.1.3680043.10.1.1\n");
}
