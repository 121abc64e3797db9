/*
 * Drives MaterializeImageForDirectoryExportAsync with hand-built image records and checks what
 * comes back: a result object, or a failure code with its detail and a line in the support log. A
 * test publishes bytes in the simulated blob store, puts the resulting address on an image and
 * hands that image to the bridge. The first test walks through the failures, then one TIFF that
 * succeeds, then the disabled setting. The second follows an address with encoded parent folders
 * and looks at where the cached file ends up.
 */
#include "dicomhub/services/CloudBridgeTestSupport.h"

#include "platform/imaging/ImagingFixtures.h"
#include "platform/imaging/TiffDocument.h"

using namespace CloudBridgeTest;
using namespace TalWinRT;
using Platform::Runtime::Guid;

namespace {

class DirectoryExportTest : public CloudBridgeFixture {
protected:
    // Builds a record in memory that belongs to the fixture's patient. It is marked not dirty
    // because a dirty image is refused before its address matters; nullopt for hd gives an image
    // with no address.
    std::shared_ptr<Img> Image(const std::string& fileType, const std::optional<std::string>& hd) {
        auto img = std::make_shared<Img>();
        img->PatientId = Guid::ParseOrEmpty(patientId);
        img->FileType = fileType;
        img->HdImgUrl = hd;
        img->IsDirty = false;
        return img;
    }
    // GoogleTest constructs a new fixture for each test, so this initializer adds the patient
    // before the test body runs, and after the base fixture is ready.
    std::string patientId = AddPatient("Roe", "Ann", "EMR-3");
};

TEST_F(DirectoryExportTest, EachFailureHasItsCodeAndLine) {
    const std::string study = "1.2.826.0.1.3680043.10.2.1";
    // Encodes one uniform page of 6 by 4 pixels, four bytes each, so 96 bytes of 120. The result
    // becomes a std::string so that it can be served like the text bodies below.
    const auto tiffBytes = [] {
        Platform::Imaging::TiffDocument::Page page;
        page.Width = 6;
        page.Height = 4;
        page.Rgba.assign(6 * 4 * 4, 120);
        const auto bytes = Platform::Imaging::TiffDocument::EncodePage(page);
        return std::string(bytes.begin(), bytes.end());
    }();

    struct Case {
        const char* name;
        // A factory rather than a ready image, so that blobs are served and tags set only when the
        // case's turn comes, under its own trace.
        std::function<std::shared_ptr<Img>()> image;
        const char* code;
        // An empty detail means that the text is not compared; the decode failure uses this.
        std::string detail;
        std::string line; // part of the support line
    };
    std::vector<Case> cases = {
        {"missing image", [] { return std::shared_ptr<Img>(); }, "missing-image", "Image is missing or has an empty ID.",
         "stage=cloud-materialize-directory-export-unavailable level=unknown studyInstanceUid=(none) seriesInstanceUid=(none) "
         "sopInstanceUid=(none) imageId=(none) detail=missing-image"},
        {"hidden", [&] { auto i = Image("JPG", Serve("h.jpg", tiffBytes)); i->IsHidden = true; return i; }, "image-not-exportable",
         "Image is hidden, dirty, or missing export identity.", "detail=image-not-exportable"},
        {"video", [&] { return Image(" mp4 ", std::nullopt); }, "unsupported-native-file-type",
         "unsupported-native-file-type fileType=mp4", "stage=cloud-materialize-directory-export-unavailable level=Image"},
        {"DICOM without tags", [&] { return Image("DCM", Serve("x.dcm", "x")); }, "identity-unavailable",
         "No DICOM or virtual DICOM identity could be resolved for this image.", "detail=identity-unavailable"},
        {"DICOM with a relative address", [&] {
             // The tags set next give this image an identity. Without them it would stop at
             // identity-unavailable, as the case above does, and never reach the check of the
             // address.
             auto i = Image("DCM", std::string("images/relative.dcm"));
             SetTags(i->Id.ToString(), study, "1.2.9", "1.2.9.1");
             return i;
         }, "cloud-original-url-unavailable", "Original DICOM is not downloadable. hdUrlState=invalid-or-relative",
         "detail=cloud-original-url-unavailable hdUrlState=invalid-or-relative"},
        {"DICOM download fails", [&] {
             // Nothing is stored under this path, so the address is well formed and the download
             // itself is what fails.
             auto i = Image("DCM", store.ReadUrl("/images/absent.dcm"));
             SetTags(i->Id.ToString(), study, "1.2.9", "1.2.9.2");
             return i;
         }, "cloud-original-download-failed",
         "Cloud original DICOM could not be downloaded or cached. hdUrlState=query-token-canonicalizable",
         "detail=cloud-download-failed hdUrlState=query-token-canonicalizable"},
        {"DICOM that is no DICOM", [&] {
             // The download succeeds here, which moves the failure on to reading the cached file
             // as DICOM.
             auto i = Image("DCM", Serve("fake.dcm", "not a dicom file"));
             SetTags(i->Id.ToString(), study, "1.2.9", "1.2.9.3");
             return i;
         }, "cloud-original-not-dicom", "Cloud original materialized but could not be read as DICOM.",
         "detail=cloud-original-not-dicom path="},
        {"picture without any address", [&] { return Image("PNG", std::nullopt); }, "generated-wrapper-not-eligible",
         "generated-wrapper-not-eligible fileType=PNG",
         "detail=generated-wrapper-not-eligible detail=generated-wrapper-not-eligible fileType=PNG"},
        {"picture that does not decode", [&] { return Image("PNG", Serve("broken.png", "no picture")); },
         "generated-wrapper-decode-exception", "", "detail=generated-wrapper-decode-exception sourceUrlKind=hd sourceFileType=.png"},
        {"PDF download fails", [&] { return Image("PDF", store.ReadUrl("/images/absent.pdf")); },
         "virtual-pdf-source-download-failed", "virtual-pdf-source-download-failed sourceUrlState=query-token-canonicalizable",
         "detail=virtual-pdf-source-download-failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = Bridge().MaterializeImageForDirectoryExportAsync(nullptr, c.image());
        EXPECT_FALSE(result.Instance);
        EXPECT_EQ(result.FailureCode, c.code);
        if (!c.detail.empty()) { EXPECT_EQ(result.FailureDetail, c.detail); }
        EXPECT_TRUE(AnyLineContains(SupportLines("DicomRetrieve"), c.line)) << c.line;
    }

    // A TIFF becomes a Secondary Capture wrapper; the image's own patient stands in for a missing record.
    const auto tiff = Bridge().MaterializeImageForDirectoryExportAsync(nullptr, Image("TIFF", Serve("scan.tif", tiffBytes)));
    // Fatal on purpose, since the following lines dereference the instance.
    ASSERT_TRUE(tiff.Instance) << tiff.FailureDetail.value_or("");
    EXPECT_EQ(tiff.Instance->SopClassUid, "1.2.840.10008.5.1.4.1.1.7");
    EXPECT_EQ(tiff.Instance->SourceAccessTier, "unknown");
    const std::string& detail = *tiff.Instance->MaterializationDetail;
    // The suffix is 17 characters long: a space, six letters, the equals sign and nine letters.
    EXPECT_EQ(detail.substr(detail.size() - 17), " export=directory");
    // Reads the written file with a separate tool, so the patient ID and name are checked in the
    // file itself and not just in the returned object.
    const auto [status, dump] = RunTool("dcmdump '" + *tiff.Instance->FilePath + "'");
    EXPECT_NE(dump.find("(0010,0020) LO [EMR-3]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("[Roe^Ann]"), std::string::npos);

    // Comes last because the calls above need materialization switched on.
    TalWinRT::DicomConfigService::SetCloudQueryRetrieveMaterializationEnabled(false);
    // Taken before the call, so that the comparison at the end shows that a disabled export does
    // not even fetch the blob.
    const size_t blobRequests = store.RequestCount();
    const auto off = Bridge().MaterializeImageForDirectoryExportAsync(nullptr, Image("JPG", Serve("off.jpg", tiffBytes)));
    EXPECT_EQ(off.FailureCode, "cloud-materialization-disabled");
    EXPECT_EQ(off.FailureDetail, "Cloud query/retrieve materialization is disabled.");
    EXPECT_TRUE(AnyLineContains(SupportLines("DicomRetrieve"), "stage=cloud-materialize-directory-export-skip"));
    EXPECT_EQ(store.RequestCount(), blobRequests);
}

TEST_F(DirectoryExportTest, AHostileCacheNameStaysInTheInbox) {
    // The cloud decides the address; its last segment must not walk out of the image cache.
    const std::string bytes = Encoded(ImagingFixtures::Quadrants(8, 8), "png");
    // %2F is an encoded slash, so the name is a single segment in the address but turns into
    // ../../escape.png once decoded.
    store.PutBlob("/images/..%2F..%2Fescape.png", bytes);
    const auto img = Image("PNG", store.ReadUrl("/images/..%2F..%2Fescape.png"));
    const auto result = Bridge().MaterializeImageForDirectoryExportAsync(nullptr, img);
    // The walk starts two levels above the inbox, exactly where two parent steps from the inbox
    // would have put the file.
    for (const auto& e : fs::recursive_directory_iterator(inbox.parent_path().parent_path())) {
        EXPECT_NE(e.path().filename(), "escape.png") << e.path();
        // The cache may rename the file; whatever still carries the word must lie directly in the
        // inbox.
        if (e.path().filename().string().find("escape") != std::string::npos) {
            EXPECT_EQ(e.path().parent_path(), inbox) << e.path();
        }
    }
    ASSERT_TRUE(result.Instance) << result.FailureDetail.value_or("");
    EXPECT_EQ(fs::path(*result.Instance->FilePath).parent_path(), inbox);
}

} // namespace
