/*
 * Renders PDF pages and checks their size and colours, using documents made on the spot. The first
 * test builds images in memory, turns them into a two-page PDF with the libtiff command-line tools
 * and inspects the rendered bitmaps and a PNG export. The second feeds in files that cannot be
 * read as a PDF and expects ImagingException. Each test works in its own temporary directory.
 */
#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/ImagingException.h"
#include "platform/imaging/PdfDocument.h"

#include "ImagingFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace Platform::Imaging;
using namespace ImagingFixtures;

TEST(PdfDocument, CountsPagesAndRendersThemAt96Dpi) {
    TestKit::TempDir dir;
    // Two pages from tiff2pdf: 192x96 pixels at 96 DPI is a 2 x 1 inch page; the second
    // is 96 x 96 pixels at 48 DPI, a 2 x 2 inch page.
    auto p1 = dir / "p1.ppm", p2 = dir / "p2.ppm";
    WritePpm(Quadrants(192, 96), p1);
    QImage blue(96, 96, QImage::Format_RGB32);
    blue.fill(QColor(0, 0, 255));
    WritePpm(blue, p2);
    RunTool({"ppm2tiff", "-R", "96", p1.string(), (dir / "p1.tif").string()});
    // The -R value fixes the page size: 96 pixels at 48 DPI make 2 inches, which rendering at 96
    // DPI turns into 192 pixels.
    RunTool({"ppm2tiff", "-R", "48", p2.string(), (dir / "p2.tif").string()});
    RunTool({"tiffcp", (dir / "p1.tif").string(), (dir / "p2.tif").string(), (dir / "both.tif").string()});
    auto pdf = dir / "report.pdf";
    RunTool({"tiff2pdf", "-o", pdf.string(), (dir / "both.tif").string()});

    PdfDocument doc = PdfDocument::LoadFromFile(pdf);
    EXPECT_EQ(doc.PageCount(), 2u);
    SoftwareBitmap first = doc.RenderPage(0);
    EXPECT_EQ(first.PixelWidth(), 192u);
    EXPECT_EQ(first.PixelHeight(), 96u);
    EXPECT_STREQ(Name(At(first, 20, 20)), "red");
    EXPECT_STREQ(Name(At(first, 170, 80)), "white");
    SoftwareBitmap second = doc.RenderPage(1);
    EXPECT_EQ(second.PixelWidth(), 192u);
    EXPECT_STREQ(Name(At(second, 100, 100)), "blue");
    // Page indexes start at zero, so 2 is the first one past the end.
    EXPECT_THROW(doc.RenderPage(2), ImagingException);

    auto png = dir / "page.png";
    doc.RenderPageToPng(0, png);
    BitmapDecoder d = BitmapDecoder::CreateFromFile(png);
    EXPECT_EQ(d.DecoderFormat(), BitmapFormat::Png);
    EXPECT_EQ(d.PixelWidth(), 192u);
    EXPECT_NEAR(d.DpiX(), 96.0, 0.5);
}

TEST(PdfDocument, RejectsFilesThatAreNoPdf) {
    TestKit::TempDir dir;
    auto damaged = dir.WriteFile("damaged.pdf", "%PDF-1.4\nthis is not a document");
    auto empty = dir.WriteFile("empty.pdf", "");
    auto image = dir / "image.pdf";
    SaveWithQt(Quadrants(8, 8), image, "png");
    for (const auto& f : {damaged, empty, image}) {
        SCOPED_TRACE(f.filename().string());
        // PageCount sits in the same statement, so the exception may come from loading or from
        // counting. For the missing file below, loading itself must throw.
        EXPECT_THROW(PdfDocument::LoadFromFile(f).PageCount(), ImagingException);
    }
    EXPECT_THROW(PdfDocument::LoadFromFile(dir / "missing.pdf"), ImagingException);
}
