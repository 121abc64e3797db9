/*
 * Checks how PNG renditions of DICOM, PDF and TIFF images are made, found again and renewed. The
 * suite builds its fixtures once with external tools; a test copies one into the inbox and hands
 * it to ImgLoadMgr, which puts the rendition beside it under the image's id. CreatePngVersion
 * makes a rendition, while GetPngVersion returns the cached one unless it is stale or a
 * placeholder. Results are checked by pixels, sizes, dates and directory contents, so stray files
 * count as failures in some tests.
 */
#include "storage/ImgLoadMgr.h"

#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/TiffDocument.h"
#include "storage/ImageCacheTestSupport.h"

#include <QImage>

#include <chrono>
#include <fstream>

using namespace TalWinRT;
using namespace ImageCacheTest;
using ImagingFixtures::ReadBytes;
using ImagingFixtures::RunTool;
using ImagingFixtures::WriteBytes;
using Platform::Imaging::BitmapDecoder;
using Platform::Storage::StorageFile;

namespace {

std::string Lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A PDF whose pages have the given sizes in points.
void WritePdf(const fs::path& file, const std::vector<std::pair<int, int>>& pages) {
    std::ofstream f(file);
    f << "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[";
    for (size_t i = 0; i < pages.size(); ++i) f << (3 + i) << " 0 R ";
    f << "]/Count " << pages.size() << ">>endobj\n";
    for (size_t i = 0; i < pages.size(); ++i) {
        f << (3 + i) << " 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 " << pages[i].first << " " << pages[i].second
          << "]>>endobj\n";
    }
    f << "trailer<</Root 1 0 R>>\n%%EOF\n";
}

// The fixture directory is shared by all tests of the suite and must stay unchanged. Tests work on
// copies in the inbox and put their own made-up files in scratch.
class ImgRenditionTest : public ImageCacheFixture {
protected:
    static void SetUpTestSuite() {
        sFixtures = new TestKit::TempDir("talvane-rendition-fixtures");
        const fs::path dir = sFixtures->Path();
        RunTool({"/usr/bin/python3", TALVANE_SOURCE_DIR "/tests/fixtures/make_dicom_fixtures.py", dir.string()});
        // Must exist before img2dcm runs, which wraps this JPEG in a DICOM file.
        ImagingFixtures::SaveWithQt(ImagingFixtures::Quadrants(80, 60), dir / "quadrants.jpg", "jpeg", 95);
        RunTool({"img2dcm", (dir / "quadrants.jpg").string(), (dir / "jpeg-baseline.dcm").string()});
        // The two pages differ in size, so rendering the wrong one shows up in the size of the
        // result.
        WritePdf(dir / "two-pages.pdf", {{144, 72}, {72, 288}});
        RunTool({"pdf2dcm", (dir / "two-pages.pdf").string(), (dir / "pdf.dcm").string()});

        // Three pages of other sizes; the first has alpha, 150 DPI and a quarter turn.
        std::vector<std::string> cmd = {"tiffcp"};
        const uint32_t sizes[3][2] = {{40, 30}, {20, 20}, {10, 50}};
        for (int p = 0; p < 3; ++p) {
            Platform::Imaging::TiffDocument::Page page;
            page.Width = sizes[p][0];
            page.Height = sizes[p][1];
            page.HasAlpha = p == 0;
            page.DpiX = page.DpiY = p == 0 ? 150.0 : 72.0;
            page.Orientation = p == 0 ? 6 : 1;
            // Four bytes per pixel: the first page takes 40 * 30 * 4 = 4800 bytes. Green and blue
            // stay zero; the loop below sets red and alpha.
            page.Rgba.assign(size_t{page.Width} * page.Height * 4, 0);
            for (size_t i = 0; i < page.Rgba.size(); i += 4) {
                page.Rgba[i] = 200;
                // Half-transparent on the first page and opaque on the others, so a lost alpha
                // channel or a wrong page can be told from a single pixel.
                page.Rgba[i + 3] = p == 0 ? 128 : 255;
            }
            const fs::path single = dir / ("page-" + std::to_string(p) + ".tif");
            WriteBytes(single, Platform::Imaging::TiffDocument::EncodePage(page));
            // Tag 274 is the TIFF orientation. Value 6 means that the stored rows have to be
            // turned a quarter to stand upright, so 40 x 30 is shown as 30 x 40.
            if (page.Orientation != 1) RunTool({"tiffset", "-s", "274", std::to_string(page.Orientation), single.string()});
            cmd.push_back(single.string());
        }
        // tiffcp takes its last argument as the output, so this comes after the inputs. The order
        // of the inputs is the order of the pages.
        cmd.push_back((dir / "three-pages.tif").string());
        RunTool(cmd);
    }
    static void TearDownTestSuite() {
        delete sFixtures;
        sFixtures = nullptr;
    }

