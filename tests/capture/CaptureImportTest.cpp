#include "CaptureImportFixture.h"

#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/repository/LocalDicomRetainedCopy.h"
#include "platform/imaging/ImagingException.h"
#include "platform/imaging/DicomStructureCheck.h"
#include "support/HostileDicom.h"
#include "platform/imaging/PdfDocument.h"
#include "platform/imaging/TiffDocument.h"
#include "platform/security/Sha256.h"

#include <sys/stat.h>

using namespace CaptureTestKit;
using Platform::Imaging::BitmapFormat;
using TalWinRT::CameraMgr;

namespace {

using Entries = std::initializer_list<std::pair<std::string, std::optional<std::string>>>;

// A PDF whose pages have the given sizes in points.
std::string PdfBytes(size_t pages) {
    std::ostringstream f;
    f << "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[";
    for (size_t i = 0; i < pages; ++i) f << (3 + i) << " 0 R ";
    f << "]/Count " << pages << ">>endobj\n";
    for (size_t i = 0; i < pages; ++i) f << (3 + i) << " 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>endobj\n";
    f << "trailer<</Root 1 0 R>>\n%%EOF\n";
    return f.str();
}

class CaptureImport : public CaptureImportTest {};

TEST_F(CaptureImport, TheRecordFollowsKindNameMarkersPresetAndExtractedData) {
    App::aAutoSave = false; // nothing read from names: the record shows the handling's own work
    struct Case {
        std::string file;
        double preset;
        std::optional<IndexedMetadataRecord> data;
        std::string modality, fileType, eye;
        std::optional<std::string> name;
        bool faMarker;
        std::optional<int64_t> captureDate; // none: the constructor's (now)
        std::optional<std::string> faTime = std::string(); // the constructor's
    };
    const std::vector<Case> cases = {
        {"SMITH_JOHN_OS.jpg", 1.0, {}, "NEW IMAGE", "JPG", "OS", {}, false, {}},
        {"SMITH_JOHN_L_1.jpeg", 1.0, {}, "NEW IMAGE", "JPEG", "OS", {}, false, {}},
        {"SMITH_R_OS.png", 1.0, {}, "NEW IMAGE", "PNG", "OS", {}, false, {}},
        {"smith_john_r.bmp", 1.0, {}, "NEW IMAGE", "BMP", "OD", {}, false, {}},
        {"SMITH_JOHN_OD_2.jps", 1.0, {}, "NEW IMAGE", "JPS", "OD", {}, false, {}},
        {"SMITH_JOHN.jpg", 1.0, {}, "NEW IMAGE", "JPG", "OU", {}, false, {}},
        {"SMITH_JOHN_OS.jpg", 2.0, {}, "NEW IMAGE", "JPG", "OD", {}, false, {}},
        {"SMITH_JOHN_OD.jpg", 0.0, {}, "NEW IMAGE", "JPG", "OS", {}, false, {}},
        {"SMITH_JOHN_OD.jpg", 3.0, {}, "NEW IMAGE", "JPG", "OU", {}, false, {}},
        {"CAMERA_shot_OD.jpg", 1.0, {}, "PHOTOGRAPHY", "JPG", "OU", {}, false, {}},
        {"CAMERA_shot.jpg", 2.0, {}, "PHOTOGRAPHY", "JPG", "OD", {}, false, {}},
        {"camera_famarker_1.jpg", 1.0, {}, "PHOTOGRAPHY", "JPG", "OU", {}, false, {}},
        {"FAMARKER_1_OS.jpg", 1.0, {}, "PHOTOGRAPHY", "JPG", "OS", {}, true, {}},
        {"DOE_JANE_PAGE_3.tif", 1.0, {}, "NEW IMAGE", "TIF", "OU", "PAGE_3", false, {}},
        {"DOE_JANE_PAGE_3.TIFF", 1.0, Page1({{"todo_split", "true"}}), "NEW IMAGE", "TIFF", "OU", "TODO_SPLIT", false, {}},
        {"report.pdf", 1.0, Page1({{"todo_split", std::nullopt}}), "NEW IMAGE", "PDF", "OU", "TODO_SPLIT", false, {}},
        {"DOE_JANE_PAGE_2.jpg", 1.0, Page1({{"todo_split", "true"}}), "NEW IMAGE", "JPG", "OU", {}, false, {}},
        {"clip.avi", 1.0, {}, "NEW IMAGE", "AVI", "OU", {}, false, {}},
        {"a.jpg", 1.0, Page1({{"capturedate", "1700000000123.9"}, {"fatime", ""}}), "NEW IMAGE", "JPG", "OU", {}, false,
         1700000000123, ""},
        {"b.jpg", 1.0, Page1({{"capturedate", " -1,234.7 "}}), "NEW IMAGE", "JPG", "OU", {}, false, -1234},
        {"c.jpg", 1.0, Page1({{"capturedate", std::nullopt}, {"fatime", "1:05"}}), "NEW IMAGE", "JPG", "OU", {}, false,
         0, "1:05"},
        {"d.jpg", 1.0, Page1({{"capturedate", "soon"}}), "NEW IMAGE", "JPG", "OU", {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " preset " + std::to_string(c.preset));
        ClearCalls();
        CaptureMgr::presetEye = c.preset;
        const auto img = Handle(c.file, "not decoded", c.data);
        ASSERT_TRUE(img);
        EXPECT_EQ(img->ModalityName, c.modality);
        EXPECT_EQ(img->FileType, c.fileType);
        EXPECT_EQ(img->Eye, c.eye);
        EXPECT_EQ(img->Name, c.name);
        EXPECT_EQ(img->IsFAMarker, c.faMarker);
        EXPECT_EQ(img->FATime(), c.faTime);
        if (c.captureDate) {
            EXPECT_EQ(img->CaptureDate, *c.captureDate);
        } else {
            EXPECT_GT(img->CaptureDate, 1600000000000);
        }
        EXPECT_EQ(img->LocationId, mLocation);
        const std::string id = img->Id.ToString();
        const fs::path inbox = mRoot.Path() / "imginbox";
        EXPECT_EQ(img->HdImgUrl, (inbox / ("HD_" + id + "." + c.fileType)).string());
        EXPECT_EQ(TestKit::ReadFile(*img->HdImgUrl), "not decoded");
        EXPECT_EQ(img->ImgUrl, (inbox / (id + ".PNG")).string());
        EXPECT_EQ(img->ThumbnailUrl, (inbox / ("THUMBNAIL_" + id + ".PNG")).string());
        EXPECT_FALSE(fs::exists(Working() / c.file)) << "the incoming file goes once its copy and record are there";
        // The record at the move, then autosave off: branch B, no diagnostic, not listed off
        // the gallery.
        EXPECT_EQ(Calls(), (std::vector<std::string>{"serialize", "serialize", "unassigned:plain", "refresh"}));
        EXPECT_EQ(Tower(), (std::vector<std::string>{"+Processing Image", "-"}));
    }
    EXPECT_EQ(SupportLog().find("fallback-no-metadata"), std::string::npos);
}

TEST_F(CaptureImport, WhatWouldFailAfterTheMoveFailsBeforeItAndLeavesTheFileInWorking) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        CaptureMgr::Metadata data;
    };
    const std::vector<Case> cases = {
        {"no entry 1", [] {}, IndexedMetadataRecord{{2, MetadataRecord{}}}},
        {"location id no GUID", [] { App::aLocationId = std::string("location-7"); }, std::nullopt},
        {"crop setting no number", [] { App::mAppSettings().Insert("pixelstocropx", "12px"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const auto file = Put(Working() / "SCAN_OD.jpg");
        EXPECT_ANY_THROW(CaptureMgr::HandleNewImgFileAsync(StorageFile(file), c.data));
        EXPECT_TRUE(fs::exists(file));
        EXPECT_TRUE(Names(mRoot.Path() / "imginbox").empty());
        App::aLocationId = mLocation.ToString();
        App::mAppSettings().Remove("pixelstocropx");
    }
    EXPECT_TRUE(Calls().empty());

    // Gone before the handling starts: a diagnostic and nothing else.
    CaptureMgr::HandleNewImgFileAsync(StorageFile(Working() / "gone.jpg"), std::nullopt);
    EXPECT_NE(SupportLog().find("stage=source-image-unavailable detail=HandleNewImgFileAsync returned because the "
                                "source image was not available. source"),
              std::string::npos);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(CaptureImport, DerivedFilesCropAndFaStampsFollowTheSettings) {
    App::aAutoSave = false;
    const std::string jpeg = Jpeg(800, 600);
    struct Case {
        std::string file;
        std::string content;
        bool thumbnails, cropAll;
        int32_t cropX, cropY;
        CameraMgr::ShootingModes mode;
        int32_t minutes, seconds, intervalMinutes, intervalSeconds;
        std::pair<uint32_t, uint32_t> hd;             // {0,0}: left as it came
        std::optional<std::pair<uint32_t, uint32_t>> thumb; // none: the thumbnail file stays empty
        std::optional<std::string> faTime, faInterval;
    };
    using M = CameraMgr::ShootingModes;
    const std::vector<Case> cases = {
        {"CAMERA_1.jpg", jpeg, true, false, 12, 0, M::FA, 3, 5, 0, 30, {776, 600}, {{388, 300}}, "3:05", "0:30"},
        {"CAMERA_2.jpg", jpeg, true, false, 0, 0, M::FA, 12, 10, 1, 0, {800, 600}, {{400, 300}}, "12:10", "1:00"},
        {"FAMARKER_3.jpg", jpeg, true, false, 12, 0, M::FA, 3, 5, 0, 30, {800, 600}, {{400, 300}}, "0:0", "0:0"},
        {"FAMARKER_4.jpg", jpeg, true, false, 0, 0, M::Color, 3, 5, 0, 30, {800, 600}, {{400, 300}}, "", ""},
        {"DEVICE_5.jpg", jpeg, true, false, 12, 0, M::None, 0, 0, 0, 0, {800, 600}, {{400, 300}}, "", ""},
        {"DEVICE_6.jpg", jpeg, true, true, 12, 10, M::None, 0, 0, 0, 0, {776, 580}, {{388, 290}}, "", ""},
        {"CAMERA_7.jpg", jpeg, false, false, 12, 0, M::FA, 3, 5, 0, 30, {776, 600}, {}, "", ""},
        // A crop that leaves no pixels is refused and the image is kept whole.
        {"CAMERA_8.jpg", jpeg, true, false, 400, 0, M::None, 0, 0, 0, 0, {800, 600}, {{400, 300}}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        App::aCreateLocalThumbnails = c.thumbnails;
        App::aAutoCropAllImages = c.cropAll;
        App::mAppSettings().Insert("pixelstocropx", std::to_string(c.cropX));
        App::mAppSettings().Insert("pixelstocropy", std::to_string(c.cropY));
        Camera()->ShootingMode = c.mode;
        Camera()->FAMinutesTotal = c.minutes;
        Camera()->FASecondsTotal = c.seconds;
        Camera()->FAMinutesInterval = c.intervalMinutes;
        Camera()->FASecondsInterval = c.intervalSeconds;
        const auto img = Handle(c.file, c.content);
        ASSERT_TRUE(img);
        EXPECT_EQ(SizeOf(*img->HdImgUrl), c.hd);
        EXPECT_EQ(fs::file_size(*img->ImgUrl), 0u) << "a JPEG has no PNG version";
        if (c.thumb) {
            EXPECT_EQ(SizeOf(*img->ThumbnailUrl), *c.thumb);
            EXPECT_EQ(FormatOf(*img->ThumbnailUrl), BitmapFormat::Jpeg) << "the thumbnail keeps the source's format";
        } else {
            EXPECT_EQ(fs::file_size(*img->ThumbnailUrl), 0u);
        }
        EXPECT_EQ(img->FATime(), c.faTime);
        EXPECT_EQ(img->FAInterval(), c.faInterval);
    }
    TalWinRT::Utils::WaitForStartedErrorLogs();
    size_t refused = 0;
    for (const auto& e : mErrors->Entries())
        refused += e.Desc.rfind("HandleNewImgFileAsync: Autocropping HD_", 0) == 0 && !e.Exception.empty();
    EXPECT_EQ(refused, 1u);
}

TEST_F(CaptureImport, PngVersionsPlaceholderAndTheKindsThatAreNeverCropped) {
    App::aAutoSave = false;
    App::aCreateLocalThumbnails = true;
    App::aAutoCropAllImages = true;
    App::mAppSettings().Insert("pixelstocropx", "2");
    const std::string placeholder = TestKit::ReadFile(TestKit::SourceDir() / "resources/Assets/PlaceholderImage.png");

    // A conversion that fails: the placeholder, no thumbnail, the HD file as it came.
    const auto dicom = Handle("scan.dcm", "no DICOM");
    EXPECT_EQ(TestKit::ReadFile(*dicom->ImgUrl), placeholder);
    EXPECT_EQ(fs::file_size(*dicom->ThumbnailUrl), 0u);

    // A PDF: converted, the thumbnail made from the PNG, the PDF itself never cropped.
    mStore->CreatePngVersion = mRealPngVersion;
    const std::string pdf = PdfBytes(1);
    const auto doc = Handle("report.pdf", pdf);
    EXPECT_EQ(TestKit::ReadFile(*doc->HdImgUrl), pdf);
    EXPECT_EQ(FormatOf(*doc->ImgUrl), BitmapFormat::Png);
    EXPECT_EQ(FormatOf(*doc->ThumbnailUrl), BitmapFormat::Png);
    const auto page = Platform::Imaging::PdfDocument::LoadFromFile(*doc->HdImgUrl).RenderPage(0);
    EXPECT_EQ(SizeOf(*doc->ImgUrl), std::make_pair(page.PixelWidth(), page.PixelHeight())) << "not cropped";
    EXPECT_EQ(SizeOf(*doc->ThumbnailUrl), SizeOf(*doc->ImgUrl));

    // A TIFF report under either extension a device writes: its page rendered, and the
    // thumbnail made from that, never the placeholder.
    const auto report = Platform::Imaging::PdfDocument::LoadFromFile(*doc->HdImgUrl).RenderPage(0);
    Platform::Imaging::TiffDocument::Page tiffPage;
    tiffPage.Width = report.PixelWidth();
    tiffPage.Height = report.PixelHeight();
    tiffPage.Rgba.assign(size_t(tiffPage.Width) * tiffPage.Height * 4, 0xFF);
    for (uint32_t y = 10; y < tiffPage.Height; y += 12)
        for (uint32_t x = 8; x + 8 < tiffPage.Width; ++x)
            for (int c = 0; c < 3; ++c) tiffPage.Rgba[(size_t(y) * tiffPage.Width + x) * 4 + c] = 0x20; // lines of text
    const auto tiffBytes = Platform::Imaging::TiffDocument::EncodePage(tiffPage);
    for (const std::string name : {"REPORT.TIF", "REPORT.TIFF", "report.tiff"}) {
        SCOPED_TRACE(name);
        const auto tiff = Handle(name, std::string(tiffBytes.begin(), tiffBytes.end()));
        ASSERT_TRUE(tiff && tiff->ImgUrl && tiff->ThumbnailUrl);
        EXPECT_TRUE(TestKit::ReadFile(*tiff->ImgUrl) != placeholder) << "the placeholder stands for the report";
        EXPECT_EQ(FormatOf(*tiff->ImgUrl), BitmapFormat::Png);
        EXPECT_EQ(FormatOf(*tiff->ThumbnailUrl), BitmapFormat::Png);
    }

    // Any other kind: no derived file is filled.
    const auto clip = Handle("CAMERA_clip.mp4", "frames");
    EXPECT_EQ(fs::file_size(*clip->ImgUrl), 0u);
    EXPECT_EQ(fs::file_size(*clip->ThumbnailUrl), 0u);
    EXPECT_EQ(TestKit::ReadFile(*clip->HdImgUrl), "frames");
}

// A JPEG Baseline DICOM's rendition is cropped and scaled from one decode of its frame; a
// crop that leaves no pixels takes the usual road and keeps the rendition whole.
TEST_F(CaptureImport, ADicomRenditionIsCroppedAndScaledFromItsFrame) {
    App::aAutoSave = false;
    App::aCreateLocalThumbnails = true;
    App::aAutoCropAllImages = true;
    TestKit::TempDir dir;
    std::ofstream(dir.Path() / "q.jpg", std::ios::binary) << Jpeg(80, 60);
    mStore->CreateCroppedDicomPngVersion = mRealCroppedDicomPng;
    mStore->CreatePngVersion = [this](const StorageFile& source, const Platform::Runtime::Guid& id) {
        Note("png-version");
        return mRealPngVersion(source, id);
    };
    const struct {
        int32_t cropX, cropY;
        std::pair<uint32_t, uint32_t> rendition;
        bool fromFrame; // none: the rendition was made whole first
    } cases[] = {{4, 2, {72, 56}, true}, {0, 0, {80, 60}, false}, {40, 0, {80, 60}, false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cropX);
        App::mAppSettings().Insert("pixelstocropx", std::to_string(c.cropX));
        App::mAppSettings().Insert("pixelstocropy", std::to_string(c.cropY));
        ClearCalls();
        // A new object each time (img2dcm gives each its own UIDs): a second copy of one
        // already kept would stop as retained.
        ImagingFixtures::RunTool({"img2dcm", (dir.Path() / "q.jpg").string(), (dir.Path() / "q.dcm").string()});
        const std::string dicom = TestKit::ReadFile(dir.Path() / "q.dcm");
        const auto img = Handle("scan" + std::to_string(n++) + ".dcm", dicom);
        ASSERT_TRUE(img);
        EXPECT_EQ(TestKit::ReadFile(*img->HdImgUrl), dicom) << "the DICOM itself is never cropped";
        EXPECT_EQ(FormatOf(*img->ImgUrl), BitmapFormat::Png);
        EXPECT_EQ(SizeOf(*img->ImgUrl), c.rendition);
        EXPECT_EQ(FormatOf(*img->ThumbnailUrl), BitmapFormat::Png);
        EXPECT_EQ(SizeOf(*img->ThumbnailUrl), c.rendition);
        const auto calls = Calls();
        EXPECT_EQ(std::find(calls.begin(), calls.end(), "png-version") == calls.end(), c.fromFrame);
        // The crop is taken from the frame's edges: the quadrants keep their colours at the
        // rendition's corners.
        const auto frame = Platform::Imaging::BitmapDecoder::CreateFromFile(dir.Path() / "q.jpg").GetPixelData();
        const auto rendition = Platform::Imaging::BitmapDecoder::CreateFromFile(*img->ImgUrl).GetPixelData();
        const auto pixel = [](const Platform::Imaging::SoftwareBitmap& b, uint32_t x, uint32_t y) {
            const uint8_t* p = &b.Pixels()[(static_cast<size_t>(y) * b.PixelWidth() + x) * 4];
            return std::array<int, 3>{p[0], p[1], p[2]};
        };
        const auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
            for (int i = 0; i < 3; ++i)
                if (std::abs(a[i] - b[i]) > 40) return false;
            return true;
        };
        const uint32_t dx = c.rendition.first == 80 ? 0 : static_cast<uint32_t>(c.cropX);
        const uint32_t dy = c.rendition.first == 80 ? 0 : static_cast<uint32_t>(c.cropY);
        const uint32_t w = c.rendition.first, h = c.rendition.second;
        for (const auto& [x, y] : {std::pair<uint32_t, uint32_t>{1, 1}, {w - 2, 1}, {1, h - 2}, {w - 2, h - 2}}) {
            EXPECT_TRUE(near(pixel(rendition, x, y), pixel(frame, x + dx, y + dy))) << x << "," << y;
        }
    }
}

// The listener hands in a working file that is another name of the hub's retained copy; the
// import makes the HD file a third name of it instead of copying the instance, and whatever
// the road does with its names, the retained copy stays as it was filed.
TEST_F(CaptureImport, AReceivedInstancesHdFileIsTheRetainedFileUnderAnotherName) {
    App::aAutoSave = false;
    TestKit::ScopedDataRoot data;
    TalWinRT::LocalDicomIndexStore::ResetInstance();
    TalWinRT::LocalDicomRepositoryService::ResetInstance();
    CaptureMgr::ReloadWorkingDicomSets();
    TestKit::TempDir dir;
    std::ofstream(dir.Path() / "q.jpg", std::ios::binary) << Jpeg(80, 60);
    const auto makeDicom = [&](const std::string& name) {
        ImagingFixtures::RunTool({"img2dcm", (dir.Path() / "q.jpg").string(), (dir.Path() / name).string()});
        return dir.Path() / name;
    };
    const auto inodeOf = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    };

    // Retained and handed in as the listener does: sealed read-only, the working file a
    // second name of the retained file.
    const fs::path received = makeDicom("received.dcm");
    ASSERT_TRUE(TalWinRT::LocalDicomRepositoryService::Instance()->TryRegisterCachedDicomAsync(
        received, std::string("OCTSCAN"), Platform::Runtime::Guid::Empty(), std::string("dicom-c-store")));
    const std::string sop = TalWinRT::LocalDicomRetainedCopy(received).GetString(0x0008, 0x0018).value_or("");
    const auto row = TalWinRT::LocalDicomIndexStore::Instance()->TryGetInstanceAsync(sop);
    ASSERT_TRUE(row);
    const fs::path retained = row->FilePath;
    fs::permissions(retained, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string bytes = TestKit::ReadFile(retained);
    const auto mode = fs::status(retained).permissions();
    fs::create_hard_link(retained, Working() / (sop + ".dcm"));
    CaptureMgr::TrackCStoreReceivedWorkingDicom(sop + ".dcm", sop);

    CaptureMgr::HandleNewImgFileAsync(StorageFile(Working() / (sop + ".dcm")), std::nullopt);
    const auto img = Last();
    ASSERT_TRUE(img && img->HdImgUrl);
    const fs::path hd = *img->HdImgUrl;
    EXPECT_EQ(inodeOf(hd), inodeOf(retained)) << "the HD file is a copy";
    EXPECT_FALSE(fs::exists(Working() / (sop + ".dcm")));
    EXPECT_EQ(fs::hard_link_count(retained), 2u);
    EXPECT_EQ(fs::status(retained).permissions(), mode);
    const auto after = TalWinRT::LocalDicomIndexStore::Instance()->TryGetInstanceAsync(sop);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->FilePath, row->FilePath);
    EXPECT_EQ(after->ContentSha256, row->ContentSha256);
    EXPECT_TRUE(fs::is_empty(TalWinRT::LocalDicomRepositoryService::StagingFolderPath()));

    // The road's name is renamed and removed as an image's file is; the retained copy
    // keeps its bytes and its hash.
    const fs::path moved = hd.parent_path() / ("moved-" + hd.filename().string());
    fs::rename(hd, moved);
    fs::remove(moved);
    EXPECT_EQ(TestKit::ReadFile(retained), bytes);
    EXPECT_EQ(Platform::Security::Sha256::HashFileHex(retained), row->ContentSha256);
    EXPECT_EQ(fs::hard_link_count(retained), 1u);

    // Any other DICOM is still copied: its HD file is its own, the owner's alone.
    ClearCalls();
    const auto other = HandleCopy(makeDicom("inbox.dcm"), "scan.dcm");
    ASSERT_TRUE(other && other->HdImgUrl);
    EXPECT_EQ(fs::hard_link_count(*other->HdImgUrl), 1u);
    EXPECT_EQ(fs::status(*other->HdImgUrl).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    TalWinRT::LocalDicomIndexStore::ResetInstance();
    TalWinRT::LocalDicomRepositoryService::ResetInstance();
    CaptureMgr::ReloadWorkingDicomSets();
}

TEST_F(CaptureImport, ImageFileOperationsCropAndScaleInTheSourcesFormat) {
    TestKit::TempDir dir;
    struct Size {
        int w, h;
        uint32_t tw, th;
    };
    for (const auto& s : std::vector<Size>{{4000, 3000, 250, 187}, {800, 600, 400, 300}, {1000, 200, 1000, 200},
                                           {160, 160, 160, 160}, {120, 90, 120, 90}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const auto src = dir.Path() / "src.png";
        ImagingFixtures::SaveWithQt(ImagingFixtures::Quadrants(s.w, s.h), src, "png");
        const StorageFile thumb(dir.Path() / "THUMBNAIL.PNG");
        EXPECT_EQ(CaptureMgr::CreateThumbnail(StorageFile(src), thumb).Path(), thumb.Path());
        EXPECT_EQ(SizeOf(thumb.Path()), std::make_pair(s.tw, s.th));
    }

    // 10 and 20 off a 1000 x 800 BMP: 980 x 760 whose first pixel was at (10, 20).
    QImage marked(1000, 800, QImage::Format_RGB32);
    marked.fill(QColor(0, 0, 0));
    marked.setPixelColor(10, 20, QColor(255, 0, 0));
    const auto bmp = dir.Path() / "shot.bmp";
    ImagingFixtures::SaveWithQt(marked, bmp, "bmp");
    CaptureMgr::CropImageFileAsync(StorageFile(bmp), 10, 20, 0, 0);
    const auto cropped = Platform::Imaging::BitmapDecoder::CreateFromFile(bmp);
    EXPECT_EQ(cropped.DecoderFormat(), BitmapFormat::Bmp);
    EXPECT_EQ(SizeOf(bmp), std::make_pair(980u, 760u));
    EXPECT_STREQ(ImagingFixtures::Name(ImagingFixtures::At(cropped.GetPixelData(), 0, 0)), "red");

    // No crop still re-encodes; a crop of half the image or more is refused, file intact.
    const auto before = TestKit::ReadFile(bmp);
    CaptureMgr::CropImageFileAsync(StorageFile(bmp), 0, 0, 0, 0);
    EXPECT_EQ(SizeOf(bmp), std::make_pair(980u, 760u));
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{490, 0}, {0, 380}, {600, 600}}) {
        const auto kept = TestKit::ReadFile(bmp);
        EXPECT_THROW(CaptureMgr::CropImageFileAsync(StorageFile(bmp), x, y, 0, 0), Platform::Imaging::ImagingException);
        EXPECT_EQ(TestKit::ReadFile(bmp), kept);
    }
    (void)before;
}

} // namespace

// DICOM files that overflow the stack of DCMTK's parser (8,000 nested sequences, Pixel Data
// that is a sequence nesting 20,000 levels, 20,005 levels behind a meta group length that
// ends the group early, and the nests behind a transfer syntax DCMTK reads otherwise than it
// is written: a UID ending in a tab or with a space inside, a syntax's name, an LO; and a
// deflated data set that inflates to exactly the bound at an element's end and nests 40,000
// levels after it): on the import road each is refused unparsed, gets the placeholder like
// any unreadable DICOM, and the process goes on.
TEST_F(CaptureImport, DeeplyNestedDicomFilesAreRefusedUnparsedAndGetThePlaceholder) {
    App::aAutoSave = false;
    App::aCreateLocalThumbnails = true;
    mStore->CreatePngVersion = mRealPngVersion;
    const std::string placeholder = TestKit::ReadFile(TestKit::SourceDir() / "resources/Assets/PlaceholderImage.png");
    std::vector<TestKit::HostileDicom::NamedFile> cases = {
        {"nested.dcm", TestKit::HostileDicom::NestedSequences(8000)},
        {"pixel-sequence.dcm", TestKit::HostileDicom::PixelDataNest(20000, "SQ")},
        {"meta-hiding.dcm", TestKit::HostileDicom::MetaGroupLengthHiding(20005)},
    };
    for (auto& f : TestKit::HostileDicom::SyntaxHidingFiles()) cases.push_back(std::move(f));
    cases.push_back({"deflated-past-the-bound.dcm",
                     TestKit::HostileDicom::DeflatedPastTheBound(Platform::Imaging::DicomStructureCheck::MaxInflatedBytes, 40000)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto img = Handle(c.Name, std::string(c.Bytes.begin(), c.Bytes.end()));
        ASSERT_TRUE(img);
        EXPECT_EQ(TestKit::ReadFile(*img->ImgUrl), placeholder);
        EXPECT_EQ(TestKit::ReadFile(*img->HdImgUrl).size(), c.Bytes.size());
    }
}

namespace {

// A working file that became an image but would not go afterwards stays in the working
// folder: a later pass of the same process imports it no second time, tries its delete
// again, and leaves a new file of the same name to be imported as the new file it is.
TEST_F(CaptureImport, AWorkingFileThatWouldNotGoIsImportedOnce) {
    CaptureMgr::ProcessorRoutes routes;
    routes.Img = [](const StorageFile& f, const CaptureMgr::Metadata& m) { CaptureMgr::HandleNewImgFileAsync(f, m); };
    CaptureMgr::SetProcessorRoutes(routes);
    const fs::path file = Working() / "DOE_JANE_Q_4711_19800517_F_MAC_20210517103215_OD_-cirrus-_.jpg";
    const fs::path away = mRoot.Path() / "away.jpg";
    const auto hdFiles = [this] {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(mRoot.Path() / "imginbox")) n += e.path().filename().string().rfind("HD_", 0) == 0;
        return n;
    };
    Put(file, "first");
    // A folder in the file's place is what the delete meets; the file is back afterwards, as
    // it was imported.
    CaptureMgr::RoadStepHookForTesting = [&](const char* at) {
        if (std::string(at) == "record-written") {
            fs::rename(file, away);
            fs::create_directories(file / "busy");
        } else if (std::string(at) == "working-deleted") {
            fs::remove_all(file);
            fs::rename(away, file);
        }
    };
    Pass();
    CaptureMgr::RoadStepHookForTesting = nullptr;
    ASSERT_TRUE(fs::exists(file));
    ASSERT_EQ(hdFiles(), 1u);

    Pass();
    EXPECT_EQ(hdFiles(), 1u) << "imported a second time";
    EXPECT_FALSE(fs::exists(file)) << "its delete was tried again";
    Pass();
    EXPECT_EQ(hdFiles(), 1u);

    // A new file under the name is a new image.
    Put(file, "second");
    Pass();
    EXPECT_EQ(hdFiles(), 2u);
    EXPECT_FALSE(fs::exists(file));
}

} // namespace

namespace {

// An angiography picture whose import the disk refused waits in the working folder for the
// pause; its sidecar, which alone holds the angiography time and capture date, waits with it,
// and the retried image has both.
TEST_F(CaptureImport, ADeferredImageKeepsItsSidecarForTheRetry) {
    CaptureMgr::ProcessorRoutes routes;
    routes.Img = [](const StorageFile& f, const CaptureMgr::Metadata& m) { CaptureMgr::ProcessNewImgAsync(f, m); };
    routes.ImageInfo = [](const StorageFile& f) { return CaptureMgr::ProcessNewImageInfoAsync(f); };
    CaptureMgr::SetProcessorRoutes(routes);
    bool refuse = true;
    mStore->SerializeUnsavedImg = [&](const Img&) {
        Note("serialize");
        return !refuse;
    };
    const fs::path image = Working() / "X_-canon-_.JPG";
    const fs::path sidecar = Working() / "X.JPG_-canon-_.imageinfo";
    Put(image, Jpeg(64, 48));
    Put(sidecar, "imagecomments=Timer:00:35:12\r\nCaptureDate=6/01/2024 9:30:00 AM\r\n");
    Pass();
    ASSERT_TRUE(fs::exists(image)) << "deferred";
    EXPECT_TRUE(fs::exists(sidecar)) << "the sidecar waits with its image";

    // A pass within the pause (the disk has room again) takes neither, from either side.
    refuse = false;
    ClearCalls();
    mClock->AdvanceBy(CaptureMgr::SidecarWait);
    Pass();
    EXPECT_TRUE(fs::exists(image)) << "taken through its sidecar before its pause passed";
    EXPECT_TRUE(fs::exists(sidecar));
    EXPECT_TRUE(Last() == nullptr) << "an image was stored";

    mClock->AdvanceBy(CaptureMgr::IntakeRetryPause);
    Pass();
    EXPECT_FALSE(fs::exists(image));
    EXPECT_FALSE(fs::exists(sidecar));
    const auto img = Last();
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->FATime(), std::optional<std::string>("00:35"));
    EXPECT_NE(img->CaptureDate, 0);
    Pass();
    EXPECT_EQ(Names(Working()), std::vector<std::string>{}) << "nothing set aside";
    EXPECT_EQ(Count(SupportLog(), "sidecar-orphan-set-aside"), 0u);
}

} // namespace
