/*
 * Drives CaptureMgr's file-name building, its image, TIFF and PDF handling and its DICOM import on
 * small files, and judges them by what they leave behind: the recorded calls, the last image, the
 * error entries, the support log and an SQLite index. Helpers at the top build the TIFF and PDF
 * input and run shell commands. Two fixtures extend CaptureImportTest: one makes autosave fail and
 * notes whether the worker mark is held when an image is saved, the other generates DICOM files
 * once for its suite and resets the repository instances around its tests. The recorded calls pile
 * up until ClearCalls, so the order of clearing, handling and checking matters.
 */
#include "CaptureImportFixture.h"

#include "appcore/AppFolders.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "platform/imaging/TiffDocument.h"
#include "platform/storage/SafeFileName.h"

#include <cstdio>

using namespace CaptureTestKit;

namespace {

// Encodes one small page, writes it out the given number of times and lets tiffcp join the copies,
// so the machine needs that tool. For 3 pages the command is tiffcp p0.tif p1.tif p2.tif all.tif.
std::string TiffBytes(size_t pages) {
    Platform::Imaging::TiffDocument::Page page;
    page.Width = 8;
    page.Height = 4;
    // Four bytes for a pixel: 8 * 4 * 4 = 128. The buffer has to follow Width and Height if they
    // change.
    page.Rgba.assign(8 * 4 * 4, 0x80);
    const auto one = Platform::Imaging::TiffDocument::EncodePage(page);
    TestKit::TempDir dir;
    std::vector<std::string> args{"tiffcp"};
    for (size_t i = 0; i < pages; ++i) {
        const auto p = dir.Path() / ("p" + std::to_string(i) + ".tif");
        ImagingFixtures::WriteBytes(p, one);
        args.push_back(p.string());
    }
    // tiffcp takes its last argument as the destination, so this has to be added after the inputs.
    args.push_back((dir.Path() / "all.tif").string());
    ImagingFixtures::RunTool(args);
    return TestKit::ReadFile(dir.Path() / "all.tif");
}

// Writes a minimal PDF by hand: object 1 is the catalog, 2 the page tree, and the pages start at
// 3. PdfBytes(2) yields Kids[3 0 R 4 0 R ] and Count 2. There is no cross-reference table, so a
// reader has to find the objects by scanning.
std::string PdfBytes(size_t pages) {
    std::ostringstream f;
    f << "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[";
    for (size_t i = 0; i < pages; ++i) f << (3 + i) << " 0 R ";
    f << "]/Count " << pages << ">>endobj\n";
    // Uses the same 3 + i numbering as the Kids list above; if the two drift apart, the tree
    // points at objects that do not exist.
    for (size_t i = 0; i < pages; ++i) f << (3 + i) << " 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>endobj\n";
    f << "trailer<</Root 1 0 R>>\n%%EOF\n";
    return f.str();
}

// Returns what the command writes to standard output. If popen fails the result is empty, and the
// exit status is not passed on, so a failing command shows up as a mismatch in the caller's
// comparison.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The values sit under entry 1, the one the name builder is given through at(1). The numbers are
// stored as text here, while the image is later checked for a numeric PatientDob.
const IndexedMetadataRecord kSidecar = CaptureImportTest::Page1(
    {{"lastname", "DOE"}, {"firstname", "JANE"}, {"dob", "315532800000"}, {"emrid", "E7"}, {"eye", "OS"},
     {"capturedate", "1700000000000"}});
// Field order is lastname, firstname, dob, emrid, eye, capturedate, with a "_" after each, then
// the "-extracted-_" tail. A changed value in kSidecar has to be changed here too.
const std::string kSidecarName = "DOE_JANE_315532800000_E7_OS_1700000000000_-extracted-_";

class CaptureProcessors : public CaptureImportTest {
protected:
    void SetUp() override {
        CaptureImportTest::SetUp();
        mDevices["HFA"] = Platform::Runtime::Guid::NewGuid();
        mAutoSaveResult = StorageMgr::AutoSaveAttemptResult::Failure("", ""); // keeps every image on one path
        // Copied before the field is replaced. If the lambda called mStore's field instead, it
        // would call itself without end.
        const auto unassigned = mStore->SaveNewUnassignedImg;
        mStore->SaveNewUnassignedImg = [this, unassigned](const std::shared_ptr<Img>& img, bool force) {
            // Noted before the save is passed on, so it shows the state of the mark while the
            // handling is still running.
            Note(std::string("mark:") + (CaptureMgr::IsWorkerWorking() ? "held" : "free"));
            return unassigned(img, force);
        };
    }
    // The working name the handling was given, as the autosave saw it.
    std::string Original() {
        // "autosave:" is 9 characters long, so "autosave:a.jpg" gives "a.jpg". The earliest match
        // wins when several handlings are in the list.
        for (const auto& c : Calls())
            if (c.rfind("autosave:", 0) == 0) return c.substr(9);
        return "";
    }
    bool Called(const std::string& call) {
        // Taken once, so that both iterators belong to the same list.
        const auto calls = Calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
};

TEST_F(CaptureProcessors, ExtractedDataNamesKeepEveryFieldInPlaceAndStayInTheFolder) {
    struct Case {
        std::string name;
        IndexedMetadataRecord data;
        std::string fileType, expected;
    };
    // In the second case just JANE and OD have values, yet six separators remain: empty, JANE,
    // empty, empty, OD, empty. In the third, the length 5 keeps the NUL and the "c" behind it, and
    // the two bytes C2 85 are one UTF-8 control character, so they become a single "-". The
    // literal is split before "9" because the hex escape would otherwise swallow that digit.
    const std::vector<Case> cases = {
        {"all six", kSidecar, ".JPG", kSidecarName + ".JPG"},
        {"absent and null keys give empty fields",
         Page1({{"firstname", "JANE"}, {"lastname", std::nullopt}, {"eye", "OD"}}), ".tif", "_JANE___OD__-extracted-_.tif"},
        {"separators, NUL and controls",
         Page1({{"lastname", "../../etc"}, {"firstname", std::string("a\\b\0c", 5)}, {"dob", "1\n2"}, {"eye", "O\x7f"},
                {"emrid", "E\xC2\x85" "9"}}),
         ".PDF", "..-..-etc_a-b-c_1-2_E-9_O-__-extracted-_.PDF"},
        {"a _ or % inside a value is escaped", Page1({{"lastname", "O_BRIEN"}, {"emrid", "E_1%"}}), ".jpg",
         "O%5FBRIEN___E%5F1%25___-extracted-_.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CaptureMgr::BuildExtractedDataFileName(c.data.at(1), c.fileType), c.expected);
    }
    // Too long: the longest value gives way; the tail and the field count stay.
    const auto longName = CaptureMgr::BuildExtractedDataFileName(
        Page1({{"lastname", std::string(300, 'L')}, {"firstname", "JANE"}, {"eye", "OD"}}).at(1), ".JPG");
    EXPECT_LE(longName.size(), Platform::Storage::SafeFileName::kMaxBytes);
    // The surname is made of L's, so the first "_" is the separator after it, and the rest of the
    // name must be complete.
    EXPECT_EQ(longName.substr(longName.find('_')), "_JANE___OD__-extracted-_.JPG");
    // An escape is cut whole, never into a "%5" that would read back as other text.
    const auto longEscaped = CaptureMgr::BuildExtractedDataFileName(
        Page1({{"lastname", std::string(240, '_')}, {"firstname", "JANE"}}).at(1), ".JPG");
    EXPECT_LE(longEscaped.size(), Platform::Storage::SafeFileName::kMaxBytes);
    // Escaping turns 240 underscores into 240 * 3 = 720 bytes of "%5F", which hold no "_"
    // themselves, so the first "_" again ends the field. A cut inside an escape would leave a
    // length that 3 does not divide.
    const std::string lastField = longEscaped.substr(0, longEscaped.find('_'));
    EXPECT_EQ(lastField.size() % 3, 0u) << lastField;
}

TEST_F(CaptureProcessors, AnImageCarriesSidecarDataInItsNameUnlessItHasAnFaTime) {
    // Renamed: the file-name extraction reads the six fields back; the origin follows.
    const auto file = Put(Working() / "SCAN_-hfa-_.jpg");
    // Tracked under the old working name before the handling starts, so the folder check below
    // fails if the rename leaves the entry behind.
    CaptureMgr::TrackWorkingFileOrigin(StorageFile(file), file.filename().string(), "/inbox/hfa");
    CaptureMgr::ProcessNewImgAsync(StorageFile(file), kSidecar);
    EXPECT_EQ(Original(), kSidecarName + ".jpg");
    EXPECT_TRUE(Called("folder:/inbox/hfa")) << "the origin entry moved with the rename";
    const auto img = Last();
    EXPECT_EQ(img->PatientLastName, "DOE");
    EXPECT_EQ(img->PatientDob, 315532800000);
    EXPECT_EQ(img->Eye, "OS");
    // The entry is gone after the handling, under the old name as well as the new one.
    EXPECT_EQ(CaptureMgr::WorkingFolderOriginCount(), 0u);

    // A "_" inside a surname, a first name and an EMR id: every field reads back in its place.
    ClearCalls();
    // In the file name these become O%5FBRIEN, MARY%5FANN and E%5F7%25. Without the escapes the
    // extra underscores would shift the fields behind them.
    const auto underscores =
        Page1({{"lastname", "O_BRIEN"}, {"firstname", "MARY_ANN"}, {"dob", "315532800000"}, {"emrid", "E_7%"},
               {"eye", "OD"}, {"capturedate", "1700000000000"}});
    CaptureMgr::ProcessNewImgAsync(StorageFile(Put(Working() / "SCAN2_-hfa-_.jpg")), underscores);
    const auto named = Last();
    EXPECT_EQ(named->PatientLastName, "O_BRIEN");
    EXPECT_EQ(named->PatientFirstName, "MARY_ANN");
    EXPECT_EQ(named->PatientEmrId, "E_7%");
    EXPECT_EQ(named->PatientDob, 315532800000);
    EXPECT_EQ(named->Eye, "OD");

    // An FA time: the record travels whole, the name stays.
    ClearCalls();
    auto timed = Page1({{"fatime", ""}, {"capturedate", "1700000000000"}});
    CaptureMgr::ProcessNewImgAsync(StorageFile(Put(Working() / "DOE_JANE_-hfa-_.JPG")), timed);
    // The file name has no capture date, so this value can come from the record alone.
    EXPECT_EQ(Last()->CaptureDate, 1700000000000);
    EXPECT_EQ(Last()->FATime(), "");

    // A clash: the old name, no record. A DICOM: no record either.
    ClearCalls();
    // Occupies the very name the next file would be renamed to.
    Put(Working() / (kSidecarName + ".jpg"));
    CaptureMgr::ProcessNewImgAsync(StorageFile(Put(Working() / "OTHER_-hfa-_.jpg")), kSidecar);
    EXPECT_TRUE(fs::exists(Working() / (kSidecarName + ".jpg")));
    EXPECT_EQ(Last()->PatientLastName, std::nullopt) << "the sidecar's data did not reach it";

    // No entry 1: fails with the file left in place.
    const auto kept = Put(Working() / "KEPT.jpg");
    // The record has entry 2 but no entry 1, so the lookup throws.
    EXPECT_THROW(CaptureMgr::ProcessNewImgAsync(StorageFile(kept), IndexedMetadataRecord{{2, {}}}), std::out_of_range);
    EXPECT_TRUE(fs::exists(kept));
}

TEST_F(CaptureProcessors, TiffAndPdfPagesMarkMultiPageDocumentsAndKeepEveryWaitingPage) {
    App::aAutoSave = true;
    struct Case {
        std::string name, content;
        bool pdf;
        std::optional<IndexedMetadataRecord> data;
        std::optional<std::string> imageName;
        bool renamed;
        bool pagesReported;
    };
    // A copy, because kSidecar is shared by the tests and const.
    auto marked = kSidecar;
    marked.at(1).Set("todo_split", std::string("true"));
    const std::vector<Case> cases = {
        {"one.tif", TiffBytes(1), false, {}, {}, false, false},
        {"three.TIF", TiffBytes(3), false, {}, "TODO_SPLIT", false, false},
        {"three.tif", TiffBytes(3), false, kSidecar, "TODO_SPLIT", true, false},
        {"marked.tif", TiffBytes(3), false, marked, "TODO_SPLIT", true, true},
        {"broken.tif", "no TIFF", false, kSidecar, {}, true, true},
        {"one.pdf", PdfBytes(1), true, {}, {}, false, false},
        {"two.PDF", PdfBytes(2), true, {}, "TODO_SPLIT", false, false},
        {"two.pdf", PdfBytes(2), true, kSidecar, "TODO_SPLIT", true, false},
        {"damaged.pdf", "%PDF-1.4 damaged", true, {}, {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearCalls();
        mErrors->Clear();
        const auto file = Put(Working() / c.name, c.content);
        if (c.pdf) CaptureMgr::ProcessNewPdfAsync(StorageFile(file), c.data);
        else CaptureMgr::ProcessNewTifAsync(StorageFile(file), c.data);
        const auto img = Last();
        // Stops the whole test on a null image, since the lines below dereference it.
        ASSERT_TRUE(img);
        EXPECT_EQ(img->Name, c.imageName);
        const std::string ext = file.extension().string();
        if (c.renamed) {
            // Three .tif cases expect this same name with no number added, so an earlier case's
            // file must no longer hold it in the working folder.
            EXPECT_EQ(Original(), kSidecarName + ext);
        }
        EXPECT_TRUE(Called("mark:held")) << "the worker mark is held through the handling";
        EXPECT_FALSE(CaptureMgr::IsWorkerWorking());
        // Error logs are started separately from the handling, so counting before they finish
        // could miss an entry.
        TalWinRT::Utils::WaitForStartedErrorLogs();
        const auto errors = mErrors->Entries();
        EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                                [](const auto& e) { return e.Desc == "Unable to read TIF file pages"; }),
                  c.pagesReported ? 1 : 0);
    }

    // A second page of the same exam waiting under the extracted-data name is kept.
    const auto waiting = Put(Working() / (kSidecarName + ".tif"), "waiting page");
    CaptureMgr::ProcessNewTifAsync(StorageFile(Put(Working() / "next.tif", TiffBytes(1))), kSidecar);
    // Compares the content, since a mere existence check would also pass if the new page had
    // overwritten the waiting one.
    EXPECT_EQ(TestKit::ReadFile(waiting), "waiting page");
    EXPECT_EQ(Original(), kSidecarName + " (2).tif");
    EXPECT_EQ(Last()->PatientLastName, "DOE") << "the unique name still reads back";

    // No entry 1 fails the TIFF before the hand-on; the mark is released.
    const auto kept = Put(Working() / "kept.tif", TiffBytes(1));
    EXPECT_THROW(CaptureMgr::ProcessNewTifAsync(StorageFile(kept), IndexedMetadataRecord{{2, {}}}), std::out_of_range);
    EXPECT_TRUE(fs::exists(kept));
    // The mark has to be released on the exception path as well.
    EXPECT_FALSE(CaptureMgr::IsWorkerWorking());

    // An empty PDF is dropped: nothing handed on, the status line tells.
    ClearCalls();
    const auto empty = Put(Working() / "empty.pdf", "");
    CaptureMgr::ProcessNewPdfAsync(StorageFile(empty), std::nullopt);
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(Tower(), (std::vector<std::string>{"-0kb file ignored"}));
    EXPECT_FALSE(CaptureMgr::IsWorkerWorking());
}

// Runs DICOM files through the import with a real index and store folder. The generated files are
// shared by the suite, while the repository state starts afresh for each test.
class CaptureImportDicom : public CaptureImportTest {
protected:
    // Runs the Python generator once for the suite instead of before each test; the tests take
    // their input from the result through HandleCopy.
    static void SetUpTestSuite() {
        sFixtures = new TestKit::TempDir("talvane-import-dicom");
        ImagingFixtures::RunTool({"/usr/bin/python3",
                                  (TestKit::SourceDir() / "tests/fixtures/make_dicom_fixtures.py").string(),
                                  sFixtures->Path().string()});
    }
    static void TearDownTestSuite() {
        delete sFixtures;
        sFixtures = nullptr;
    }
    void SetUp() override {
        CaptureImportTest::SetUp();
        // These instances outlive a single test, so they are reset here and again in TearDown to
        // keep one test's index from showing up in the next.
        TalWinRT::LocalDicomIndexStore::ResetInstance();
        TalWinRT::LocalDicomRepositoryService::ResetInstance();
        CaptureMgr::ReloadWorkingDicomSets();
        mDevices["CIRRUS HD-OCT"] = Platform::Runtime::Guid::NewGuid();
    }
    void TearDown() override {
        CaptureImportTest::TearDown();
        CaptureMgr::ReloadWorkingDicomSets();
        TalWinRT::LocalDicomIndexStore::ResetInstance();
        TalWinRT::LocalDicomRepositoryService::ResetInstance();
    }
    static fs::path Fixture(const std::string& name) { return sFixtures->Path() / name; }
    fs::path StoreFolder() const {
        return TalWinRT::AppFolders::PathsUnder(Platform::Storage::ApplicationData::LocalFolderPath()).DicomStore;
    }
    // The statement is placed in double quotes for the shell, so it must not contain double
    // quotes, dollar signs or backticks; single-quoted SQL text is fine. sqlite3 separates columns
    // with "|" and ends each row with a newline, which is why the expected strings look that way.
    std::string Sql(const std::string& statement) const {
        return Shell("sqlite3 '" + (StoreFolder() / "index" / "dicom-index.db").string() + "' \"" + statement + "\"");
    }
    static TestKit::TempDir* sFixtures;
};
TestKit::TempDir* CaptureImportDicom::sFixtures = nullptr;

TEST_F(CaptureImportDicom, AnInvalidInboxObjectIsQuarantinedAndTheSameByCStoreGoesOnWithoutMetadata) {
    const auto none = HandleCopy(Fixture("no-pixels.dcm"), "scan_-dicom-_.dcm");
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(Calls().empty()) << "no image";
    EXPECT_FALSE(fs::exists(Working() / "scan_-dicom-_.dcm"));
    const auto quarantined = StoreFolder() / "quarantine" / "dicom-invalid_scan_-dicom-_.dcm";
    // The log text says deleted, but that concerns the working file: its bytes must survive
    // unchanged in the quarantine folder.
    EXPECT_EQ(TestKit::ReadFile(quarantined), TestKit::ReadFile(Fixture("no-pixels.dcm")));
    EXPECT_NE(SupportLog().find("stage=dicom-invalid-deleted detail=Invalid DICOM was deleted before autosave. "
                                "exceptionType=InvalidDataException hresult=0x80004005 message=No pixel data source"),
              std::string::npos);

    // Has to come before the handling, because this entry is what sends the same invalid file on
    // instead of into quarantine.
    CaptureMgr::TrackCStoreReceivedWorkingDicom("1.2.3.dcm", "1.2.3");
    const auto img = HandleCopy(Fixture("no-pixels.dcm"), "1.2.3.dcm");
    ASSERT_TRUE(img);
    EXPECT_NE(SupportLog().find("stage=dicom-c-store-metadata-validation-fallback detail=DICOM metadata validation "
                                "failed for a C-STORE received object; original will continue to Corlane cloud "
                                "fallback. exceptionType=InvalidDataException"),
              std::string::npos);
    // The save is forced here, unlike the plain one expected when autosave is off. The file is
    // registered before the image is saved.
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"serialize", "register:1.2.3.dcm", "serialize", "unassigned:forced", "refresh"}));
    EXPECT_NE(SupportLog().find("fallback-no-metadata"), std::string::npos);
    EXPECT_FALSE(CaptureMgr::IsCStoreReceivedWorkingDicom(std::nullopt, "1.2.3.dcm")) << "the end step ran";
}