    // A copy of a fixture in the cache, as the capture pipeline leaves it.
    StorageFile Cached(const std::string& fixture, const std::string& as = {}) {
        const fs::path target = inbox / (as.empty() ? fixture : as);
        fs::copy_file(sFixtures->Path() / fixture, target, fs::copy_options::overwrite_existing);
        return StorageFile(target);
    }

    static Img NewImg(const std::string& fileType) {
        Img img;
        // A new id per call keeps the renditions of different images apart, since the id is their
        // file name.
        img.Id = Utils::GenerateSequentialUuid(Utils::SequentialGuidType::SequentialAtEnd);
        img.FileType = fileType;
        return img;
    }

    // DCMTK's own render of one frame (zero-based), the reference for ours.
    QImage Dcm2Png(const std::string& fixture, uint32_t frame) {
        const fs::path out = scratch / (fixture + "-" + std::to_string(frame) + ".png");
        RunTool({"dcm2pnm", "--write-png", "--frame", std::to_string(frame + 1), (sFixtures->Path() / fixture).string(),
                 out.string()});
        return QImage(QString::fromStdString(out.string())).convertToFormat(QImage::Format_RGB32);
    }

    static QImage Png(const StorageFile& file) {
        return QImage(QString::fromStdString(file.Path().string()));
    }

    static TestKit::TempDir* sFixtures;
};

TestKit::TempDir* ImgRenditionTest::sFixtures = nullptr;

TEST_F(ImgRenditionTest, DicomRenditionShowsTheMiddleFrame) {
    struct Case {
        const char* fixture;
        uint32_t frame;
    };
    // The expected index is the frame count halved and rounded down: 1 gives 0, 4 gives 2 and 5
    // gives 2.
    for (const Case c : {Case{"gray-1.dcm", 0}, Case{"gray-4.dcm", 2}, Case{"gray-5.dcm", 2}}) {
        SCOPED_TRACE(c.fixture);
        const Img img = NewImg("DCM");
        auto rendition = ImgLoadMgr().CreatePngVersion(Cached(c.fixture), img.Id);
        ASSERT_TRUE(rendition);
        // The id is in lower case but the extension in upper case. On a case-sensitive file system
        // both matter.
        EXPECT_EQ(rendition->Name(), Lower(img.Id.ToString()) + ".PNG");
        EXPECT_EQ(Png(*rendition).convertToFormat(QImage::Format_RGB32), Dcm2Png(c.fixture, c.frame));
    }
}

TEST_F(ImgRenditionTest, JpegBaselineDicomKeepsItsOwnPicture) {
    const Img img = NewImg("DCM");
    auto rendition = ImgLoadMgr().CreatePngVersion(Cached("jpeg-baseline.dcm"), img.Id);
    ASSERT_TRUE(rendition);
    const auto bitmap = BitmapDecoder::CreateFromFile(rendition->Path()).GetPixelData();
    ASSERT_EQ(bitmap.PixelWidth(), 80u);
    ASSERT_EQ(bitmap.PixelHeight(), 60u);
    // Colours are compared by name because JPEG is lossy. The two points lie in opposite corners,
    // well away from the borders between quadrants, where colours bleed, and together they would
    // also reveal a turned picture.
    EXPECT_STREQ(ImagingFixtures::Name(ImagingFixtures::At(bitmap, 5, 5)), "red");
    EXPECT_STREQ(ImagingFixtures::Name(ImagingFixtures::At(bitmap, 75, 55)), "white");
}

TEST_F(ImgRenditionTest, PdfAndTiffRenditionsAreTheirFirstPage) {
    ImgLoadMgr loader;
    // 144 x 72 points at 96 DPI.
    auto pdf = loader.CreatePngVersion(Cached("two-pages.pdf", "report.PDF"), NewImg("PDF").Id);
    ASSERT_TRUE(pdf);
    // A point is 1/72 inch, so 144 * 96 / 72 = 192 and 72 * 96 / 72 = 96. The second page would
    // give 96 x 384.
    EXPECT_EQ(Png(*pdf).size(), QSize(192, 96));

    auto tif = loader.CreatePngVersion(Cached("three-pages.tif", "scan.TIF"), NewImg("TIF").Id);
    ASSERT_TRUE(tif);
    const auto decoder = BitmapDecoder::CreateFromFile(tif->Path());
    EXPECT_EQ(decoder.DecoderFormat(), Platform::Imaging::BitmapFormat::Png);
    EXPECT_EQ(decoder.PixelWidth(), 30u) << "the page is turned upright";
    EXPECT_EQ(decoder.PixelHeight(), 40u);
    EXPECT_TRUE(decoder.HasAlpha());
    // PNG keeps its resolution in whole pixels per metre. 150 DPI is about 5905.5, stored as 5906
    // and read back as about 150.01, so an exact comparison would fail.
    EXPECT_NEAR(decoder.DpiX(), 150.0, 0.5);
    EXPECT_NEAR(decoder.DpiY(), 150.0, 0.5);
    // The alpha given to the first page; the other pages have 255.
    EXPECT_EQ(decoder.GetPixelData().PixelAt(3, 3)[3], 128);
}

// A conversion that fails must return nothing, leave no partial file, and not touch a rendition
// that already exists. A JPEG gets no rendition at all and goes through the same checks.
TEST_F(ImgRenditionTest, FailedConversionsAndOtherTypesLeaveNoRendition) {
    WriteBytes(scratch / "broken.pdf", std::vector<uint8_t>(300, 'x'));
    WriteBytes(scratch / "broken.tif", {'I', 'I', 42, 0, 8, 0, 0, 0, 1});
    struct Case {
        std::string source;
        std::string as;
        std::string category; // of the report, "" for none
    };
    const Case cases[] = {
        {"broken.pdf", "broken.PDF", "FileSystem"},
        {"broken.tif", "broken.tif", "FileSystem"},
        {"no-pixels.dcm", "no-pixels.DCM", "Render"},
        {"quadrants.jpg", "photo.JPG", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.as);
        errors->Clear();
        // The broken files were written to scratch; the others come from the shared fixtures.
        const fs::path from = fs::exists(scratch / c.source) ? scratch / c.source : sFixtures->Path() / c.source;
        fs::copy_file(from, inbox / c.as, fs::copy_options::overwrite_existing);
        const Img img = NewImg("X");
        // A good rendition from before stays as it was.
        const fs::path earlier = inbox / (Lower(img.Id.ToString()) + ".PNG");
        fs::copy_file(PlaceholderPath(), earlier);
        const auto before = ReadBytes(earlier);

        EXPECT_FALSE(ImgLoadMgr().CreatePngVersion(StorageFile(inbox / c.as), img.Id));
        // Sorted because the id in the second name is new on each run, so its place relative to
        // the source cannot be written down in advance.
        std::vector<std::string> expected{c.as, earlier.filename().string()};
        std::sort(expected.begin(), expected.end());
        // The full listing is compared, so a temporary file left behind by the failed conversion
        // would be noticed too.
        EXPECT_EQ(Entries(inbox), expected);
        EXPECT_EQ(ReadBytes(earlier), before);
        if (!c.category.empty()) {
            // An assertion that stops the test, because the checks below read the first report.
            ASSERT_EQ(Reports(c.category).size(), 1u);
        }
        if (c.category == "FileSystem") {
            EXPECT_EQ(Reports("FileSystem")[0].Desc,
                      "CreatePngVersion: failed creating PNG version of img: " + Lower(img.Id.ToString()));
        }
        if (c.category == "Render") {
            EXPECT_EQ(Reports("Render")[0].Desc, "CreateDicomPng: render returned no image for no-pixels.DCM");
        }
        // Both files are removed so that the next case's listing holds just its own two.
        fs::remove(inbox / c.as);
        fs::remove(earlier);
    }
}

TEST_F(ImgRenditionTest, LowerCaseRenditionIsTheOneTheUpperCaseLookupFinds) {
    Img img = NewImg("DCM");
    const StorageFile source = Cached("gray-4.dcm", "scan.DCM");
    // A rendition downloaded earlier under the upper-case name is replaced, not doubled.
    fs::copy_file(PlaceholderPath(), inbox / (Upper(img.Id.ToString()) + ".PNG"));
    ImgLoadMgr loader;
    auto created = loader.CreatePngVersion(source, img.Id);
    ASSERT_TRUE(created);
    // The source and one rendition. Had the upper-case file been kept beside the new one, there
    // would be three.
    EXPECT_EQ(Entries(inbox).size(), 2u);
    const auto bytes = ReadBytes(created->Path());
    // Bytes and date are both kept: making the rendition again could yield the same bytes, but it
    // would change the date.
    const auto stamp = fs::last_write_time(created->Path());

    const StorageFile shown = loader.GetPngVersion(source, img);
    // A new StorageFile is built from the path, so the check concerns the file on disk and not
    // what the returned object remembers.
    EXPECT_TRUE(StorageFile(shown.Path()).IsAvailable());
    EXPECT_EQ(ReadBytes(shown.Path()), bytes);
    EXPECT_EQ(fs::last_write_time(shown.Path()), stamp) << "a good rendition is not made again";
}

TEST_F(ImgRenditionTest, DicomRenditionStaleness) {
    ImgLoadMgr loader;
    const StorageFile dicom = Cached("gray-1.dcm", "a.dcm");
    const StorageFile pdfDicom = Cached("pdf.dcm", "b.dcm");
    const fs::path png = inbox / "R.PNG";
    // Saves the picture and dates it five seconds after its source. Setting the date outright
    // removes any dependence on how fast the test runs or how finely the file system keeps time,
    // and leaves the picture as the one thing that can make it stale.
    auto fresh = [&](const StorageFile& source, const QImage& picture) {
        picture.save(QString::fromStdString(png.string()), "PNG");
        fs::last_write_time(png, fs::last_write_time(source.Path()) + std::chrono::seconds(5));
    };
    // The pixels are left uninitialised, as size and date are what these cases vary. 64 x 48 is
    // the size of the DICOM's picture.
    const QImage matching(64, 48, QImage::Format_RGB32), other(32, 48, QImage::Format_RGB32);

    struct Case {
        const char* name;
        std::function<void()> arrange;
        const StorageFile* source;
        bool refresh;
    };
    const Case cases[] = {
        {"same size, newer", [&] { fresh(dicom, matching); }, &dicom, false},
        {"DICOM touched later", [&] {
             fresh(dicom, matching);
             // Moves the source's own date, and it stays moved. Later cases are unaffected because
             // they date the rendition from the source's current date.
             fs::last_write_time(dicom.Path(), fs::last_write_time(png) + std::chrono::seconds(5));
         }, &dicom, true},
        {"0 bytes", [&] { std::ofstream(png, std::ios::trunc); fs::last_write_time(png, fs::last_write_time(dicom.Path()) + std::chrono::seconds(5)); }, &dicom, true},
        {"other pixel size", [&] { fresh(dicom, other); }, &dicom, true},
        {"not a bitmap", [&] { WriteBytes(png, {1, 2, 3}); fs::last_write_time(png, fs::last_write_time(dicom.Path()) + std::chrono::seconds(5)); }, &dicom, true},
        {"encapsulated PDF keeps any rendition", [&] { fresh(pdfDicom, other); }, &pdfDicom, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(loader.NeedsDicomPngRefreshAsync(*c.source, StorageFile(png)), c.refresh);
    }
    // With no rendition at all, one has to be made.
    EXPECT_TRUE(loader.NeedsDicomPngRefreshAsync(dicom, std::nullopt));

    // A stale rendition is what the next HD load renders again.
    Img img = NewImg("DCM");
    const fs::path cachedPng = inbox / (Upper(img.Id.ToString()) + ".PNG");
    // Saved at 32 x 48, so getting 64 x 48 back proves that the file was rendered again and not
    // just returned.
    other.save(QString::fromStdString(cachedPng.string()), "PNG");
    const StorageFile shown = loader.GetPngVersion(dicom, img);
    EXPECT_EQ(Png(shown).size(), QSize(64, 48));
}

TEST_F(ImgRenditionTest, PlaceholderRules) {
    ImgLoadMgr loader;
    auto placeholder = ReadBytes(PlaceholderPath());
    WriteBytes(scratch / "copy.png", placeholder);
    auto lastByte = placeholder;
    // Flips one bit of the last byte, leaving the length and everything before it equal. Comparing
    // sizes or just the start of the file would take this for the placeholder.
    lastByte.back() ^= 0x01;
    WriteBytes(scratch / "last-byte.png", lastByte);
    EXPECT_TRUE(loader.IsPlaceholderPngAsync(StorageFile(scratch / "copy.png")));
    EXPECT_FALSE(loader.IsPlaceholderPngAsync(StorageFile(scratch / "last-byte.png")));
    // A file that does not exist, or no file, is answered with false and not with an exception.
    EXPECT_FALSE(loader.IsPlaceholderPngAsync(StorageFile(scratch / "missing.png")));
    EXPECT_FALSE(loader.IsPlaceholderPngAsync(std::nullopt));

    // A cached placeholder is made again from the source.
    Img img = NewImg("DCM");
    const fs::path cachedPng = inbox / (Upper(img.Id.ToString()) + ".PNG");
    // The placeholder is recognised by its content, so it is found under the image's own name as
    // well.
    WriteBytes(cachedPng, placeholder);
    const StorageFile made = loader.GetPngVersion(Cached("gray-1.dcm", "a.DCM"), img);
    EXPECT_FALSE(loader.IsPlaceholderPngAsync(made));
    EXPECT_EQ(Png(made).size(), QSize(64, 48));

    // Without a way to a real rendition the placeholder is shown; without either, the load fails.
    Img stuck = NewImg("DCM");
    WriteBytes(inbox / (Upper(stuck.Id.ToString()) + ".PNG"), placeholder);
    // This source cannot be rendered, so the attempt to replace the placeholder fails and the
    // placeholder is returned instead of an error.
    EXPECT_TRUE(loader.IsPlaceholderPngAsync(loader.GetPngVersion(Cached("no-pixels.dcm", "b.DCM"), stuck)));
    Img nothing = NewImg("DCM");
    try {
        loader.GetPngVersion(Cached("no-pixels.dcm", "c.DCM"), nothing);
        // Reached when nothing was thrown. An exception of a type other than runtime_error passes
        // the handler below and fails the test as well.
        FAIL() << "no rendition to show";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unable to create PNG when loading file");
    }
}

} // namespace