TEST_F(CaptureImportDicom, UndecodablePixelsAreFiledByTheirAttributesAndRegisteredAndDuplicatesStop) {
    const auto img = HandleCopy(Fixture("j2k-damaged.dcm"), "damaged.dcm");
    ASSERT_TRUE(img);
    EXPECT_NE(SupportLog().find("stage=dicom-extraction-failed detail=DICOM metadata extraction failed; image will "
                                "continue through fallback path. exceptionType=DicomPixelDataDecodeException"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(*img->HdImgUrl));
    EXPECT_EQ(img->PatientLastName, "DOE");
    EXPECT_EQ(img->PatientFirstName, "JOHN");
    EXPECT_EQ(img->PatientEmrId, "EMR42");
    EXPECT_EQ(img->PatientGender, true);
    EXPECT_EQ(img->Eye, "OS");
    EXPECT_EQ(Calls().at(1), "register:damaged.dcm") << "after the record written at the move";
    const auto calls = Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "device:CIRRUS HD-OCT/Ophthalmic Photography"), calls.end());
    // Comparing the whole output also proves that there is exactly one row, and that it carries
    // this image's id.
    EXPECT_EQ(Sql("SELECT source_kind, app_image_id, retention_state FROM dicom_instances"),
              "imginbox-cache|" + img->Id.ToString() + "|retained\n");

    // The same object again stops at the preflight: no second image.
    ClearCalls();
    // The copy has a different file name, so the duplicate has to be recognised by the object
    // itself.
    HandleCopy(Fixture("j2k-damaged.dcm"), "again.dcm");
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(fs::exists(Working() / "again.dcm"));
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances"), "1\n");

    // With autosave off a DICOM is not read at all.
    App::aAutoSave = false;
    ClearCalls();
    const auto unread = HandleCopy(Fixture("gray-1.dcm"), "gray.dcm");
    EXPECT_EQ(unread->ModalityName, "NEW IMAGE");
    EXPECT_EQ(unread->PatientLastName, std::nullopt);
    // Registration still takes place with autosave off, but no device lookup is recorded, in
    // contrast to the damaged file above.
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"serialize", "register:gray.dcm", "serialize", "unassigned:plain", "refresh"}));
}

} // namespace
